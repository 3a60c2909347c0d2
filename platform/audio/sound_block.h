#pragma once
// The unit of sound storage: an immutable run of samples of one channel
// (about 2^16 frames) with min/max summaries at three levels, shared between
// the sound, its undo history and the clipboard. A block never changes after
// it is made, so any thread may read it.
//
// 16-bit material stays 16-bit and float material stays float: a 16-bit file
// opened and saved as 16-bit comes back bit for bit.
//
// Where the samples lie: in memory, or in a file (see spill.h), read on
// demand. A file block is a run of one channel's samples at a byte offset
// with a fixed distance from one sample to the next: the channel of a WAV's
// interleaved data where it lies, or a run written whole into a spill file.
// Blocks made from samples (fromInt16, fromFloat) while a SpillScope is
// active on the thread are written into the scope's spill file; elsewhere
// (edits on the window's thread: the few frames at a cut's ends) they stay
// in memory. Slicing a file block makes a file block of the same file, so
// cutting costs no copy. A file block's summaries are made when first
// asked for, except for blocks made from samples, whose are made at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace tonvik::audio {

enum class SampleType { Int16, Float };

// Block sample storage comes from a pool of its own (see sound_block.cpp):
// large runs of address space laid out for transparent huge pages, whose
// freed pieces are handed out again. Touching fresh memory a 4 KiB page at
// a time was most of the cost of opening a file and of every effect.
void *allocateSamples(std::size_t bytes);
void freeSamples(void *p, std::size_t bytes) noexcept;

// The pool as a standard allocator. Elements are default-initialised, not
// zeroed: every user writes all of a buffer right after sizing it, and a
// zeroing pass would touch fresh memory once more for nothing.
template <class T> struct SampleAllocator
{
    using value_type = T;
    SampleAllocator() = default;
    template <class U> SampleAllocator(const SampleAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(allocateSamples(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { freeSamples(p, n * sizeof(T)); }
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... A> void construct(U *p, A &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(args)...);
    }
    template <class U> bool operator==(const SampleAllocator<U> &) const noexcept { return true; }
};
using Int16Samples = std::vector<std::int16_t, SampleAllocator<std::int16_t>>;
using FloatSamples = std::vector<float, SampleAllocator<float>>;

struct MinMax
{
    float min = 1e30f;
    float max = -1e30f;
    void add(float v)
    {
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    }
    void add(const MinMax &o)
    {
        if (o.min < min)
            min = o.min;
        if (o.max > max)
            max = o.max;
    }
    bool empty() const { return min > max; }
};

// A float sample in [-1, 1] as a 16-bit one: scaled by 32768, rounded to
// the nearest integer (ties to even, as nearbyint in the default rounding
// mode) and clipped; NaN becomes 0. Written without a library call so the
// loops that convert whole blocks vectorise: adding and taking away 1.5 *
// 2^23 leaves a float rounded to an integer, exact for everything within
// the clip range.
inline std::int16_t floatToInt16(float v)
{
    float x = v * 32768.0f;
    x = x < -32768.0f ? -32768.0f : x;
    x = x > 32767.0f ? 32767.0f : x;
    x = x == x ? x : 0.0f; // NaN
    constexpr float kRound = 12582912.0f;
    x = (x + kRound) - kRound;
    return std::int16_t(x);
}

class Block;
using BlockRef = std::shared_ptr<const Block>;
class SampleFile;

class Block
{
public:
    // Frames per block a decoder or an effect writes; edits leave blocks
    // between kMinFrames (merged with a neighbour below that) and kMaxFrames.
    static constexpr int kFrames = 1 << 16;
    static constexpr int kMinFrames = 1 << 13;
    static constexpr int kMaxFrames = 1 << 17;
    // Summary levels: buckets of 2^8, 2^11 and 2^14 frames, from the block start.
    static constexpr int kLevels = 3;
    static constexpr int kShift[kLevels] = {8, 11, 14};

    static BlockRef fromInt16(Int16Samples samples);
    static BlockRef fromFloat(FloatSamples samples);
    static BlockRef fromInt16(const std::int16_t *samples, int frames);
    static BlockRef fromFloat(const float *samples, int frames);
    // frames samples of file, little-endian 16-bit or float, the first at
    // byte offset, each next one stride bytes further. A float block may
    // lie in the file as 24-bit integers (sampleBytes 3), read as the
    // integer over 2^23, exactly as a 24-bit file decodes.
    static BlockRef fromFile(std::shared_ptr<const SampleFile> file,
                             SampleType type,
                             std::int64_t offset,
                             int stride,
                             int frames,
                             int sampleBytes = 0);

    SampleType type() const { return m_type; }
    int frames() const { return m_frames; }
    // The file the samples lie in; null for a block in memory. The first
    // sample's byte offset there, and the distance to the next one.
    const SampleFile *file() const { return m_file.get(); }
    std::int64_t fileOffset() const { return m_offset; }
    int fileStride() const { return m_stride; }
    int fileSampleBytes() const { return m_sampleBytes; }
    float sample(int i) const;
    // Copies frames [offset, offset + n) as floats in [-1, 1]. A file block
    // whose file can no longer be read gives silence (the file is then
    // marked lost; see SampleFile).
    void read(int offset, int n, float *out) const;
    // The same frames as 16-bit (float material rounded and clipped).
    void readInt16(int offset, int n, std::int16_t *out) const;

    // A new block holding frames [offset, offset + n) in the same sample type.
    BlockRef slice(int offset, int n) const;
    // The same samples in reverse order, in the same sample type.
    BlockRef reversed() const;
    // a followed by b in one block: 16-bit when both are, float otherwise.
    static BlockRef join(const Block &a, const Block &b);

    // Lowest and highest sample of [lo, hi). With coarse, a stretch smaller
    // than the finest bucket is answered by the bucket around it (never a
    // pass over samples); drawing at a scale coarser than a bucket per pixel
    // cannot tell the difference.
    MinMax range(int lo, int hi, bool coarse) const;
    // True once the summaries are made (always for a block made from
    // samples; a file block's are made when first asked for).
    bool summaryReady() const { return m_ready.load(std::memory_order_acquire); }
    const MinMax &whole() const
    {
        summarized();
        return m_whole;
    }
    // What the block holds of its own: its summaries and its samples, in
    // memory or in a spill file; samples that lie in the user's own file
    // are not counted.
    std::size_t bytes() const;

private:
    Block() = default;
    // From samples in hand: summarised now, then written to the active
    // spill scope's file when there is one.
    static BlockRef made(std::shared_ptr<Block> b);
    void summarize() const;
    void summarized() const { std::call_once(m_summaryOnce, [this] { summarize(); }); }
    MinMax scan(int lo, int hi) const;
    MinMax rangeAt(int level, int lo, int hi, bool coarse) const;
    // Raw samples [offset, offset + n) of a block of either storage, in its
    // own sample type, into out.
    void readRaw(int offset, int n, void *out) const;

    SampleType m_type = SampleType::Int16;
    int m_frames = 0;
    Int16Samples m_i16;
    FloatSamples m_f32;
    std::shared_ptr<const SampleFile> m_file;
    std::int64_t m_offset = 0;
    int m_stride = 0;
    int m_sampleBytes = 0; // in the file: 2, 3 or 4
    mutable std::once_flag m_summaryOnce;
    mutable std::vector<MinMax> m_levels[kLevels];
    mutable MinMax m_whole;
    mutable std::atomic<bool> m_ready{false};
};

} // namespace tonvik::audio
