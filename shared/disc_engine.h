#pragma once
// The disc engine: the CD grabber (drives, the disc and its tracks, album
// information, secure grabbing and preview reading), the album-information
// settings object, the CD audio player and the CD writer.
//
// Units: sectors are CD frames of 1/75 second (2352 bytes of audio: 588
// stereo 16-bit frames); sector numbers passed in and out are counted from
// the start of the selected track. Audio byte arrays are interleaved 16-bit
// little-endian stereo at 44100 Hz. Drives count from 1; sessions, tracks
// and album entries from 0.
//
// Threads: every call is made on the UI thread; the signals arrive on the UI
// thread. Grabbing, album look-ups and the media poll run on workers inside
// the component; calls return at once and report through the signals.
//
// Failures: a call that cannot be done throws EngineError with a message for
// the user and leaves the selection as it was. A grab never leaves a partial
// file at the target path: it writes under a temporary name in the same
// folder and renames on success; it never replaces an existing file.

#include "shared/audio_engine.h"
#include "shared/audio_recorder.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tonvik::disc {

using tonvik::audio::EngineError;

// Where album information is looked up and how the client introduces
// itself. Plain data, copied into a look-up when it starts.
class FreeDBInfo
{
public:
    FreeDBInfo();

    static constexpr int kServerCount = 11;
    // Entry 0 is a public CDDB server that answers today. An address is a
    // host name, optionally followed by the path of the CDDB script
    // ("host/~cddb/cddb.cgi"); without one the customary path is used.
    void selectServer(int index); // throws EngineError outside 0..10
    int currentServer() const { return m_current; }
    QString serverAddress() const; // of the selected entry
    void setServerAddress(const QString &address);

    int port() const { return m_port; } // HTTP port, 80 by default
    void setPort(int port) { m_port = port; }
    // "host:port" of an HTTP proxy; empty for none.
    QString proxy() const { return m_proxy; }
    void setProxy(const QString &proxy) { m_proxy = proxy; }
    QString userName() const { return m_user; }
    void setUserName(const QString &name) { m_user = name; }
    QString application() const { return m_application; }
    void setApplication(const QString &name) { m_application = name; }
    QString version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    // The MusicBrainz web service, asked last by the "any source" look-up:
    // its base address ("https://musicbrainz.org") and the contact address
    // the client names in its User-Agent (the program's vendor address;
    // empty for the suite's own).
    QString musicBrainzServer() const { return m_musicBrainz; }
    void setMusicBrainzServer(const QString &base) { m_musicBrainz = base.trimmed(); }
    QString vendorAddress() const { return m_vendor; }
    void setVendorAddress(const QString &address) { m_vendor = address.trimmed(); }

private:
    QStringList m_servers;
    int m_current = 0;
    int m_port = 80;
    QString m_proxy;
    QString m_user;
    QString m_application;
    QString m_version;
    int m_timeoutMs = 10000;
    QString m_musicBrainz = QStringLiteral("https://musicbrainz.org");
    QString m_vendor;
};

// What the tag of a grabbed file holds: the album information of its
// track. A grab with empty tags (no title and no album) writes no tag.
struct GrabTags
{
    QString title;
    QString artist;
    QString album;
    QString genre;
    int year = 0;   // 0 when unknown
    int track = 0;  // the track's number on the disc, from 1
    int tracks = 0; // the disc's number of tracks
    std::uint32_t cddbId = 0;

    bool empty() const { return title.isEmpty() && album.isEmpty(); }
};

// Length of a track: minutes, then the seconds (0..59) and milliseconds
// (0..999) left over.
struct TrackLength
{
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
};

