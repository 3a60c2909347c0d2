#include "platform/audio/sound.h"

#include "platform/audio/spill.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tonvik::audio {

Chunk::Chunk(std::vector<BlockRef> b) : blocks(std::move(b))
{
    starts.reserve(blocks.size() + 1);
    std::int64_t pos = 0;
    starts.push_back(0);
    for (const auto &x : blocks) {
        pos += x->frames();
        starts.push_back(pos);
    }
}

int Chunk::blockAt(std::int64_t local) const
{
    return int(std::upper_bound(starts.begin(), starts.end(), local) - starts.begin()) - 1;
}

namespace {

// Blocks cut into chunks of about equal size, none above kChunkBlocks.
std::vector<ChunkRef> chunked(const std::vector<BlockRef> &blocks)
{
    std::vector<ChunkRef> out;
    if (blocks.empty())
        return out;
    const std::size_t n = blocks.size();
    const std::size_t count = (n + Track::kChunkBlocks - 1) / Track::kChunkBlocks;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = n * (i + 1) / count;
        out.push_back(std::make_shared<const Chunk>(std::vector<BlockRef>(
            blocks.begin() + std::ptrdiff_t(pos), blocks.begin() + std::ptrdiff_t(end))));
        pos = end;
    }
    return out;
}

} // namespace

Track::Track(const std::vector<BlockRef> &blocks)
{
    setChunks(chunked(blocks));
}

void Track::setChunks(std::vector<ChunkRef> chunks)
{
    m_chunks = std::move(chunks);
    m_starts.clear();
    m_starts.reserve(m_chunks.size() + 1);
    std::int64_t pos = 0;
    m_starts.push_back(0);
    for (const auto &c : m_chunks) {
        pos += c->length();
        m_starts.push_back(pos);
    }
}

int Track::blockCount() const
{
    int n = 0;
    for (const auto &c : m_chunks)
        n += int(c->blocks.size());
    return n;
}

std::vector<BlockRef> Track::blocks() const
{
    std::vector<BlockRef> out;
    for (const auto &c : m_chunks)
        out.insert(out.end(), c->blocks.begin(), c->blocks.end());
    return out;
}

Track::Cursor Track::locate(std::int64_t pos) const
{
    Cursor c;
    c.chunk = int(std::upper_bound(m_starts.begin(), m_starts.end(), pos) - m_starts.begin()) - 1;
    const Chunk &ch = *m_chunks[c.chunk];
    c.block = ch.blockAt(pos - m_starts[c.chunk]);
    c.start = m_starts[c.chunk] + ch.starts[c.block];
    return c;
}

void Track::next(Cursor &c) const
{
    c.start += at(c)->frames();
    if (++c.block == int(m_chunks[c.chunk]->blocks.size())) {
        c.block = 0;
        ++c.chunk;
    }
}

// Calls f(block, lo, hi, offset of lo from `from`) for every block part in [from, to).
template <class F> void Track::forRange(std::int64_t from, std::int64_t to, F &&f) const
{
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, length());
    if (from >= to)
        return;
    const std::int64_t origin = from;
    for (Cursor c = locate(from); c.start < to; next(c)) {
        const Block &b = *at(c);
        const int lo = int(std::max<std::int64_t>(from - c.start, 0));
        const int hi = int(std::min<std::int64_t>(to - c.start, b.frames()));
        f(at(c), lo, hi, c.start + lo - origin);
        if (c.start + b.frames() >= to)
            break;
    }
}

std::vector<BlockRef> Track::pieces(std::int64_t from, std::int64_t to) const
{
    std::vector<BlockRef> out;
    forRange(from, to, [&](const BlockRef &b, int lo, int hi, std::int64_t) {
        if (lo == 0 && hi == b->frames())
            out.push_back(b);
        else
            out.push_back(b->slice(lo, hi - lo));
    });
    return out;
}

