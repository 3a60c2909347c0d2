#pragma once
// Playback of a stream of float frames on the sound server's output.

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tonvik::audio {

// How a stream is buffered on the server: bufferCount buffers of bufferSize
// bytes are kept queued ahead of what is heard (or captured before it is
// fetched), and levels are reported every timerInterval ms.
struct StreamSettings
{
    std::int32_t bufferSize = 16384;
    std::int16_t timerInterval = 50;
    std::int16_t bufferCount = 4;
};

class SoundOutput : public QObject
{
    Q_OBJECT
public:
    // Called on the audio thread: fill up to `frames` interleaved frames,
    // return how many were written; 0 ends the stream once all has played.
    using Pull = std::function<std::size_t(float *interleaved, std::size_t frames)>;

    using QObject::QObject;
    ~SoundOutput() override = default;

    // device: the server's name of the sink, empty for the default one.
    // False with *error set when no stream can be opened.
    virtual bool
    start(int sampleRate, int channels, const QString &device, Pull pull, QString *error) = 0;
    // Buffering of the streams started after this call.
    virtual void setStreamSettings(const StreamSettings &) {}
    // The stream's own volume on the server, 0..65535 (65535 = 100 %, the
    // start value): for the next stream, and at once for one that runs. The
    // sink's volume is left as it is, and a volume the server remembers for
    // the program is never taken.
    virtual void setVolume(int) {}
    virtual void setPaused(bool paused) = 0;
    virtual void stop() = 0; // returns when the stream is gone
    virtual bool running() const = 0;
    // Frames of the current stream the server has played out so far: what
    // has been heard, not what was handed over (0 before the first is heard
    // and while no stream runs). Stands still while the stream is paused.
    virtual qint64 playedFrames() const { return 0; }

    static std::unique_ptr<SoundOutput> create(QObject *parent = nullptr);

signals:
    void levels(int left, int right); // 0..100, on the UI thread
    void finished();                  // the stream ran out, on the UI thread
};

} // namespace tonvik::audio
