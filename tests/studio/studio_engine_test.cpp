// The editor's main window on the real audio engine, without a sound
// server: files written by the save commands are read back, and the
// settings make the round trip through exit and the next start.

#include "platform/audio/audio_editor.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "studio/frmDialog.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>

#include <memory>

namespace tonvik::test {
namespace {

const QString kOverwrite =
    QStringLiteral("WARNING: You are about to overwrite original file.. continue?");

// Private folders and no sound server: the engine finds no devices.
class StudioEngineTest : public ::testing::Test
{
protected:
    StudioEngineTest()
    {
        for (const char *name : {"XDG_CACHE_HOME", "PULSE_SERVER"})
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + env.root() + "no-server").toUtf8());
    }
    ~StudioEngineTest() override
    {
        window.reset();
        for (const auto &s : m_saved) {
            if (s.had)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

    studio::frmDialog &open()
    {
        window = std::make_unique<studio::frmDialog>(ui, audio::createAudioEditor());
        return *window;
    }
    audio::AudioEditor2 &engine() { return *window->engine(); }

    QAction *entry(QMenu *menu, const QStringList &path)
    {
        for (const QString &caption : path) {
            QAction *found = nullptr;
            for (QAction *a : menu->actions()) {
                if (a->text() == caption)
                    found = a;
            }
            if (!found)
                return nullptr;
            if (found->menu())
                menu = found->menu();
            else
                return found;
        }
        return nullptr;
    }

    // Writes a fixture and opens it through the File menu.
    QString openFixture(const QString &name, const WavSpec &spec)
    {
        const QString path = env.workDir() + name;
        EXPECT_TRUE(writeWav(path, spec, sine(440, spec.rate)));
        ui.expectOpenFile(QStringList{path});
        entry(window->mnuFile, {"Open ..."})->trigger();
        EXPECT_EQ(window->SkinLabel1->text(), path);
        return path;
    }

    TempEnv env;
    ScriptedUi ui;
    std::unique_ptr<studio::frmDialog> window;

private:
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool had;
    };
    QList<Saved> m_saved;
};

struct SndInfo
{
    int format = 0, rate = 0, channels = 0;
    sf_count_t frames = 0;
};

SndInfo readInfo(const QString &path)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return {};
    sf_close(f);
    return {info.format, info.samplerate, info.channels, info.frames};
}

struct Mp3Info
{
    long rate = 0;
    int channels = 0;
    int bitrate = 0;
    int mode = -1; // MPG123_CBR, ...
    int layer = 0;
};

