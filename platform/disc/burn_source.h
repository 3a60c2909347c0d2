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
//   last sector is filled up with silence.

#include "platform/disc/disc_reader.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tonvik::disc {

inline constexpr int kPauseSectors = 150; // the two-second pause before each track
inline constexpr int kFramesPerSector = kSectorBytes / 4;

// File endings the add dialog offers but no decoder here reads.
bool undecodableName(const QString &path);

// The number of 44100 Hz frames the file gives on the disc. Opens the file
// (throws EngineError with a message naming it when it cannot be decoded);
// MPEG streams are scanned frame by frame for their exact length, without
// decoding them.
std::int64_t analyseTrack(const QString &path);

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
    // Throws EngineError when the file fails to decode part-way.
    long read(unsigned char *out, long count);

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
};

// Decodes the tracks one after the other into the fifo, each exactly
// frames[i] frames plus its sector fill, on a thread of its own. A file
// that fails ends the stream with an error naming it.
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