TrackRef Track::replaced(std::int64_t from,
                         std::int64_t to,
                         const std::vector<BlockRef> &insert,
                         std::size_t *created) const
{
    const std::int64_t len = length();
    from = std::clamp<std::int64_t>(from, 0, len);
    to = std::clamp<std::int64_t>(to, from, len);
    std::size_t bytes = 0;
    if (m_chunks.empty()) {
        TrackBuilder b;
        b.append(insert);
        if (created)
            *created = b.createdBytes();
        return b.finish();
    }
    const int n = int(m_chunks.size());
    // The chunks holding the two ends are rebuilt; small neighbours join
    // them so chunks do not dwindle over many edits.
    int first =
        from < len
            ? int(std::upper_bound(m_starts.begin(), m_starts.end(), from) - m_starts.begin()) - 1
            : n - 1;
    int last =
        to < len
            ? int(std::upper_bound(m_starts.begin(), m_starts.end(), to) - m_starts.begin()) - 1
            : n - 1;
    if (first > 0 && m_chunks[first - 1]->blocks.size() < kChunkBlocks / 4)
        --first;
    if (last + 1 < n && m_chunks[last + 1]->blocks.size() < kChunkBlocks / 4)
        ++last;
    TrackBuilder b;
    auto cut = [&](std::int64_t a, std::int64_t z) {
        forRange(a, z, [&](const BlockRef &blk, int lo, int hi, std::int64_t) {
            if (lo == 0 && hi == blk->frames()) {
                b.append(blk);
            } else {
                auto piece = blk->slice(lo, hi - lo);
                bytes += piece->bytes();
                b.append(piece);
            }
        });
    };
    cut(m_starts[first], from);
    b.append(insert);
    cut(to, m_starts[last + 1]);
    bytes += b.createdBytes();
    std::vector<ChunkRef> middle = chunked(b.take());
    std::vector<ChunkRef> chunks;
    chunks.reserve(std::size_t(n) + middle.size());
    chunks.insert(chunks.end(), m_chunks.begin(), m_chunks.begin() + first);
    chunks.insert(chunks.end(), middle.begin(), middle.end());
    chunks.insert(chunks.end(), m_chunks.begin() + last + 1, m_chunks.end());
    for (const auto &c : middle)
        bytes += c->blocks.size() * (sizeof(BlockRef) + sizeof(std::int64_t)) + sizeof(Chunk);
    bytes += chunks.size() * (sizeof(ChunkRef) + sizeof(std::int64_t)) + sizeof(Track);
    auto t = std::make_shared<Track>();
    t->setChunks(std::move(chunks));
    if (created)
        *created = bytes;
    return t;
}

void Track::read(std::int64_t from, std::int64_t n, float *out) const
{
    forRange(from, from + n, [&](const BlockRef &b, int lo, int hi, std::int64_t off) {
        b->read(lo, hi - lo, out + off);
    });
}

void Track::readInt16(std::int64_t from, std::int64_t n, std::int16_t *out) const
{
    forRange(from, from + n, [&](const BlockRef &b, int lo, int hi, std::int64_t off) {
        b->readInt16(lo, hi - lo, out + off);
    });
}

MinMax Track::range(std::int64_t lo, std::int64_t hi, bool coarse) const
{
    MinMax mm;
    forRange(lo, hi, [&](const BlockRef &b, int a, int z, std::int64_t) {
        mm.add(b->range(a, z, coarse));
    });
    return mm;
}

void Track::peaks(double start, double fpp, int pixels, float *mn, float *mx, int *unready) const
{
    // Summaries a picture makes itself before it leaves blocks out.
    constexpr int kSummariesPerPicture = 8;
    int made = 0;
    const std::int64_t len = length();
    const bool coarse = fpp >= 2048.0;
    Cursor cur;
    bool located = false;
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
        if (!located) {
            cur = locate(lo);
            located = true;
        }
        while (cur.start + at(cur)->frames() <= lo)
            next(cur);
        MinMax mm;
        for (Cursor c = cur; c.start < hi; next(c)) {
            const Block &b = *at(c);
            if (unready && !b.summaryReady() && made++ >= kSummariesPerPicture) {
                ++*unready;
                if (c.start + b.frames() >= hi)
                    break;
                continue;
            }
            mm.add(b.range(int(std::max<std::int64_t>(lo - c.start, 0)),
                           int(std::min<std::int64_t>(hi - c.start, b.frames())),
                           coarse));
            if (c.start + b.frames() >= hi)
                break;
        }
        mn[x] = mm.min;
        mx[x] = mm.max;
    }
}

