#include "platform/audio/sound.h"

#include <algorithm>
#include <cmath>

namespace tonvik::audio {

Track::Track(std::vector<BlockRef> blocks)
    : m_blocks(std::move(blocks))
{
    m_starts.reserve(m_blocks.size() + 1);
    std::int64_t pos = 0;
    m_starts.push_back(0);
    for (const auto &b : m_blocks) {
        pos += b->frames();
        m_starts.push_back(pos);
    }
}

int Track::blockAt(std::int64_t pos) const
{
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    return int(it - m_starts.begin()) - 1;
}

std::vector<BlockRef> Track::pieces(std::int64_t from, std::int64_t to) const
{
    std::vector<BlockRef> out;
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, length());
    if (from >= to)
        return out;
    const int first = blockAt(from);
    const int last = blockAt(to - 1);
    out.reserve(std::size_t(last - first + 1));
    for (int i = first; i <= last; ++i) {
        const auto &b = m_blocks[i];
        const std::int64_t s = m_starts[i];
        const int lo = int(std::max<std::int64_t>(from - s, 0));
        const int hi = int(std::min<std::int64_t>(to - s, b->frames()));
        if (lo == 0 && hi == b->frames())
            out.push_back(b);
        else
            out.push_back(b->slice(lo, hi - lo));
    }
    return out;
}

void Track::read(std::int64_t from, std::int64_t n, float *out) const
{
    std::int64_t pos = from;
    const std::int64_t end = std::min(from + n, length());
    if (pos >= end)
        return;
    for (int i = blockAt(pos); pos < end; ++i) {
        const int lo = int(pos - m_starts[i]);
        const int cnt = int(std::min<std::int64_t>(m_blocks[i]->frames() - lo, end - pos));
        m_blocks[i]->read(lo, cnt, out + (pos - from));
        pos += cnt;
    }
}

void Track::readInt16(std::int64_t from, std::int64_t n, std::int16_t *out) const
{
    std::int64_t pos = from;
    const std::int64_t end = std::min(from + n, length());
    if (pos >= end)
        return;
    for (int i = blockAt(pos); pos < end; ++i) {
        const int lo = int(pos - m_starts[i]);
        const int cnt = int(std::min<std::int64_t>(m_blocks[i]->frames() - lo, end - pos));
        m_blocks[i]->readInt16(lo, cnt, out + (pos - from));
        pos += cnt;
    }
}

MinMax Track::range(std::int64_t lo, std::int64_t hi, bool coarse) const
{
    MinMax mm;
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min(hi, length());
    if (lo >= hi)
        return mm;
    for (int i = blockAt(lo); i < int(m_blocks.size()) && m_starts[i] < hi; ++i) {
        const std::int64_t s = m_starts[i];
        mm.add(m_blocks[i]->range(int(std::max<std::int64_t>(lo - s, 0)),
                                  int(std::min<std::int64_t>(hi - s, m_blocks[i]->frames())),
                                  coarse));
    }
    return mm;
}

void Track::peaks(double start, double fpp, int pixels, float *mn, float *mx) const
{
    const std::int64_t len = length();
    const bool coarse = fpp >= 2048.0;
    int block = 0;
    for (int x = 0; x < pixels; ++x) {
        const double a = start + x * fpp;
        std::int64_t lo = std::int64_t(std::floor(a));
        std::int64_t hi = std::int64_t(std::floor(a + fpp));
        if (hi <= lo)
            hi = lo + 1;
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min(hi, len);
        if (lo >= hi) {
            mn[x] = 1.0f;
            mx[x] = -1.0f;
            continue;
        }
        // Columns advance monotonically: walk the blocks instead of searching.
        while (m_starts[block + 1] <= lo)
            ++block;
        MinMax mm;
        for (int i = block; i < int(m_blocks.size()) && m_starts[i] < hi; ++i) {
            const std::int64_t s = m_starts[i];
            mm.add(m_blocks[i]->range(int(std::max<std::int64_t>(lo - s, 0)),
                                      int(std::min<std::int64_t>(hi - s, m_blocks[i]->frames())),
                                      coarse));
        }
        mn[x] = mm.min;
        mx[x] = mm.max;
    }
}

