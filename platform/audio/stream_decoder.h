#pragma once
// Reading a sound file piece by piece, for playing it: libsndfile for WAV,
// Ogg Vorbis, FLAC and the rest it knows, mpg123 for MPEG audio with the
// encoder's delay and padding removed (gapless), FFmpeg for the rest
// (ffmpeg_input.h), as the engine's own reader does. Only a small buffer is held; the file stays on the disk.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tonvik::audio {

class StreamDecoder
{
public:
    // Opens the file; throws EngineError with a message for the user when it
    // is no regular file, empty, or not sound this reader knows.
    static std::unique_ptr<StreamDecoder> open(const QString &path);

    virtual ~StreamDecoder() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // Frames in the file; an estimate where the file does not say (an MPEG
    // stream without an info frame, a length a container states), -1 when
    // unknown.
    virtual std::int64_t totalFrames() const = 0;

    // Up to `frames` interleaved float frames; 0 at the end of the sound or
    // where damaged data makes it end early (damaged() then says so).
    virtual std::size_t read(float *interleaved, std::size_t frames) = 0;
    virtual bool damaged() const = 0;
};

} // namespace tonvik::audio
