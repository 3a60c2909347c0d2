// The recorder pane of the editor's main window against the sound server's
// null sink: a tone played to the sink is recorded from its monitor through
// the pane's controls into WAV and MP3 files, read back from disk.

#include "platform/audio/audio_editor.h"
#include "platform/audio/sound_output.h"
#include "studio/frmDialog.h"
#include "studio/recorder_pane.h"
#include "tests/platform/pulse/sound_check.h"
#include "tests/studio/sound_read.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"
#include "tests/support/wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace tonvik::test {
namespace {

using studio::RealTimeRecorder;

constexpr double kTone = 660;

class RecorderSoundTest : public ::testing::Test
{
protected:
    RecorderSoundTest()
        : m_oldCache(qgetenv("XDG_CACHE_HOME")),
          m_hadCache(qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
        window = std::make_unique<studio::frmDialog>(ui, audio::createAudioEditor());
        window->show();
        folder = env.workDir() + QStringLiteral("takes");
        QDir().mkpath(folder);
    }
    ~RecorderSoundTest() override
    {
        if (output)
            output->stop();
        window.reset();
        if (qEnvironmentVariableIsSet("TONVIK_KEEP_TAKES"))
            QProcess::execute("cp",
                              {"-r", folder, QString::fromLocal8Bit(qgetenv("TONVIK_KEEP_TAKES"))});
        if (m_hadCache)
            qputenv("XDG_CACHE_HOME", m_oldCache);
        else
            qunsetenv("XDG_CACHE_HOME");
    }

    // Plays the tone to the null sink until the test ends.
    void playTone()
    {
        output = audio::SoundOutput::create();
        auto phase = std::make_shared<std::atomic<std::int64_t>>(0);
        QString error;
        ASSERT_TRUE(output->start(
            44100,
            2,
            QString(),
            [phase](float *out, std::size_t frames) {
                const std::int64_t p = phase->fetch_add(std::int64_t(frames));
                for (std::size_t f = 0; f < frames; ++f) {
                    const float v = float(
                        0.4 * std::sin(2 * M_PI * kTone * double(p + std::int64_t(f)) / 44100));
                    out[2 * f] = out[2 * f + 1] = v;
                }
                return frames;
            },
            &error))
            << error.toStdString();
        waitUntil([] { return false; }, 300); // the tone reaches the monitor
    }

    // Opens the pane with "&Record", picks the sink's monitor and the folder.
    RealTimeRecorder &pane()
    {
        QTest::mouseClick(window->Button11, Qt::LeftButton);
        RealTimeRecorder &r = *window->Recorder;
        int monitor = -1;
        for (int i = 0; i < r.cmbDevInput->count(); ++i) {
            if (r.cmbDevInput->itemText(i).contains(QLatin1String("Monitor"), Qt::CaseInsensitive))
                monitor = i;
        }
        EXPECT_GE(monitor, 0) << "needs the sound server with a null sink (PULSE_SERVER="
                              << qgetenv("PULSE_SERVER").constData() << ")";
        r.cmbDevInput->setCurrentIndex(std::max(monitor, 0));
        emit r.cmbDevInput->activated(r.cmbDevInput->currentIndex());
        EXPECT_GT(r.cmbSrcInput->count(), 0);
        ui.expectFolder(folder);
        QTest::mouseClick(r.Button14, Qt::LeftButton);
        EXPECT_EQ(r.Text4->text(), folder);
        return r;
    }

