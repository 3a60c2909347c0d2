// The file player: a decoder read piece by piece on the sound server's loop
// thread, straight into the playback stream, with the volume applied there.
#include "platform/audio/file_player.h"

#include "platform/audio/sound_output.h"
#include "platform/audio/stream_decoder.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tonvik::audio {

QString playerTimeText(std::int64_t milliseconds)
{
    const std::int64_t seconds = std::max<std::int64_t>(0, milliseconds) / 1000;
    const auto two = [](std::int64_t v) {
        return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(two(seconds / 60), two(seconds % 60));
}

namespace {

// Buffering of the stream: about 0.37 s of 44.1 kHz stereo queued ahead,
// filled in pieces of about 90 ms, so the decoder wakes ten times a second.
constexpr StreamSettings kStreamSettings{32768, 1000, 4};

class FilePlayer : public AudioPlayAndRecordX
{
public:
    FilePlayer() { setVolume(999); }
    ~FilePlayer() override { close(); }

    void setFileName(const QString &path) override
    {
        halt();
        m_decoder.reset();
        m_path = path;
        m_state = path.isEmpty() ? NoFile : Stopped;
        m_error.clear();
    }
    QString fileName() const override { return m_path; }

    void play() override
    {
        halt();
        m_decoder.reset();
        m_error.clear();
        try {
            if (m_path.isEmpty())
                throw EngineError(QStringLiteral("No file is named to play."));
            m_decoder = StreamDecoder::open(m_path);
            // A fresh output for every play: the last file's stream, and any
            // answer of the server still on its way for it (its end, say),
            // goes with the old connection and cannot be taken for this
            // file's.
            m_output.reset();
            m_output = SoundOutput::create();
            m_output->setStreamSettings(kStreamSettings);
            m_pulled = 0;
            m_heardMs = 0;
            m_rate = m_decoder->sampleRate();
            m_total = m_decoder->totalFrames();
            StreamDecoder *decoder = m_decoder.get();
            const int channels = decoder->channels();
            QString why;
            const bool started = m_output->start(
                m_rate,
                channels,
                QString(),
                [this, decoder, channels](float *out, std::size_t frames) {
                    const std::size_t n = decoder->read(out, frames);
                    // Damaged float files may hold NaN or huge values: they
                    // play as silence or full scale, never as noise bursts.
                    const float gain = m_gain.load(std::memory_order_relaxed);
                    for (std::size_t i = 0; i < n * std::size_t(channels); ++i) {
                        const float v = out[i];
                        out[i] = v == v ? std::clamp(v, -1.0f, 1.0f) * gain : 0.0f;
                    }
                    m_pulled.fetch_add(std::int64_t(n), std::memory_order_relaxed);
                    return n;
                },
                &why);
            if (!started)
                throw EngineError(QStringLiteral("The file cannot be played: %1").arg(why));
        } catch (const EngineError &e) {
            m_decoder.reset();
            m_state = Failed;
            m_error = e.message();
            throw;
        }
        m_state = Playing;
        m_clock.start();
    }

    void pause() override
    {
        if (m_state == Playing && !ended()) {
            m_output->setPaused(true);
            m_heardMs += m_clock.elapsed();
            m_state = Paused;
        } else if (m_state == Paused) {
            m_output->setPaused(false);
            m_clock.start();
            m_state = Playing;
        }
    }

    void stop() override
    {
        halt();
        m_decoder.reset();
        if (m_state != NoFile && m_state != Failed)
            m_state = Stopped;
    }

    void close() override
    {
        halt();
        m_decoder.reset();
        m_path.clear();
        m_state = NoFile;
    }

    int status() const override
    {
        if (m_state == Playing && ended())
            return Ended;
        return m_state;
    }
    QString errorText() const override { return m_error; }

    QString positionText() const override
    {
        if (m_state == NoFile || m_state == Failed || m_rate <= 0)
            return {};
        const std::int64_t pulled = m_pulled.load(std::memory_order_relaxed);
        std::int64_t heard = 0;
        if (m_state == Playing && ended())
            heard = pulled * 1000 / m_rate;
        else if (m_state == Playing || m_state == Paused)
            heard = std::min<std::int64_t>(m_heardMs + (m_state == Playing ? m_clock.elapsed() : 0),
                                           pulled * 1000 / m_rate);
        const std::int64_t total = m_total >= 0 ? m_total * 1000 / m_rate : 0;
        return playerTimeText(heard) + QStringLiteral(" / ") + playerTimeText(total);
    }

    void setVolume(std::int16_t volume) override
    {
        m_volume = std::clamp<std::int16_t>(volume, 0, 999);
        const float linear = float(m_volume) / 999.0f;
        m_gain.store(linear * linear * linear, std::memory_order_relaxed);
    }
    std::int16_t getVolume() const override { return m_volume; }

private:
    bool ended() const { return m_output && !m_output->running(); }

    // Ends the stream; the decoder is no longer read once this returns.
    void halt()
    {
        if (m_output)
            m_output->stop();
    }

    QString m_path;
    QString m_error;
    int m_state = NoFile;
    std::unique_ptr<SoundOutput> m_output;
    std::unique_ptr<StreamDecoder> m_decoder;
    int m_rate = 0;
    std::int64_t m_total = -1;
    std::atomic<std::int64_t> m_pulled{0};
    std::int64_t m_heardMs = 0;
    QElapsedTimer m_clock;
    std::int16_t m_volume = 999;
    std::atomic<float> m_gain{1.0f};
};

} // namespace

std::unique_ptr<AudioPlayAndRecordX> createFilePlayer()
{
    return std::make_unique<FilePlayer>();
}

} // namespace tonvik::audio
