// Editing operations beyond the clipboard: markers, position, mixing,
// effects, sample type conversion, new and close.
#include "engine_fixture.h"

#include <QSignalSpy>

#include <cmath>
#include <functional>

namespace tonvik::test {
namespace {

// Markers are numbered in the order they were added, not by position. Marker 3 sits at 15000 yet
// is numbered after marker 2 at 50000, and the last one added becomes current.
TEST_F(EngineTest, MarkersMoveWithEditsBeforeThemAndComeBackOnUndo)
{
    openNoise(100000);
    auto &m = engine->markers();
    m.add(1000, 0, QStringLiteral("a"));
    m.add(50000, 2000, QStringLiteral("b"));
    m.add(15000, 0, QStringLiteral("inside"));
    EXPECT_EQ(m.count(), 3);
    EXPECT_EQ(m.current(), 3);

    // The cut removes [10000, 20000), 10000 frames. A marker after it moves back by that amount,
    // one inside it moves to the cut's start, and one before it stays put.
    select(10000, 20000);
    engine->Cut();
    m.setCurrent(2);
    // 50000 minus the 10000 cut frames gives 40000. The length of 2000 is unchanged because the
    // cut lies wholly in front of the marker.
    EXPECT_EQ(m.start(), 40000);
    EXPECT_EQ(m.length(), 2000);
    m.setCurrent(3);
    EXPECT_EQ(m.start(), 10000); // was inside the cut: at its start now
    m.setCurrent(1);
    EXPECT_EQ(m.start(), 1000);

    // An empty selection at 5000 makes Paste insert the clipboard's 10000 frames there, pushing
    // marker 2 from 40000 back to 50000.
    select(5000, 5000);
    engine->Paste(); // 10000 frames in front of marker 2
    m.setCurrent(2);
    EXPECT_EQ(m.start(), 50000);
    // The first undo takes back the paste and the second the cut, so marker 3 returns from 10000
    // to 15000 inside the restored stretch.
    engine->Undo();
    engine->Undo();
    m.setCurrent(3);
    EXPECT_EQ(m.start(), 15000);

    // Texts and numbers, go-to, delete.
    m.setCurrent(2);
    m.setText(1, QStringLiteral("t1"));
    // Number slot 4 is accepted and slot 5 throws, so the test pins 4 as the highest slot that
    // setNumber takes.
    m.setNumber(4, 42);
    EXPECT_EQ(m.text(1), QStringLiteral("t1"));
    EXPECT_EQ(m.number(4), 42);
    EXPECT_THROW(m.setNumber(5, 1), audio::EngineError);
    // The spy is made before goToMarker, so it records only signals raised from here on.
    QSignalSpy selection(engine.get(), &audio::AudioEditor2::SelectionChanged);
    // Going to marker 2 selects its whole stretch, 50000 to 50000 + 2000 = 52000, and shows the
    // selection.
    engine->position().goToMarker(2);
    EXPECT_EQ(engine->position().selectionStart(), 50000);
    EXPECT_EQ(engine->position().selectionEnd(), 52000);
    EXPECT_TRUE(engine->position().selectionShown());
    EXPECT_FALSE(selection.isEmpty());
    // Only three markers exist, so index 4 throws.
    EXPECT_THROW(engine->position().goToMarker(4), audio::EngineError);
    m.setCurrent(1);
    // Deleting marker 1 renumbers the rest, so "b" becomes marker 1.
    m.deleteCurrent();
    EXPECT_EQ(m.count(), 2);
    m.setCurrent(1);
    EXPECT_EQ(m.label(), QStringLiteral("b"));
}

// With no sound, length, range and sample rate are all 0 and a selection end is clamped to 0. With
// a 30000-frame sound it is clamped to 30000.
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
    // The range 1000..2000 is 1000 frames wide. ZoomOut doubles the width to 2000, ZoomIn halves
    // it back to 1000, and ZoomFull restores the end to 30000.
    engine->ZoomOut();
    EXPECT_EQ(pos.rangeEnd() - pos.rangeStart(), 2000);
    engine->ZoomIn();
    EXPECT_EQ(pos.rangeEnd() - pos.rangeStart(), 1000);
    engine->ZoomFull();
    EXPECT_EQ(pos.rangeEnd(), 30000);
    // Vertical zoom is kept apart from the frame range and reads back as set.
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
    // Every frame in [1000, 3000) must equal the original exactly, so half of x plus half of x
    // must round back to x. Frames 999 and 3000, just outside, stay untouched.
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
    // The clipboard still holds the 2000 copied frames. Laid in at 19000, they reach 21000, which
    // is 1000 past the old end.
    engine->Mix(50.0f, 50.0f);
    EXPECT_EQ(engine->position().length(), 21000);

