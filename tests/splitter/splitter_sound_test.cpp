// The splitter's window on the real engine with the sound server's null
// sink: the playback device chosen at start-up, and Play, Pause, Continue
// and Stop driving the progress bar with the sound's levels.

#include "platform/audio/audio_editor.h"
#include "splitter/frmDialog.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tonvik::test {
namespace {

TEST(SplitterSound, PlaysThroughTheNullSinkAndShowsTheLevelInTheProgressBar)
{
    TempEnv env;
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
    {
        ScriptedUi ui;
        splitter::frmDialog window(ui, audio::createAudioEditor());
        audio::AudioEditor2 &engine = window.engine();
        ASSERT_FALSE(window.outputDevices().isEmpty())
            << "needs the sound server with a null sink (PULSE_SERVER="
            << qgetenv("PULSE_SERVER").constData() << ")";
        bool nullSink = false;
        for (const auto &[name, number] : window.outputDevices())
            nullSink = nullSink || name.contains(QLatin1String("Null"), Qt::CaseInsensitive);
        EXPECT_TRUE(nullSink);
        // The device in use is one of those with lines.
        const int chosen = engine.outputDevice().current() - 1;
        bool listed = false;
        for (const auto &[name, number] : window.outputDevices())
            listed = listed || number == chosen;
        EXPECT_TRUE(listed) << chosen;

        const QString path = env.workDir() + QStringLiteral("tone.wav");
        WavSpec spec;
        spec.frames = 44100 * 2;
        ASSERT_TRUE(writeWav(path, spec, sine(440, 44100, 0.8)));
        ui.expectOpenFile(QStringList{path});
        window.OpenFile();
        ASSERT_EQ(engine.position().length(), 44100 * 2);

        QTest::mouseClick(window.BtnEnh14, Qt::LeftButton);
        EXPECT_TRUE(engine.isPlaying());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.Progress2->value() > 0; }, 3000))
            << "levels arrive";
        QTest::mouseClick(window.BtnEnh18, Qt::LeftButton);
        EXPECT_FALSE(engine.isPlaying());
        QTest::mouseClick(window.BtnEnh19, Qt::LeftButton);
        EXPECT_TRUE(engine.isPlaying());
        QTest::mouseClick(window.BtnEnh20, Qt::LeftButton);
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_TRUE(ui.messageTexts().isEmpty());
    }
    if (hadCache)
        qputenv("XDG_CACHE_HOME", oldCache);
    else
        qunsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace tonvik::test
