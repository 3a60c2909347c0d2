#include "platform/audio/pulse_context.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tonvik::audio {

namespace {

void contextStateChanged(pa_context *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

// The loop's thread signals on every state change it reports, but a waiter
// must also wake up when nothing happens at all (a server that never
// answers). A timer event on the loop wakes it at least every 20 ms.
struct Ticker
{
    pa_threaded_mainloop *loop;
    pa_time_event *event = nullptr;

    static void tick(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *userdata)
    {
        auto *self = static_cast<Ticker *>(userdata);
        pa_threaded_mainloop_signal(self->loop, 0);
        struct timeval tv;
        api->time_restart(e, pa_timeval_add(pa_gettimeofday(&tv), 20000));
    }

    explicit Ticker(pa_threaded_mainloop *l) : loop(l)
    {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        struct timeval tv;
        event =
            api->time_new(api, pa_timeval_add(pa_gettimeofday(&tv), 20000), &Ticker::tick, this);
    }
    ~Ticker()
    {
        if (event)
            pa_threaded_mainloop_get_api(loop)->time_free(event);
    }
};

} // namespace

PulseContext::~PulseContext()
{
    shutdown();
}

void PulseContext::shutdown()
{
    if (m_loop) {
        pa_threaded_mainloop_lock(m_loop);
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

bool PulseContext::connect(const QString &clientName, int timeoutMs, QString *error)
{
    shutdown();
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        shutdown();
        return false;
    };
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return fail(QStringLiteral("Cannot start the sound server connection"));
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tonvik");
    m_context = pa_context_new_with_proplist(
        pa_threaded_mainloop_get_api(m_loop), clientName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!m_context)
        return fail(QStringLiteral("Cannot start the sound server connection"));
    pa_context_set_state_callback(m_context, &contextStateChanged, m_loop);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(QStringLiteral("No sound server: %1").arg(lastError()));
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return fail(QStringLiteral("Cannot start the sound server connection"));

    bool ready = false;
    QString why;
    {
        Lock lock(*this);
        ready = waitFor(
            [this] {
                const pa_context_state_t s = pa_context_get_state(m_context);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            timeoutMs);
        ready = ready && pa_context_get_state(m_context) == PA_CONTEXT_READY;
        if (!ready)
            why = lastError();
    }
    if (!ready)
        return fail(QStringLiteral("No sound server: %1").arg(why));
    return true;
}

bool PulseContext::connected() const
{
    if (!m_context)
        return false;
    Lock lock(*this);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseContext::waitFor(const std::function<bool()> &ready, int timeoutMs)
{
    if (!m_loop)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Ticker ticker(m_loop);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pa_threaded_mainloop_wait(m_loop);
    }
    return true;
}

bool PulseContext::waitForStream(pa_stream *stream, int timeoutMs)
{
    const bool settled = waitFor(
        [stream] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        timeoutMs);
    return settled && pa_stream_get_state(stream) == PA_STREAM_READY;
}

bool PulseContext::wait(pa_operation *op, int timeoutMs)
{
    if (!op)
        return false;
    const bool done =
        waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

QString PulseContext::lastError() const
{
    if (!m_context)
        return QStringLiteral("not connected");
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

pa_volume_t toPulseVolume(int volume)
{
    volume = std::clamp(volume, 0, 65535);
    return pa_volume_t((std::uint64_t(volume) * PA_VOLUME_NORM + 32767) / 65535);
}

int fromPulseVolume(pa_volume_t volume)
{
    const std::uint64_t v = (std::uint64_t(volume) * 65535 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
    return int(std::min<std::uint64_t>(v, 65535));
}

} // namespace tonvik::audio
