#pragma once
// The file player the hub's two players drive: one file at a time, streamed
// from the disk and played on the default output, with a volume on the
// slider's 0..999 scale and a position text for the window to show.
//
// Threads: every call is made on the UI thread. Decoding runs on the sound
// server connection's own thread, a few hundred milliseconds ahead of what
// is heard; the file is never held in memory whole.

#include "shared/audio_engine.h"

#include <QString>

#include <cstdint>

namespace tonvik::audio {

class AudioPlayAndRecordX
{
public:
    // What status() answers.
    enum Status {
        NoFile = 0,  // nothing named, or closed
        Stopped = 1, // named, not playing
        Playing = 2,
        Ended = 3, // played to the end of the file
        Paused = 4,
        Failed = 5, // the last play was refused; errorText() says why
    };

    virtual ~AudioPlayAndRecordX() = default;

    // The next play() plays this file. Stops what is playing.
    virtual void setFileName(const QString &path) = 0;
    virtual QString fileName() const = 0;

    // Plays the named file from its beginning. Throws EngineError when the
    // file cannot be played (missing, not sound, damaged, no sound server);
    // status() is then Failed. Sound data that turns out damaged midway ends
    // the file there, as its end.
    virtual void play() = 0;
    // Pauses a playing file; a second pause carries on where it paused.
    virtual void pause() = 0;
    // Stops; the next play() starts at the beginning again.
    virtual void stop() = 0;
    // Stops and releases the file; a new file name may follow.
    virtual void close() = 0;

    virtual int status() const = 0;
    virtual QString errorText() const = 0;

    // "mm:ss / mm:ss": what has been heard so far and the file's length
    // (hours in front, "h:mm:ss", from an hour on). Empty with no file.
    virtual QString positionText() const = 0;

    // 0 (silent) .. 999 (full); values outside are clamped. The curve is
    // cubic, as the sound server's own volumes are, so 700 is about -9 dB.
    virtual void setVolume(std::int16_t volume) = 0;
    virtual std::int16_t getVolume() const = 0;
};

} // namespace tonvik::audio
