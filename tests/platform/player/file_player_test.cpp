// The file player end to end: files of every kind the library adds (AAC,
// Opus and WMA through FFmpeg among them) play to
// their end on the null sink, the sound reaches the sink's monitor at the
// set volume, pause, stop and close do what the hub relies on, and damaged
// files are refused or end early without harm.
#include "platform/audio/audio_record.h"
#include "platform/audio/file_player.h"
#include "platform/audio/pulse_devices.h"
#include "platform/audio/stream_decoder.h"
#include "tests/platform/pulse/sound_check.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sndfile.h>

using namespace tonvik::audio;
using namespace tonvik::test;

namespace {

void runEventsFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

QString fixture(const char *name)
{
    return QStringLiteral(TONVIK_FIXTURES_DIR "/damaged/") + QString::fromLatin1(name);
}

// A tone written by libsndfile in the given major format.
bool writeWithSndfile(const QString &path, int format, std::int64_t frames)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE *f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<float> data(std::size_t(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i)
        data[std::size_t(i) * 2] = data[std::size_t(i) * 2 + 1] =
            float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return true;
}

bool selectMonitor(AudioRecord &record)
{
    auto devices = createInputDevice();
    for (int i = 0; i < devices->count(); ++i) {
        devices->select(i);
        if (devices->isMonitor()) {
            record.selectDevice(i);
            return true;
        }
    }
    return false;
}

class FilePlayerTest : public ::testing::Test
{
protected:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(FilePlayerTest, EveryKindOfFilePlaysToItsEndWithItsLengthInThePositionText)
{
    const auto viaFfmpeg = [&](const QString &p, const QString &codec) {
        const QString source = p + QStringLiteral(".wav");
        if (!writeWav(source, {44100, 2, 16, 22050}, sine(440, 44100)))
            return false;
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source,
                      QStringLiteral("-c:a"), codec, p});
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
               ffmpeg.exitCode() == 0;
    };
    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> write;
    };
    const std::int64_t frames = 22050; // half a second
    const Case cases[] = {
        {"tone.wav",
         [&](const QString &p) {
             return writeWav(p, {44100, 2, 16, frames}, sine(440, 44100));
         }},
        {"tone.mp3",
         [&](const QString &p) {
             return writeMp3(p, {44100, 2, 128, false, true, frames}, sine(440, 44100));
         }},
        {"tone.flac",
         [&](const QString &p) {
             return writeWithSndfile(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames);
         }},
        {"tone.ogg",
         [&](const QString &p) {
             return writeWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, frames);
         }},
        // Formats read through FFmpeg, made by its program from a WAV.
        {"tone.m4a", [&](const QString &p) { return viaFfmpeg(p, QStringLiteral("aac")); }},
        {"tone.opus", [&](const QString &p) { return viaFfmpeg(p, QStringLiteral("libopus")); }},
        {"tone.wma", [&](const QString &p) { return viaFfmpeg(p, QStringLiteral("wmav2")); }},
    };
    auto player = createFilePlayer();
    EXPECT_EQ(player->status(), AudioPlayAndRecordX::NoFile);
    EXPECT_EQ(player->positionText(), QString());
    const QRegularExpression shape(QStringLiteral("^\\d\\d:\\d\\d / 00:00$"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        ASSERT_TRUE(c.write(file));
        player->setFileName(file);
        EXPECT_EQ(player->status(), AudioPlayAndRecordX::Stopped);
        player->play();
        EXPECT_EQ(player->status(), AudioPlayAndRecordX::Playing);
        EXPECT_TRUE(shape.match(player->positionText()).hasMatch())
            << player->positionText().toStdString();
        ASSERT_TRUE(
            waitUntil([&] { return player->status() == AudioPlayAndRecordX::Ended; }, 5000));
        EXPECT_EQ(player->positionText(), QStringLiteral("00:00 / 00:00"));
        // Play starts the same file over from its beginning.
        player->play();
        EXPECT_EQ(player->status(), AudioPlayAndRecordX::Playing);
        player->close();
        EXPECT_EQ(player->status(), AudioPlayAndRecordX::NoFile);
        EXPECT_EQ(player->positionText(), QString());
    }
}

