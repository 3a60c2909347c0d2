#pragma once
// The CD grabber on libcdio and libcdio-paranoia: optical drives and disc
// images as drives, the disc's table of contents, secure grabbing to WAV or
// MP3, preview reading, album information through libcddb.

#include "platform/disc/disc_reader.h"
#include "shared/disc_engine.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tonvik::disc {

struct GrabberOptions
{
    // The machine's optical drives (device paths); by default what libcdio
    // finds. Images from TONVIK_DISC_IMAGES are listed after them.
    std::function<QStringList()> listDrives;
    // Every sector read of grabs and previews passes through this seam.
    ReadFilter readFilter;
    // How often the selected drive is looked at for a disc change.
    int pollIntervalMs = 1000;
};

std::unique_ptr<AudioCDGrabber> createAudioCDGrabber(GrabberOptions options = {});

// The tags of the grabber's selected track from the album entry in force:
// its title (or `name` when the entry has none), the album's artist,
// title, genre and year, the track's number of `tracks` and the disc's
// CDDB id. Callers ask only when album information is loaded.
GrabTags albumTags(const AudioCDGrabber &grabber, const QString &name, int track, int tracks);

// The file of one grabbed track, one for the grabber's grabs and tonvik rip:
// written under a short temporary name of its own beside the target (so it
// fits whatever the target's name is and never touches anyone's file),
// encoded with one set-up for both, tagged, and renamed into place only
// when finished, never over a file. Dropping it unfinished removes the
// temporary file.
class GrabOutput
{
public:
    GrabOutput();
    ~GrabOutput();
    GrabOutput(const GrabOutput &) = delete;
    GrabOutput &operator=(const GrabOutput &) = delete;

    // Why a grab cannot be written to path: something is there already.
    // Empty when the name is free. Asked before a track is read.
    static QString targetProblem(const QString &path);

    // MP3 at rate, kbps and channels (the disc's sound is converted); WAV
    // is always the disc's own 44100 Hz stereo 16-bit.
    bool create(const QString &path, bool mp3, int rate, int kbps, int channels, QString *error);
    // Disc audio: interleaved 16-bit stereo samples at 44100 Hz.
    bool append(const std::int16_t *samples, std::size_t count, QString *error);
    // Closes the file, writes the tags (unless empty) and puts it in place.
    bool finish(const GrabTags &tags, QString *error);
    // Removes an unfinished file.
    void abandon();
    QString temporaryPath() const { return m_temp; }

private:
    std::unique_ptr<tonvik::audio::AudioFile> m_file;
    QString m_target;
    QString m_temp;
    bool m_mp3 = false;
};

// Writes tags into a grabbed file: an ID3v2 tag into an MP3 (with the track
// as "n/N" and the CDDB id as a TXXX frame "CDDB DiscID"), a RIFF INFO list
// into a WAV (IPRT "n/N", ICDB the CDDB id). False with *error set when the
// file cannot be tagged.
bool writeGrabTags(const QString &path, bool mp3, const GrabTags &tags, QString *error);

// The optical drives libcdio finds on this machine.
QStringList systemDrives();

} // namespace tonvik::disc
