#pragma once
// One connection to the sound server on its own threaded main loop. Every
// device, playback stream and recorder holds one of these; the main loop's
// thread is where stream callbacks (the audio work) run.
//
// Connecting never spawns a server and gives up after a short timeout, so a
// machine without a sound server answers at once with "not connected".
// All pa_* calls on the context or its streams must be made with the loop
// locked (Lock), except from inside a callback, which already holds it.

#include <QString>

#include <pulse/pulseaudio.h>

#include <functional>

namespace tonvik::audio {

class PulseContext
{
public:
    PulseContext() = default;
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    // False with *error set when the server cannot be reached within timeoutMs.
    bool connect(const QString &clientName, int timeoutMs = 2000, QString *error = nullptr);
    bool connected() const;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }

    class Lock
    {
    public:
        explicit Lock(const PulseContext &c) : m_loop(c.m_loop)
        {
            if (m_loop)
                pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock()
        {
            if (m_loop)
                pa_threaded_mainloop_unlock(m_loop);
        }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    // With the loop locked: waits until the operation is done (the callbacks
    // that fill the result have run) or timeoutMs passed, then releases it.
    // False on timeout or a null operation.
    bool wait(pa_operation *op, int timeoutMs = 2000);
    // With the loop locked: waits until ready() holds or timeoutMs passed.
    bool waitFor(const std::function<bool()> &ready, int timeoutMs = 2000);
    // With the loop locked: waits until the stream has connected or failed,
    // at most timeoutMs. True when it is ready.
    bool waitForStream(pa_stream *stream, int timeoutMs);
    // Wakes a waiter; callbacks call it after storing their result.
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }

    QString lastError() const;

private:
    void shutdown();

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

// 0..65535 and the server's volumes (PA_VOLUME_NORM = full) both ways.
pa_volume_t toPulseVolume(int volume);
int fromPulseVolume(pa_volume_t volume);

} // namespace tonvik::audio
