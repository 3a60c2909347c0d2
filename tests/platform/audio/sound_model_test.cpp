// The block model under edits: a random run of clipboard edits, undos and
// redos against plain sample vectors, and edits at block boundaries.
#include "engine_fixture.h"

#include "platform/audio/sound_block.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace tonvik::test {
namespace {

using audio::Block;
using Ref = std::vector<std::vector<std::int16_t>>;

Ref slice(const Ref &r, std::int64_t a, std::int64_t b)
{
    Ref out;
    for (const auto &ch : r)
        out.emplace_back(ch.begin() + a, ch.begin() + b);
    return out;
}

void replace(Ref &r, std::int64_t a, std::int64_t b, const Ref &with)
{
    for (std::size_t c = 0; c < r.size(); ++c) {
        r[c].erase(r[c].begin() + a, r[c].begin() + b);
        r[c].insert(r[c].begin() + a, with[c].begin(), with[c].end());
    }
}

// The engine's peaks against a scan of the reference. Below a bucket per
// pixel the answer is exact; above it a column may reach into the summary
// bucket around its edges, never further.
void expectPeaks(const audio::AudioEditor2 &e, const Ref &ref, double start, double fpp, int pixels)
{
    for (int c = 0; c < int(ref.size()); ++c) {
        std::vector<float> mn(static_cast<std::size_t>(pixels)),
            mx(static_cast<std::size_t>(pixels));
        e.peaks(c, start, fpp, pixels, mn.data(), mx.data());
        const auto len = std::int64_t(ref[c].size());
        for (int x = 0; x < pixels; ++x) {
            std::int64_t lo = std::int64_t(std::floor(start + x * fpp));
            std::int64_t hi = std::int64_t(std::floor(start + x * fpp + fpp));
            if (hi <= lo)
                hi = lo + 1;
            lo = std::max<std::int64_t>(lo, 0);
            hi = std::min(hi, len);
            if (lo >= hi) {
                EXPECT_GT(mn[x], mx[x]) << "column " << x << " lies outside the sound";
                continue;
            }
            auto scan = [&](std::int64_t a, std::int64_t b) {
                a = std::max<std::int64_t>(a, 0);
                b = std::min(b, len);
                const auto [p, q] = std::minmax_element(ref[c].begin() + a, ref[c].begin() + b);
                return std::pair<float, float>(*p / 32768.0f, *q / 32768.0f);
            };
            const auto exact = scan(lo, hi);
            if (fpp < 2048) {
                ASSERT_EQ(mn[x], exact.first) << "channel " << c << " column " << x;
                ASSERT_EQ(mx[x], exact.second) << "channel " << c << " column " << x;
            } else {
                const auto wide = scan(lo - 256, hi + 256);
                ASSERT_LE(mn[x], exact.first);
                ASSERT_GE(mx[x], exact.second);
                ASSERT_GE(mn[x], wide.first);
                ASSERT_LE(mx[x], wide.second);
            }
        }
    }
}

TEST_F(EngineTest, RandomEditsUndosAndRedosMatchAPlainReference)
{
    Ref ref = openNoise(5 * Block::kFrames + 1234);
    editor->setUndoDepth(1000);
    std::vector<Ref> undo, redo;
    Ref clip;
    std::mt19937 rng(7);
    auto pick = [&](std::int64_t n) {
        return std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(n, 0))(rng);
    };
    for (int step = 0; step < 300; ++step) {
        const auto len = std::int64_t(ref[0].size());
        // Mostly short stretches (several edits inside one block), sometimes long ones.
        std::int64_t a = pick(len);
        std::int64_t b = std::min(len, a + (rng() % 4 == 0 ? pick(len) : pick(5000)));
        select(a, b);
        const int op = int(rng() % 6);
        SCOPED_TRACE(testing::Message()
                     << "step " << step << " op " << op << " [" << a << ", " << b << ")");
        switch (op) {
        case 0: // copy
            if (b > a) {
                engine->Copy();
                clip = slice(ref, a, b);
            }
            break;
        case 1: // cut
            if (b > a) {
                engine->Cut();
                clip = slice(ref, a, b);
                undo.push_back(ref);
                redo.clear();
                replace(ref, a, b, Ref(ref.size()));
            }
            break;
        case 2: // delete
            if (b > a) {
                engine->DeleteSelection();
                undo.push_back(ref);
                redo.clear();
                replace(ref, a, b, Ref(ref.size()));
            }
            break;
        case 3: // paste
            if (!clip.empty() && !clip[0].empty()) {
                engine->Paste();
                undo.push_back(ref);
                redo.clear();
                replace(ref, a, b, clip);
            }
            break;
        case 4:
            if (!undo.empty()) {
                engine->Undo();
                redo.push_back(ref);
                ref = undo.back();
                undo.pop_back();
            } else {
                EXPECT_THROW(engine->Undo(), audio::EngineError);
            }
            break;
        case 5:
            if (!redo.empty()) {
                engine->Redo();
                undo.push_back(ref);
                ref = redo.back();
                redo.pop_back();
            } else {
                EXPECT_THROW(engine->Redo(), audio::EngineError);
            }
            break;
        }
        ASSERT_EQ(engine->position().length(), audio::SamplePos(ref[0].size()));
        if (step % 10 == 0 || step > 290) {
            ASSERT_EQ(contents(), ref);
            const double len2 = double(ref[0].size());
            for (double fpp : {0.25, 1.0, 7.3, 300.0, 1500.0, 3000.0, len2 / 97})
                expectPeaks(*engine, ref, double(pick(std::int64_t(len2))) - 20, fpp, 97);
            expectPeaks(*engine, ref, 0, len2 / 400, 400);
        }
    }
    // Edits never leave a trail of tiny blocks behind: at most the few at
    // the ends of stretches that are shorter than a block themselves.
    for (const auto &t : editor->sound().tracks)
        EXPECT_LE(t->blocks().size(), std::size_t(ref[0].size() / Block::kMinFrames + 2));
}

