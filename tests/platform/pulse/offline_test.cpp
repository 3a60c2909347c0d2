// The parts of the audio engine's sound server side that need no server:
// the file writer, the automatic gain, the companion widgets, and how
// devices, playback and the recorder behave when no server can be reached.
#include "platform/audio/agc.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/audio_record.h"
#include "platform/audio/pulse_devices.h"
#include "platform/audio/sound_output.h"
#include "tests/platform/pulse/sound_check.h"
#include "widgets/audio_widgets.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tonvik::audio;
using tonvik::test::readSound;

namespace {

std::vector<std::int16_t> toneBlock(
    int frames, int channels, double frequency, double amplitude, int rate = 44100, int start = 0)
{
    std::vector<std::int16_t> out(std::size_t(frames) * std::size_t(channels));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[std::size_t(f) * std::size_t(channels) + std::size_t(c)] = std::int16_t(std::lround(
                32767 * amplitude * std::sin(2 * M_PI * frequency * (f + start) / rate)));
    return out;
}

// ------------------------------------------------------------ no server

class NoServer : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        m_saved = qgetenv("PULSE_SERVER");
        m_had = qEnvironmentVariableIsSet("PULSE_SERVER");
        qputenv("PULSE_SERVER", GetParam());
    }
    void TearDown() override
    {
        if (m_had)
            qputenv("PULSE_SERVER", m_saved);
        else
            qunsetenv("PULSE_SERVER");
    }

private:
    QByteArray m_saved;
    bool m_had = false;
};

TEST_P(NoServer, NoDevicesNoPlaybackNoRecordingAndNoCrash)
{
    for (bool output : {true, false}) {
        auto device = output ? createOutputDevice() : createInputDevice();
        EXPECT_EQ(device->count(), 0);
        EXPECT_TRUE(device->name().isEmpty());
        EXPECT_TRUE(device->serverName().isEmpty());
        EXPECT_EQ(device->volume(), 0);
        device->setVolume(32768);
        EXPECT_THROW(device->select(0), EngineError);
        EXPECT_EQ(device->lines().count(), 0);
        EXPECT_THROW(device->lines().select(0), EngineError);
        device->refresh();
        device->setBufferSize(8192);
        EXPECT_EQ(device->streamSettings().bufferSize, 8192);
    }

    auto output = SoundOutput::create();
    QString error;
    EXPECT_FALSE(output->start(
        44100, 2, QString(), [](float *, std::size_t) { return std::size_t(0); }, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(output->running());
    output->stop();

    auto record = createAudioRecord();
    QSignalSpy blocks(record.get(), &AudioRecord::EndArrayRecord);
    EXPECT_EQ(record->deviceCount(), 0);
    EXPECT_FALSE(record->canRecord());
    EXPECT_EQ(record->sourceCount(), 0);
    record->start();
    EXPECT_LT(record->startStatus(), 0);
    EXPECT_FALSE(record->errorText().isEmpty());
    EXPECT_FALSE(record->recording());
    record->stop();
    EXPECT_TRUE(record->latestSamples(100).empty());
    EXPECT_TRUE(blocks.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Addresses,
                         NoServer,
                         ::testing::Values("unix:/nonexistent/tonvik/pulse/native",
                                           "tcp:127.0.0.1:1"));

// ---------------------------------------------------------- file writer

struct PcmCase
{
    int bits;
    int channels;
    int rate;
};

class WavWriter : public ::testing::TestWithParam<PcmCase>
{
};

TEST_P(WavWriter, HeaderIsValidAfterEveryBlockAndSamplesRoundTrip)
{
    const PcmCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("take.wav");
    auto file = createAudioFile();
    file->setPcmFormat(c.rate, c.channels, c.bits);
    file->create(path, 0);
    ASSERT_EQ(file->status(), 0) << file->errorText().toStdString();
    EXPECT_EQ(file->sampleRate(), c.rate);
    EXPECT_EQ(file->channels(), c.channels);

    const int block = c.rate / 10 + 1; // odd, so 8-bit mono needs the pad byte
    std::vector<std::int16_t> all;
    for (int b = 1; b <= 3; ++b) {
        const auto samples = toneBlock(block, c.channels, 440, 0.5, c.rate, (b - 1) * block);
        all.insert(all.end(), samples.begin(), samples.end());
        file->appendBlock(samples);
        ASSERT_EQ(file->status(), 0);
        const auto back = readSound(path); // the file is still open
        ASSERT_TRUE(back.ok) << "after block " << b;
        EXPECT_EQ(back.info.frames, b * block);
        EXPECT_EQ(back.info.channels, c.channels);
        EXPECT_EQ(back.info.samplerate, c.rate);
    }
    file->close();
    EXPECT_EQ(file->framesWritten(), 3 * block);
    const auto back = readSound(path);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.samples.size(), all.size());
    const double step = c.bits == 8 ? 1.0 / 128 : 1.0 / 32768;
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_NEAR(back.samples[i], all[i] / 32768.0, step) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats,
                         WavWriter,
                         ::testing::Values(PcmCase{16, 2, 44100},
                                           PcmCase{16, 1, 8000},
                                           PcmCase{8, 1, 11025},
                                           PcmCase{24, 2, 48000}));

TEST(AudioFile, RefusesBadFormatsAndKeepsAnExistingFileWhenAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.wav");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    auto file = createAudioFile();
    file->setPcmFormat(44100, 2, 16);
    file->create(path, AudioFile::kKeepExisting);
    EXPECT_LT(file->status(), 0);
    EXPECT_FALSE(file->errorText().isEmpty());
    file->appendBlock(toneBlock(100, 2, 440, 0.5));
    file->close();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));

    for (auto [rate, channels, bits] : {std::tuple{44100, 3, 16}, {44100, 2, 12}, {0, 2, 16}}) {
        auto bad = createAudioFile();
        bad->setPcmFormat(rate, channels, bits);
        bad->create(dir.filePath("bad.wav"), 0);
        EXPECT_LT(bad->status(), 0) << rate << " " << channels << " " << bits;
    }
    auto noFolder = createAudioFile();
    noFolder->setPcmFormat(44100, 2, 16);
    noFolder->create(dir.filePath("missing/x.wav"), 0);
    EXPECT_LT(noFolder->status(), 0);
}

