// Playback on the sound server: one stream of 32-bit float frames, filled
// from the pull function on the connection's own loop thread.
#include "platform/audio/sound_output.h"

#include "platform/audio/pulse_context.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace tonvik::audio {

namespace {

class PulseOutput : public SoundOutput
{
public:
    PulseOutput() = default;
    ~PulseOutput() override { stop(); }

    void setStreamSettings(const StreamSettings &settings) override { m_settings = settings; }

    void setVolume(int volume) override
    {
        PulseContext::Lock lock(m_pulse);
        m_volume = std::clamp(volume, 0, 65535);
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        const pa_cvolume v = streamVolume();
        pa_operation *op = pa_context_set_sink_input_volume(
            m_pulse.context(), pa_stream_get_index(m_stream), &v, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
    }

    bool
    start(int sampleRate, int channels, const QString &device, Pull pull, QString *error) override
    {
        stop();
        auto fail = [&](const QString &message) {
            if (error)
                *error = message;
            return false;
        };
        if (sampleRate <= 0 || sampleRate > int(PA_RATE_MAX) || channels <= 0 ||
            channels > int(PA_CHANNELS_MAX) || !pull)
            return fail(QStringLiteral("Unsupported playback format"));
        if (!m_pulse.connected()) {
            QString why;
            if (!m_pulse.connect(QStringLiteral("Tonvik playback"), 2000, &why))
                return fail(why);
        }

        PulseContext::Lock lock(m_pulse);
        m_pull = std::move(pull);
        m_channels = channels;
        m_rate = sampleRate;
        m_draining = false;
        m_finished = false;
        m_peak.assign(std::size_t(channels), 0.f);
        m_levelFrames = 0;

        const pa_sample_spec spec{
            PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), std::uint8_t(channels)};
        m_stream = pa_stream_new(m_pulse.context(), "Tonvik playback", &spec, nullptr);
        if (!m_stream)
            return fail(
                QStringLiteral("Cannot open a playback stream: %1").arg(m_pulse.lastError()));
        pa_stream_set_state_callback(m_stream, &PulseOutput::stateChanged, this);
        pa_stream_set_write_callback(m_stream, &PulseOutput::writable, this);

        const std::uint32_t frameBytes = std::uint32_t(channels) * sizeof(float);
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.minreq = std::max<std::uint32_t>(
            frameBytes * 64, std::uint32_t(m_settings.bufferSize) / frameBytes * frameBytes);
        attr.tlength = attr.minreq * std::uint32_t(std::max<int>(2, m_settings.bufferCount));
        attr.prebuf = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(-1);
        const QByteArray sink = device.toUtf8();
        const auto flags = pa_stream_flags_t(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        const pa_cvolume volume = streamVolume();
        if (pa_stream_connect_playback(m_stream,
                                       sink.isEmpty() ? nullptr : sink.constData(),
                                       &attr,
                                       flags,
                                       &volume,
                                       nullptr) < 0) {
            const QString why = m_pulse.lastError();
            dropStream();
            return fail(QStringLiteral("Cannot open a playback stream: %1").arg(why));
        }
        if (!m_pulse.waitForStream(m_stream, 3000)) {
            const QString why = m_pulse.lastError();
            dropStream();
            return fail(QStringLiteral("Cannot open a playback stream: %1").arg(why));
        }
        // PipeWire's PulseAudio server ignores the volume given when the
        // stream connects and starts every stream at full volume (or at what
        // its session manager remembers for the program), so the volume is
        // set again on the ready stream, before anything is heard.
        {
            const pa_cvolume v = streamVolume();
            m_pulse.wait(pa_context_set_sink_input_volume(
                m_pulse.context(), pa_stream_get_index(m_stream), &v, nullptr, nullptr));
        }
        return true;
    }

    void setPaused(bool paused) override
    {
        PulseContext::Lock lock(m_pulse);
        if (m_stream)
            m_pulse.wait(pa_stream_cork(m_stream, paused ? 1 : 0, nullptr, nullptr));
    }

    void stop() override
    {
        PulseContext::Lock lock(m_pulse);
        dropStream();
    }

    bool running() const override
    {
        PulseContext::Lock lock(m_pulse);
        return m_stream && !m_finished;
    }

    qint64 playedFrames() const override
    {
        PulseContext::Lock lock(m_pulse);
        pa_usec_t usec = 0;
        if (!m_stream || pa_stream_get_time(m_stream, &usec) < 0)
            return 0;
        return qint64(usec * pa_usec_t(m_rate) / PA_USEC_PER_SEC);
    }

private:
    // With the loop locked. No callback of the old stream runs after this,
    // and signals it already posted are dropped by the generation check.
    void dropStream()
    {
        ++m_generation;
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_pull = nullptr;
    }

    static void stateChanged(pa_stream *, void *userdata)
    {
        static_cast<PulseOutput *>(userdata)->m_pulse.signal();
    }

    pa_cvolume streamVolume() const
    {
        pa_cvolume v;
        pa_cvolume_set(&v, std::uint8_t(m_channels), toPulseVolume(m_volume));
        return v;
    }

    static void writable(pa_stream *stream, std::size_t nbytes, void *userdata)
    {
        static_cast<PulseOutput *>(userdata)->fill(stream, nbytes);
    }

    static void drained(pa_stream *stream, int success, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        // A drain of a stream that was stopped meanwhile (cancelled, or
        // ending after the next stream started) is not this stream's end.
        if (!success || stream != self->m_stream)
            return;
        self->m_finished = true;
        self->post([self] { emit self->finished(); });
    }

    template <typename F> void post(F &&f)
    {
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation, f = std::forward<F>(f)] {
                if (generation == m_generation)
                    f();
            },
            Qt::QueuedConnection);
    }

