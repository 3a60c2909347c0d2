#include "platform/audio/sound_block.h"

#include "platform/audio/spill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <thread>

namespace tonvik::audio {

namespace {

// The pool behind block storage. Address space is taken in slabs of 32 MiB,
// aligned to and advised for 2 MiB transparent huge pages, and cut into
// pieces of whole multiples of 64 KiB (a block of 2^16 16-bit frames is
// 128 KiB). A freed piece goes on the free list of its size and is handed
// out again first. Free pieces beyond kKeepFree bytes are given back to the
// system (their address space stays in the pool), so a sound that is closed
// does not keep its memory. Requests below 32 KiB or above 512 KiB go to the
// ordinary heap. Pieces are given back in batches of kTrimBatch bytes, in
// address order with neighbours joined, and only in runs of at least
// kMinRun bytes: each madvise call stops every core the program runs on to
// flush its TLB (and a short run splits a huge page), and a closed sound's
// blocks for two channels lie interleaved, so while one channel is freed
// its pieces make no runs; once the other follows, they join into long ones.
class SamplePool
{
public:
    static constexpr std::size_t kUnit = 64 << 10;
    static constexpr std::size_t kClasses = 8; // 64 KiB .. 512 KiB
    static constexpr std::size_t kSlab = 32 << 20;
    static constexpr std::size_t kHuge = 2 << 20;
    static constexpr std::size_t kKeepFree = 64 << 20;
    static constexpr std::size_t kTrimBatch = 128 << 20;
    static constexpr std::size_t kMinRun = 2 << 20;

    static int classOf(std::size_t bytes)
    {
        if (bytes < kUnit / 2 || bytes > kUnit * kClasses)
            return -1;
        return int((bytes + kUnit - 1) / kUnit) - 1;
    }

    void *allocate(int cls)
    {
        const std::size_t size = kUnit * std::size_t(cls + 1);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto &list = m_free[std::size_t(cls)];
        if (!list.empty()) {
            const Piece piece = list.back();
            list.pop_back();
            if (piece.resident) {
                m_residentFree -= size;
                // Free memory that is used again lowers the mark, so the
                // next sound closed is given back at the usual amount.
                m_trimAt = std::max(kKeepFree + kTrimBatch,
                                    std::min(m_trimAt, m_residentFree + kTrimBatch));
            }
            return piece.p;
        }
        if (m_left < size) {
            // What is left of the slab goes to the free lists, largest first.
            while (m_left >= kUnit) {
                const std::size_t units = std::min(m_left / kUnit, kClasses);
                m_free[units - 1].push_back({m_bump, true});
                m_residentFree += units * kUnit;
                m_bump += units * kUnit;
                m_left -= units * kUnit;
            }
            char *slab = m_spare ? m_spare : mapSlab();
            m_spare = nullptr;
            // Once a sound takes more than one slab (a long file opening), the
            // next slab is mapped ahead and its pages made on another core,
            // so the system's zeroing of fresh memory runs beside the decoder
            // instead of inside it.
            if (++m_slabs >= 2) {
                try {
                    m_spare = mapSlab();
                    std::thread([spare = m_spare] {
                        ::madvise(spare, kSlab, MADV_POPULATE_WRITE); // refused is fine
                    }).detach();
                } catch (...) {
                    // No spare or no thread: the slab is made when first used.
                }
            }
            m_bump = slab;
            m_left = kSlab;
        }
        void *p = m_bump;
        m_bump += size;
        m_left -= size;
        return p;
    }