bool Track::allInt16() const
{
    return std::all_of(m_blocks.begin(), m_blocks.end(), [](const BlockRef &b) {
        return b->type() == SampleType::Int16;
    });
}

void TrackBuilder::append(const BlockRef &block)
{
    if (!block || block->frames() == 0)
        return;
    if (!m_blocks.empty()) {
        const auto &last = m_blocks.back();
        const bool small = last->frames() < Block::kMinFrames
                           || block->frames() < Block::kMinFrames;
        if (small && last->frames() + block->frames() <= Block::kMaxFrames) {
            auto joined = Block::join(*last, *block);
            m_created += joined->bytes();
            m_blocks.back() = std::move(joined);
            return;
        }
    }
    m_blocks.push_back(block);
}

void TrackBuilder::append(const std::vector<BlockRef> &blocks)
{
    for (const auto &b : blocks)
        append(b);
}

TrackRef TrackBuilder::finish()
{
    return std::make_shared<const Track>(std::move(m_blocks));
}

SoundData SoundData::slice(std::int64_t from, std::int64_t to) const
{
    SoundData out;
    out.rate = rate;
    for (const auto &t : tracks) {
        TrackBuilder b;
        b.append(t->pieces(from, to));
        out.tracks.push_back(b.finish());
    }
    return out;
}

SoundData SoundData::replaced(std::int64_t from,
                              std::int64_t to,
                              const SoundData &insert,
                              std::size_t *created) const
{
    SoundData out;
    out.rate = rate;
    std::size_t bytes = 0;
    for (int c = 0; c < channels(); ++c) {
        const Track &t = *tracks[c];
        TrackBuilder b;
        auto head = t.pieces(0, from);
        auto tail = t.pieces(to, t.length());
        // The cut end pieces are new blocks.
        if (!head.empty() && from > 0 && head.back() != t.blocks()[t.blockAt(from - 1)])
            bytes += head.back()->bytes();
        if (!tail.empty() && to < t.length() && tail.front() != t.blocks()[t.blockAt(to)])
            bytes += tail.front()->bytes();
        b.append(head);
        if (c < insert.channels())
            b.append(insert.tracks[c]->blocks());
        b.append(tail);
        bytes += b.createdBytes();
        out.tracks.push_back(b.finish());
        bytes += out.tracks.back()->blocks().size() * (sizeof(BlockRef) + sizeof(std::int64_t));
    }
    if (created)
        *created = bytes;
    return out;
}

std::vector<std::vector<float>> SoundData::toFloat(std::int64_t from, std::int64_t to) const
{
    std::vector<std::vector<float>> out;
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, length());
    for (const auto &t : tracks) {
        std::vector<float> v(static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0)));
        t->read(from, std::int64_t(v.size()), v.data());
        out.push_back(std::move(v));
    }
    return out;
}

SoundData SoundData::fromFloat(int rate, const std::vector<std::vector<float>> &channels)
{
    SoundData out;
    out.rate = rate;
    for (const auto &ch : channels) {
        std::vector<BlockRef> blocks;
        for (std::size_t pos = 0; pos < ch.size(); pos += Block::kFrames) {
            const int n = int(std::min<std::size_t>(Block::kFrames, ch.size() - pos));
            blocks.push_back(Block::fromFloat(ch.data() + pos, n));
        }
        out.tracks.push_back(std::make_shared<const Track>(std::move(blocks)));
    }
    return out;
}

SoundData SoundData::silent(int rate, int channels)
{
    SoundData out;
    out.rate = rate;
    for (int c = 0; c < channels; ++c)
        out.tracks.push_back(std::make_shared<const Track>());
    return out;
}

std::size_t SoundData::trackBytes() const
{
    std::size_t n = 0;
    for (const auto &t : tracks)
        for (const auto &b : t->blocks())
            n += b->bytes();
    return n;
}

} // namespace tonvik::audio
