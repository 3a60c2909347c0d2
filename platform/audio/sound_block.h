#pragma once
// The unit of sound storage: an immutable run of samples of one channel
// (about 2^16 frames) with min/max summaries at three levels, shared between
// the sound, its undo history and the clipboard. A block never changes after
// it is made, so any thread may read it.
//
// 16-bit material stays 16-bit and float material stays float: a 16-bit file
// opened and saved as 16-bit comes back bit for bit.

#include <cstddef>
#include <cstdint>
#include <memory>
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

    SampleType type() const { return m_type; }
    int frames() const { return m_frames; }
    const std::int16_t *int16Data() const { return m_i16.data(); }
    const float *floatData() const { return m_f32.data(); }
    float sample(int i) const
    {
        return m_type == SampleType::Int16 ? m_i16[i] * (1.0f / 32768.0f) : m_f32[i];
    }
    // Copies frames [offset, offset + n) as floats in [-1, 1].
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
    const MinMax &whole() const { return m_whole; }
    std::size_t bytes() const;

private:
    Block() = default;
    void summarize();
    MinMax scan(int lo, int hi) const;
    MinMax rangeAt(int level, int lo, int hi, bool coarse) const;

    SampleType m_type = SampleType::Int16;
    int m_frames = 0;
    Int16Samples m_i16;
    FloatSamples m_f32;
    std::vector<MinMax> m_levels[kLevels];
    MinMax m_whole;
};

} // namespace tonvik::audio
