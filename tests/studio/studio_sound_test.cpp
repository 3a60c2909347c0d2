// The editor's main window on the real engine with the sound server's null
// sink: the device lists of start-up, the output volume and playback.

#include "platform/audio/audio_editor.h"
#include "studio/frmDialog.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace tonvik::test {
namespace {

// The first percentage pactl prints for args, or -1.
int pactlPercent(const QStringList &args, const QString &within = QString())
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(5000))
        return -1;
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (!within.isEmpty()) {
        // The one block (of a listing) that names within.
        const QStringList blocks = out.split(QStringLiteral("\n\n"));
        out.clear();
        for (const QString &b : blocks) {
            if (b.contains(within))
                out = b.mid(b.indexOf(QStringLiteral("Volume:")));
        }
    }
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+)%")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

int sinkPercent()
{
    return pactlPercent({QStringLiteral("get-sink-volume"), QStringLiteral("@DEFAULT_SINK@")});
}

// The volume of the editor's playback stream on the server, or -1.
int playbackPercent()
{
    return pactlPercent({QStringLiteral("list"), QStringLiteral("sink-inputs")},
                        QStringLiteral("\"Tonvik playback\""));
}

TEST(StudioSound, StartsWithTheNullSinkAndPlaysThroughIt)
{
    TempEnv env;
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
    const int sinkBefore = sinkPercent();
    ASSERT_GT(sinkBefore, 0) << "pactl reads the sink's volume";
    {
        ScriptedUi ui;
        studio::frmDialog window(ui, audio::createAudioEditor());
        audio::AudioEditor2 &engine = *window.engine();
        ASSERT_FALSE(window.outputDevices().isEmpty())
            << "needs the sound server with a null sink (PULSE_SERVER="
            << qgetenv("PULSE_SERVER").constData() << ")";
        ASSERT_FALSE(window.inputDevices().isEmpty()) << "the sink's monitor records";
        bool nullSink = false;
        for (const auto &[name, number] : window.outputDevices())
            nullSink = nullSink || name.contains(QLatin1String("Null"), Qt::CaseInsensitive);
        EXPECT_TRUE(nullSink);
        EXPECT_EQ(engine.verticalZoom(), 100) << "with devices the display steps run";
        EXPECT_EQ(engine.RecordVisualization(), 2);

        // 300 ms after start-up the output volume is set and the slider shows
        // it: the editor's own playback volume. The desktop's master volume
        // (the sink's) stays as the user set it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Timer4->isActive(); }, 3000));
        EXPECT_EQ(window.mainslider->value(), engine.outputDevice().volume());
        EXPECT_NEAR(engine.outputDevice().volume(), 32768, 700);
        EXPECT_EQ(sinkPercent(), sinkBefore);

        const QString path = env.workDir() + QStringLiteral("tone.wav");
        WavSpec spec;
        spec.frames = 44100 * 4;
        ASSERT_TRUE(writeWav(path, spec, sine(440, 44100, 0.8)));
        ui.expectOpenFile(QStringList{path});
        window.OpenFile();
        int loudest = 0;
        QObject::connect(&engine, &audio::AudioEditor2::TwoLevels, &window, [&](int l, int r) {
            loudest = std::max({loudest, l, r});
        });
        QTest::mouseClick(window.BtnEnh14, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return loudest > 0; }, 3000)) << "levels arrive";
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.AmpBar->value() > 0; }, 3000));
        // The sound plays at the editor's volume, and follows the slider.
        EXPECT_EQ(playbackPercent(), 50) << [] {
            QProcess p;
            p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
            p.waitForFinished(5000);
            return p.readAllStandardOutput().toStdString();
        }();
        window.mainslider->setValue(65535);
        EXPECT_TRUE(QTest::qWaitFor([&] { return playbackPercent() == 100; }, 3000))
            << playbackPercent();
        EXPECT_EQ(sinkPercent(), sinkBefore);
        window.flgRecord = true;
        QTest::mouseClick(window.BtnEnh20, Qt::LeftButton);
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_FALSE(window.flgRecord);
    }
    EXPECT_EQ(sinkPercent(), sinkBefore);
    if (hadCache)
        qputenv("XDG_CACHE_HOME", oldCache);
    else
        qunsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace tonvik::test