    // A file: the WAV itself at half level onto the sound at half level.
    engine->Undo();
    select(0, 0);
    engine->MixFile(50.0f, path(QStringLiteral("noise.wav")), 50.0f);
    now = contents();
    // A tolerance of 1 allows one step of rounding when two half-level values are summed.
    EXPECT_NEAR(now[1][123], ref[1][123], 1);
}

// applyEffect hands the effect the selected stretch and a context. Whatever length the effect
// leaves replaces the stretch.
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
    // The 200 selected frames are doubled to 400, so the length becomes 20000 + 200 = 20200 and
    // the selection becomes 100..500.
    EXPECT_EQ(engine->position().length(), 20200);
    EXPECT_EQ(engine->position().selectionStart(), 100);
    EXPECT_EQ(engine->position().selectionEnd(), 500);
    auto now = contents();
    // Frame 350 is 250 into the new stretch, which is 50 into the second copy, so it is original
    // frame 100 + 50 = 150. Frame 500 is the first frame after the stretch, original frame 300.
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
    // The earlier effect was undone and the failing one added nothing, so no undo step remains.
    EXPECT_EQ(editor->undoSteps(), 0);

    // A real effect through Transform, on the whole sound when nothing is selected.
    select(0, 0);
    // With nothing selected, Invert covers all 20000 frames, and frame 19999 checks the very last
    // one.
    engine->transform().Invert();
    now = contents();
    EXPECT_EQ(now[0][7], -ref[0][7]);
    EXPECT_EQ(now[1][19999], -ref[1][19999]);

    engine->Undo();
    select(10, 10);
    engine->transform().InsertSilence(100);
    // At 44100 Hz an argument of 100 adds 4410 frames, which is 100 × 44100 / 1000. The last
    // inserted frame is therefore 10 + 4409.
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
    // The effect turns 2000 frames into 4000. Output frame 1000 must equal original frame 1000,
    // and output frame 4999 must equal original frame 2999. Output frame 3000 begins the inverted
    // second copy, so it equals minus original frame 1000.
    const auto now = contents();
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(now[c][1000], ref[c][1000]) << "starts as the original";
        EXPECT_EQ(now[c][1000 + 4000 - 1], ref[c][3000 - 1]) << "ends as the original";
        EXPECT_EQ(now[c][1000 + 2000], -ref[c][1000]) << "the middle keeps the effect";
    }
}

// Floats of frames [from, to) of every channel of the engine's sound.
audio::dsp::Channels soundFloats(audio::AudioEditor &editor, std::int64_t from, std::int64_t to)
{
    return editor.sound().toFloat(from, to);
}