class AudioCDGrabber : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioCDGrabber() override = default;

    // Drives: the optical drives of the machine, then one drive per disc
    // image listed in TONVIK_DISC_IMAGES (colon-separated paths). initialize()
    // scans them and selects none; with no drive the count is 0.
    virtual void initialize() = 0;
    virtual int driveCount() const = 0;
    virtual void selectDrive(int drive) = 0; // 1..count; throws EngineError otherwise
    virtual int currentDrive() const = 0;    // 0 while none is selected
    // The device path of a drive, the file name of an image.
    virtual QString driveLetter() const = 0;
    // Identification of the selected drive, index 1..3: vendor, model and
    // revision for a drive; "Image", the image format and the file name for
    // an image. Empty for other indexes.
    virtual QString driveText(int index) const = 0;
    // Tray commands; throw EngineError when the drive refuses (always on an
    // image).
    virtual void eject() = 0;
    virtual void closeTray() = 0;
    virtual void lockTray() = 0;
    virtual void unlockTray() = 0;
    // Stops any grab, look-up and reading and closes the drives.
    virtual void release() = 0;

    // The disc in the selected drive, as read by the last refresh().
    virtual void refresh() = 0;
    virtual int discState() const = 0; // 0 none, 1 present, 2 unrecognised
    virtual int mediaType() const = 0; // 0 CD-ROM .. 8 DVD-RAM
    virtual std::uint32_t cddbId() const = 0;
    virtual int sessionCount() const = 0;
    virtual void selectSession(int session) = 0; // throws EngineError out of range
    virtual int currentSession() const = 0;
    virtual int trackCount() const = 0;      // of the selected session
    virtual void selectTrack(int track) = 0; // in the session; throws out of range
    virtual int currentTrack() const = 0;

    // The selected track. Type: 0 audio, 1 data mode 1, 2 data mode 2,
    // 21 mode 2 form 1, 22 mode 2 form 2, -1 unrecognised.
    virtual int trackType() const = 0;
    virtual TrackLength trackLength() const = 0;
    virtual int trackSectors() const = 0;
    virtual int bytesPerSector() const = 0; // 2352 for audio
    virtual QString isrc() const = 0;       // empty when unknown

    // The disc's layout as a ripper needs it, so that nobody reads the
    // table of contents past this interface. These are disc addresses:
    // sectors counted from the start of the program area (0 is the first
    // track's usual start, 00:02:00 on the disc), not from the selected
    // track. trackStart: where the selected track's index 1 begins (its
    // length is trackSectors()). trackPregap: the sectors of its index 0
    // just before that start, 0 where the disc has none or the drive does
    // not tell. leadOut: the disc's lead-out, where its last session ends
    // (0 without a disc). mcn: the disc's media catalogue number (13
    // digits), empty when the disc has none. All answer for the disc of
    // the last refresh(); the track ones throw EngineError while no track
    // is selected.
    virtual long trackStart() const = 0;
    virtual long trackPregap() const = 0;
    virtual long leadOut() const = 0;
    virtual QString mcn() const = 0;

    // Album information. query() runs in the background and reports its
    // course with FreeDBQueryStatus; source 0 tries the disc's CD-TEXT, the
    // answers cached from earlier look-ups, the CDDB server and then
    // MusicBrainz by the disc's id, the first that answers; source 1 the
    // CDDB server alone. Titles are the server's text: never use them as a path
    // without cleaning them.
    virtual void queryAlbumInfo(const FreeDBInfo &info, int source) = 0;
    virtual int albumCount() const = 0;
    virtual void selectAlbum(int entry) = 0; // throws EngineError out of range
    virtual int currentAlbum() const = 0;
    virtual QString albumTitle() const = 0;
    virtual QString albumArtist() const = 0;
    virtual QString albumGenre() const = 0;
    virtual int albumYear() const = 0;      // 0 when unknown
    virtual QString trackTitle() const = 0; // of the selected track; empty when unknown

    // Read options. Mode 0 plain, 1 burst (no verification), 2 synch
    // (overlap checking), 3 secure (full verification), 4 paranoid (full
    // verification, never skipping a sector). Choosing mode 3 or 4 raises
    // the retries to the mode's own minimum of 20; retries() returns the
    // value in force. Error action for a sector that never reads: 0 stop
    // the grab with an error, 1 write silence in its place, 2 leave it out.
    virtual void setReadMode(int mode) = 0; // throws EngineError outside 0..4
    virtual int readMode() const = 0;
    virtual void setRetries(int retries) = 0; // clamped to 0..1000
    virtual int retries() const = 0;
    virtual void setErrorAction(int action) = 0; // throws EngineError outside 0..2
    virtual int errorAction() const = 0;

    // The output format of grabs to ".mp3": its MP3 rate, bitrate and
    // channel count apply (44100 Hz, 128 kbit/s stereo unless set; the
    // disc's sound is converted to them). ".wav" grabs are always 44100 Hz
    // stereo 16-bit, the disc's own format.
    virtual tonvik::audio::AudioFile &outputFile() = 0;
    // Grabs the selected audio track into path in the background; the
    // extension (".wav" or ".mp3") selects the type. Throws EngineError when
    // the grab cannot start (no disc, a data track, another grab running,
    // an unknown extension, something already at path: that is known before
    // any sector is read). OperationProgress then runs up to exactly 100,
    // which ends every grab, a stopped or failed one too; grabError() then
    // tells which (empty after success). Tags that are not empty go into
    // the file (an ID3v2 tag in an MP3, a RIFF INFO list in a WAV). The read
    // options in force apply to every read, also when they change during
    // the grab.
    void grab(const QString &path) { grab(path, GrabTags()); }
    virtual void grab(const QString &path, const GrabTags &tags) = 0;
    virtual void stopGrab() = 0; // harmless when no grab runs
    virtual bool grabbing() const = 0;
    virtual QString grabError() const = 0;
    // Sectors of the last grab that never read and were replaced by
    // silence (error action 1) or left out (2); the grab itself succeeded.
    virtual int grabUnreadSectors() const = 0;

    // Preview reading of the selected track with the read options in force.
    // readSectors returns up to `count` sectors of audio (fewer at the end,
    // an empty array after it) and throws EngineError on a read failure the
    // error action stops at.
    virtual void startReading() = 0;
    virtual QByteArray readSectors(int count) = 0;
    // mode: how the position is given; every mode seeks to `sector` from the
    // track start (the mode exists for callers that name one).
    virtual void seekSector(int sector, int mode) = 0;
    virtual void stopReading() = 0;