Mp3Info readMp3(const QString &path)
{
    Mp3Info out;
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    if (!h)
        return out;
    if (mpg123_open(h, QFile::encodeName(path).constData()) == MPG123_OK) {
        int encoding = 0;
        unsigned char buffer[8192];
        size_t done = 0;
        mpg123_getformat(h, &out.rate, &out.channels, &encoding);
        mpg123_read(h, buffer, sizeof buffer, &done);
        mpg123_frameinfo info{};
        if (mpg123_info(h, &info) == MPG123_OK) {
            out.bitrate = info.bitrate;
            out.mode = info.vbr;
            out.layer = info.layer;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return out;
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(StudioEngineTest, StartsWithoutDevicesAndAppliesTheSettings)
{
    open();
    EXPECT_TRUE(window->inputDevices().isEmpty());
    EXPECT_TRUE(window->outputDevices().isEmpty());
    EXPECT_EQ(engine().colors().color(audio::ColorRole::DigitalWaveform), 65280u);
    EXPECT_EQ(engine().horizontalScale().type(), 2);
    EXPECT_EQ(engine().verticalScale().type(), 3);
    EXPECT_EQ(engine().dynamics().agcAttackTime(), 100);
    EXPECT_FALSE(engine().fileInfo().saveExtraInformation());
    EXPECT_TRUE(engine().TempFolder().startsWith(env.root()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Timer4->isActive(); }, 2000));

    // Ctrl+A with nothing loaded selects from 0 to 0 and shows nothing.
    window->show();
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(engine().position().selectionStart(), 0);
    EXPECT_EQ(engine().position().selectionEnd(), 0);
    EXPECT_TRUE(window->close()) << "nothing loaded: no question";
    EXPECT_TRUE(ui.prompts.isEmpty());
}

TEST_F(StudioEngineTest, SettingsHeldByTheEngineAtExitComeBackAtTheNextStart)
{
    open();
    engine().colors().setColor(audio::ColorRole::Grid, 0x123456);
    engine().setUndoDepth(33);
    engine().verticalScale().setGrid(true);
    engine().setMarkerBar(false);
    engine().dynamics().setAgcEnabled(true);
    engine().dynamics().setAccuReleaseLevel(-12);
    ASSERT_TRUE(window->close());
    EXPECT_EQ(GetRegString(studio::kAppName, kConfigSection, "Grid"), "&H123456");
    EXPECT_EQ(GetRegString(studio::kAppName, kConfigSection, "RecorderAGCEnabled "), "True");

    open();
    EXPECT_EQ(engine().colors().color(audio::ColorRole::Grid), 0x123456u);
    EXPECT_EQ(engine().UndoDepth(), 33);
    EXPECT_TRUE(engine().verticalScale().grid());
    EXPECT_FALSE(engine().MarkerBar());
    EXPECT_TRUE(engine().dynamics().agcEnabled());
    EXPECT_EQ(engine().dynamics().accuReleaseLevel(), -12);
}

TEST_F(StudioEngineTest, SaveAsWithTheWavFilterWrites16BitPcmAtTheSoundsRateAndChannels)
{
    open();
    WavSpec spec;
    spec.rate = 22050;
    spec.channels = 1;
    spec.bits = 24;
    spec.frames = 11025;
    openFixture("in.wav", spec);
    EXPECT_EQ(window->SkinLabel2->text(), "Frequency: 22050 KHZ - Channel(s): 1  -  Bytes: 11025");

    const QString out = env.workDir() + "out.wav";
    ui.expectSaveFile(out, 1);
    entry(window->mnuFile, {"Save as ..."})->trigger();
    const SndInfo info = readInfo(out);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.rate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, 11025);
    EXPECT_EQ(window->SkinLabel1->text(), out);
}

TEST_F(StudioEngineTest, SaveAsWithAnMp3EndingWrites128KbitPerSecond)
{
    struct Case
    {
        int rate, channels;
    };
    for (const Case &c : {Case{44100, 2}, Case{22050, 1}}) {
        open();
        WavSpec spec;
        spec.rate = c.rate;
        spec.channels = c.channels;
        spec.frames = c.rate;
        openFixture(QStringLiteral("in%1.wav").arg(c.rate), spec);
        const QString out = env.workDir() + QStringLiteral("out%1.mp3").arg(c.rate);
        ui.expectSaveFile(out, 2);
        entry(window->mnuFile, {"Save as ..."})->trigger();
        const Mp3Info info = readMp3(out);
        EXPECT_EQ(info.layer, 3) << c.rate;
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.bitrate, 128);
        EXPECT_EQ(info.mode, MPG123_CBR);
    }
}

