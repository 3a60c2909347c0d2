#pragma once
// A sound as per-channel tracks of shared blocks. A track is immutable once
// built: an edit builds new tracks that share every block it does not touch,
// so a snapshot of the track pointers is a complete, cheap undo step and
// readers on other threads (playback, saving) never see a change.

#include "platform/audio/sound_block.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tonvik::audio {

// Blocks are grouped in shared chunks of up to kChunkBlocks, so an edit
// rebuilds the one or two chunks at its ends and a short array of chunk
// pointers: its cost barely depends on the length of the sound.
struct Chunk
{
    std::vector<BlockRef> blocks;
    std::vector<std::int64_t> starts; // local, size blocks + 1
    explicit Chunk(std::vector<BlockRef> b);
    std::int64_t length() const { return starts.back(); }
    int blockAt(std::int64_t local) const;
};
using ChunkRef = std::shared_ptr<const Chunk>;

class Track
{
public:
    static constexpr int kChunkBlocks = 64;

    Track() = default;
    explicit Track(const std::vector<BlockRef> &blocks);

    std::int64_t length() const { return m_starts.empty() ? 0 : m_starts.back(); }
    int blockCount() const;
    std::vector<BlockRef> blocks() const; // all of them, in order
    template <class F> void forEachBlock(F &&f) const
    {
        for (const auto &c : m_chunks)
            for (const auto &b : c->blocks)
                f(*b);
    }
    std::size_t chunkCount() const { return m_chunks.size(); }

    // The blocks covering [from, to), the end ones cut to size (the cut
    // pieces are new blocks; the rest are shared).
    std::vector<BlockRef> pieces(std::int64_t from, std::int64_t to) const;
    // This track with [from, to) replaced by `insert`; *created gets the
    // bytes of the blocks and chunks made on the way.
    std::shared_ptr<const Track> replaced(std::int64_t from,
                                          std::int64_t to,
                                          const std::vector<BlockRef> &insert,
                                          std::size_t *created) const;
    void read(std::int64_t from, std::int64_t n, float *out) const;
    void readInt16(std::int64_t from, std::int64_t n, std::int16_t *out) const;
    MinMax range(std::int64_t lo, std::int64_t hi, bool coarse) const;
    // See AudioEditor2::peaks; columns outside the track get min > max.
    // With unready, blocks whose summaries are not made yet (a file block
    // not yet drawn) are summarised here only up to a few; the others are
    // left out of their columns and counted in *unready, so a picture of an
    // hour just opened is drawn at once and filled in as the summaries come.
    void peaks(double start,
               double framesPerPixel,
               int pixels,
               float *mn,
               float *mx,
               int *unready = nullptr) const;
    bool allInt16() const;
    // When frames [from, to) are 16-bit samples lying in one file evenly,
    // each stride bytes after the last (a WAV read where it lies, not
    // edited within the stretch): that file, the byte offset of frame from
    // and the stride. False otherwise.
    bool fileRun(std::int64_t from,
                 std::int64_t to,
                 const SampleFile *&file,
                 std::int64_t &offset,
                 int &stride) const;

private:
    struct Cursor
    {
        int chunk = 0, block = 0;
        std::int64_t start = 0; // of the block, in the track
    };
    Cursor locate(std::int64_t pos) const; // pos < length
    void next(Cursor &c) const;
    const BlockRef &at(const Cursor &c) const { return m_chunks[c.chunk]->blocks[c.block]; }
    template <class F> void forRange(std::int64_t from, std::int64_t to, F &&f) const;
    void setChunks(std::vector<ChunkRef> chunks);

    std::vector<ChunkRef> m_chunks;
    std::vector<std::int64_t> m_starts; // size chunks + 1
};
using TrackRef = std::shared_ptr<const Track>;

// Appends blocks in order, joining a small block with its neighbour where
// two runs meet, so edits never leave a trail of tiny blocks behind.
class TrackBuilder
{
public:
    void append(const BlockRef &block);
    void append(const std::vector<BlockRef> &blocks);
    std::vector<BlockRef> take() { return std::move(m_blocks); }
    TrackRef finish();
    // Bytes of the blocks this builder made (joins), for the undo budget.
    std::size_t createdBytes() const { return m_created; }

private:
    std::vector<BlockRef> m_blocks;
    std::size_t m_created = 0;
};

struct SoundData
{
    int rate = 0;
    std::vector<TrackRef> tracks;

    int channels() const { return int(tracks.size()); }
    std::int64_t length() const { return tracks.empty() ? 0 : tracks.front()->length(); }
    bool empty() const { return tracks.empty(); }
    // Frames [from, to) of every channel, sharing the inner blocks.
    SoundData slice(std::int64_t from, std::int64_t to) const;
    // Frames [from, to) replaced by `insert` (same channel count), as new
    // tracks; *created gets the bytes of blocks made on the way.
    SoundData replaced(std::int64_t from,
                       std::int64_t to,
                       const SoundData &insert,
                       std::size_t *created = nullptr) const;
    // Frames [from, from + n) of every channel as interleaved 16-bit, read
    // in one piece when they lie so in one file (the channels of a 16-bit
    // WAV read where it lies, not edited within the stretch). False, with
    // out untouched or undefined, when they do not or the read fails.
    bool readInterleavedInt16(std::int64_t from, std::int64_t n, std::int16_t *out) const;
    // Per-channel float copies of [from, to).
    std::vector<std::vector<float>> toFloat(std::int64_t from, std::int64_t to) const;
    static SoundData fromFloat(int rate, const std::vector<std::vector<float>> &channels);
    static SoundData silent(int rate, int channels);
    std::size_t trackBytes() const;
    // The path of a file the sound's blocks read that was found changed
    // since it was opened (by a read of it, or, with look, by looking at
    // every file now), or an empty string.
    QString lostSource(bool look = false) const;
};

} // namespace tonvik::audio
