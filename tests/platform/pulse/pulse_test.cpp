// Playback and recording end to end through the null sink the test command
// starts: what is played arrives at the sink's monitor, and the recorder
// writes it to WAV and MP3 files block by block. Without a sound server
// these tests fail.
#include "platform/audio/audio_file.h"
#include "platform/audio/audio_record.h"
#include "platform/audio/pulse_devices.h"
#include "platform/audio/sound_output.h"
#include "tests/platform/pulse/sound_check.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace tonvik::audio;
using tonvik::test::waitUntil;
using tonvik::test::readSound;
using tonvik::test::toneShare;

namespace {

constexpr int kRate = 44100;

// An endless (or `frames` long) sine tone for SoundOutput.
SoundOutput::Pull tone(double frequency, double amplitude, int channels, std::int64_t frames = -1)
{
    auto phase = std::make_shared<std::int64_t>(0);
    return [=](float *out, std::size_t n) -> std::size_t {
        std::size_t count = n;
        if (frames >= 0)
            count = std::size_t(std::max<std::int64_t>(
                0, std::min<std::int64_t>(std::int64_t(n), frames - *phase)));
        for (std::size_t f = 0; f < count; ++f) {
            const float v = float(amplitude * std::sin(2 * M_PI * frequency *
                                                       double(*phase + std::int64_t(f)) / kRate));
            for (int c = 0; c < channels; ++c)
                out[f * std::size_t(channels) + std::size_t(c)] = v;
        }
        *phase += std::int64_t(count);
        return count;
    };
}

// Selects the first monitor source on the recorder; false when there is none.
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

void runEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

class PulseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto outputs = createOutputDevice();
        ASSERT_GT(outputs->count(), 0)
            << "no sound server with a sink (PULSE_SERVER=" << qgetenv("PULSE_SERVER").constData()
            << ")";
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

TEST_F(PulseTest, DevicesListSinksAndTheMonitorWithLinesAndVolume)
{
    auto out = createOutputDevice();
    auto in = createInputDevice();
    ASSERT_GT(in->count(), 0);
    EXPECT_FALSE(out->serverName().isEmpty());
    EXPECT_FALSE(out->name().isEmpty());
    EXPECT_GE(out->lines().count(), 1);
    EXPECT_FALSE(out->lines().name().isEmpty());

    bool monitor = false;
    for (int i = 0; i < in->count(); ++i) {
        in->select(i);
        monitor = monitor || in->isMonitor();
    }
    EXPECT_TRUE(monitor) << "the sink's monitor is a recording device";
    EXPECT_THROW(out->select(out->count()), EngineError);

    // current() counts from 1: selecting current() - 1 keeps the device.
    in->select(in->count() - 1);
    const QString last = in->serverName();
    EXPECT_EQ(in->current(), in->count());
    in->select(in->current() - 1);
    EXPECT_EQ(in->serverName(), last);
    EXPECT_EQ(createOutputDevice()->current() >= 1, true) << "a fresh list has a device selected";

    // An output device's volume is the program's own (its streams'), so a
    // second device object, like another program, does not see it; a
    // recording device's volume is the server's volume of the source.
    out->setVolume(32768);
    EXPECT_EQ(out->volume(), 32768);
    EXPECT_EQ(createOutputDevice()->volume(), 65535) << "the sink's volume is left alone";
    const int before = in->volume();
    in->setVolume(32768);
    auto again = createInputDevice();
    again->select(in->current() - 1);
    EXPECT_NEAR(again->volume(), 32768, 2) << "the server keeps the source's volume";
    in->setVolume(before);
    EXPECT_NEAR(in->volume(), before, 2);
}

TEST_F(PulseTest, PlayedToneArrivesAtTheMonitorWithLevelsAndFinished)
{
    auto record = createAudioRecord();
    ASSERT_TRUE(selectMonitor(*record));
    record->setFormat(kRate, 2);
    record->setBlockLength(record->blockLengthFor(250));
    std::vector<std::int16_t> captured;
    QObject::connect(record.get(), &AudioRecord::EndArrayRecord, [&](int) {
        const auto block = record->lastBlock();
        captured.insert(captured.end(), block.begin(), block.end());
    });
    QSignalSpy timer(record.get(), &AudioRecord::Timer);
    record->start();
    ASSERT_EQ(record->startStatus(), 0) << record->errorText().toStdString();

    auto output = SoundOutput::create();
    QSignalSpy levels(output.get(), &SoundOutput::levels);
    QSignalSpy finished(output.get(), &SoundOutput::finished);
    QString error;
    ASSERT_TRUE(output->start(kRate, 2, QString(), tone(1000, 0.5, 2, kRate * 3 / 2), &error))
        << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 8000)) << "playback never finished";
    EXPECT_FALSE(output->running());
    runEventsFor(300);
    record->stop();

    ASSERT_FALSE(levels.isEmpty());
    int loudest = 0;
    for (const auto &args : levels)
        loudest = std::max(loudest, args.at(0).toInt());
    EXPECT_NEAR(loudest, 50, 3) << "levels report the played peak";
    ASSERT_FALSE(timer.isEmpty());

    // The loudest stretch of the capture is the tone, at the played level.
    const auto samples = tonvik::test::toFloat(captured);
    ASSERT_GT(samples.size(), std::size_t(kRate) * 2);
    std::size_t best = 0;
    double bestShare = 0;
    const std::size_t window = kRate / 4 * 2;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        std::vector<float> part(samples.begin() + long(at), samples.begin() + long(at + window));
        const double share = toneShare(part, 2, 0, 1000, kRate);
        if (share > bestShare) {
            bestShare = share;
            best = at;
        }
    }
    EXPECT_GT(bestShare, 0.95);
    std::vector<float> part(samples.begin() + long(best), samples.begin() + long(best + window));
    EXPECT_NEAR(tonvik::test::peakOf(part), 0.5, 0.05);
    EXPECT_EQ(record->droppedFrames(), 0);
}

