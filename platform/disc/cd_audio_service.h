#pragma once
// The CD audio service: a device driven by command strings, the way the
// hub's CD player talks to its drive.
//
// Commands (words are not case-sensitive; "wait" and "notify" are accepted
// anywhere and change nothing, since every command is done on return):
//   open cdaudio [alias NAME] [shareable]   the default CD audio device
//   close NAME | close all
//   play NAME [from POS] [to POS]           without "from": from the position
//                                           (resumes a pause; from the disc
//                                           start once the end was reached)
//   pause NAME | resume NAME | stop NAME     stop keeps the position
//   seek NAME to start | to end | to POS      stops playing
//   set NAME time format tmsf | msf | ms | milliseconds
//   set NAME door open | door closed        real drives only
//   set NAME audio all on | audio all off    silences the output, time runs on
//   status NAME number of tracks | current track | media present | ready |
//               mode | time format | position | length | length track N
//
// Positions. Addresses count CD frames (sectors, 1/75 s) from the disc's
// absolute start, so the first track of a disc usually starts at 00:02:00
// ("msf") or 2000 ("ms"). "tmsf" counts inside a track: "03:01:12:40" is
// track 3 at 1 min 12 s 40 frames; as input "3", "3:1", "3:1:12" and
// "3:1:12:40" all name places in track 3. Lengths are given in "msf" form in
// the "tmsf" format. The time format is a state of the open device; "msf" is
// the one a device opens with.
//
// Replies: "true"/"false"; "playing", "paused", "stopped", "not ready" (no
// disc); numbers as plain decimal text.
//
// Playback is digital: a worker reads the disc's sectors (a drive, or an
// image listed in TONVIK_DISC_IMAGES) and the sound server plays them on its
// default output. The position follows what the server has actually played.
// Playback runs from the position to the end of the disc's audio (it stops
// before a data track, and where a disc image's data ends early: the tracks
// past that end are listed but cannot be played). The default device is the first drive, optical
// drives before images, that holds a disc with audio; the first drive when
// none does.
//
// Threads: every call is made on the UI thread.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tonvik::disc {

// Result codes; 0 is success.
enum CdResult : int {
    kCdOk = 0,
    kCdNoDevice = 1,       // no drive and no disc image
    kCdNoDisc = 2,         // the device holds no readable disc
    kCdOutOfRange = 3,     // a position or track outside the disc
    kCdUnknownCommand = 4, // the command word is not known
    kCdBadArgument = 5,    // a missing, unknown or malformed value
    kCdNotOpen = 6,        // no open device has that name
    kCdAliasInUse = 7,     // open: the device is open already
    kCdUnsupported = 8,    // the device cannot do this (the door of an image)
    kCdNoOutput = 9,       // the sound output cannot be opened
    kCdDataTrack = 10,     // play: the position is on a data track
    kCdUnreadable = 11,    // play: the position is on a track that cannot be read
};

// What the hub's CD class talks to: the service itself, or a scripted
// stand-in in tests.
class CdCommandTarget
{
public:
    virtual ~CdCommandTarget() = default;
    // Carries out one command string; the reply (empty when the command
    // answers nothing) goes to *reply when reply is not null.
    virtual int sendString(const QString &command, QString *reply) = 0;
    // A sentence for the user that explains a result code.
    virtual QString errorString(int code) const = 0;
};

struct CdAudioOptions
{
    // The machine's optical drives (device paths); by default what libcdio
    // finds. Images from TONVIK_DISC_IMAGES are listed after them.
    std::function<QStringList()> listDrives;
};

class CdAudioService : public QObject, public CdCommandTarget
{
    Q_OBJECT
public:
    explicit CdAudioService(CdAudioOptions options = {}, QObject *parent = nullptr);
    ~CdAudioService() override;

    int sendString(const QString &command, QString *reply) override;
    QString errorString(int code) const override;

    // The program's one service, made on first use; it lives as long as the
    // application object.
    static CdAudioService &instance();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tonvik::disc
