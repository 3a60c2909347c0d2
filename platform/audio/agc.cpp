#include "platform/audio/agc.h"

#include <algorithm>
#include <cmath>

namespace tonvik::audio {

namespace {
constexpr double kSilence = 0.00316; // -50 dB of full scale
constexpr double kMinGain = 0.0316;  // -30 dB
constexpr double kMaxGain = 31.6;    // +30 dB
} // namespace

void Agc::configure(const AgcSettings &settings, int sampleRate)
{
    m_settings = settings;
    m_settings.lowLevel = std::clamp(settings.lowLevel, 1, 100);
    m_settings.highLevel = std::clamp(settings.highLevel, m_settings.lowLevel, 100);
    const double rate = std::max(1000, sampleRate);
    const double attack = std::max(1, settings.attackMs) / 1000.0 * rate; // frames
    const double release = std::max(10 * attack, rate);
    // The envelope catches peaks at once and lets go within half a second.
    m_envRelease = std::exp(-1.0 / (0.5 * rate));
    // Gain changes by a factor of 10 (20 dB) over the attack time going down
    // and over the release time going up.
    m_down = std::exp(std::log(0.1) / attack);
    m_up = std::exp(std::log(10.0) / release);
}

void Agc::reset()
{
    m_envelope = 0;
    m_gain = 1;
}

double Agc::step(double framePeak)
{
    m_envelope =
        framePeak > m_envelope ? framePeak : framePeak + m_envRelease * (m_envelope - framePeak);
    if (m_envelope >= kSilence) {
        const double out = m_envelope * m_gain;
        if (out > m_settings.highLevel / 100.0)
            m_gain = std::max(m_gain * m_down, (m_settings.highLevel / 100.0) / m_envelope);
        else if (out < m_settings.lowLevel / 100.0)
            m_gain = std::min(m_gain * m_up, (m_settings.lowLevel / 100.0) / m_envelope);
        m_gain = std::clamp(m_gain, kMinGain, kMaxGain);
    }
    return m_gain;
}

void Agc::process(float *samples, std::size_t frames, int channels)
{
    if (!m_settings.enabled || channels <= 0)
        return;
    for (std::size_t f = 0; f < frames; ++f) {
        float *frame = samples + f * std::size_t(channels);
        double peak = 0;
        for (int c = 0; c < channels; ++c)
            peak = std::max(peak, double(std::abs(frame[c])));
        const double g = step(peak);
        for (int c = 0; c < channels; ++c)
            frame[c] = float(std::clamp(frame[c] * g, -1.0, 1.0));
    }
}

void Agc::process(std::int16_t *samples, std::size_t frames, int channels)
{
    if (!m_settings.enabled || channels <= 0)
        return;
    for (std::size_t f = 0; f < frames; ++f) {
        std::int16_t *frame = samples + f * std::size_t(channels);
        double peak = 0;
        for (int c = 0; c < channels; ++c)
            peak = std::max(peak, std::abs(frame[c]) / 32768.0);
        const double g = step(peak);
        for (int c = 0; c < channels; ++c)
            frame[c] = std::int16_t(std::clamp(std::lround(frame[c] * g), -32768L, 32767L));
    }
}

AgcSettings StoredDynamics::agc() const
{
    std::lock_guard lock(m_mutex);
    return m_agc;
}

std::uint64_t StoredDynamics::version() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

} // namespace tonvik::audio