bool Track::allInt16() const
{
    for (const auto &c : m_chunks)
        for (const auto &b : c->blocks)
            if (b->type() != SampleType::Int16)
                return false;
    return true;
}

bool Track::fileRun(std::int64_t from,
                    std::int64_t to,
                    const SampleFile *&file,
                    std::int64_t &offset,
                    int &stride) const
{
    bool ok = true, first = true;
    std::int64_t expect = 0;
    forRange(from, to, [&](const BlockRef &b, int lo, int hi, std::int64_t) {
        if (!ok)
            return;
        if (!b->file() || b->type() != SampleType::Int16 || b->fileSampleBytes() != 2) {
            ok = false;
            return;
        }
        const std::int64_t at = b->fileOffset() + std::int64_t(lo) * b->fileStride();
        if (first) {
            file = b->file();
            offset = at;
            stride = b->fileStride();
            first = false;
        } else if (b->file() != file || b->fileStride() != stride || at != expect) {
            ok = false;
            return;
        }
        expect = at + std::int64_t(hi - lo) * stride;
    });
    return ok && !first;
}

void TrackBuilder::append(const BlockRef &block)
{
    if (!block || block->frames() == 0)
        return;
    if (!m_blocks.empty()) {
        const auto &last = m_blocks.back();
        const bool small =
            last->frames() < Block::kMinFrames || block->frames() < Block::kMinFrames;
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
    auto t = std::make_shared<const Track>(m_blocks);
    m_blocks.clear();
    return t;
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
        std::size_t made = 0;
        const std::vector<BlockRef> material =
            c < insert.channels() ? insert.tracks[c]->blocks() : std::vector<BlockRef>{};
        out.tracks.push_back(tracks[c]->replaced(from, to, material, &made));
        bytes += made;
    }
    if (created)
        *created = bytes;
    return out;
}

bool SoundData::readInterleavedInt16(std::int64_t from, std::int64_t n, std::int16_t *out) const
{
    const int ch = channels();
    if (ch == 0 || n <= 0 || from < 0 || from + n > length())
        return false;
    const SampleFile *file = nullptr;
    std::int64_t offset = 0;
    int stride = 0;
    if (!tracks[0]->fileRun(from, from + n, file, offset, stride) ||
        stride != ch * int(sizeof(std::int16_t)))
        return false;
    for (int c = 1; c < ch; ++c) {
        const SampleFile *f = nullptr;
        std::int64_t o = 0;
        int s = 0;
        if (!tracks[std::size_t(c)]->fileRun(from, from + n, f, o, s) || f != file ||
            s != stride || o != offset + c * std::int64_t(sizeof(std::int16_t)))
            return false;
    }
    return file->read(out, std::size_t(n) * std::size_t(stride), offset);
}

std::vector<std::vector<float>> SoundData::toFloat(std::int64_t from, std::int64_t to) const
{
    std::vector<std::vector<float>> out;
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, length());
    const std::int64_t n = std::max<std::int64_t>(to - from, 0);
    // Filled piece by piece through a small buffer: a whole-sound vector
    // sized up front would be zeroed first, one more pass over hundreds of
    // megabytes for nothing.
    constexpr std::int64_t kPiece = 1 << 16;
    std::vector<float> piece(static_cast<std::size_t>(std::min(n, kPiece)));
    for (const auto &t : tracks) {
        std::vector<float> v;
        v.reserve(static_cast<std::size_t>(n));
        for (std::int64_t at = 0; at < n; at += kPiece) {
            const std::int64_t k = std::min(kPiece, n - at);
            t->read(from + at, k, piece.data());
            v.insert(v.end(), piece.begin(), piece.begin() + k);
        }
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
        out.tracks.push_back(std::make_shared<const Track>(blocks));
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

QString SoundData::lostSource(bool look) const
{
    if (!look && !SampleFile::anyLost())
        return {};
    std::unordered_set<const SampleFile *> seen;
    QString found;
    for (const auto &t : tracks)
        t->forEachBlock([&](const Block &b) {
            const SampleFile *f = b.file();
            if (found.isEmpty() && f && seen.insert(f).second && !(look ? f->check() : !f->lost()))
                found = f->path();
        });
    return found;
}

} // namespace tonvik::audio