// The engine runs these effects over the sound's blocks a piece at a time;
// what it leaves must be exactly what the whole-buffer functions leave in
// the stretch, also where the stretch crosses block bounds, on float
// material and with the smoothing crossfade.
TEST_F(EngineTest, EffectsRunOverTheBlocksGiveTheWholeBufferResultsExactly)
{
    using audio::dsp::Channels;
    using audio::dsp::Context;
    // Each case pairs an engine-side call with the whole-buffer dsp function whose output it must
    // reproduce.
    struct Case
    {
        const char *name;
        std::function<void(audio::Transform &)> engineSide;
        std::function<void(Channels &, const Context &)> whole;
    };
    const std::vector<Case> cases = {
        {"Amplify",
         [](auto &t) { t.Amplify(137); },
         [](Channels &a, const Context &c) { audio::dsp::amplify(a, c, 137); }},
        {"NormalizeJointly",
         [](auto &t) { t.Normalize(90, true); },
         [](Channels &a, const Context &c) { audio::dsp::normalize(a, c, 90, true); }},
        {"NormalizeApart",
         [](auto &t) { t.Normalize(50, false); },
         [](Channels &a, const Context &c) { audio::dsp::normalize(a, c, 50, false); }},
        {"Fade",
         [](auto &t) { t.Fade(20, 180); },
         [](Channels &a, const Context &c) { audio::dsp::fade(a, c, 20, 180); }},
        {"Invert",
         [](auto &t) { t.Invert(); },
         [](Channels &a, const Context &c) { audio::dsp::invert(a, c); }},
        {"Silence",
         [](auto &t) { t.SilenceSelection(); },
         [](Channels &a, const Context &c) { audio::dsp::silence(a, c); }},
        {"MixChannels",
         [](auto &t) { t.MixChannels(30, 70, -40, 120); },
         [](Channels &a, const Context &c) { audio::dsp::mixChannels(a, c, 30, 70, -40, 120); }},
        {"Reverse",
         [](auto &t) { t.Reverse(); },
         [](Channels &a, const Context &c) { audio::dsp::reverse(a, c); }},
        {"BandPass",
         [](auto &t) { t.BandPass(1000.0, 200); },
         [](Channels &a, const Context &c) { audio::dsp::bandPass(a, c, 1000.0, 200); }},
        {"LowPass",
         [](auto &t) { t.LowPass(441.0, 50); },
         [](Channels &a, const Context &c) { audio::dsp::lowPass(a, c, 441.0, 50); }},
        {"HighPass",
         [](auto &t) { t.HighPass(3000.0, 71); },
         [](Channels &a, const Context &c) { audio::dsp::highPass(a, c, 3000.0, 71); }},
        {"LowShelf",
         [](auto &t) { t.LowShelf(200.0, 6, 100); },
         [](Channels &a, const Context &c) { audio::dsp::lowShelf(a, c, 200.0, 6, 100); }},
        {"HighShelf",
         [](auto &t) { t.HighShelf(5000.0, -9, 50); },
         [](Channels &a, const Context &c) { audio::dsp::highShelf(a, c, 5000.0, -9, 50); }},
    };
    // The sound runs past 3 × 65536 frames. The stretch from 1000 to 2 × 65536 + 5000 = 136072
    // crosses both the 65536 and the 131072 marks.
    constexpr std::int64_t kLength = 3 * 65536 + 999;
    const auto ref = openNoise(kLength);
    for (const bool floatMaterial : {false, true}) {
        for (const bool smoothing : {false, true}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + (floatMaterial ? " float" : " 16-bit") +
                             (smoothing ? " smoothed" : ""));
                // Smoothing is switched off first, so the Amplify that produces float material
                // runs without a crossfade.
                engine->transform().setSmoothing(false);
                select(0, 0);
                // Float material: the sound at 3/4, which 16 bits cannot hold.
                if (floatMaterial)
                    engine->transform().Amplify(75);
                const std::int64_t from = 1000, to = 2 * 65536 + 5000;
                // The reference is read after the optional Amplify, so it starts from the same
                // float material the engine holds.
                Channels expected = soundFloats(*editor, from, to);
                // An untouched copy is kept because smoothEdges crossfades the edges from the
                // original samples.
                const Channels original = expected;
                Context ctx;
                c.whole(expected, ctx);
                if (smoothing)
                    audio::dsp::smoothEdges(expected, original, 88);
                const Channels beforeAll = soundFloats(*editor, 0, kLength);
                engine->transform().setSmoothing(smoothing);
                engine->transform().setSmoothingTime(2); // 88 frames
                select(from, to);
                c.engineSide(engine->transform());
                EXPECT_EQ(engine->position().selectionStart(), from);
                EXPECT_EQ(engine->position().selectionEnd(), to);
                // This compares exactly, with no tolerance, so block-wise processing must match
                // the whole-buffer result bit for bit.
                EXPECT_TRUE(soundFloats(*editor, from, to) == expected);
                // Outside the stretch nothing changed.
                const Channels after = soundFloats(*editor, 0, kLength);
                // Both channels must be unchanged before from and from to onward.
                for (std::size_t ch = 0; ch < 2; ++ch) {
                    EXPECT_TRUE(std::equal(
                        after[ch].begin(), after[ch].begin() + from, beforeAll[ch].begin()));
                    EXPECT_TRUE(std::equal(
                        after[ch].begin() + to, after[ch].end(), beforeAll[ch].begin() + to));
                }
                // One undo takes back the effect and a second takes back the Amplify when there
                // was one, so every case starts again from ref.
                engine->Undo();
                if (floatMaterial)
                    engine->Undo();
                EXPECT_EQ(contents(), ref);
            }
        }
    }
    // Bad arguments change nothing and leave no undo step.
    engine->transform().setSmoothing(false);
    select(0, 0);
    EXPECT_THROW(engine->transform().LowPass(30000.0, 50), audio::EngineError);
    EXPECT_THROW(engine->transform().Normalize(-1, true), audio::EngineError);
    // Each case undid its own steps, so any step here could only come from the two throwing calls.
    EXPECT_EQ(editor->undoSteps(), 0);
    EXPECT_EQ(contents(), ref);
}

