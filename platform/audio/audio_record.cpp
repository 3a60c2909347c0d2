#include "platform/audio/audio_record.h"

#include "platform/audio/agc.h"
#include "platform/audio/pulse_context.h"
#include "platform/audio/pulse_devices.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tonvik::audio {

namespace {

class PulseRecord : public AudioRecord
{
public:
    PulseRecord() : m_devices(createInputDevice())
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    ~PulseRecord() override
    {
        m_timer.stop();
        closeStream();
    }

    int deviceCount() const override { return m_devices->count(); }
    // The recorder counts its devices from 0, as it selects them.
    int currentDevice() const override { return std::max(m_devices->current() - 1, 0); }
    void selectDevice(int device) override { m_devices->select(device); }
    bool canRecord() const override { return m_devices->count() > 0; }
    QString deviceName() const override { return m_devices->name(); }

    int sourceCount() const override { return m_devices->lines().count(); }
    int currentSource() const override { return m_devices->lines().current(); }
    void selectSource(int source) override { m_devices->lines().select(source); }
    QString sourceName() const override { return m_devices->lines().name(); }
    bool sourceActive() const override { return m_devices->lines().selected(); }
    void activateSource() override { m_devices->activateLine(); }
    int sourceVolume() const override { return m_devices->lines().volume(); }
    void setSourceVolume(int volume) override { m_devices->lines().setVolume(volume); }

    void setFormat(int sampleRate, int channels) override
    {
        if (sampleRate < 8000 || sampleRate > 192000)
            throw EngineError(QStringLiteral("Unsupported sample rate: %1").arg(sampleRate));
        if (channels < 1 || channels > 2)
            throw EngineError(QStringLiteral("Unsupported channel count: %1").arg(channels));
        m_rate = sampleRate;
        m_channels = channels;
    }
    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    int blockLengthFor(int milliseconds) const override
    {
        return std::max(1, int(std::int64_t(m_rate) * milliseconds / 1000));
    }
    int blockLength() const override { return m_blockFrames; }
    void setBlockLength(int frames) override
    {
        if (frames <= 0)
            throw EngineError(QStringLiteral("Bad block length: %1").arg(frames));
        m_blockFrames = frames;
    }

    void start() override
    {
        stop();
        m_status = -1;
        m_error.clear();
        if (m_devices->count() <= 0) {
            m_error = QStringLiteral("No recording device");
            return;
        }
        if (!m_pulse.connected() &&
            !m_pulse.connect(QStringLiteral("Tonvik recorder"), 2000, &m_error))
            return;

        const StreamSettings settings = m_devices->streamSettings();
        const int blockSamples = m_blockFrames * m_channels;
        {
            std::lock_guard lock(m_mutex);
            const std::size_t capacity = std::max<std::size_t>(
                std::size_t(blockSamples) * 8, std::size_t(m_rate) * m_channels * 30);
            m_ring.assign(capacity, 0);
            m_written = m_read = 0;
            m_recent.assign(std::size_t(1) << 18, 0);
            m_recentTotal = 0;
            m_dropped = 0;
            m_reportedDropped = 0;
            m_peak[0] = m_peak[1] = 0;
            m_totalFrames = 0;
            m_capChannels = m_channels;
            m_capRate = m_rate;
            m_blockSamples = std::size_t(blockSamples);
            m_deliveryPosted = false;
        }
        m_blocks = 0;
        m_agcVersion = ~std::uint64_t(0);
        m_agc.reset();

        PulseContext::Lock lock(m_pulse);
        const pa_sample_spec spec{PA_SAMPLE_S16NE, std::uint32_t(m_rate), std::uint8_t(m_channels)};
        m_stream = pa_stream_new(m_pulse.context(), "Tonvik recording", &spec, nullptr);
        if (!m_stream) {
            m_error = QStringLiteral("Cannot open a recording stream: %1").arg(m_pulse.lastError());
            return;
        }
        pa_stream_set_state_callback(m_stream, &PulseRecord::stateChanged, this);
        pa_stream_set_read_callback(m_stream, &PulseRecord::readable, this);
        const std::uint32_t frameBytes = std::uint32_t(m_channels) * 2;
        pa_buffer_attr attr;
        // Two seconds of room on the server side, fetched in pieces of one
        // buffer size.
        attr.maxlength = std::uint32_t(m_rate) * frameBytes * 2;
        attr.fragsize =
            std::clamp<std::uint32_t>(std::uint32_t(settings.bufferSize) / frameBytes * frameBytes,
                                      frameBytes * 64,
                                      attr.maxlength / 2);
        attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
        const QByteArray source = m_devices->serverName().toUtf8();
        if (pa_stream_connect_record(m_stream,
                                     source.isEmpty() ? nullptr : source.constData(),
                                     &attr,
                                     PA_STREAM_ADJUST_LATENCY) < 0) {
            m_error = QStringLiteral("Cannot open a recording stream: %1").arg(m_pulse.lastError());
            dropStream();
            return;
        }
        if (!m_pulse.waitForStream(m_stream, 3000)) {
            m_error = QStringLiteral("Cannot open a recording stream: %1").arg(m_pulse.lastError());
            dropStream();
            return;
        }
        m_status = 0;
        m_live = true;
        m_timer.start(std::max<int>(5, settings.timerInterval));
    }