    // A fresh slab of kSlab bytes aligned to a huge page.
    static char *mapSlab()
    {
        void *raw = ::mmap(nullptr,
                           kSlab + kHuge,
                           PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1,
                           0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        auto *start = static_cast<char *>(raw);
        auto *aligned = reinterpret_cast<char *>(
            (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~std::uintptr_t(kHuge - 1));
        // The unaligned ends are of no use.
        if (aligned > start)
            ::munmap(start, std::size_t(aligned - start));
        const std::size_t tail = kHuge - std::size_t(aligned - start);
        if (tail > 0)
            ::munmap(aligned + kSlab, tail);
        ::madvise(aligned, kSlab, MADV_HUGEPAGE); // a hint; refused is fine
        return aligned;
    }

    void release(void *p, int cls) noexcept
    {
        const std::size_t size = kUnit * std::size_t(cls + 1);
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            m_free[std::size_t(cls)].push_back({p, true});
        } catch (...) {
            return; // no room to note it: the piece is lost to the pool, nothing worse
        }
        m_residentFree += size;
        if (m_residentFree > m_trimAt)
            trim();
    }

private:
    // Gives free pieces back to the system until kKeepFree bytes of them are
    // left, in runs of neighbouring free pieces (given back before or not)
    // of at least kMinRun bytes, one madvise call a run. What cannot be
    // given back now waits for the next batch of frees.
    void trim() noexcept
    {
        struct Range
        {
            Piece *piece;
            std::size_t size;
        };
        std::vector<Range> ranges;
        try {
            std::size_t count = 0;
            for (const auto &list : m_free)
                count += list.size();
            ranges.reserve(count);
        } catch (...) {
            return;
        }
        for (std::size_t cls = 0; cls < kClasses; ++cls) {
            for (Piece &piece : m_free[cls])
                ranges.push_back({&piece, kUnit * (cls + 1)});
        }
        std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
            return a.piece->p < b.piece->p;
        });
        for (std::size_t i = 0; i < ranges.size() && m_residentFree > kKeepFree;) {
            const std::size_t first = i;
            char *start = static_cast<char *>(ranges[i].piece->p);
            char *end = start + ranges[i].size;
            std::size_t resident = ranges[i].piece->resident ? ranges[i].size : 0;
            for (++i; i < ranges.size() && ranges[i].piece->p == end; ++i) {
                end += ranges[i].size;
                resident += ranges[i].piece->resident ? ranges[i].size : 0;
            }
            if (resident == 0 || std::size_t(end - start) < kMinRun)
                continue;
            ::madvise(start, std::size_t(end - start), MADV_DONTNEED);
            for (std::size_t k = first; k < i; ++k)
                ranges[k].piece->resident = false;
            m_residentFree -= resident;
        }
        m_trimAt = std::max(kKeepFree, m_residentFree) + kTrimBatch;
    }

    struct Piece
    {
        void *p;
        bool resident;
    };
    std::mutex m_mutex;
    std::array<std::vector<Piece>, kClasses> m_free;
    char *m_bump = nullptr;
    std::size_t m_left = 0;
    char *m_spare = nullptr; // the next slab, its pages being made
    int m_slabs = 0;         // slabs taken into use so far
    std::size_t m_residentFree = 0;
    std::size_t m_trimAt = kKeepFree + kTrimBatch; // trim once resident free passes this
};

SamplePool &pool()
{
    // Never destroyed: blocks may be freed while the program ends.
    static SamplePool *p = new SamplePool;
    return *p;
}

} // namespace

void *allocateSamples(std::size_t bytes)
{
    const int cls = SamplePool::classOf(bytes);
    if (cls < 0)
        return ::operator new(bytes);
    return pool().allocate(cls);
}

void freeSamples(void *p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    const int cls = SamplePool::classOf(bytes);
    if (cls < 0)
        ::operator delete(p);
    else
        pool().release(p, cls);
}

BlockRef Block::made(std::shared_ptr<Block> b)
{
    b->summarized();
    SpillScope *scope = SpillScope::current();
    if (!scope || b->m_frames == 0)
        return b;
    const bool i16 = b->m_type == SampleType::Int16;
    const std::size_t size = i16 ? sizeof(std::int16_t) : sizeof(float);
    const void *data = i16 ? static_cast<const void *>(b->m_i16.data())
                           : static_cast<const void *>(b->m_f32.data());
    const std::int64_t at = scope->file().append(data, size * std::size_t(b->m_frames));
    b->m_file = scope->fileRef();
    b->m_offset = at;
    b->m_stride = int(size);
    b->m_sampleBytes = int(size);
    Int16Samples().swap(b->m_i16);
    FloatSamples().swap(b->m_f32);
    return b;
}

BlockRef Block::fromInt16(Int16Samples samples)
{
    auto b = std::shared_ptr<Block>(new Block);
    b->m_type = SampleType::Int16;
    b->m_frames = int(samples.size());
    b->m_i16 = std::move(samples);
    return made(std::move(b));
}