    // Records until the file holds `seconds` of sound, then stops with
    // Button13. (The null sink hands its sound to the monitor in chunks of
    // its latency, up to seconds, so the clock runs ahead of the file.)
    void record(RealTimeRecorder &r, int seconds)
    {
        QTest::mouseClick(r.Button12, Qt::LeftButton);
        ASSERT_TRUE(r.isRecording());
        EXPECT_TRUE(window->flgRecord);
        EXPECT_FALSE(r.Button12->isEnabled());
        EXPECT_FALSE(r.Option1->isEnabled());
        EXPECT_FALSE(r.cmbDevInput->isEnabled());
        EXPECT_TRUE(r.Button13->isEnabled());
        EXPECT_TRUE(r.Label5->text().isEmpty());
        ASSERT_TRUE(waitUntil([&] { return r.Label5->text() == QStringLiteral("0:01"); }, 1800))
            << "the clock reads 0:01 after the first second";
        const bool mp3 = r.FileName().endsWith(QLatin1String(".mp3"));
        const qint64 perSecond = mp3 ? 16000 : qint64(r.sampleRate()) * r.channelCount() * 2;
        EXPECT_TRUE(waitUntil(
            [&] { return QFileInfo(r.FileName()).size() >= 44 + seconds * perSecond; }, 10000))
            << "the file grows block by block";
        QTest::mouseClick(r.Button13, Qt::LeftButton);
        EXPECT_FALSE(r.isRecording());
        EXPECT_FALSE(window->flgRecord);
        EXPECT_TRUE(r.Label5->text().isEmpty());
        EXPECT_TRUE(r.Button12->isEnabled());
        EXPECT_TRUE(r.Option1->isEnabled());
    }