TEST_F(FilePlayerTest, TimeTextHasMinutesAndSecondsAndHoursFromAnHourOn)
{
    EXPECT_EQ(playerTimeText(0), QStringLiteral("00:00"));
    EXPECT_EQ(playerTimeText(83'999), QStringLiteral("01:23"));
    EXPECT_EQ(playerTimeText(59 * 60'000 + 59'999), QStringLiteral("59:59"));
    EXPECT_EQ(playerTimeText(3'600'000 + 61'000), QStringLiteral("1:01:01"));
}

TEST_F(FilePlayerTest, GaplessMpegLengthIsTheEncodedLengthAndDecodesWhole)
{
    // 1.5 s at 44.1 kHz: LAME adds its delay and pads the last frame; the
    // info frame tells both, and they are not played.
    const QString file = path("gapless.mp3");
    ASSERT_TRUE(writeMp3(file, {44100, 2, 128, false, true, 66150}, sine(440, 44100)));
    auto decoder = StreamDecoder::open(file);
    EXPECT_EQ(decoder->sampleRate(), 44100);
    EXPECT_EQ(decoder->channels(), 2);
    EXPECT_EQ(decoder->totalFrames(), 66150);
    std::vector<float> buf(1000 * 2);
    std::int64_t total = 0;
    std::vector<float> all;
    while (const std::size_t n = decoder->read(buf.data(), 1000)) {
        total += std::int64_t(n);
        all.insert(all.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n * 2));
    }
    EXPECT_EQ(total, 66150);
    EXPECT_FALSE(decoder->damaged());
    EXPECT_GT(toneShare(all, 2, 0, 440, 44100), 0.9);
}

TEST_F(FilePlayerTest, SoundReachesTheOutputAtTheSetVolume)
{
    const QString file = path("long.mp3");
    ASSERT_TRUE(writeMp3(file, {44100, 2, 128, false, true, 44100 * 8}, sine(880, 44100, 0.5)));
    auto record = createAudioRecord();
    ASSERT_TRUE(selectMonitor(*record));
    record->setFormat(44100, 2);
    record->setBlockLength(record->blockLengthFor(200));
    record->start();
    ASSERT_EQ(record->startStatus(), 0) << record->errorText().toStdString();

    auto player = createFilePlayer();
    EXPECT_EQ(player->getVolume(), 999);
    player->setFileName(file);
    player->play();
    // The null sink and its monitor lag behind what is written by a second
    // or more (longer on a server that has just started): wait for the tone.
    std::vector<float> full;
    waitUntil(
        [&] {
            full = toFloat(record->latestSamples(44100 / 4 * 2));
            return toneShare(full, 2, 0, 880, 44100) > 0.8 && std::abs(peakOf(full) - 0.5) < 0.08;
        },
        8000);
    EXPECT_GT(toneShare(full, 2, 0, 880, 44100), 0.8);
    EXPECT_NEAR(peakOf(full), 0.5, 0.08);

    player->setVolume(700);
    EXPECT_EQ(player->getVolume(), 700);
    // What was queued at the old volume plays first.
    const double expected = 0.5 * std::pow(700.0 / 999.0, 3);
    std::vector<float> lower;
    waitUntil(
        [&] {
            lower = toFloat(record->latestSamples(44100 / 4 * 2));
            return std::abs(peakOf(lower) - expected) < 0.05;
        },
        6000);
    EXPECT_NEAR(peakOf(lower), expected, 0.05);

    // Paused, the position holds and nothing more is heard.
    player->pause();
    EXPECT_EQ(player->status(), AudioPlayAndRecordX::Paused);
    const QString at = player->positionText();
    runEventsFor(1800);
    EXPECT_EQ(player->positionText(), at);
    EXPECT_LT(peakOf(toFloat(record->latestSamples(44100 / 4 * 2))), 0.01);
    player->pause();
    EXPECT_EQ(player->status(), AudioPlayAndRecordX::Playing);

    player->stop();
    EXPECT_EQ(player->status(), AudioPlayAndRecordX::Stopped);
    EXPECT_EQ(player->positionText(), QStringLiteral("00:00 / 00:08"));
    record->stop();
}

TEST_F(FilePlayerTest, VolumeOutsideTheScaleIsClamped)
{
    auto player = createFilePlayer();
    for (auto [set, read] :
         {std::pair<int, int>{0, 0}, {700, 700}, {999, 999}, {1200, 999}, {-5, 0}}) {
        player->setVolume(std::int16_t(set));
        EXPECT_EQ(player->getVolume(), read) << set;
    }
}

TEST_F(FilePlayerTest, FilesThatCannotPlayAreRefusedAndDamagedTailsEndTheFile)
{
    const QString text = path("notes.mp3");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
    }
    const QString empty = path("empty.wav");
    QFile(empty).open(QIODevice::WriteOnly);
    auto player = createFilePlayer();
    for (const QString &bad :
         {fixture("rate1.wav"), text, empty, path("missing.wav"), dir.path()}) {
        SCOPED_TRACE(bad.toStdString());
        player->setFileName(bad);
        EXPECT_THROW(player->play(), tonvik::audio::EngineError);
        EXPECT_EQ(player->status(), AudioPlayAndRecordX::Failed);
        EXPECT_FALSE(player->errorText().isEmpty());
        EXPECT_EQ(player->positionText(), QString());
    }
    // Cut-off and odd files play what they hold and end.
    for (const char *odd :
         {"ogg_truncated_50pct.ogg", "float_nan.wav", "sox_pipe.wav", "vbr_v2_101kbps.mp3"}) {
        SCOPED_TRACE(odd);
        player->setFileName(fixture(odd));
        ASSERT_NO_THROW(player->play());
        EXPECT_TRUE(
            waitUntil([&] { return player->status() == AudioPlayAndRecordX::Ended; }, 8000));
    }
}

} // namespace

namespace {

// A stop while the server is finishing a file's stream, then play: the end
// of the old stream must not be taken for the end of the new one.
TEST_F(FilePlayerTest, TheEndOfAStoppedStreamIsNotTheEndOfTheNextPlay)
{
    const QString file = path("short.mp3");
    ASSERT_TRUE(writeMp3(file, {44100, 2, 128, false, true, 13230}, sine(440, 44100)));
    auto player = createFilePlayer();
    player->setFileName(file);
    for (int wait : {300, 700, 1100, 1500, 1900, 2300}) {
        SCOPED_TRACE(wait);
        player->play();
        runEventsFor(wait);
        player->pause();
        player->pause();
        player->stop();
        player->close();
        player->setFileName(file);
        player->play();
        EXPECT_EQ(player->status(), AudioPlayAndRecordX::Playing);
        runEventsFor(100);
        EXPECT_EQ(player->status(), AudioPlayAndRecordX::Playing);
    }
}

} // namespace