TEST_F(StudioEngineTest, AnUpperCaseMp3EndingKeepsTheFormatLastSet)
{
    open();
    WavSpec spec;
    spec.bits = 24;
    spec.frames = 4410;
    openFixture("in.wav", spec);
    ui.expectSaveFile(env.workDir() + "first.wav", 1); // sets 16-bit PCM
    entry(window->mnuFile, {"Save as ..."})->trigger();
    const QString out = env.workDir() + "LOUD.MP3";
    ui.expectSaveFile(out, 2); // the MP3 filter itself sets nothing
    entry(window->mnuFile, {"Save as ..."})->trigger();
    EXPECT_TRUE(contents(out).startsWith("RIFF")) << "not taken as MP3";
    EXPECT_EQ(readInfo(out).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

TEST_F(StudioEngineTest, TheFormatSetForOneSoundIsForgottenWhenAnotherIsOpened)
{
    open();
    WavSpec first;
    first.frames = 4410;
    openFixture("a.wav", first);
    ui.expectSaveFile(env.workDir() + "a.mp3", 2);
    entry(window->mnuFile, {"Save as ..."})->trigger();
    ASSERT_EQ(readMp3(env.workDir() + "a.mp3").layer, 3);

    // "Save" of the next file writes that file's own format, not MP3 at the
    // first sound's rate and channels.
    WavSpec second;
    second.rate = 22050;
    second.channels = 1;
    second.frames = 2205;
    const QString b = openFixture("b.wav", second);
    ui.expectMessage(MsgAnswer::Ok, kOverwrite);
    entry(window->mnuFile, {"Save"})->trigger();
    const SndInfo info = readInfo(b);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.rate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, 2205);

    // And the other way round: a WAV save, then "New" and an MP3 source.
    ui.expectSaveFile(env.workDir() + "c.wav", 1);
    entry(window->mnuFile, {"Save as ..."})->trigger();
    ui.expectMessage(MsgAnswer::Ok, "Are you sure you want to clear the wave form?");
    entry(window->mnuFile, {"New"})->trigger();
    const QString mp3 = env.workDir() + "a.mp3";
    ui.expectOpenFile(QStringList{mp3});
    entry(window->mnuFile, {"Open ..."})->trigger();
    ui.expectMessage(MsgAnswer::Ok, kOverwrite);
    entry(window->mnuFile, {"Save"})->trigger();
    EXPECT_EQ(readMp3(mp3).layer, 3) << "the MP3 stays MP3";
}

TEST_F(StudioEngineTest, SaveSelectAsWithAnMp3EndingWritesMp3AfterAWavSave)
{
    open();
    WavSpec spec;
    spec.frames = 44100;
    openFixture("in.wav", spec);
    ui.expectSaveFile(env.workDir() + "whole.wav", 1); // sets 16-bit PCM
    entry(window->mnuFile, {"Save as ..."})->trigger();
    auto &pos = engine().position();
    pos.setSelectionShown(true);
    pos.setSelectionStart(0);
    pos.setSelectionEnd(22050);
    const QString out = env.workDir() + "part.mp3";
    ui.expectSaveFile(out, 2);
    entry(window->mnuFile, {"Save select as ..."})->trigger();
    const Mp3Info info = readMp3(out);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.bitrate, 128);
    EXPECT_FALSE(contents(out).startsWith("RIFF"));
}

// The format "Save select as" writes the selection in is the selection's
// alone: a later Save writes the opened file in the sound's own format (it
// wrote an MP3 stream, or 16-bit samples, into a 24-bit WAV).
TEST_F(StudioEngineTest, SaveAfterSaveSelectAsKeepsTheSoundsOwnFormat)
{
    struct Case
    {
        const char *name;
        int filter;
    };
    for (const Case &c : {Case{"part.mp3", 2}, Case{"part.wav", 1}}) {
        SCOPED_TRACE(c.name);
        open();
        WavSpec spec;
        spec.rate = 22050;
        spec.channels = 1;
        spec.bits = 24;
        spec.frames = 22050;
        const QString path = openFixture("take.wav", spec);
        auto &pos = engine().position();
        pos.setSelectionShown(true);
        pos.setSelectionStart(0);
        pos.setSelectionEnd(11025);
        ui.expectSaveFile(env.workDir() + c.name, c.filter);
        entry(window->mnuFile, {"Save select as ..."})->trigger();
        ASSERT_TRUE(QFile::exists(env.workDir() + c.name));

        ui.expectMessage(MsgAnswer::Ok, kOverwrite);
        entry(window->mnuFile, {"Save"})->trigger();
        EXPECT_TRUE(contents(path).startsWith("RIFF"));
        const SndInfo info = readInfo(path);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        EXPECT_EQ(info.rate, 22050);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.frames, 22050);
        window.reset();
        QFile::remove(env.workDir() + c.name);
    }
}

