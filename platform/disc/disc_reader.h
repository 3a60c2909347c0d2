#pragma once
// Reading the audio sectors of one track, plain or through libcdio-paranoia,
// with bounded retries and a record of the sectors that never read.
//
// Every sector read goes through one seam, ReadFilter, so that tests can put
// read errors and jitter at chosen sectors in front of the real read. A read
// that fails is retried sector by sector up to the retries in force, each
// attempt reported through onRetry; a sector that still fails is "dead": it
// reads as silence from then on (so paranoia's never-skip mode cannot loop
// on it) and next() reports it as Bad, so the caller applies its error
// action. A stop request makes every read answer at once.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

typedef struct _CdIo CdIo_t;

namespace tonvik::disc {

inline constexpr int kSectorBytes = 2352;
inline constexpr int kSectorSamples = kSectorBytes / 2; // 16-bit values, both channels

// The real read: sectors [lsn, lsn + count) into buffer; returns how many
// were read from lsn on (a short count stops at the first that failed), or
// -1 when the first already failed.
using RawRead = std::function<long(long lsn, long count, void *buffer)>;
// The seam: by default it calls `read` unchanged.
using ReadFilter = std::function<long(long lsn, long count, void *buffer, const RawRead &read)>;

struct ReadSettings
{
    int mode = 1;    // 0 plain, 1 burst, 2 synch, 3 secure, 4 paranoid
    int retries = 1; // attempts after the first failed read of a sector
};

class TrackReader
{
public:
    enum class Result { Ok, Bad, End, Stopped };

    // cdio stays the caller's and must outlive the reader; first and sectors
    // give the track on the disc. stop may be null.
    TrackReader(CdIo_t *cdio,
                long first,
                long sectors,
                ReadSettings settings,
                ReadFilter filter,
                const std::atomic<bool> *stop,
                std::function<void(int retry, long sector)> onRetry);
    ~TrackReader();
    TrackReader(const TrackReader &) = delete;
    TrackReader &operator=(const TrackReader &) = delete;

    // Prepares the paranoia reader for modes 2..4; false with *error set
    // when the drive cannot be read that way.
    bool open(QString *error);
    // Moves to `sector` counted from the track start (clamped to the track).
    void seek(long sector);
    long position() const { return m_next; }
    long sectors() const { return m_sectors; }
    // Reads the next sector into out (kSectorSamples values; silence for a
    // Bad one) and moves past it.
    Result next(std::int16_t *out);

private:
    friend struct ReaderAccess;
    long readRange(long lsn, long count, unsigned char *buffer);
    long rawRead(long lsn, long count, void *buffer);
    static void fillDead(long lsn, unsigned char *out);
    long readBudget() const;
    void giveUp();
    void noteRead(long lsn, const unsigned char *data);
    bool stopped() const { return m_stop && m_stop->load(); }
    void fillDirect();

    CdIo_t *m_cdio;
    long m_first;
    long m_sectors;
    ReadSettings m_settings;
    ReadFilter m_filter;
    const std::atomic<bool> *m_stop;
    std::function<void(int, long)> m_onRetry;

    long m_next = 0;                       // next sector to deliver, from the track start
    std::unordered_set<long> m_dead;       // disc sectors that never read
    // Error correction: sectors read (inside the track) since the last one
    // was delivered, what each sector read as last time, and which sectors
    // read differently from one read to the next meanwhile.
    long m_readsSinceProgress = 0;
    std::unordered_map<long, std::size_t> m_lastRead;
    std::unordered_set<long> m_unstable;

    // Direct modes: sectors read ahead.
    std::vector<unsigned char> m_chunk;
    long m_chunkStart = -1;
    long m_chunkCount = 0;

    struct Paranoia;
    std::unique_ptr<Paranoia> m_paranoia;
};

} // namespace tonvik::disc
