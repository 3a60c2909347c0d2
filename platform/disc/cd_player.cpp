#include "platform/disc/cd_player.h"

#include "platform/audio/sound_output.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace tonvik::disc {

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
// Arrays kept queued ahead of what plays; below this the player asks.
constexpr int kLowWater = 3;
// Silence played while waiting for a late array before the play ends.
constexpr std::size_t kGraceFrames = kRate / 2;

// 100 at full scale, one step per decibel, 0 at -100 dB and for silence.
int levelOf(int peak)
{
    if (peak <= 0)
        return 0;
    const double db = 20.0 * std::log10(double(peak) / 32768.0);
    return std::clamp(int(std::lround(100.0 + db)), 0, 100);
}

class CdPlayer final : public AudioPlayer
{
public:
    CdPlayer()
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    ~CdPlayer() override { stop(); }

    void start() override
    {
        stop();
        {
            std::lock_guard lock(m_mutex);
            m_frames = 0;
            m_silence = 0;
            m_ended = 0;
            m_peak[0] = m_peak[1] = 0;
        }
        m_output = audio::SoundOutput::create();
        QObject::connect(m_output.get(), &audio::SoundOutput::finished, this, [this] { finish(); });
        QString error;
        const bool ok = m_output->start(
            kRate,
            2,
            QString(),
            [this](float *out, std::size_t frames) { return pull(out, frames); },
            &error);
        if (!ok) {
            m_output.reset();
            throw EngineError(error.isEmpty() ? QStringLiteral("No sound output can be opened")
                                              : error);
        }
        m_playing = true;
        m_timer.start();
        if (queuedArrays() < kLowWater)
            QTimer::singleShot(0, this, [this] {
                if (m_playing)
                    emit RequestOnLoadArray();
            });
    }

    void stop() override
    {
        m_timer.stop();
        if (m_output) {
            m_output->stop();
            // Stopped from a handler of the output's own signal: let it
            // return before the output goes.
            if (m_inSignal)
                m_output.release()->deleteLater();
            else
                m_output.reset();
        }
        m_playing = false;
    }

    bool playing() const override { return m_playing; }

    void addArray(const QByteArray &audio) override
    {
        const qsizetype bytes = audio.size() - audio.size() % kFrameBytes;
        if (bytes <= 0)
            return;
        std::lock_guard lock(m_mutex);
        m_queue.push_back(audio.left(bytes));
        m_silence = 0;
    }

    void clearQueue() override
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_offset = 0;
    }

    int queuedArrays() const override
    {
        std::lock_guard lock(m_mutex);
        return int(m_queue.size());
    }

    qint64 framesToMilliseconds(qint64 frames) const override
    {
        return (frames * 1000 + kRate / 2) / kRate;
    }

private:
    // On the audio thread.
    std::size_t pull(float *out, std::size_t frames)
    {
        std::lock_guard lock(m_mutex);
        std::size_t done = 0;
        while (done < frames && !m_queue.empty()) {
            const QByteArray &front = m_queue.front();
            const auto *samples =
                reinterpret_cast<const std::int16_t *>(front.constData() + m_offset);
            const std::size_t available = std::size_t(front.size() - m_offset) / kFrameBytes;
            const std::size_t n = std::min(available, frames - done);
            for (std::size_t i = 0; i < n; ++i) {
                const std::int16_t l = samples[2 * i], r = samples[2 * i + 1];
                out[2 * (done + i)] = float(l) / 32768.f;
                out[2 * (done + i) + 1] = float(r) / 32768.f;
                m_peak[0] = std::max(m_peak[0], std::abs(int(l)));
                m_peak[1] = std::max(m_peak[1], std::abs(int(r)));
            }
            done += n;
            m_frames += qint64(n);
            m_offset += qsizetype(n) * kFrameBytes;
            if (m_offset >= front.size()) {
                m_queue.pop_front();
                m_offset = 0;
                ++m_ended;
            }
        }
        if (done == frames)
            return done;
        // The queue ran dry: wait a little with silence for the next array.
        if (m_silence >= kGraceFrames)
            return done;
        const std::size_t quiet = std::min(frames - done, kGraceFrames - m_silence);
        std::fill(out + 2 * done, out + 2 * (done + quiet), 0.f);
        m_silence += quiet;
        return done + quiet;
    }

    // On the UI thread: hand on what the audio thread did.
    void tick()
    {
        qint64 frames;
        int ended, left, right, queued;
        {
            std::lock_guard lock(m_mutex);
            frames = m_frames;
            ended = m_ended;
            m_ended = 0;
            left = levelOf(m_peak[0]);
            right = levelOf(m_peak[1]);
            m_peak[0] = m_peak[1] = 0;
            queued = int(m_queue.size());
        }
        for (int i = 0; i < ended && m_playing; ++i)
            emit EndArrayPlay();
        if (m_playing)
            emit Timer(frames, left, right);
        if (m_playing && queued < kLowWater)
            emit RequestOnLoadArray();
    }

    void finish()
    {
        if (!m_playing)
            return;
        m_inSignal = true;
        tick();
        stop();
        emit EndPlay();
        m_inSignal = false;
    }

    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_queue;
    qsizetype m_offset = 0;
    qint64 m_frames = 0;
    std::size_t m_silence = 0;
    int m_ended = 0;
    int m_peak[2] = {0, 0};

    std::unique_ptr<audio::SoundOutput> m_output;
    QTimer m_timer;
    bool m_playing = false;
    bool m_inSignal = false;
};

} // namespace

std::unique_ptr<AudioPlayer> createAudioPlayer()
{
    return std::make_unique<CdPlayer>();
}

} // namespace tonvik::disc