// A save that fails says so, naming the file and the reason, and leaves the
// sound with its own file and format: "Save as" into a folder that is not
// there, "Save select as" likewise, and Save over a file whose folder went.
TEST_F(StudioEngineTest, AFailedSaveIsSaidAndTheSoundKeepsItsFileAndFormat)
{
    open();
    WavSpec spec;
    spec.rate = 22050;
    spec.channels = 1;
    spec.bits = 24;
    spec.frames = 22050;
    const QString path = openFixture("take.wav", spec);
    const QString missing = env.workDir() + "gone/x.mp3";
    for (const char *entryName : {"Save as ...", "Save select as ..."}) {
        SCOPED_TRACE(entryName);
        auto &pos = engine().position();
        pos.setSelectionShown(true);
        pos.setSelectionStart(0);
        pos.setSelectionEnd(11025);
        ui.expectSaveFile(missing, 2).expectMessage(
            MsgAnswer::Ok, missing + " could not be written.\nThe file cannot be written");
        entry(window->mnuFile, {entryName})->trigger();
        EXPECT_EQ(ui.pending(), 0u);
        EXPECT_EQ(window->SkinLabel1->text(), path);
    }
    ui.expectMessage(MsgAnswer::Ok, kOverwrite);
    entry(window->mnuFile, {"Save"})->trigger();
    const SndInfo info = readInfo(path);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.rate, 22050);

    // The opened file's folder is gone: Save says so.
    QDir(env.workDir() + "elsewhere").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(env.workDir() + "elsewhere"));
    const QString moved = env.workDir() + "elsewhere/take.wav";
    ASSERT_TRUE(QFile::copy(path, moved));
    ui.expectOpenFile(QStringList{moved});
    entry(window->mnuFile, {"Open ..."})->trigger();
    ASSERT_TRUE(QDir(env.workDir() + "elsewhere").removeRecursively());
    ui.expectMessage(MsgAnswer::Ok, kOverwrite)
        .expectMessage(MsgAnswer::Ok, moved + " could not be written.");
    entry(window->mnuFile, {"Save"})->trigger();
    EXPECT_EQ(ui.pending(), 0u);
}

TEST_F(StudioEngineTest, SaveOverwritesTheOpenedFileOnlyAfterOk)
{
    open();
    WavSpec spec;
    spec.frames = 8820;
    const QString path = openFixture("song.wav", spec);
    const QByteArray before = contents(path);
    entry(window->mnuEffects, {"Amplify -", "-60"})->trigger();

    ui.expectMessage(MsgAnswer::Cancel, kOverwrite);
    entry(window->mnuFile, {"Save"})->trigger();
    EXPECT_EQ(contents(path), before);

    ui.expectMessage(MsgAnswer::Ok, kOverwrite);
    entry(window->mnuFile, {"Save"})->trigger();
    const QByteArray after = contents(path);
    EXPECT_NE(after, before);
    const SndInfo info = readInfo(path);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 8820);
    EXPECT_FALSE(engine().position().selectionShown()) << "the selection is hidden again";
}

TEST_F(StudioEngineTest, The78RpmConverterActsOnTheWholeSound)
{
    open();
    WavSpec spec;
    spec.frames = 17300;
    openFixture("record.wav", spec);
    auto &pos = engine().position();
    pos.setSelectionShown(true);
    pos.setSelectionStart(100);
    pos.setSelectionEnd(200);
    entry(window->mnuEffects, {"Stretch + (w/ freq change)", "78RPM Converter (recorded as 45RPM)"})
        ->trigger();
    EXPECT_NEAR(pos.length(), 10000, 50) << "the whole sound is 173 % faster";
}

TEST_F(StudioEngineTest, ExitYesWithACancelledSaveKeepsTheWindowOpen)
{
    open();
    WavSpec spec;
    spec.frames = 4410;
    openFixture("in.wav", spec);
    window->show();
    ui.expectMessage(MsgAnswer::Yes, "Do you want to save file before exit?")
        .expectSaveFile(std::nullopt);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    const QString out = env.workDir() + "kept.wav";
    ui.expectMessage(MsgAnswer::Yes, "Do you want to save file before exit?")
        .expectSaveFile(out, 1);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(readInfo(out).frames, 4410);
}

TEST_F(StudioEngineTest, OnlyTheRightButtonOverTheWaveformOpensTheEditMenu)
{
    open();
    WavSpec spec;
    spec.frames = 44100;
    openFixture("in.wav", spec);
    window->show();
    const QPoint middle = window->WaveView->rect().center();
    QTest::mouseClick(window->WaveView, Qt::LeftButton, {}, middle);
    QTest::mouseClick(window->WaveView, Qt::MiddleButton, {}, middle);
    EXPECT_FALSE(window->mnuEdit->isVisible());
    QTest::mouseClick(window->WaveView, Qt::RightButton, {}, middle);
    EXPECT_TRUE(window->mnuEdit->isVisible());
    window->mnuEdit->hide();
}

} // namespace
} // namespace tonvik::test