struct EditCase
{
    const char *name;
    std::int64_t start;
    std::int64_t length; // -1: to the end
};

class EditPositions : public EngineTest, public testing::WithParamInterface<EditCase>
{
};

TEST_P(EditPositions, CutPasteAndUndoAtThePosition)
{
    const Ref original = openNoise(3 * Block::kFrames + 500);
    const auto total = std::int64_t(original[0].size());
    const EditCase c = GetParam();
    const std::int64_t a = c.start < 0 ? total : c.start;
    const std::int64_t b = c.length < 0 ? total : std::min(total, a + c.length);
    select(a, b);
    if (b == a) {
        EXPECT_THROW(engine->Cut(), audio::EngineError);
        EXPECT_THROW(engine->DeleteSelection(), audio::EngineError);
        EXPECT_EQ(contents(), original);
        EXPECT_EQ(editor->undoSteps(), 0);
        return;
    }
    engine->Cut();
    Ref expected = original;
    replace(expected, a, b, Ref(original.size()));
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(engine->position().selectionStart(), a);
    EXPECT_FALSE(engine->position().selectionShown());
    // Paste puts the material back at the cursor.
    engine->Paste();
    EXPECT_EQ(contents(), original);
    EXPECT_EQ(engine->position().selectionStart(), a);
    EXPECT_EQ(engine->position().selectionEnd(), b);
    engine->Undo();
    EXPECT_EQ(contents(), expected);
    engine->Undo();
    EXPECT_EQ(contents(), original);
    engine->Redo();
    EXPECT_EQ(contents(), expected);
    expectPeaks(*engine, expected, 0, 777.0, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Positions,
    EditPositions,
    testing::Values(EditCase{"AtTheStart", 0, 1000},
                    EditCase{"EndingBeforeABlockBoundary", Block::kFrames - 1000, 999},
                    EditCase{"EndingOnABlockBoundary", Block::kFrames - 1000, 1000},
                    EditCase{"StartingOnABlockBoundary", Block::kFrames, 1000},
                    EditCase{"StartingAfterABlockBoundary", Block::kFrames + 1, 1000},
                    EditCase{"AcrossTwoBoundaries", Block::kFrames - 5, Block::kFrames + 10},
                    EditCase{"TheLastFrame", 3 * Block::kFrames + 499, 1},
                    EditCase{"EmptyAtTheEnd", -1, 0},
                    EditCase{"EmptyInTheMiddle", 5000, 0},
                    EditCase{"TheWholeSound", 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, UndoStepsShareBlocksAndRespectDepthAndBudget)
{
    openNoise(8 * Block::kFrames);
    editor->setUndoDepth(3);
    for (int i = 0; i < 5; ++i) {
        select(100000 + i * 10, 100000 + i * 10 + 5);
        engine->DeleteSelection();
    }
    EXPECT_EQ(editor->undoSteps(), 3);
    // A structural step holds only the cut end blocks and the pointer
    // arrays, never a copy of the sound.
    EXPECT_LT(editor->undoBytes() / 3, std::size_t(4 * Block::kMaxFrames * 2 * 2));
    for (int i = 0; i < 3; ++i)
        engine->Undo();
    EXPECT_THROW(engine->Undo(), audio::EngineError);
    // A budget too small for any step drops them all.
    engine->Redo();
    select(10, 20);
    engine->DeleteSelection();
    editor->setUndoMemoryBudget(1);
    EXPECT_EQ(editor->undoSteps(), 0);
    EXPECT_EQ(editor->redoSteps(), 0);
}

TEST_F(EngineTest, AnEffectStepCountsItsNewMaterialAgainstTheBudget)
{
    openNoise(4 * Block::kFrames);
    engine->transform().Amplify(50);
    ASSERT_EQ(editor->undoSteps(), 1);
    // The effect's result is a float copy of the whole sound, made for it.
    const std::size_t floats = std::size_t(4 * Block::kFrames) * 2 * sizeof(float);
    EXPECT_GE(editor->undoBytes(), floats);
    editor->setUndoMemoryBudget(floats / 2);
    EXPECT_EQ(editor->undoSteps(), 0);
}

// Block storage comes from a pool that cuts large runs of memory into pieces
// and hands freed pieces out again: pieces of every size, live at the same
// time, freed and taken again from several threads, never overlap.
TEST(SamplePool, PiecesOfEverySizeNeverOverlapAndComeBackIntact)
{
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, &bad] {
            std::mt19937 rng(std::uint32_t(t + 1));
            std::vector<audio::BlockRef> live;
            std::vector<std::int16_t> marks;
            for (int round = 0; round < 400; ++round) {
                // 1 frame .. 2^18 frames (past the pool's largest piece).
                const int frames = 1 + int(rng() % (1u << (4 + rng() % 15)));
                const auto mark = std::int16_t(rng());
                if (rng() % 2) {
                    live.push_back(
                        audio::Block::fromInt16(audio::Int16Samples(std::size_t(frames), mark)));
                } else {
                    live.push_back(audio::Block::fromFloat(
                        audio::FloatSamples(std::size_t(frames), float(mark))));
                }
                marks.push_back(mark);
                if (live.size() > 40) {
                    const std::size_t drop = rng() % live.size();
                    live.erase(live.begin() + std::ptrdiff_t(drop));
                    marks.erase(marks.begin() + std::ptrdiff_t(drop));
                }
            }
            for (std::size_t i = 0; i < live.size(); ++i) {
                const audio::Block &b = *live[i];
                for (int k = 0; k < b.frames(); k += 997) {
                    const float want = b.type() == audio::SampleType::Int16 ? marks[i] / 32768.0f
                                                                            : float(marks[i]);
                    if (b.sample(k) != want)
                        ++bad;
                }
                if (b.sample(b.frames() - 1) != b.sample(0))
                    ++bad;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);

    // A sound's worth of blocks freed at once: the pool gives most of the
    // memory back, and the pieces still serve new blocks.
    for (int round = 0; round < 2; ++round) {
        std::vector<audio::BlockRef> sound;
        for (int i = 0; i < 520; ++i)
            sound.push_back(audio::Block::fromFloat(
                audio::FloatSamples(std::size_t(audio::Block::kMaxFrames), float(i))));
        for (int i = 0; i < 520; i += 13)
            EXPECT_EQ(sound[std::size_t(i)]->sample(12345), float(i));
    }
}

// Resident memory of this process, in bytes.
std::size_t residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return std::size_t(line.mid(6).trimmed().split(' ').first().toULongLong()) << 10;
    }
    return 0;
}

// A closed two-channel sound, whose blocks lie interleaved, gives its memory
// back to the system once both channels are freed.
TEST(SamplePool, AClosedSoundsMemoryGoesBackToTheSystem)
{
    constexpr int kBlocks = 2400; // 2 x 2400 blocks of 128 KiB: 600 MiB
    std::vector<audio::BlockRef> left, right;
    for (int i = 0; i < kBlocks; ++i) {
        left.push_back(audio::Block::fromInt16(audio::Int16Samples(1 << 16, std::int16_t(i))));
        right.push_back(audio::Block::fromInt16(audio::Int16Samples(1 << 16, std::int16_t(-i))));
    }
    const std::size_t full = residentBytes();
    left.clear();
    right.clear();
    ASSERT_GT(full, std::size_t(600) << 20);
    // The pool keeps up to 64 MiB free for the next sound and gives back in
    // batches of 128 MiB, and the slab it maps ahead (32 MiB) may still be
    // filling in: at least half of the sound must go back. A busy machine
    // may take a moment to hand the pages back: look again for a while
    // before calling it kept.
    const std::size_t limit = full - (std::size_t(300) << 20);
    std::size_t closed = residentBytes();
    for (int i = 0; i < 100 && closed >= limit; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closed = residentBytes();
    }
    EXPECT_LT(closed, limit) << full << " then " << closed;
}

} // namespace
} // namespace tonvik::test