    TempEnv env;
    ScriptedUi ui;
    std::unique_ptr<studio::frmDialog> window;
    std::unique_ptr<audio::SoundOutput> output;
    QString folder;

private:
    QByteArray m_oldCache;
    bool m_hadCache;
};

TEST_F(RecorderSoundTest, RecordsTheToneToWavAndNeverOverwritesAnEarlierTake)
{
    playTone();
    RealTimeRecorder &r = pane();
    record(r, 2);
    const QString first = folder + QStringLiteral("/MyRecording_1.wav");
    const ReadSound one = readWavFile(first);
    ASSERT_TRUE(one.ok) << first.toStdString();
    EXPECT_EQ(one.rate, 44100);
    EXPECT_EQ(one.channels, 2);
    EXPECT_EQ(one.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_GE(one.frames, 44100 * 2);
    EXPECT_GT(toneShare(toFloat(one.samples), 2, 0, kTone, 44100), 0.9);
    const QByteArray firstBytes = [&] {
        QFile f(first);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // The counter starts again at 1, yet the first take stays.
    record(r, 1);
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), firstBytes);
    const ReadSound two = readWavFile(folder + QStringLiteral("/MyRecording_2.wav"));
    ASSERT_TRUE(two.ok);
    EXPECT_GE(two.frames, 44100);
    EXPECT_GT(toneShare(toFloat(two.samples), 2, 0, kTone, 44100), 0.9);
    EXPECT_EQ(r.the_track(), 0);
}

TEST_F(RecorderSoundTest, RecordsMp3At128KbpsReadBackWithTheEngine)
{
    playTone();
    RealTimeRecorder &r = pane();
    r.Option2->click();
    r.F[7]->click(); // 48000
    r.P1->click();   // mono
    EXPECT_EQ(r.sampleRate(), 48000);
    EXPECT_EQ(r.channelCount(), 1);
    record(r, 2);
    const QString path = folder + QStringLiteral("/MyRecording_1.mp3");
    const ReadSound mp3 = readMp3File(path);
    ASSERT_TRUE(mp3.ok);
    EXPECT_EQ(mp3.rate, 48000);
    EXPECT_EQ(mp3.channels, 1);
    EXPECT_EQ(mp3.bitrate, 128);
    EXPECT_TRUE(mp3.cbr);
    EXPECT_GT(toneShare(toFloat(mp3.samples), 1, 0, kTone, 48000), 0.85);

    audio::AudioEditor2 &engine = *window->engine();
    engine.Open(path);
    EXPECT_EQ(engine.fileInfo().sampleRate(), 48000);
    EXPECT_EQ(engine.fileInfo().channels(), 1);
    EXPECT_TRUE(engine.fileInfo().formatDescription().contains(QStringLiteral("128 kbit/s")))
        << engine.fileInfo().formatDescription().toStdString();
    EXPECT_NEAR(engine.position().length(), double(mp3.frames), 1152);
}

TEST_F(RecorderSoundTest, EveryWayOutOfARecordingLeavesACompleteFile)
{
    playTone();
    RealTimeRecorder &r = pane();
    r.Option2->click();

    // Coming back to the pane never stops a take: "&Record" again, and
    // "&Editor " then "&Record", each leave it recording into the same file,
    // which goes on growing. (Alt+R is also the mnemonic of "Filte&rs", so
    // it presses neither button.)
    QTest::mouseClick(r.Button12, Qt::LeftButton);
    ASSERT_TRUE(r.isRecording());
    const QString first = r.FileName();
    const auto holdsASecond = [&] { return QFileInfo(r.FileName()).size() >= 16000; };
    ASSERT_TRUE(waitUntil(holdsASecond, 10000));
    const std::function<void()> comebacks[] = {
        [&] { QTest::mouseClick(window->Button11, Qt::LeftButton); },
        [&] {
            QTest::mouseClick(window->Button6, Qt::LeftButton);
            EXPECT_FALSE(window->RecorderPane->isVisibleTo(window.get()));
            QTest::mouseClick(window->Button11, Qt::LeftButton);
        },
    };
    for (const auto &comeBack : comebacks) {
        const qint64 size = QFileInfo(first).size();
        comeBack();
        EXPECT_TRUE(window->RecorderPane->isVisibleTo(window.get()));
        EXPECT_TRUE(r.isRecording());
        EXPECT_TRUE(window->flgRecord);
        EXPECT_EQ(r.FileName(), first);
        EXPECT_FALSE(r.Button12->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return QFileInfo(first).size() > size; }, 10000))
            << "the take goes on";
    }
    EXPECT_TRUE(ui.messageTexts().isEmpty());
    QTest::mouseClick(r.Button13, Qt::LeftButton);
    EXPECT_FALSE(r.isRecording());
    EXPECT_FALSE(window->flgRecord);
    const ReadSound reopened = readMp3File(first);
    EXPECT_TRUE(reopened.ok);
    EXPECT_GT(reopened.frames, 44100 * 2);

    // The editor's Stop clears the flag, the recording goes on; closing the
    // program still stops it and finishes the file (its info frame written).
    ui.expectFolder(folder);
    QTest::mouseClick(r.Button14, Qt::LeftButton);
    r.Option2->click();
    QTest::mouseClick(r.Button12, Qt::LeftButton);
    ASSERT_TRUE(r.isRecording());
    QTest::mouseClick(window->BtnEnh20, Qt::LeftButton);
    EXPECT_FALSE(window->flgRecord);
    EXPECT_TRUE(r.isRecording());
    ASSERT_TRUE(waitUntil(holdsASecond, 10000));
    const QString second = r.FileName();
    EXPECT_EQ(second, folder + QStringLiteral("/MyRecording_2.mp3")) << second.toStdString();
    window->close();
    EXPECT_FALSE(r.isRecording());
    const ReadSound closed = readMp3File(second);
    ASSERT_TRUE(closed.ok);
    EXPECT_GT(closed.frames, 44100 / 2);
    EXPECT_GT(toneShare(toFloat(closed.samples), 2, 0, kTone, 44100), 0.85);
    QFile f(second);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(200);
    EXPECT_TRUE(head.contains("Info") || head.contains("Xing")) << "the info frame is filled in";
}