    int startStatus() const override { return m_status; }
    QString errorText() const override { return m_error; }

    void stop() override
    {
        if (!recording())
            return;
        m_timer.stop();
        closeStream();
        deliver(true);
        reportDropped();
        m_status = -1;
    }

    bool recording() const override
    {
        PulseContext::Lock lock(m_pulse);
        return m_stream != nullptr;
    }

    std::vector<std::int16_t> lastBlock() const override { return m_last; }

    std::vector<std::int16_t> latestSamples(int count) const override
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = std::size_t(std::max(0, count));
        n -= n % std::size_t(m_capChannels);
        n = std::min({n, std::size_t(m_recentTotal), m_recent.size()});
        std::vector<std::int16_t> out(n);
        const std::size_t cap = m_recent.size();
        for (std::size_t i = 0; i < n; ++i)
            out[i] = m_recent[(m_recentTotal - n + i) % cap];
        return out;
    }

    std::int64_t droppedFrames() const override
    {
        std::lock_guard lock(m_mutex);
        return std::int64_t(m_dropped);
    }

    Dynamics &dynamics() override { return m_dynamics; }

private:
    void closeStream()
    {
        PulseContext::Lock lock(m_pulse);
        dropStream();
    }

    // With the loop locked: no read callback runs after this.
    void dropStream()
    {
        m_live = false;
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    // On the loop thread. A stream that fails or ends while recording (the
    // server died, or ended it) is told to the UI thread once.
    static void stateChanged(pa_stream *stream, void *userdata)
    {
        auto *self = static_cast<PulseRecord *>(userdata);
        self->m_pulse.signal();
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !self->m_live.exchange(false))
            return;
        const int error = pa_context_errno(pa_stream_get_context(stream));
        const QString why = QString::fromUtf8(pa_strerror(error ? error : PA_ERR_CONNECTIONTERMINATED));
        QMetaObject::invokeMethod(
            self, [self, why] { self->streamFailed(why); }, Qt::QueuedConnection);
    }

    // On the UI thread.
    void streamFailed(const QString &why)
    {
        if (!recording())
            return;
        m_error = QStringLiteral("The sound server ended the recording: %1").arg(why);
        emit Failed(m_error);
    }

    static void readable(pa_stream *stream, std::size_t, void *userdata)
    {
        static_cast<PulseRecord *>(userdata)->capture(stream);
    }

    // On the loop thread.
    void capture(pa_stream *stream)
    {
        const std::size_t frameBytes = std::size_t(m_capChannels) * 2;
        while (pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            const std::size_t samples = bytes / 2;
            if (!data) {
                // A hole: the server has nothing for this stretch.
                std::lock_guard lock(m_mutex);
                m_dropped += bytes / frameBytes;
            } else {
                m_scratch.resize(samples);
                std::memcpy(m_scratch.data(), data, samples * 2);
                applyAgc();
                store(m_scratch.data(), samples - samples % std::size_t(m_capChannels));
            }
            pa_stream_drop(stream);
        }
    }

    void applyAgc()
    {
        const std::uint64_t version = m_dynamics.version();
        if (version != m_agcVersion) {
            m_agcVersion = version;
            m_agc.configure(m_dynamics.agc(), m_capRate);
        }
        m_agc.process(
            m_scratch.data(), m_scratch.size() / std::size_t(m_capChannels), m_capChannels);
    }