TEST_F(EngineTest, ConvertSampleTypeGivesTheWholeBufferConversion)
{
    constexpr std::int64_t kLength = 2 * 65536 + 1234;
    // The noise has three channels, so the conversion also mixes down the channel count.
    openNoise(kLength, 3);
    audio::dsp::Channels expected = soundFloats(*editor, 0, kLength);
    // The reference converts the channels first and then the rate, over the whole buffer at once.
    audio::dsp::convertChannels(expected, 2);
    audio::dsp::convertRate(expected, 44100, 22050);
    engine->ConvertSampleType(2, 22050);
    EXPECT_EQ(engine->fileInfo().channels(), 2);
    EXPECT_EQ(engine->position().length(), std::int64_t(expected[0].size()));
    const audio::dsp::Channels now = soundFloats(*editor, 0, engine->position().length());
    ASSERT_EQ(now.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(now[c].size(), expected[c].size());
        float worst = 0;
        for (std::size_t i = 0; i < now[c].size(); ++i)
            worst = std::max(worst, std::fabs(now[c][i] - expected[c][i]));
        // Unlike the effects, the conversion is compared within 1e-6 rather than exactly.
        EXPECT_LT(worst, 1e-6f);
    }
    // Up to more channels at a higher rate: the length follows the rate.
    engine->Undo();
    engine->ConvertSampleType(4, 48000);
    EXPECT_EQ(engine->fileInfo().channels(), 4);
    // 132306 frames × 48000 / 44100 is about 144006.53, which llround turns into 144007.
    EXPECT_EQ(engine->position().length(), std::llround(double(kLength) * 48000 / 44100));
}

TEST_F(EngineTest, ConvertSampleTypeChangesRateAndChannels)
{
    openNoise(44100);
    engine->markers().add(22050, 0, QStringLiteral("middle"));
    // Halving the rate moves the marker from 22050 to 11025, and the length lands within 2 of
    // 22050.
    engine->ConvertSampleType(1, 22050);
    EXPECT_EQ(engine->fileInfo().channels(), 1);
    EXPECT_EQ(engine->fileInfo().sampleRate(), 22050);
    EXPECT_NEAR(engine->position().length(), 22050, 2);
    EXPECT_EQ(engine->markers().start(), 11025);
    EXPECT_EQ(engine->fileInfo().formatDescription(), QStringLiteral("PCM 16 bit, 22050 Hz, Mono"));
    engine->Undo();
    EXPECT_EQ(engine->fileInfo().channels(), 2);
    // A count of 3000 channels is rejected with a throw.
    EXPECT_THROW(engine->ConvertSampleType(3000, 44100), audio::EngineError);
}

TEST_F(EngineTest, NewCloseAndTheClipboardAcrossSounds)
{
    // New gives an empty sound with the given format, and both Paste and Play throw on it.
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
    // 5000 frames converted from 44100 Hz to 22050 Hz give about 2500, and the two channels become
    // one.
    engine->Paste(); // converted to the new sound's format
    EXPECT_NEAR(engine->position().length(), 2500, 2);
    EXPECT_EQ(engine->fileInfo().channels(), 1);

    // After Close, the channel count and format description are empty, and both Undo and Save
    // throw.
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
    // Pasting with no sound open creates one from the clipboard's 5000 stereo frames. Undo goes
    // back to no sound at all, and Redo recreates it.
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