TEST(AudioFile, Mp3HasTheAskedBitrateAndTheSound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("take.mp3");
    auto file = createAudioFile();
    file->setMp3Format(44100, 192, 2);
    file->create(path, 0);
    ASSERT_EQ(file->status(), 0) << file->errorText().toStdString();
    EXPECT_EQ(file->kbps(), 192);
    for (int b = 0; b < 2; ++b)
        file->appendBlock(toneBlock(44100, 2, 1000, 0.5, 44100, b * 44100));
    file->close();
    ASSERT_EQ(file->status(), 0);
    const auto back = readSound(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.info.samplerate, 44100);
    EXPECT_EQ(back.info.channels, 2);
    EXPECT_NEAR(double(back.info.frames), 88200, 1152);
    EXPECT_GT(tonvik::test::toneShare(back.samples, 2, 0, 1000, 44100), 0.95);
    // Two seconds at 192 kbit/s, plus the info frame and the encoder delay.
    EXPECT_NEAR(double(QFileInfo(path).size()), 2 * 192000 / 8, 4 * 627);

    // 128 kbit/s does not exist at 8000 Hz; the writer takes the nearest rate
    // MPEG allows there and says so.
    auto low = createAudioFile();
    low->setMp3Format(8000, 128, 1);
    low->create(dir.filePath("low.mp3"), 0);
    ASSERT_EQ(low->status(), 0) << low->errorText().toStdString();
    EXPECT_EQ(low->sampleRate(), 8000);
    EXPECT_LE(low->kbps(), 64);
    low->appendBlock(toneBlock(8000, 1, 440, 0.5, 8000));
    low->close();
    EXPECT_EQ(readSound(dir.filePath("low.mp3")).info.samplerate, 8000);
}

// ----------------------------------------------------------------- AGC

double peakAfter(Agc &agc, double amplitude, double seconds, int rate = 44100)
{
    const int frames = int(seconds * rate);
    auto block = toneBlock(frames, 2, 440, amplitude, rate);
    agc.process(block.data(), std::size_t(frames), 2);
    // The level it settled on: the last half second.
    int peak = 0;
    for (std::size_t i = block.size() - std::size_t(rate); i < block.size(); ++i)
        peak = std::max(peak, std::abs(int(block[i])));
    return peak / 32768.0;
}