    void store(const std::int16_t *samples, std::size_t count)
    {
        bool post = false;
        {
            std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < count; ++i) {
                const int c = m_capChannels == 2 ? int(i & 1) : 0;
                m_peak[c] = std::max(m_peak[c], std::abs(int(samples[i])));
            }
            const std::size_t cap = m_ring.size();
            const std::size_t room = cap - std::size_t(m_written - m_read);
            const std::size_t keep = std::min(count, room - room % std::size_t(m_capChannels));
            for (std::size_t i = 0; i < keep; ++i)
                m_ring[(m_written + i) % cap] = samples[i];
            m_written += keep;
            m_dropped += (count - keep) / std::size_t(m_capChannels);
            const std::size_t rcap = m_recent.size();
            for (std::size_t i = 0; i < count; ++i)
                m_recent[(m_recentTotal + i) % rcap] = samples[i];
            m_recentTotal += count;
            m_totalFrames += count / std::size_t(m_capChannels);
            if (!m_deliveryPosted &&
                (m_written - m_read >= m_blockSamples || m_dropped != m_reportedDropped)) {
                m_deliveryPosted = true;
                post = true;
            }
        }
        if (post)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    {
                        std::lock_guard lock(m_mutex);
                        m_deliveryPosted = false;
                    }
                    deliver(false);
                    reportDropped();
                },
                Qt::QueuedConnection);
    }

    // On the UI thread: hands out every whole block waiting (and, at the end,
    // the partial one), one EndArrayRecord each.
    void deliver(bool final)
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                const std::size_t waiting = std::size_t(m_written - m_read);
                if (m_blockSamples == 0 || waiting == 0 || (waiting < m_blockSamples && !final))
                    return;
                const std::size_t n = std::min(waiting, m_blockSamples);
                m_last.resize(n);
                const std::size_t cap = m_ring.size();
                for (std::size_t i = 0; i < n; ++i)
                    m_last[i] = m_ring[(m_read + i) % cap];
                m_read += n;
            }
            emit EndArrayRecord(++m_blocks);
        }
    }

    void reportDropped()
    {
        std::uint64_t dropped;
        {
            std::lock_guard lock(m_mutex);
            if (m_dropped == m_reportedDropped)
                return;
            m_reportedDropped = dropped = m_dropped;
        }
        emit DataLost(qint64(dropped));
    }

    void tick()
    {
        int left, right;
        qint64 frames;
        {
            std::lock_guard lock(m_mutex);
            auto level = [](int peak) { return std::min(100, (peak * 100 + 16384) / 32768); };
            left = level(m_peak[0]);
            right = level(m_capChannels == 2 ? m_peak[1] : m_peak[0]);
            m_peak[0] = m_peak[1] = 0;
            frames = qint64(m_totalFrames);
        }
        emit Timer(frames, left, right);
    }

    std::unique_ptr<ServerDevice> m_devices;
    PulseContext m_pulse;
    pa_stream *m_stream = nullptr;
    std::atomic<bool> m_live{false}; // recording, and not yet told of a failure
    QTimer m_timer;
    int m_rate = 44100;
    int m_channels = 2;
    int m_blockFrames = 44100;
    int m_status = -1;
    QString m_error;
    int m_blocks = 0;
    std::vector<std::int16_t> m_last;
    StoredDynamics m_dynamics;

    // Loop thread only.
    std::vector<std::int16_t> m_scratch;
    Agc m_agc;
    std::uint64_t m_agcVersion = 0;

    // Shared between the loop thread and the UI thread.
    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_ring;
    std::uint64_t m_written = 0, m_read = 0; // samples, since start
    std::size_t m_blockSamples = 0;
    std::vector<std::int16_t> m_recent;
    std::uint64_t m_recentTotal = 0;
    std::uint64_t m_totalFrames = 0;
    std::uint64_t m_dropped = 0, m_reportedDropped = 0; // frames
    int m_peak[2] = {0, 0};
    int m_capChannels = 2; // the running recording's format
    int m_capRate = 44100;
    bool m_deliveryPosted = false;
};

} // namespace

std::unique_ptr<AudioRecord> createAudioRecord()
{
    return std::make_unique<PulseRecord>();
}

} // namespace tonvik::audio
