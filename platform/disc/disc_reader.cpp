#include "platform/disc/disc_reader.h"

#define DO_NOT_WANT_PARANOIA_COMPATIBILITY
#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tonvik::disc {

namespace {

// Sectors read at once in the direct modes: a third of a second, what a
// drive reads comfortably in one command.
constexpr long kDirectChunk = 26;

// The paranoia library calls the drive's read function with nothing but
// the drive; the reader it belongs to is the one running on this thread.
thread_local TrackReader *t_current = nullptr;

// Set when paranoia gave up verifying while it produced the sector asked
// for: what it returns then was never confirmed by a second read.
thread_local bool t_skipped = false;

void noteSkips(long, paranoia_cb_mode_t mode)
{
    if (mode == PARANOIA_CB_SKIP)
        t_skipped = true;
}

} // namespace

struct ReaderAccess
{
    static long read(cdrom_drive_t *, void *buffer, lsn_t begin, long sectors)
    {
        if (!t_current || sectors <= 0)
            return -1;
        if (!buffer) {
            // Reads made only to move the drive (paranoia's cache defeat).
            std::vector<unsigned char> scratch(std::size_t(sectors) * kSectorBytes);
            return t_current->readRange(begin, sectors, scratch.data());
        }
        return t_current->readRange(begin, sectors, static_cast<unsigned char *>(buffer));
    }
};

struct TrackReader::Paranoia
{
    cdrom_drive_t *drive = nullptr;
    cdrom_paranoia_t *paranoia = nullptr;

    ~Paranoia()
    {
        if (paranoia)
            cdio_paranoia_free(paranoia);
        if (drive)
            cdio_cddap_close_no_free_cdio(drive);
    }
};

TrackReader::TrackReader(CdIo_t *cdio,
                         long first,
                         long sectors,
                         ReadSettings settings,
                         ReadFilter filter,
                         const std::atomic<bool> *stop,
                         std::function<void(int, long)> onRetry)
    : m_cdio(cdio), m_first(first), m_sectors(std::max(0L, sectors)), m_settings(settings),
      m_filter(std::move(filter)), m_stop(stop), m_onRetry(std::move(onRetry))
{
    m_settings.retries = std::max(0, m_settings.retries);
}

TrackReader::~TrackReader() = default;

bool TrackReader::open(QString *error)
{
    if (m_settings.mode < 2)
        return true;
    auto p = std::make_unique<Paranoia>();
    p->drive = cdio_cddap_identify_cdio(m_cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!p->drive || cdio_cddap_open(p->drive) != 0) {
        if (error)
            *error = QStringLiteral("The drive cannot read audio with error correction");
        return false;
    }
    cdio_cddap_verbose_set(p->drive, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
    // Audio comes from the drive (and from images) in the host's order on
    // every machine this runs on; the library's guess from the sound itself
    // can be fooled by quiet or synthetic material, so it is not asked.
    p->drive->bigendianp = 0;
    p->drive->b_swap_bytes = false;
    p->drive->read_audio = &ReaderAccess::read;
    p->paranoia = cdio_paranoia_init(p->drive);
    if (!p->paranoia) {
        if (error)
            *error = QStringLiteral("The drive cannot read audio with error correction");
        return false;
    }
    // The paranoid mode never skips on the library's own account; it ends
    // on a sector that never verifies by the read bound of readRange, as
    // the other modes do when the library keeps re-reading.
    int flags = PARANOIA_MODE_FULL;
    if (m_settings.mode == 2)
        flags = PARANOIA_MODE_OVERLAP | PARANOIA_MODE_VERIFY;
    else if (m_settings.mode == 3)
        flags = PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP;
    cdio_paranoia_modeset(p->paranoia, flags);
    m_paranoia = std::move(p);
    seek(m_next);
    return true;
}

void TrackReader::seek(long sector)
{
    m_next = std::clamp(sector, 0L, m_sectors);
    m_chunkStart = -1;
    m_chunkCount = 0;
    if (m_paranoia) {
        TrackReader *saved = t_current;
        t_current = this;
        cdio_paranoia_seek(m_paranoia->paranoia, int32_t(m_first + m_next), SEEK_SET);
        t_current = saved;
    }
}

long TrackReader::rawRead(long lsn, long count, void *buffer)
{
    const RawRead read = [this](long at, long n, void *out) -> long {
        // Whole range first; on failure find how far it gets one sector at
        // a time, as a drive that stops at the bad sector reports it.
        if (cdio_read_audio_sectors(m_cdio, out, lsn_t(at), uint32_t(n)) == DRIVER_OP_SUCCESS)
            return n;
        auto *bytes = static_cast<unsigned char *>(out);
        for (long i = 0; i < n; ++i)
            if (cdio_read_audio_sectors(m_cdio, bytes + i * kSectorBytes, lsn_t(at + i), 1) !=
                DRIVER_OP_SUCCESS)
                return i > 0 ? i : -1;
        return n;
    };
    if (m_filter)
        return m_filter(lsn, count, buffer, read);
    return read(lsn, count, buffer);
}

// What a sector that never reads gives the error correction: the same bytes
// on every read, so that verification settles on it at once, and not
// silence, which verification cannot place. Callers never pass it on.
void TrackReader::fillDead(long lsn, unsigned char *out)
{
    std::uint32_t x = std::uint32_t(lsn) * 2654435761u + 1u;
    for (long i = 0; i < kSectorBytes; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = std::uint8_t(x >> 24);
    }
}

long TrackReader::readBudget() const
{
    // Error correction reads overlapping windows of a few hundred sectors
    // and re-reads them while a sector does not verify; this many sectors
    // read without delivering one is where retrying ends.
    return long(m_settings.retries + 2) * 2000;
}

void TrackReader::giveUp()
{
    // The sectors that read differently each time are the ones that never
    // verify; without any, the sector being waited for is.
    bool added = false;
    for (long at : m_unstable)
        added = m_dead.insert(at).second || added;
    if (!added) {
        long at = m_first + m_next;
        while (at < m_first + m_sectors && m_dead.count(at))
            ++at;
        if (at < m_first + m_sectors)
            m_dead.insert(at);
    }
    m_unstable.clear();
    m_readsSinceProgress = 0;
}

void TrackReader::noteRead(long lsn, const unsigned char *data)
{
    const std::size_t h = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char *>(data), kSectorBytes));
    auto [it, fresh] = m_lastRead.try_emplace(lsn, h);
    if (!fresh && it->second != h) {
        m_unstable.insert(lsn);
        it->second = h;
    }
}

