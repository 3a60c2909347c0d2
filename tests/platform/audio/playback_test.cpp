// Playback through the sound server: the play cursor runs through the
// selection or from the cursor to the end, stops by itself, loops in mode 3.
#include "engine_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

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

} // namespace
} // namespace tonvik::test
