#pragma once
// Automatic gain control for captured sound, and the recording level
// settings (Dynamics) that carry it.
//
// The AGC follows the signal's peak envelope and steers one gain shared by
// all channels so the envelope after the gain stays between the low and the
// high level (percent of full scale). Above the high level the gain falls
// within the attack time; below the low level it rises slowly (about ten
// attack times, at least a second) so pauses and quiet passages are not
// pumped up at once. Sound below -50 dB of full scale counts as silence and
// leaves the gain where it is, so background hiss is never raised to the
// low level. The gain stays between -30 dB and +30 dB; samples the gain
// would push past full scale are limited to full scale.

#include "shared/audio_engine.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tonvik::audio {

struct AgcSettings
{
    bool enabled = false;
    int lowLevel = 30;  // percent of full scale
    int highLevel = 80; // percent of full scale
    int attackMs = 50;
};

class Agc
{
public:
    void configure(const AgcSettings &settings, int sampleRate);
    void reset();
    // In place on interleaved frames. Does nothing while disabled.
    void process(float *interleaved, std::size_t frames, int channels);
    void process(std::int16_t *interleaved, std::size_t frames, int channels);
    double gain() const { return m_gain; }

private:
    double step(double framePeak);

    AgcSettings m_settings;
    double m_envelope = 0;
    double m_gain = 1;
    double m_envRelease = 0;     // envelope follower coefficient
    double m_down = 0, m_up = 0; // gain change per frame (factors)
};

// The Dynamics settings of a recorder or engine. "Accu" values are kept and
// reported back as set; the AGC values feed an Agc. Thread-safe: the
// capture thread reads agc() while the UI thread changes values.
class StoredDynamics : public Dynamics
{
public:
    bool accuEnabled() const override { return get(&StoredDynamics::m_accu); }
    void setAccuEnabled(bool on) override { set(&StoredDynamics::m_accu, on); }
    std::int32_t accuAttackTime() const override { return get(&StoredDynamics::m_accuAttackTime); }
    void setAccuAttackTime(std::int32_t v) override { set(&StoredDynamics::m_accuAttackTime, v); }
    std::int32_t accuReleaseTime() const override
    {
        return get(&StoredDynamics::m_accuReleaseTime);
    }
    void setAccuReleaseTime(std::int32_t v) override { set(&StoredDynamics::m_accuReleaseTime, v); }
    std::int32_t accuAttackLevel() const override
    {
        return get(&StoredDynamics::m_accuAttackLevel);
    }
    void setAccuAttackLevel(std::int32_t v) override { set(&StoredDynamics::m_accuAttackLevel, v); }
    std::int32_t accuReleaseLevel() const override
    {
        return get(&StoredDynamics::m_accuReleaseLevel);
    }
    void setAccuReleaseLevel(std::int32_t v) override
    {
        set(&StoredDynamics::m_accuReleaseLevel, v);
    }
    bool agcEnabled() const override { return get(&AgcSettings::enabled); }
    void setAgcEnabled(bool on) override { set(&AgcSettings::enabled, on); }
    std::int32_t agcLowLevel() const override { return get(&AgcSettings::lowLevel); }
    void setAgcLowLevel(std::int32_t level) override { set(&AgcSettings::lowLevel, level); }
    std::int32_t agcHighLevel() const override { return get(&AgcSettings::highLevel); }
    void setAgcHighLevel(std::int32_t level) override { set(&AgcSettings::highLevel, level); }
    std::int32_t agcAttackTime() const override { return get(&AgcSettings::attackMs); }
    void setAgcAttackTime(std::int32_t ms) override { set(&AgcSettings::attackMs, ms); }

    AgcSettings agc() const;
    // Bumped on every change, so a reader knows when to reconfigure.
    std::uint64_t version() const;

private:
    template <typename T> T get(T StoredDynamics::*member) const
    {
        std::lock_guard lock(m_mutex);
        return this->*member;
    }
    template <typename T> void set(T StoredDynamics::*member, T value)
    {
        std::lock_guard lock(m_mutex);
        this->*member = value;
        ++m_version;
    }
    template <typename T> T get(T AgcSettings::*member) const
    {
        std::lock_guard lock(m_mutex);
        return m_agc.*member;
    }
    template <typename T> void set(T AgcSettings::*member, T value)
    {
        std::lock_guard lock(m_mutex);
        m_agc.*member = value;
        ++m_version;
    }

    mutable std::mutex m_mutex;
    bool m_accu = false;
    std::int32_t m_accuAttackTime = 0, m_accuReleaseTime = 0;
    std::int32_t m_accuAttackLevel = 0, m_accuReleaseLevel = 0;
    AgcSettings m_agc;
    std::uint64_t m_version = 0;
};

} // namespace tonvik::audio
