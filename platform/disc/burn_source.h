#pragma once
// The audio a CD write takes from the track list: every file decoded on the
// fly through the audio engine's streaming decoders, converted to the disc's
// format (44100 Hz, stereo, 16-bit little-endian; soxr for other rates) and
// handed to the recorder through a bounded buffer, so a list of any length
// never sits in memory.
//
// Conversion rules, the same for every writer:
// - one channel goes to both sides; of more than two, the first two are
//   taken;
// - a sample x (full scale 1.0) becomes round(x * 32768), limited to the
//   16-bit range, the inverse of how the engine reads 16-bit sound, so
//   16-bit WAV and MPEG audio reach the disc unchanged;
// - a track is exactly as long as analyseTrack() says (at 44100 Hz), and its
//   last sector is filled up with silence;
// - a file whose sound ends before that length (cut off or damaged since it
//   was analysed) gives silence for the rest of its track, so the disc is
//   still written and closed as laid out; the shortfall is kept as a note
//   naming the file (SectorFifo::notes()) for the user.

#include "platform/disc/disc_reader.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tonvik::disc {

inline constexpr int kPauseSectors = 150; // the two-second pause before each track
inline constexpr int kFramesPerSector = kSectorBytes / 4;

// The longest audio a CD holds, in 44100 Hz frames (99:59:74).
inline constexpr std::int64_t kMaxDiscFrames = std::int64_t(449999) * kFramesPerSector;

// The number of 44100 Hz frames the file gives on the disc. Opens the file
// (throws EngineError with a message naming it when it cannot be decoded);
// MPEG streams are scanned frame by frame for their exact length, without
// decoding them; the formats FFmpeg reads are counted by decoding, as their
// containers do not state what their decoders give. A file that states no length, or one longer than any CD,
// is counted by decoding it (no further than a CD's length). *cutOff (when
// given) tells whether the file is an Ogg stream that was cut off: its
// length is then what can be decoded.
std::int64_t analyseTrack(const QString &path, bool *cutOff = nullptr);

// The note for a file that was cut off but is written with what is there.
QString cutOffNote(const QString &path);

inline long sectorsOf(std::int64_t frames)
{
    return long((frames + kFramesPerSector - 1) / kFramesPerSector);
}

// One file as disc audio: exactly `frames` frames, then silence to the end
// of the sector.
class TrackPcm
{
public:
    // Throws EngineError when the file cannot be opened for decoding.
    TrackPcm(const QString &path, std::int64_t frames);
    ~TrackPcm();
    TrackPcm(const TrackPcm &) = delete;
    TrackPcm &operator=(const TrackPcm &) = delete;

    long sectors() const { return sectorsOf(m_frames); }
    // Fills up to `count` whole sectors; returns how many (0 at the end).
    // A file that fails to decode part-way, or ends before its length,
    // gives silence for the rest (see shortfall()).
    long read(unsigned char *out, long count);
    // Empty while the file has given all its frames; once it ended early,
    // a note naming it for the user.
    QString shortfall() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::int64_t m_frames;
};

// A bounded byte buffer between one producer and one consumer thread.
class SectorFifo
{
public:
    explicit SectorFifo(std::size_t capacityBytes);

    // Blocks while full; false once the fifo is cancelled.
    bool put(const unsigned char *data, std::size_t bytes);
    // Blocks until `bytes` are there (or the producer finished or failed, or
    // the fifo was cancelled); returns how many were taken.
    std::size_t take(unsigned char *data, std::size_t bytes);
    // The producer is done; `error` (empty for success) is kept for the
    // consumer.
    void finish(const QString &error = {});
    void cancel();
    QString error() const;
    // Notes about files that were written with less than their whole
    // length, by track (from 0), in the order they arose.
    void note(int track, const QString &text);
    std::vector<std::pair<int, QString>> notes() const;
    int fillPercent() const;
    std::size_t capacity() const { return m_buffer.size(); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<unsigned char> m_buffer;
    std::size_t m_head = 0; // next byte to take
    std::size_t m_used = 0;
    bool m_finished = false;
    bool m_cancelled = false;
    QString m_error;
    std::vector<std::pair<int, QString>> m_notes;
};

// Decodes the tracks one after the other into the fifo, each exactly
// frames[i] frames plus its sector fill, on a thread of its own. A file
// that cannot be opened ends the stream with an error naming it; one that
// ends early is filled up with silence and noted in the fifo.
class DecodePump
{
public:
    DecodePump(std::vector<QString> paths, std::vector<std::int64_t> frames, SectorFifo &fifo);
    ~DecodePump(); // cancels the fifo and waits for the thread
    DecodePump(const DecodePump &) = delete;
    DecodePump &operator=(const DecodePump &) = delete;

private:
    void run();
    std::vector<QString> m_paths;
    std::vector<std::int64_t> m_frames;
    SectorFifo &m_fifo;
    std::thread m_thread;
};

} // namespace tonvik::disc