    void fill(pa_stream *stream, std::size_t nbytes)
    {
        const std::size_t frameBytes = std::size_t(m_channels) * sizeof(float);
        while (!m_draining && nbytes >= frameBytes) {
            void *data = nullptr;
            std::size_t size = nbytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                return;
            const std::size_t frames = std::min(size, nbytes) / frameBytes;
            if (frames == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            auto *out = static_cast<float *>(data);
            const std::size_t got = std::min(frames, m_pull(out, frames));
            if (got == 0) {
                pa_stream_cancel_write(stream);
                m_draining = true;
                pa_operation *op = pa_stream_drain(stream, &PulseOutput::drained, this);
                if (op)
                    pa_operation_unref(op);
                return;
            }
            measure(out, got);
            pa_stream_write(stream, data, got * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            nbytes -= got * frameBytes;
        }
    }

    // Peak levels of what was written, reported every timer interval.
    void measure(const float *samples, std::size_t frames)
    {
        for (std::size_t f = 0; f < frames; ++f)
            for (int c = 0; c < m_channels; ++c)
                m_peak[std::size_t(c)] =
                    std::max(m_peak[std::size_t(c)],
                             std::abs(samples[f * std::size_t(m_channels) + std::size_t(c)]));
        m_levelFrames += frames;
        const std::size_t period =
            std::size_t(std::max(1, m_rate * m_settings.timerInterval / 1000));
        if (m_levelFrames < period)
            return;
        m_levelFrames = 0;
        auto toLevel = [](float peak) { return int(std::lround(std::min(peak, 1.f) * 100.f)); };
        const int left = toLevel(m_peak[0]);
        const int right = toLevel(m_peak[m_channels > 1 ? 1 : 0]);
        std::fill(m_peak.begin(), m_peak.end(), 0.f);
        post([this, left, right] { emit levels(left, right); });
    }

    PulseContext m_pulse;
    pa_stream *m_stream = nullptr;
    StreamSettings m_settings;
    Pull m_pull;
    int m_channels = 2;
    int m_rate = 44100;
    // The stream's volume is always the one set here (full unless told):
    // a volume the server remembers for the suite's streams (all carry the
    // name "Tonvik") would otherwise make one program as quiet as another
    // was left.
    int m_volume = 65535;
    bool m_draining = false;
    bool m_finished = false;
    std::vector<float> m_peak;
    std::size_t m_levelFrames = 0;
    std::atomic<quint64> m_generation{0};
};

} // namespace

// The caller owns the output alone: a parent would delete it a second time.
std::unique_ptr<SoundOutput> SoundOutput::create(QObject *parent)
{
    Q_UNUSED(parent);
    return std::make_unique<PulseOutput>();
}

} // namespace tonvik::audio
