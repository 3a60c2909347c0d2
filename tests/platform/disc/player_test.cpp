// The CD audio player through the null sink the test command starts: a
// queue of arrays plays out completely, in order, and the frames it reports
// are the frames it was given. Without a sound server these tests fail.
#include "platform/disc/cd_player.h"
#include "tests/platform/disc/disc_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tonvik::disc;

namespace {

QByteArray chunk(int track, int sectors)
{
    const auto samples = tonvik::test::generatedAudio(track, sectors);
    return QByteArray(reinterpret_cast<const char *>(samples.data()),
                      qsizetype(samples.size() * 2));
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace

TEST(CdAudioPlayer, PlaysAQueueAndCountsWhatItWasFed)
{
    auto player = createAudioPlayer();
    qint64 lastFrames = -1;
    int timers = 0, ended = 0, requests = 0, endPlays = 0, maxLevel = 0;
    QObject::connect(player.get(), &AudioPlayer::Timer, [&](qint64 frames, int left, int right) {
        EXPECT_GE(frames, lastFrames);
        lastFrames = frames;
        maxLevel = std::max({maxLevel, left, right});
        ++timers;
    });
    QObject::connect(player.get(), &AudioPlayer::EndArrayPlay, [&] { ++ended; });
    QObject::connect(player.get(), &AudioPlayer::EndPlay, [&] { ++endPlays; });
    // Fed as the preview feeds it: one chunk of 26 sectors per request.
    int fed = 0;
    QObject::connect(player.get(), &AudioPlayer::RequestOnLoadArray, [&] {
        ++requests;
        if (fed < 8)
            player->addArray(chunk(fed++, 26));
    });
    player->addArray(chunk(100, 26));
    player->start();
    ASSERT_TRUE(player->playing());
    ASSERT_TRUE(waitFor([&] { return endPlays > 0; }, 20000));
    EXPECT_EQ(endPlays, 1);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(fed, 8);
    EXPECT_EQ(ended, 9);
    EXPECT_GT(requests, 0);
    EXPECT_GT(timers, 10);
    EXPECT_EQ(lastFrames, 9 * 26 * 588);
    // The chunks are noise at half scale: about -6 dB, a level near 94.
    EXPECT_GE(maxLevel, 90);
    EXPECT_EQ(player->queuedArrays(), 0);
}

TEST(CdAudioPlayer, StopKeepsTheQueueAndClearEmptiesIt)
{
    auto player = createAudioPlayer();
    EXPECT_EQ(player->framesToMilliseconds(44100), 1000);
    EXPECT_EQ(player->framesToMilliseconds(5880000), 133333);
    for (int i = 0; i < 40; ++i)
        player->addArray(chunk(i, 26));
    player->addArray(QByteArray("abc")); // less than a frame: nothing
    EXPECT_EQ(player->queuedArrays(), 40);
    player->start();
    QSignalSpy timer(player.get(), &AudioPlayer::Timer);
    ASSERT_TRUE(timer.wait(5000));
    player->stop();
    EXPECT_FALSE(player->playing());
    EXPECT_GT(player->queuedArrays(), 0);
    player->clearQueue();
    EXPECT_EQ(player->queuedArrays(), 0);
    player->stop(); // harmless twice
}
