#pragma once
// One recorder of the CD writer: an optical drive on libburn or a virtual
// recorder (a folder). The writer component keeps the list, the options and
// the background work; a recorder answers for its disc and does the writing
// and erasing itself, on the worker thread the component gives it.

#include "platform/disc/burn_source.h"
#include "shared/audio_engine.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tonvik::disc {

// Codes of ErrorEx besides the three the interface names.
namespace burn_error {
inline constexpr int kNoSelection = -102;     // no recorder selected
inline constexpr int kNoDisc = -110;          // no disc, or an unrecognised one
inline constexpr int kNotWritable = -111;     // not a CD-R/CD-RW, or closed
inline constexpr int kDoesNotFit = -112;      // the list is longer than the room left
inline constexpr int kNotErasable = -113;     // erase on a disc other than CD-RW
inline constexpr int kDecode = -120;          // a file of the list fails to decode
inline constexpr int kUnsupportedFile = -121; // a file type no decoder here reads
// A file of the list was cut off or ended before its track's length: the
// write went on with silence for what it lacks and the disc was finished,
// but the track is not the whole file. Sent after the write, before its
// last progress report; the write counts as failed for the user.
inline constexpr int kSourceEndedEarly = -122;
inline constexpr int kDrive = -130;     // the drive reported an error
inline constexpr int kTray = -131;      // a tray command was refused
inline constexpr int kBusy = -140;      // an operation is running
inline constexpr int kRange = -150;     // a number out of range
inline constexpr int kEmptyList = -151; // a write of an empty list
} // namespace burn_error

// A failure with its ErrorEx code.
class BurnFailure : public tonvik::audio::EngineError
{
public:
    BurnFailure(int code, const QString &message) : EngineError(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct DiscState
{
    int presence = 0; // 0 none, 1 present, 2 unrecognised
    int media = 0;    // 0..8; -1 when the recorder cannot tell
    int status = 3;   // 0 blank, 1 open, 2 closed, 3 unknown
    qint64 usedBytes = 0;
    bool atip = false;
    qint64 atipCapacity = 0;
    int dye = 0;
    QString manufacturer;
    int tracks = 0; // tracks already on the disc, where the recorder tells
    // Why the state is unknown, for the user, when the recorder knows.
    QString problem;
};

struct BurnTrack
{
    QString path;
    std::int64_t frames = 0; // at 44100 Hz
    long sectors = 0;        // of audio, the last one filled up
};

struct BurnJob
{
    std::vector<BurnTrack> tracks;
    int mode = 0; // 0 track-at-once, 1 session-at-once, 2 disc-at-once
    bool test = false;
    bool finalize = true;
    int method = 0; // drive write method, 0 automatic
    int speed = 0;  // times 176.4 kB/s; 0 the drive's own choice
    long blocks() const
    {
        long n = 0;
        for (const BurnTrack &t : tracks)
            n += kPauseSectors + t.sectors;
        return n;
    }
};

// A CD holds at most 99 tracks, and no sector after 99:59:74: counted from
// 00:00:00, the pause before the first track included, 450000 sectors.
inline constexpr int kMaxDiscTracks = 99;
inline constexpr long kLongestDiscSectors = 100L * 60 * 75;

// The sectors of a disc in all, in the measure of a list's blocks (2352-byte
// audio sectors, pauses included): its ATIP capacity (which drives count in
// 2048-byte data sectors, one for each audio sector) or, on a disc without
// ATIP information, the longest CD there is.
inline long discSectors(const DiscState &disc)
{
    if (disc.atip && disc.atipCapacity > 0)
        return long(std::min<qint64>(disc.atipCapacity / 2048, kLongestDiscSectors));
    return kLongestDiscSectors;
}

// The one rule for whether a list goes on a disc, for the window, the tool
// and every recorder: its blocks fit in the sectors left and the disc ends
// with no more than 99 tracks. Throws BurnFailure(kDoesNotFit) saying why.
inline void checkListFits(const DiscState &disc, int tracks, long blocks)
{
    const auto time = [](qint64 sectors) {
        sectors = std::max<qint64>(sectors, 0);
        return QStringLiteral("%1:%2")
            .arg(sectors / 75 / 60, 2, 10, QLatin1Char('0'))
            .arg(sectors / 75 % 60, 2, 10, QLatin1Char('0'));
    };
    if (disc.tracks + tracks > kMaxDiscTracks)
        throw BurnFailure(
            burn_error::kDoesNotFit,
            disc.tracks > 0
                ? QStringLiteral("A CD holds at most %1 tracks: the disc has %2 and the list %3.")
                      .arg(kMaxDiscTracks)
                      .arg(disc.tracks)
                      .arg(tracks)
                : QStringLiteral("A CD holds at most %1 tracks, and the list has %2.")
                      .arg(kMaxDiscTracks)
                      .arg(tracks));
    // Used bytes count 2352-byte sectors, as the list's blocks do.
    const qint64 room = qint64(discSectors(disc)) - disc.usedBytes / kSectorBytes;
    if (blocks > room)
        throw BurnFailure(burn_error::kDoesNotFit,
                          QStringLiteral("The list needs %1 of the disc, but only %2 is left.")
                              .arg(time(blocks), time(room)));
}

// What a recorder reports while it writes (on the worker thread).
class BurnMonitor
{
public:
    virtual ~BurnMonitor() = default;
    // 0 analysing, 1 reading, 2 writing, 3 closing a track; track from 0.
    virtual void phase(int phase, int track) = 0;
    // Blocks of the list on the disc so far, pauses included.
    virtual void written(long blocks) = 0;
    // The session or disc is being closed.
    virtual void closing() = 0;
    virtual bool aborted() const = 0;
};

class Recorder
{
public:
    virtual ~Recorder() = default;

    virtual QString address() const = 0;       // device path, or the folder
    virtual QString text(int index) const = 0; // 1..3: vendor, model, revision
    virtual qint64 bufferSize() const = 0;
    virtual bool burnProof() const = 0;
    // Write speeds the recorder accepts for the disc in it (times 176.4 kB/s).
    virtual std::vector<int> speeds() = 0;
    virtual bool sessionAtOnce() = 0;
    // What the media poll watches: a device node, or a file whose changes
    // count as a disc change (file = true).
    virtual QString watchPath(bool *file) const = 0;

    // Throw BurnFailure.
    virtual DiscState readDisc() = 0;
    enum class Tray { Close, Lock, Unlock, Eject };
    virtual void tray(Tray command) = 0;

    // Writes the job; the tracks' audio arrives through `audio`, one after
    // the other, each exactly its sectors long. Throws BurnFailure, with
    // the disc left as the failure leaves it (kQuiet after an abort).
    virtual void write(const BurnJob &job, SectorFifo &audio, BurnMonitor &monitor) = 0;
    // Blanks a CD-RW; progress 0..99 while it runs. Throws BurnFailure.
    virtual void
    erase(bool quick, const std::function<void(int)> &progress, const std::atomic<bool> &abort) = 0;
    // Asks a running write or erase to stop (from another thread).
    virtual void cancel() {}
};

} // namespace tonvik::disc
