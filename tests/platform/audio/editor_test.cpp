// Editing operations beyond the clipboard: markers, position, mixing,
// effects, sample type conversion, new and close.
#include "engine_fixture.h"

#include <QSignalSpy>

namespace tonvik::test {
namespace {

TEST_F(EngineTest, MarkersMoveWithEditsBeforeThemAndComeBackOnUndo)
{
    openNoise(100000);
    auto &m = engine->markers();
    m.add(1000, 0, QStringLiteral("a"));
    m.add(50000, 2000, QStringLiteral("b"));
    m.add(15000, 0, QStringLiteral("inside"));
    EXPECT_EQ(m.count(), 3);
    EXPECT_EQ(m.current(), 3);

    select(10000, 20000);
    engine->Cut();
    m.setCurrent(2);
    EXPECT_EQ(m.start(), 40000);
    EXPECT_EQ(m.length(), 2000);
    m.setCurrent(3);
    EXPECT_EQ(m.start(), 10000); // was inside the cut: at its start now
    m.setCurrent(1);
    EXPECT_EQ(m.start(), 1000);

    select(5000, 5000);
    engine->Paste(); // 10000 frames in front of marker 2
    m.setCurrent(2);
    EXPECT_EQ(m.start(), 50000);
    engine->Undo();
    engine->Undo();
    m.setCurrent(3);
    EXPECT_EQ(m.start(), 15000);

    // Texts and numbers, go-to, delete.
    m.setCurrent(2);
    m.setText(1, QStringLiteral("t1"));
    m.setNumber(4, 42);
    EXPECT_EQ(m.text(1), QStringLiteral("t1"));
    EXPECT_EQ(m.number(4), 42);
    EXPECT_THROW(m.setNumber(5, 1), audio::EngineError);
    QSignalSpy selection(engine.get(), &audio::AudioEditor2::SelectionChanged);
    engine->position().goToMarker(2);
    EXPECT_EQ(engine->position().selectionStart(), 50000);
    EXPECT_EQ(engine->position().selectionEnd(), 52000);
    EXPECT_TRUE(engine->position().selectionShown());
    EXPECT_FALSE(selection.isEmpty());
    EXPECT_THROW(engine->position().goToMarker(4), audio::EngineError);
    m.setCurrent(1);
    m.deleteCurrent();
    EXPECT_EQ(m.count(), 2);
    m.setCurrent(1);
    EXPECT_EQ(m.label(), QStringLiteral("b"));
}

TEST_F(EngineTest, PositionClampsToTheSound)
{
    auto &pos = engine->position();
    EXPECT_EQ(pos.length(), 0);
    EXPECT_EQ(pos.rangeEnd(), 0);
    EXPECT_EQ(engine->fileInfo().sampleRate(), 0);
    pos.setSelectionEnd(500);
    EXPECT_EQ(pos.selectionEnd(), 0);

    openNoise(30000);
    EXPECT_EQ(pos.rangeStart(), 0);
    EXPECT_EQ(pos.rangeEnd(), 30000);
    pos.setSelectionEnd(999999);
    EXPECT_EQ(pos.selectionEnd(), 30000);
    pos.setRangeStart(1000);
    pos.setRangeEnd(2000);
    EXPECT_EQ(pos.rangeStart(), 1000);
    EXPECT_EQ(pos.rangeEnd(), 2000);
    engine->ZoomOut();
    EXPECT_EQ(pos.rangeEnd() - pos.rangeStart(), 2000);
    engine->ZoomIn();
    EXPECT_EQ(pos.rangeEnd() - pos.rangeStart(), 1000);
    engine->ZoomFull();
    EXPECT_EQ(pos.rangeEnd(), 30000);
    engine->ZoomVertical(250);
    EXPECT_EQ(engine->verticalZoom(), 250);
}

TEST_F(EngineTest, MixAddsMaterialAtTheSelectionStart)
{
    const auto ref = openNoise(20000);
    select(1000, 3000);
    engine->Copy();
    // A level counts by its size: the stretch at half level onto itself at
    // half level (given as -50) is the stretch again, never a cancellation.
    engine->Mix(50.0f, -50.0f);
    auto now = contents();
    for (int i = 1000; i < 3000; ++i)
        ASSERT_EQ(now[0][i], ref[0][i]) << i;
    EXPECT_EQ(now[0][999], ref[0][999]);
    EXPECT_EQ(now[0][3000], ref[0][3000]);
    EXPECT_EQ(engine->position().selectionStart(), 1000);
    engine->Undo();
    EXPECT_EQ(contents(), ref);

    // Material running past the end lengthens the sound.
    select(19000, 19000);
    engine->Mix(50.0f, 50.0f);
    EXPECT_EQ(engine->position().length(), 21000);

    // A file: the WAV itself at half level onto the sound at half level.
    engine->Undo();
    select(0, 0);
    engine->MixFile(50.0f, path(QStringLiteral("noise.wav")), 50.0f);
    now = contents();
    EXPECT_NEAR(now[1][123], ref[1][123], 1);
}

TEST_F(EngineTest, EffectsReplaceTheStretchAsOneUndoStep)
{
    const auto ref = openNoise(20000);
    select(100, 300);
    // The plumbing: an effect that doubles its stretch.
    editor->applyEffect([](audio::dsp::Channels &a, const audio::dsp::Context &ctx) {
        EXPECT_EQ(ctx.sampleRate, 44100);
        for (auto &ch : a)
            ch.insert(ch.end(), ch.begin(), ch.end());
    });
    EXPECT_EQ(engine->position().length(), 20200);
    EXPECT_EQ(engine->position().selectionStart(), 100);
    EXPECT_EQ(engine->position().selectionEnd(), 500);
    auto now = contents();
    EXPECT_EQ(now[0][350], ref[0][150]);
    EXPECT_EQ(now[0][500], ref[0][300]);
    engine->Undo();
    EXPECT_EQ(contents(), ref);

    // A failing effect leaves everything as it was.
    select(100, 300);
    EXPECT_THROW(editor->applyEffect([](audio::dsp::Channels &, const audio::dsp::Context &) {
        throw audio::EngineError(QStringLiteral("no"));
    }),
                 audio::EngineError);
    EXPECT_EQ(contents(), ref);
    EXPECT_EQ(editor->undoSteps(), 0);

    // A real effect through Transform, on the whole sound when nothing is selected.
    select(0, 0);
    engine->transform().Invert();
    now = contents();
    EXPECT_EQ(now[0][7], -ref[0][7]);
    EXPECT_EQ(now[1][19999], -ref[1][19999]);

    engine->Undo();
    select(10, 10);
    engine->transform().InsertSilence(100);
    EXPECT_EQ(engine->position().length(), 20000 + 4410);
    EXPECT_EQ(contents()[0][10 + 4409], 0);
}

TEST_F(EngineTest, SmoothingCrossfadesTheEdgesFromTheOriginalAlsoWhenTheLengthChanges)
{
    const auto ref = openNoise(20000);
    engine->transform().setSmoothing(true);
    engine->transform().setSmoothingTime(2); // 88 frames at 44.1 kHz
    select(1000, 3000);
    // Doubles the stretch and inverts it: the edges must come back to the
    // original's first and last frames, the middle keeps the effect.
    editor->applyEffect([](audio::dsp::Channels &a, const audio::dsp::Context &) {
        for (auto &ch : a) {
            ch.insert(ch.end(), ch.begin(), ch.end());
            for (float &v : ch)
                v = -v;
        }
    });
    const auto now = contents();
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(now[c][1000], ref[c][1000]) << "starts as the original";
        EXPECT_EQ(now[c][1000 + 4000 - 1], ref[c][3000 - 1]) << "ends as the original";
        EXPECT_EQ(now[c][1000 + 2000], -ref[c][1000]) << "the middle keeps the effect";
    }
}

TEST_F(EngineTest, ConvertSampleTypeChangesRateAndChannels)
{
    openNoise(44100);
    engine->markers().add(22050, 0, QStringLiteral("middle"));
    engine->ConvertSampleType(1, 22050);
    EXPECT_EQ(engine->fileInfo().channels(), 1);
    EXPECT_EQ(engine->fileInfo().sampleRate(), 22050);
    EXPECT_NEAR(engine->position().length(), 22050, 2);
    EXPECT_EQ(engine->markers().start(), 11025);
    EXPECT_EQ(engine->fileInfo().formatDescription(), QStringLiteral("PCM 16 bit, 22050 Hz, Mono"));
    engine->Undo();
    EXPECT_EQ(engine->fileInfo().channels(), 2);
    EXPECT_THROW(engine->ConvertSampleType(3000, 44100), audio::EngineError);
}

TEST_F(EngineTest, NewCloseAndTheClipboardAcrossSounds)
{
    engine->New(2, 44100);
    EXPECT_EQ(engine->fileInfo().sampleRate(), 44100);
    EXPECT_EQ(engine->fileInfo().channels(), 2);
    EXPECT_EQ(engine->position().length(), 0);
    EXPECT_THROW(engine->Paste(), audio::EngineError);
    EXPECT_THROW(engine->Play(), audio::EngineError);

    openNoise(10000);
    select(0, 5000);
    engine->Copy();
    engine->New(1, 22050);
    engine->Paste(); // converted to the new sound's format
    EXPECT_NEAR(engine->position().length(), 2500, 2);
    EXPECT_EQ(engine->fileInfo().channels(), 1);

    engine->Close();
    EXPECT_EQ(engine->fileInfo().channels(), 0);
    EXPECT_EQ(engine->fileInfo().formatDescription(), QString());
    EXPECT_THROW(engine->Undo(), audio::EngineError);
    EXPECT_THROW(engine->Save(false, path(QStringLiteral("x.wav"))), audio::EngineError);
}

TEST_F(EngineTest, UndoOfAPasteIntoNoSoundLeavesNoSound)
{
    openNoise(10000);
    select(0, 5000);
    engine->Copy();
    engine->Close();
    engine->Paste();
    EXPECT_EQ(engine->position().length(), 5000);
    engine->Undo();
    EXPECT_EQ(engine->fileInfo().channels(), 0);
    EXPECT_EQ(engine->fileInfo().sampleRate(), 0);
    EXPECT_EQ(engine->fileInfo().formatDescription(), QString());
    EXPECT_THROW(engine->Save(false, path(QStringLiteral("x.wav"))), audio::EngineError);
    engine->Redo();
    EXPECT_EQ(engine->position().length(), 5000);
    EXPECT_EQ(engine->fileInfo().channels(), 2);
}

} // namespace
} // namespace tonvik::test
