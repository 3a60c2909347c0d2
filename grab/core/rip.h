#pragma once
// The rip of a disc's tracks, one for the grabber's window and tonvik rip:
// the disc's table as the disc interface gives it, the name and target of
// each track (checked before a sector is read), the track's title and tags,
// and the tool's reading of a track with a drive's read offset into a file
// written under a temporary name, with its CRC32 and AccurateRip checksums.
//
// Everything here runs on the thread that owns the grabber; the reading
// waits for the disc and reports through callbacks. While a track is read,
// its checksums are summed and its file written on a second thread, in the
// order the blocks were read; ripTrack returns when both are done.

#include "grab/core/accuraterip.h"
#include "grab/core/grab_naming.h"
#include "shared/disc_engine.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace tonvik::grab {

// One track of the disc as a rip sees it.
struct RipTrack
{
    int number = 0;  // on the disc, from 1
    int session = 0; // as the grabber selects it
    int index = 0;   // within its session, as the grabber selects it
    long start = 0;  // disc sector of index 1
    long sectors = 0;
    long pregap = 0; // sectors of index 0 before start (0 for none)
    bool audio = false;
};

// The disc's table: every track of every session in disc order, the
// lead-out and the CDDB id.
struct RipDisc
{
    std::vector<RipTrack> tracks;
    long leadOut = 0;
    std::uint32_t cddbId = 0;

    int audioTracks() const;
    // The disc's ids in the AccurateRip database (data tracks count for
    // nothing but the disc's length); false when the table makes none.
    bool accurateRipId(AccurateRipDiscId &id) const;
    // The track lies at or past the end of what the disc holds (a track of
    // an image whose data file ends early): it cannot be read at all.
    bool beyondEnd(const RipTrack &track) const;
};

// Reads the table of the disc in the grabber's selected drive (after its
// refresh()) through the disc interface. Selects session 0, track 0 at the
// end. Throws EngineError when the grabber cannot tell.
RipDisc readRipDisc(disc::AudioCDGrabber &grabber);

// The name a track goes by: its title from the album information, or
// "Track" and its number when it has none (or only blanks).
QString trackName(const QString &title, int number);

// Where one track of a run goes: its file name (RunNames: album and track
// name, numbered when an earlier track of the run took the name), the path
// in the target folder, and why nothing can be written there (a file is
// there already: a grab never replaces one). Asked before any sector of
// the track is read.
struct TrackTarget
{
    QString fileName;
    QString path;
    QString problem; // empty when the name is free
};
TrackTarget trackTarget(const RunNames &names,
                        const QString &folder,
                        const QString &albumName,
                        const QString &trackName,
                        bool mp3,
                        int trackNumber);

// One track ripped by the tool.
struct TrackRipResult
{
    QString error;        // empty when the file was written
    bool stopped = false; // a stop request ended the reading; no file was left
    std::uint32_t crc = 0, v1 = 0, v2 = 0;
    int unreadSectors = 0; // never read, replaced by silence
};

struct TrackRipOptions
{
    bool mp3 = false;
    // The drive's read offset in samples: the track's sound lies this many
    // samples later on what the drive reads.
    int offset = 0;
    disc::GrabTags tags;
    // The stereo frames of the track read so far, as the reading goes on.
    std::function<void(std::int64_t frames)> progress;
    // Asked between reads; true ends the reading.
    std::function<bool()> stopRequested;
};

// Rips disc.tracks[track] into path: nothing is read when the target is
// taken or the track beyond the disc's end; the file is written under a
// temporary name beside the target and put in place only when whole (it
// is removed on a failure or a stop). The grabber's read mode and error
// action apply; a short read is made up with silence and counted.
TrackRipResult ripTrack(disc::AudioCDGrabber &grabber,
                        const RipDisc &disc,
                        std::size_t track,
                        const QString &path,
                        const TrackRipOptions &options);

// The frames of a track (588 a sector).
inline std::int64_t trackFrames(const RipTrack &track)
{
    return std::int64_t(std::max(0L, track.sectors)) * kFramesPerSector;
}

} // namespace tonvik::grab