TEST_F(PulseTest, RecorderWritesAPlayedToneToWavAndMp3InOneSecondBlocks)
{
    auto output = SoundOutput::create();
    QString error;
    ASSERT_TRUE(output->start(kRate, 2, QString(), tone(880, 0.4, 2), &error))
        << error.toStdString();
    runEventsFor(400); // the tone reaches the monitor before recording starts

    auto record = createAudioRecord();
    ASSERT_TRUE(selectMonitor(*record));
    auto wav = createAudioFile();
    auto mp3 = createAudioFile();
    wav->setPcmFormat(kRate, 2, 16);
    mp3->setMp3Format(kRate, 128, 2);
    const QString wavPath = dir.filePath("Take_1.wav"), mp3Path = dir.filePath("Take_1.mp3");
    wav->create(wavPath, 0);
    mp3->create(mp3Path, 0);
    ASSERT_EQ(wav->status(), 0) << wav->errorText().toStdString();
    ASSERT_EQ(mp3->status(), 0) << mp3->errorText().toStdString();
    record->setFormat(wav->sampleRate(), wav->channels());
    record->setBlockLength(record->blockLengthFor(1000));
    EXPECT_EQ(record->blockLength(), kRate);

    std::vector<std::size_t> blockSizes;
    std::vector<double> blockShares;
    QObject::connect(record.get(), &AudioRecord::EndArrayRecord, [&](int n) {
        EXPECT_EQ(n, int(blockSizes.size()) + 1);
        const auto block = record->lastBlock();
        blockSizes.push_back(block.size());
        blockShares.push_back(toneShare(tonvik::test::toFloat(block), 2, 1, 880, kRate));
        wav->appendBlock(block);
        mp3->appendBlock(block);
    });
    record->start();
    ASSERT_EQ(record->startStatus(), 0) << record->errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return blockSizes.size() >= 3; }, 8000));
    record->stop();
    output->stop();
    wav->close();
    mp3->close();
    EXPECT_EQ(wav->status(), 0);
    EXPECT_EQ(mp3->status(), 0);

    const std::size_t full = std::size_t(kRate) * 2;
    ASSERT_GE(blockSizes.size(), 3u);
    for (std::size_t i = 0; i < blockSizes.size(); ++i) {
        if (i < 3)
            EXPECT_EQ(blockSizes[i], full) << "block " << i + 1;
        else
            EXPECT_LE(blockSizes[i], full) << "the last, partial block";
        EXPECT_GT(blockShares[i], 0.95) << "block " << i + 1 << " is the tone";
    }
    std::size_t total = 0;
    for (auto n : blockSizes)
        total += n;

    const auto wavBack = readSound(wavPath);
    ASSERT_TRUE(wavBack.ok);
    EXPECT_EQ(wavBack.info.samplerate, kRate);
    EXPECT_EQ(wavBack.info.channels, 2);
    EXPECT_EQ(std::size_t(wavBack.info.frames) * 2, total);
    EXPECT_GT(toneShare(wavBack.samples, 2, 0, 880, kRate), 0.95);
    EXPECT_NEAR(tonvik::test::peakOf(wavBack.samples), 0.4, 0.03);

    const auto mp3Back = readSound(mp3Path);
    ASSERT_TRUE(mp3Back.ok) << "the MP3 file opens";
    EXPECT_EQ(mp3Back.info.samplerate, kRate);
    EXPECT_NEAR(double(mp3Back.info.frames), double(total / 2), 1152 * 2);
    EXPECT_GT(toneShare(mp3Back.samples, 2, 0, 880, kRate), 0.9);
    // 128 kbit/s constant rate: 16000 bytes a second.
    const double seconds = double(total / 2) / kRate;
    EXPECT_NEAR(double(QFileInfo(mp3Path).size()) / seconds, 16000, 1200);
}

TEST_F(PulseTest, KilledRecordingLeavesAPlayableWavWithTheBlocksWritten)
{
    const QString path = dir.filePath("Killed_1.wav");
    QProcess helper;
    helper.start(QStringLiteral(TONVIK_RECORD_HELPER), {path, QStringLiteral("500")});
    ASSERT_TRUE(helper.waitForStarted(5000));
    int blocks = 0;
    QDeadlineTimer deadline(10000);
    while (blocks < 3 && !deadline.hasExpired() && helper.state() == QProcess::Running) {
        helper.waitForReadyRead(200);
        while (helper.canReadLine())
            if (helper.readLine().startsWith("block "))
                ++blocks;
    }
    ASSERT_EQ(blocks, 3) << helper.readAllStandardError().toStdString();
    helper.kill(); // SIGKILL: no chance to close the file
    helper.waitForFinished(5000);

    const auto back = readSound(path);
    ASSERT_TRUE(back.ok) << "the WAV file opens after the kill";
    EXPECT_EQ(back.info.samplerate, kRate);
    const std::int64_t block = kRate / 2;
    EXPECT_GE(back.info.frames, 3 * block);
    EXPECT_EQ(back.info.frames % block, 0) << "whole blocks, header and data agree";
    // A block being written when the process died may follow the data the
    // header counts; it is ignored by players.
    EXPECT_GE(QFileInfo(path).size(), 44 + back.info.frames * 4);
}

} // namespace