signals:
    void OperationProgress(double percent);
    void GrabRetry(int retry, int sector); // sector from the track start
    // The selected drive's disc arrived, left or (an image) was replaced.
    void MediaChange();
    // 1 connecting, 2 querying, 3 information loaded, -1 connection failed,
    // -2 no information for this disc.
    void FreeDBQueryStatus(int STATUS);
};

// Plays a queue of CD audio arrays. Timer reports every 50 ms while playing:
// frames played since start() and the levels of the two channels, 0..100
// where 100 is full scale and each step below is one decibel (40 is -60 dB).
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioPlayer() override = default;

    // Starts playing the queue (arrays added later play in turn). Throws
    // EngineError when no sound output can be opened.
    virtual void start() = 0;
    virtual void stop() = 0; // harmless when stopped; keeps the queue
    virtual bool playing() const = 0;
    virtual void addArray(const QByteArray &audio) = 0; // odd bytes at the end are ignored
    virtual void clearQueue() = 0;
    virtual int queuedArrays() const = 0;
    virtual qint64 framesToMilliseconds(qint64 frames) const = 0;

signals:
    // The queue runs low: add the next array.
    void RequestOnLoadArray();
    // An array has been played out.
    void EndArrayPlay();
    // The queue ran dry and everything queued has been heard.
    void EndPlay();
    void Timer(qint64 CurrentSamples, int LevelLeft, int LevelRight);
};