// A sound server of the test's own, killed in the middle of a take: the
// recording stops at once, its file is closed, playable and holds the sound
// up to the failure, and the user is told why (the clock had run on with no
// word, then or at Stop).
TEST(RecorderServerTest, TheSoundServerDyingEndsTheTakeWithAPlayableFileAndAMessage)
{
    TempEnv env;
    const QString runtime = env.root() + QStringLiteral("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess server;
    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    serverEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    serverEnv.insert(QStringLiteral("HOME"), env.root());
    serverEnv.remove(QStringLiteral("PULSE_SERVER"));
    server.setProcessEnvironment(serverEnv);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("--system=false"),
                  QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("-n"),
                  QStringLiteral("--daemonize=no"),
                  QStringLiteral("--load=module-null-sink"),
                  QStringLiteral("--load=module-native-protocol-unix"),
                  QStringLiteral("--log-target=stderr"),
                  QStringLiteral("--log-level=error")});
    ASSERT_TRUE(server.waitForStarted(5000)) << "pulseaudio is needed";
    const QString socket = runtime + QStringLiteral("/pulse/native");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 10000));

    const QByteArray oldServer = qgetenv("PULSE_SERVER");
    const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
    qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
    {
        ScriptedUi ui;
        studio::frmDialog window(ui, audio::createAudioEditor());
        window.show();
        QTest::mouseClick(window.Button11, Qt::LeftButton);
        RealTimeRecorder &r = *window.Recorder;
        ASSERT_GT(r.cmbDevInput->count(), 0);
        const QString folder = env.workDir() + QStringLiteral("takes");
        ASSERT_TRUE(QDir().mkpath(folder));
        ui.expectFolder(folder);
        QTest::mouseClick(r.Button14, Qt::LeftButton);
        QTest::mouseClick(r.Button12, Qt::LeftButton);
        ASSERT_TRUE(r.isRecording());
        const QString take = r.FileName();
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(take).size() >= 44 + 44100 * 4; }, 10000));

        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("could not be written to the end"));
        server.kill();
        server.waitForFinished(5000);
        EXPECT_TRUE(waitUntil([&] { return !r.isRecording(); }, 5000))
            << "the take stops when the server goes";
        EXPECT_FALSE(window.flgRecord);
        EXPECT_FALSE(r.Timer7->isActive());
        EXPECT_TRUE(r.Label5->text().isEmpty());
        EXPECT_TRUE(r.Button12->isEnabled());
        ASSERT_EQ(ui.messageTexts().size(), 1);
        EXPECT_TRUE(ui.messageTexts().first().contains(take))
            << ui.messageTexts().first().toStdString();
        EXPECT_TRUE(ui.messageTexts().first().contains(QStringLiteral("sound server")))
            << ui.messageTexts().first().toStdString();
        EXPECT_EQ(ui.prompts.last().message.icon, MsgIcon::Warning);

        // The file is whole: its header counts every frame it holds.
        const ReadSound got = readWavFile(take);
        ASSERT_TRUE(got.ok);
        EXPECT_GE(got.frames, 44100);
        EXPECT_EQ(QFileInfo(take).size(), 44 + got.frames * 4);
        // Stop afterwards says nothing more; a new take, with the server
        // still gone, cannot start and says so.
        QTest::mouseClick(r.Button13, Qt::LeftButton);
        EXPECT_EQ(ui.messageTexts().size(), 1);
        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("could not start"));
        QTest::mouseClick(r.Button12, Qt::LeftButton);
        EXPECT_FALSE(r.isRecording());
        EXPECT_TRUE(r.Button12->isEnabled());
        EXPECT_EQ(readWavFile(take).frames, got.frames) << "the take stays as it was";
        window.close();
    }
    if (server.state() != QProcess::NotRunning) {
        server.kill();
        server.waitForFinished(5000);
    }
    if (hadServer)
        qputenv("PULSE_SERVER", oldServer);
    else
        qunsetenv("PULSE_SERVER");
    if (hadCache)
        qputenv("XDG_CACHE_HOME", oldCache);
    else
        qunsetenv("XDG_CACHE_HOME");
}

TEST_F(RecorderSoundTest, LostSoundIsToldOnceTheRecordingStops)
{
    RealTimeRecorder &r = pane();
    QTest::mouseClick(r.Button12, Qt::LeftButton);
    ASSERT_TRUE(r.isRecording());
    emit r.audioRecord()->DataLost(22050);
    emit r.audioRecord()->DataLost(66150);
    EXPECT_TRUE(ui.messageTexts().isEmpty()) << "nothing while recording";
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("lost 1.5 seconds"));
    QTest::mouseClick(r.Button13, Qt::LeftButton);
    EXPECT_EQ(ui.messageTexts().size(), 1);
    // The next recording, losing nothing, says nothing.
    QTest::mouseClick(r.Button12, Qt::LeftButton);
    QTest::mouseClick(r.Button13, Qt::LeftButton);
    EXPECT_EQ(ui.messageTexts().size(), 1);
}

} // namespace
} // namespace tonvik::test