BlockRef Block::fromFloat(FloatSamples samples)
{
    auto b = std::shared_ptr<Block>(new Block);
    b->m_type = SampleType::Float;
    b->m_frames = int(samples.size());
    b->m_f32 = std::move(samples);
    return made(std::move(b));
}

BlockRef Block::fromInt16(const std::int16_t *samples, int frames)
{
    return fromInt16(Int16Samples(samples, samples + frames));
}

BlockRef Block::fromFloat(const float *samples, int frames)
{
    return fromFloat(FloatSamples(samples, samples + frames));
}

BlockRef Block::fromFile(std::shared_ptr<const SampleFile> file,
                         SampleType type,
                         std::int64_t offset,
                         int stride,
                         int frames,
                         int sampleBytes)
{
    auto b = std::shared_ptr<Block>(new Block);
    b->m_type = type;
    b->m_frames = frames;
    b->m_file = std::move(file);
    b->m_offset = offset;
    b->m_stride = stride;
    b->m_sampleBytes =
        sampleBytes > 0 ? sampleBytes : type == SampleType::Int16 ? int(sizeof(std::int16_t))
                                                                  : int(sizeof(float));
    return b;
}

namespace {

// The lowest and highest of one whole finest bucket of 16-bit samples. The
// fixed count lets the compiler vectorise the loop at the usual level of
// optimisation; this pass runs over every sample a file opens with.
void minMaxBucket(const std::int16_t *__restrict p, std::int16_t &mn, std::int16_t &mx)
{
    std::int16_t a = 32767, b = -32768;
    for (int i = 0; i < 1 << Block::kShift[0]; ++i) {
        a = p[i] < a ? p[i] : a;
        b = p[i] > b ? p[i] : b;
    }
    mn = a;
    mx = b;
}

// A thread's scratch space for reading file blocks: one block's span of
// interleaved data at most, kept for the thread's next read.
char *scratch(std::size_t bytes)
{
    thread_local std::vector<char> buf;
    if (buf.size() < bytes)
        buf.resize(bytes);
    return buf.data();
}

} // namespace

void Block::readRaw(int offset, int n, void *out) const
{
    const std::size_t size = m_type == SampleType::Int16 ? sizeof(std::int16_t) : sizeof(float);
    if (n <= 0)
        return;
    if (!m_file) {
        const char *p = m_type == SampleType::Int16
                            ? reinterpret_cast<const char *>(m_i16.data())
                            : reinterpret_cast<const char *>(m_f32.data());
        std::memcpy(out, p + std::size_t(offset) * size, std::size_t(n) * size);
        return;
    }
    const std::int64_t at = m_offset + std::int64_t(offset) * m_stride;
    const std::size_t stored = std::size_t(m_sampleBytes);
    if (std::size_t(m_stride) == size && stored == size) {
        if (!m_file->read(out, std::size_t(n) * size, at))
            std::memset(out, 0, std::size_t(n) * size);
        return;
    }
    // One channel of interleaved data (or 24-bit samples): the whole span
    // is read (the other channels' samples lie between) and this channel's
    // picked out, in pieces so the scratch space stays small.
    constexpr int kPiece = 1 << 14;
    char *dst = static_cast<char *>(out);
    for (int done = 0; done < n; done += kPiece) {
        const int k = std::min(kPiece, n - done);
        const std::size_t span = std::size_t(k - 1) * std::size_t(m_stride) + stored;
        char *buf = scratch(span);
        if (!m_file->read(buf, span, at + std::int64_t(done) * m_stride)) {
            std::memset(out, 0, std::size_t(n) * size);
            return;
        }
        char *d = dst + std::size_t(done) * size;
        if (stored == 3) {
            // The integer in the top 24 bits of 32, over 2^31: what a
            // 24-bit file's samples decode to.
            float *f = reinterpret_cast<float *>(d);
            const auto *u = reinterpret_cast<const unsigned char *>(buf);
            for (int i = 0; i < k; ++i) {
                const unsigned char *q = u + std::size_t(i) * std::size_t(m_stride);
                const std::uint32_t v =
                    (std::uint32_t(q[0]) << 8) | (std::uint32_t(q[1]) << 16) | (std::uint32_t(q[2]) << 24);
                f[i] = float(std::int32_t(v)) * (1.0f / 2147483648.0f);
            }
        } else if (size == 2) {
            for (int i = 0; i < k; ++i)
                std::memcpy(d + 2 * std::size_t(i), buf + std::size_t(i) * std::size_t(m_stride), 2);
        } else {
            for (int i = 0; i < k; ++i)
                std::memcpy(d + 4 * std::size_t(i), buf + std::size_t(i) * std::size_t(m_stride), 4);
        }
    }
}

