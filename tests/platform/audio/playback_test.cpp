// Playback through the sound server: the play cursor runs through the
// selection or from the cursor to the end, stops by itself, loops in mode 3.
#include "engine_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <iterator>

namespace tonvik::test {
namespace {

TEST_F(EngineTest, PlaysTheSelectionAndStopsAtItsEnd)
{
    openNoise(44100);
    select(4410, 13230); // 0.2 s
    QSignalSpy positions(engine.get(), &audio::AudioEditor2::PlayPositionChanged);
    engine->Play();
    EXPECT_TRUE(engine->isPlaying());
    QElapsedTimer clock;
    clock.start();
    while (engine->isPlaying() && clock.elapsed() < 5000)
        QTest::qWait(20);
    EXPECT_FALSE(engine->isPlaying());
    ASSERT_GE(positions.size(), 2);
    for (const auto &p : positions) {
        EXPECT_GE(p.at(0).toInt(), 4410);
        EXPECT_LE(p.at(0).toInt(), 13230);
    }
    EXPECT_GT(positions.at(positions.size() - 2).at(0).toInt(), 4410);
}

TEST_F(EngineTest, ModeThreeLoopsUntilStopped)
{
    openNoise(4410); // 0.1 s
    select(0, 0);
    engine->Play(3);
    QTest::qWait(600);
    EXPECT_TRUE(engine->isPlaying());
    engine->Pause();
    EXPECT_FALSE(engine->isPlaying());
    engine->Continue();
    EXPECT_TRUE(engine->isPlaying());
    engine->Stop();
    EXPECT_FALSE(engine->isPlaying());
    // The sound is untouched by playing it.
    EXPECT_EQ(engine->position().length(), 4410);
}

// The threads of this process (the sound server connections each run one).
int threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return int(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

TEST_F(EngineTest, AnEngineClosedWhilePlayingLeavesNoConnectionBehind)
{
    openNoise(44100);
    engine->Play(3);
    ASSERT_TRUE(engine->isPlaying());
    const int playing = threadCount();
    engine->Stop();
    QTest::qWait(50); // the stopped stream goes once the event loop runs
    const int stopped = threadCount();
    ASSERT_LT(stopped, playing);
    engine->Play(3);
    ASSERT_EQ(threadCount(), playing);
    // Closing the program ends the event loop before the engine goes: its
    // playback must go with it at once, not on a later turn of the loop.
    engine.reset();
    EXPECT_EQ(threadCount(), stopped - 2); // and the engine's two device connections
}

} // namespace
} // namespace tonvik::test