// The CD writer: recorders (optical drives that write, then the virtual
// recorders of TONVIK_VIRTUAL_RECORDERS), the disc in the selected one, a
// list of audio files to write as an audio CD, the write options and the
// background operations (write, erase). Recorders count from 1, list
// entries from 0.
//
// Threads: every call is made on the UI thread and the signals arrive on it;
// write and erase run on workers and report through OperationProgress and
// ErrorEx. Failures of a synchronous call are reported as ErrorEx (and the
// call then changes nothing), never thrown, so a window handles every
// failure in one place.
class CDWriter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CDWriter() override = default;

    // Error codes of ErrorEx. kNoRecorder and kNoCompliantRecorder mean that
    // no recorder was found; kNoRecorder and kQuiet are never shown to the
    // user.
    static constexpr int kNoRecorder = -101;
    static constexpr int kNoCompliantRecorder = -103;
    static constexpr int kQuiet = -104;

    // Recorders. scanBuses() finds them (failures arrive as ErrorEx during
    // the call) and selects the first; recorders that exist but cannot be
    // opened (access rights, held by another program) are listed in
    // deniedDrives(), one line each with its reason.
    virtual void scanBuses() = 0;
    virtual QString deniedDrives() const = 0;
    virtual int recorderCount() const = 0;
    virtual void selectRecorder(int recorder) = 0; // 1..count
    virtual int currentRecorder() const = 0;       // 0 while none is selected
    virtual QString driveLetter() const = 0;       // the device path (the folder of a virtual one)
    virtual QString driveText(int index) const = 0; // 1..3: vendor, model, revision
    virtual qint64 bufferSize() const = 0;          // bytes
    virtual bool burnProof() const = 0;
    virtual void closeTray() = 0;
    virtual void lockTray() = 0;
    virtual void unlockTray() = 0;
    virtual void eject() = 0;
    // Aborts a running operation, waits for it and releases the recorders.
    virtual void close() = 0;

    // The disc in the selected recorder, as read by the last refreshDisc().
    virtual void refreshDisc() = 0;
    virtual int discPresence() const = 0; // 0 none, 1 present, 2 unrecognised
    virtual int mediaType() const = 0;    // 0..8, as the reading side counts them
    virtual int discStatus() const = 0;   // 0 blank, 1 open, 2 closed, 3 unknown
    virtual qint64 usedBytes() const = 0;
    virtual bool atipPresent() const = 0;
    virtual qint64 atipCapacity() const = 0; // bytes
    virtual int dye() const = 0;             // 0 none, 1 cyanine, 2 phthalocyanine
    virtual QString manufacturer() const = 0;

    // Track list: files to write, one audio track each. addTrack refuses
    // (ErrorEx) a file that cannot be decoded.
    virtual void addTrack(const QString &path) = 0;
    virtual void removeTrack(int entry) = 0;
    virtual int trackCount() const = 0;
    virtual void selectTrack(int entry) = 0;
    virtual int currentTrack() const = 0; // -1 while none is selected
    virtual QString trackPath() const = 0;
    virtual void setTrackPath(const QString &path) = 0;
    // Bytes the whole list takes on disc: each track's audio rounded up to
    // whole 2352-byte sectors, plus the two-second pause before each track.
    virtual qint64 estimatedBytes() const = 0;

    // Write options. setSpeed(n) asks for n (times 176.4 kB/s); speed()
    // returns the speed in force, the nearest the recorder offers at or
    // below n (its lowest when none is).
    virtual void setSpeed(int speed) = 0;
    virtual int speed() const = 0;
    virtual void setTestWrite(bool test) = 0;
    virtual bool testWrite() const = 0;
    virtual void setFinalize(bool finalize) = 0;
    virtual bool finalize() const = 0;
    virtual void setWriteMode(int mode) = 0; // 0 track-at-once, 1 session-at-once, 2 disc-at-once
    virtual int writeMode() const = 0;
    virtual bool sessionAtOnceSupported() const = 0;
    virtual void setWriteMethod(int method) = 0; // 0 automatic, 1..4 manual
    virtual int writeMethod() const = 0;

    // Operations in the background.
    virtual void writeTracks() = 0;
    virtual void erase(bool quick) = 0;
    virtual void abort() = 0; // harmless when nothing runs
    virtual bool busy() const = 0;
    virtual int currentOperation() const = 0; // 0 none, 1 erase, 11 writing, 12 closing
    virtual int writePhase() const = 0;       // 0 analysing, 1 reading, 2 writing, 3 closing a track
    virtual int writingTrack() const = 0;     // list entry being written
    virtual qint64 blocksEstimated() const = 0;
    virtual qint64 blocksWritten() const = 0;
    virtual int bufferUse() const = 0; // percent

signals:
    // Whole percent 0..100; 100 in the closing or erase phase ends the
    // operation (after an ErrorEx too).
    void OperationProgress(int percent);
    void ErrorEx(int errCode, const QString &errDescr);
    // A disc arrived in or left the selected recorder (or a virtual disc's
    // description changed).
    void MediaChange();
};

} // namespace tonvik::disc