void Block::summarize() const
{
    // The samples in hand: a file block's are read for it, once.
    Int16Samples i16;
    FloatSamples f32;
    const std::int16_t *pi = m_i16.data();
    const float *pf = m_f32.data();
    if (m_file) {
        if (m_type == SampleType::Int16) {
            i16.resize(std::size_t(m_frames));
            readRaw(0, m_frames, i16.data());
            pi = i16.data();
        } else {
            f32.resize(std::size_t(m_frames));
            readRaw(0, m_frames, f32.data());
            pf = f32.data();
        }
    }
    // Level 0 straight from the samples (16-bit compared as integers, which
    // the compiler vectorises), the coarser levels from the finer ones.
    const int n0 = (m_frames + (1 << kShift[0]) - 1) >> kShift[0];
    m_levels[0].resize(n0);
    for (int b = 0; b < n0; ++b) {
        const int lo = b << kShift[0];
        const int hi = std::min(m_frames, lo + (1 << kShift[0]));
        MinMax mm;
        if (m_type == SampleType::Int16) {
            std::int16_t mn = 32767, mx = -32768;
            if (hi - lo == 1 << kShift[0]) {
                minMaxBucket(pi + lo, mn, mx);
            } else {
                for (int i = lo; i < hi; ++i) {
                    mn = std::min(mn, pi[i]);
                    mx = std::max(mx, pi[i]);
                }
            }
            mm.min = mn * (1.0f / 32768.0f);
            mm.max = mx * (1.0f / 32768.0f);
        } else {
            float mn = pf[lo], mx = pf[lo];
            for (int i = lo; i < hi; ++i) {
                mn = std::min(mn, pf[i]);
                mx = std::max(mx, pf[i]);
            }
            mm.min = mn;
            mm.max = mx;
        }
        m_levels[0][b] = mm;
    }
    for (int l = 1; l < kLevels; ++l) {
        const int ratio = 1 << (kShift[l] - kShift[l - 1]);
        const auto &fine = m_levels[l - 1];
        const int n = (int(fine.size()) + ratio - 1) / ratio;
        m_levels[l].assign(n, MinMax{});
        for (int i = 0; i < int(fine.size()); ++i)
            m_levels[l][i / ratio].add(fine[i]);
    }
    m_whole = MinMax{};
    for (const auto &mm : m_levels[kLevels - 1])
        m_whole.add(mm);
    m_ready.store(true, std::memory_order_release);
}

float Block::sample(int i) const
{
    if (!m_file)
        return m_type == SampleType::Int16 ? m_i16[i] * (1.0f / 32768.0f) : m_f32[i];
    float v = 0.0f;
    read(i, 1, &v);
    return v;
}

void Block::read(int offset, int n, float *out) const
{
    if (m_type == SampleType::Int16) {
        const std::int16_t *p = m_i16.data() + offset;
        std::int16_t local[4096];
        for (int done = 0; done < n;) {
            const int k = m_file ? std::min(n - done, 4096) : n;
            if (m_file) {
                readRaw(offset + done, k, local);
                p = local;
            } else {
                p = m_i16.data() + offset;
            }
            float *o = out + done;
            for (int i = 0; i < k; ++i)
                o[i] = p[i] * (1.0f / 32768.0f);
            done += k;
        }
    } else {
        readRaw(offset, n, out);
    }
}

void Block::readInt16(int offset, int n, std::int16_t *out) const
{
    if (m_type == SampleType::Int16) {
        readRaw(offset, n, out);
    } else {
        float local[4096];
        for (int done = 0; done < n;) {
            const int k = m_file ? std::min(n - done, 4096) : n;
            const float *p = m_f32.data() + offset + done;
            if (m_file) {
                readRaw(offset + done, k, local);
                p = local;
            }
            std::int16_t *o = out + done;
            for (int i = 0; i < k; ++i)
                o[i] = floatToInt16(p[i]);
            done += k;
        }
    }
}