long TrackReader::readRange(long lsn, long count, unsigned char *buffer)
{
    const long trackEnd = m_first + m_sectors;
    const bool verified = m_settings.mode >= 2;
    long pos = lsn;
    while (pos < lsn + count) {
        unsigned char *out = buffer + (pos - lsn) * kSectorBytes;
        const long left = lsn + count - pos;
        if (stopped()) {
            std::memset(out, 0, size_t(left) * kSectorBytes);
            return count;
        }
        const bool inTrack = pos >= m_first && pos < trackEnd;
        if (inTrack && m_dead.count(pos)) {
            fillDead(pos, out);
            ++pos;
            continue;
        }
        // Read up to the next dead sector.
        long span = left;
        for (long i = 1; i < span; ++i)
            if (m_dead.count(pos + i)) {
                span = i;
                break;
            }
        if (verified) {
            // Every sector a read covers counts towards the bound, whether
            // the read fails or returns what never verifies.
            m_readsSinceProgress +=
                std::max(0L, std::min(pos + span, trackEnd) - std::max(pos, m_first));
            if (m_readsSinceProgress > readBudget()) {
                giveUp();
                continue;
            }
        }
        const long got = rawRead(pos, span, out);
        if (got > 0) {
            const long done = std::min(got, span);
            // Which sectors keep changing is watched only once the reads
            // are half way to the bound: reads that verify never pay for it.
            if (verified && m_readsSinceProgress > readBudget() / 2)
                for (long i = 0; i < done; ++i)
                    if (pos + i >= m_first && pos + i < trackEnd)
                        noteRead(pos + i, out + i * kSectorBytes);
            pos += done;
            continue;
        }
        if (!inTrack) {
            // Outside the track (overlap reads near its edges): no retries,
            // and nothing of it reaches the output.
            std::memset(out, 0, kSectorBytes);
            ++pos;
            continue;
        }
        bool ok = false;
        for (int attempt = 1; attempt <= m_settings.retries && !stopped(); ++attempt) {
            if (m_onRetry)
                m_onRetry(attempt, pos - m_first);
            if (rawRead(pos, 1, out) == 1) {
                ok = true;
                break;
            }
        }
        if (ok) {
            if (verified && m_readsSinceProgress > readBudget() / 2)
                noteRead(pos, out);
        } else if (stopped()) {
            std::memset(out, 0, kSectorBytes);
        } else {
            m_dead.insert(pos);
            fillDead(pos, out);
        }
        ++pos;
    }
    return count;
}

void TrackReader::fillDirect()
{
    const long count = std::min(kDirectChunk, m_sectors - m_next);
    m_chunk.resize(size_t(count) * kSectorBytes);
    readRange(m_first + m_next, count, m_chunk.data());
    m_chunkStart = m_next;
    m_chunkCount = count;
}

TrackReader::Result TrackReader::next(std::int16_t *out)
{
    if (m_next >= m_sectors)
        return Result::End;
    if (stopped())
        return Result::Stopped;
    const long lsn = m_first + m_next;
    if (m_paranoia) {
        TrackReader *saved = t_current;
        t_current = this;
        t_skipped = false;
        const std::int16_t *data =
            cdio_paranoia_read_limited(m_paranoia->paranoia, &noteSkips, m_settings.retries);
        const bool skipped = t_skipped;
        t_current = saved;
        if (!data)
            std::memset(out, 0, kSectorBytes);
        else
            std::memcpy(out, data, kSectorBytes);
        if (!data || skipped)
            m_dead.insert(lsn);
    } else {
        if (m_chunkStart < 0 || m_next < m_chunkStart || m_next >= m_chunkStart + m_chunkCount)
            fillDirect();
        std::memcpy(
            out, m_chunk.data() + size_t(m_next - m_chunkStart) * kSectorBytes, kSectorBytes);
    }
    ++m_next;
    m_readsSinceProgress = 0;
    m_unstable.clear();
    // Sectors far behind are never read again; keep what they read as small.
    if (m_lastRead.size() > 4096)
        m_lastRead.clear();
    if (stopped())
        return Result::Stopped;
    if (m_dead.count(lsn)) {
        std::memset(out, 0, kSectorBytes);
        return Result::Bad;
    }
    return Result::Ok;
}

} // namespace tonvik::disc