TEST(Agc, BringsQuietAndLoudSoundBetweenTheLevelsAndLeavesSilenceAlone)
{
    Agc agc;
    agc.configure({true, 30, 70, 20}, 44100);
    EXPECT_NEAR(peakAfter(agc, 0.05, 6), 0.30, 0.03) << "quiet sound raised to the low level";
    agc.reset();
    EXPECT_NEAR(peakAfter(agc, 0.95, 1), 0.70, 0.03) << "loud sound lowered to the high level";
    agc.reset();
    EXPECT_NEAR(peakAfter(agc, 0.5, 3), 0.5, 0.01) << "inside the window: untouched";
    agc.reset();
    EXPECT_NEAR(peakAfter(agc, 0.001, 3), 0.001, 0.0005) << "hiss is not pumped up";

    Agc off;
    off.configure({false, 30, 70, 20}, 44100);
    EXPECT_NEAR(peakAfter(off, 0.05, 1), 0.05, 0.001);
}

TEST(Agc, StoredDynamicsReportBackWhatWasSet)
{
    StoredDynamics d;
    d.setAccuEnabled(true);
    d.setAccuAttackTime(12);
    d.setAccuReleaseLevel(-7);
    d.setAgcEnabled(true);
    d.setAgcLowLevel(20);
    d.setAgcHighLevel(60);
    d.setAgcAttackTime(5);
    EXPECT_TRUE(d.accuEnabled());
    EXPECT_EQ(d.accuAttackTime(), 12);
    EXPECT_EQ(d.accuReleaseLevel(), -7);
    const AgcSettings s = d.agc();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.lowLevel, 20);
    EXPECT_EQ(s.highLevel, 60);
    EXPECT_EQ(s.attackMs, 5);
}

// ------------------------------------------------------------- widgets

using namespace tonvik::widgets;

TEST(AudioWidgets, LevelBarFillsItsShareInTheBarColour)
{
    LevelBar2 bar;
    bar.resize(100, 10);
    bar.setBarColor(0x000000FF);  // red in 00BBGGRR
    bar.setBackColor(0x00FF0000); // blue
    bar.setValue(150);
    EXPECT_EQ(bar.value(), 100);
    bar.setValue(40);
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(10, 5)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(image.pixel(60, 5)), QColor(0, 0, 255));
}

TEST(AudioWidgets, SliderCoversTheVolumeRangeAndReportsChanges)
{
    SliderB2 slider;
    EXPECT_EQ(slider.minimum(), 0);
    EXPECT_EQ(slider.maximum(), 65535);
    QSignalSpy change(&slider, &SliderB2::Change);
    slider.setValue(32768);
    ASSERT_EQ(change.count(), 1);
    EXPECT_EQ(change.at(0).at(0).toInt(), 32768);
}

TEST(AudioWidgets, EveryDisplayTypeLooksDifferent)
{
    AudioVisualization2 view;
    view.resize(160, 80);
    view.setColor(0x00000000);
    view.setSamplesShown(512);
    const auto block = toneBlock(512, 2, 440, 0.6);
    std::vector<QImage> pictures;
    for (int type = 0; type < AudioVisualization2::kDisplayTypes; ++type) {
        view.setDisplayType(type);
        view.drawBlock(block);
        pictures.push_back(view.picture());
    }
    for (std::size_t a = 0; a < pictures.size(); ++a)
        for (std::size_t b = a + 1; b < pictures.size(); ++b)
            EXPECT_NE(pictures[a], pictures[b])
                << AudioVisualization2::displayTypeName(int(a)).toStdString() << " vs "
                << AudioVisualization2::displayTypeName(int(b)).toStdString();
    EXPECT_EQ(AudioVisualization2::displayTypeName(5), QStringLiteral("Kryptonite"));
    view.setDisplayType(9);
    EXPECT_EQ(view.displayType(), 5) << "an unknown type is ignored";

    view.clear();
    view.setDisplayType(2);
    const QImage empty = view.picture();
    view.drawBlock(block);
    EXPECT_NE(view.picture(), empty) << "a drawn block shows";
}

} // namespace