BlockRef Block::slice(int offset, int n) const
{
    if (m_file)
        return fromFile(
            m_file, m_type, m_offset + std::int64_t(offset) * m_stride, m_stride, n, m_sampleBytes);
    if (m_type == SampleType::Int16)
        return fromInt16(m_i16.data() + offset, n);
    return fromFloat(m_f32.data() + offset, n);
}

BlockRef Block::reversed() const
{
    if (m_type == SampleType::Int16) {
        Int16Samples v(static_cast<std::size_t>(m_frames));
        readRaw(0, m_frames, v.data());
        std::reverse(v.begin(), v.end());
        return fromInt16(std::move(v));
    }
    FloatSamples v(static_cast<std::size_t>(m_frames));
    readRaw(0, m_frames, v.data());
    std::reverse(v.begin(), v.end());
    return fromFloat(std::move(v));
}

BlockRef Block::join(const Block &a, const Block &b)
{
    if (a.m_type == SampleType::Int16 && b.m_type == SampleType::Int16) {
        Int16Samples v(static_cast<std::size_t>(a.m_frames + b.m_frames));
        a.readRaw(0, a.m_frames, v.data());
        b.readRaw(0, b.m_frames, v.data() + a.m_frames);
        return fromInt16(std::move(v));
    }
    FloatSamples v(static_cast<std::size_t>(a.m_frames + b.m_frames));
    a.read(0, a.m_frames, v.data());
    b.read(0, b.m_frames, v.data() + a.m_frames);
    return fromFloat(std::move(v));
}

MinMax Block::scan(int lo, int hi) const
{
    MinMax mm;
    if (!m_file) {
        for (int i = lo; i < hi; ++i)
            mm.add(sample(i));
        return mm;
    }
    float buf[1024];
    for (int at = lo; at < hi; at += 1024) {
        const int k = std::min(1024, hi - at);
        read(at, k, buf);
        for (int i = 0; i < k; ++i)
            mm.add(buf[i]);
    }
    return mm;
}

MinMax Block::rangeAt(int level, int lo, int hi, bool coarse) const
{
    if (lo >= hi)
        return {};
    if (level < 0) {
        if (!coarse)
            return scan(lo, hi);
        MinMax mm;
        for (int b = lo >> kShift[0]; b <= (hi - 1) >> kShift[0]; ++b)
            mm.add(m_levels[0][b]);
        return mm;
    }
    const int shift = kShift[level];
    const int first = (lo + (1 << shift) - 1) >> shift; // first whole bucket
    const int last = hi >> shift;                       // one past the last whole bucket
    const bool reachesEnd = hi == m_frames;
    const int end = reachesEnd ? int(m_levels[level].size()) : last;
    if (first >= end)
        return rangeAt(level - 1, lo, hi, coarse);
    MinMax mm;
    for (int b = first; b < end; ++b)
        mm.add(m_levels[level][b]);
    mm.add(rangeAt(level - 1, lo, first << shift, coarse));
    if (!reachesEnd)
        mm.add(rangeAt(level - 1, last << shift, hi, coarse));
    return mm;
}

MinMax Block::range(int lo, int hi, bool coarse) const
{
    summarized();
    lo = std::max(lo, 0);
    hi = std::min(hi, m_frames);
    if (lo == 0 && hi == m_frames)
        return m_whole;
    return rangeAt(kLevels - 1, lo, hi, coarse);
}

std::size_t Block::bytes() const
{
    // The summaries counted as made, whether a file block's are yet or not;
    // samples written to a spill file for the block count as its own (the
    // undo budget bounds the spill files an undo history keeps), samples
    // of the user's file do not.
    std::size_t n = m_i16.size() * sizeof(std::int16_t) + m_f32.size() * sizeof(float);
    if (m_file && m_file->isSpill())
        n += std::size_t(m_frames) *
             (m_type == SampleType::Int16 ? sizeof(std::int16_t) : sizeof(float));
    std::size_t buckets = (std::size_t(m_frames) + (1u << kShift[0]) - 1) >> kShift[0];
    for (int l = 0; l < kLevels; ++l) {
        n += buckets * sizeof(MinMax);
        const int ratio = l + 1 < kLevels ? 1 << (kShift[l + 1] - kShift[l]) : 1;
        buckets = (buckets + std::size_t(ratio) - 1) / std::size_t(ratio);
    }
    return n + sizeof(Block);
}

} // namespace tonvik::audio
