#include "platform/audio/sound_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tonvik::audio {

BlockRef Block::fromInt16(std::vector<std::int16_t> samples)
{
    auto b = std::shared_ptr<Block>(new Block);
    b->m_type = SampleType::Int16;
    b->m_frames = int(samples.size());
    b->m_i16 = std::move(samples);
    b->summarize();
    return b;
}

BlockRef Block::fromFloat(std::vector<float> samples)
{
    auto b = std::shared_ptr<Block>(new Block);
    b->m_type = SampleType::Float;
    b->m_frames = int(samples.size());
    b->m_f32 = std::move(samples);
    b->summarize();
    return b;
}

BlockRef Block::fromInt16(const std::int16_t *samples, int frames)
{
    return fromInt16(std::vector<std::int16_t>(samples, samples + frames));
}

BlockRef Block::fromFloat(const float *samples, int frames)
{
    return fromFloat(std::vector<float>(samples, samples + frames));
}

void Block::summarize()
{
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
            for (int i = lo; i < hi; ++i) {
                mn = std::min(mn, m_i16[i]);
                mx = std::max(mx, m_i16[i]);
            }
            mm.min = mn * (1.0f / 32768.0f);
            mm.max = mx * (1.0f / 32768.0f);
        } else {
            float mn = m_f32[lo], mx = m_f32[lo];
            for (int i = lo; i < hi; ++i) {
                mn = std::min(mn, m_f32[i]);
                mx = std::max(mx, m_f32[i]);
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
}

void Block::read(int offset, int n, float *out) const
{
    if (m_type == SampleType::Int16) {
        const std::int16_t *p = m_i16.data() + offset;
        for (int i = 0; i < n; ++i)
            out[i] = p[i] * (1.0f / 32768.0f);
    } else {
        std::memcpy(out, m_f32.data() + offset, sizeof(float) * std::size_t(n));
    }
}

void Block::readInt16(int offset, int n, std::int16_t *out) const
{
    if (m_type == SampleType::Int16) {
        std::memcpy(out, m_i16.data() + offset, sizeof(std::int16_t) * std::size_t(n));
    } else {
        const float *p = m_f32.data() + offset;
        for (int i = 0; i < n; ++i) {
            const float v = std::nearbyint(p[i] * 32768.0f);
            out[i] = std::int16_t(std::clamp(v, -32768.0f, 32767.0f));
        }
    }
}

BlockRef Block::slice(int offset, int n) const
{
    if (m_type == SampleType::Int16)
        return fromInt16(m_i16.data() + offset, n);
    return fromFloat(m_f32.data() + offset, n);
}

BlockRef Block::reversed() const
{
    if (m_type == SampleType::Int16)
        return fromInt16(std::vector<std::int16_t>(m_i16.rbegin(), m_i16.rend()));
    return fromFloat(std::vector<float>(m_f32.rbegin(), m_f32.rend()));
}

BlockRef Block::join(const Block &a, const Block &b)
{
    if (a.m_type == SampleType::Int16 && b.m_type == SampleType::Int16) {
        std::vector<std::int16_t> v;
        v.reserve(std::size_t(a.m_frames + b.m_frames));
        v.insert(v.end(), a.m_i16.begin(), a.m_i16.end());
        v.insert(v.end(), b.m_i16.begin(), b.m_i16.end());
        return fromInt16(std::move(v));
    }
    std::vector<float> v(static_cast<std::size_t>(a.m_frames + b.m_frames));
    a.read(0, a.m_frames, v.data());
    b.read(0, b.m_frames, v.data() + a.m_frames);
    return fromFloat(std::move(v));
}

MinMax Block::scan(int lo, int hi) const
{
    MinMax mm;
    for (int i = lo; i < hi; ++i)
        mm.add(sample(i));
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
    lo = std::max(lo, 0);
    hi = std::min(hi, m_frames);
    if (lo == 0 && hi == m_frames)
        return m_whole;
    return rangeAt(kLevels - 1, lo, hi, coarse);
}

std::size_t Block::bytes() const
{
    std::size_t n = m_i16.size() * sizeof(std::int16_t) + m_f32.size() * sizeof(float);
    for (const auto &l : m_levels)
        n += l.size() * sizeof(MinMax);
    return n + sizeof(Block);
}

} // namespace tonvik::audio
