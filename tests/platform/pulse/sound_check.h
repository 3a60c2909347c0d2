#pragma once
// Small checks on recorded sound: how much of a signal's power sits at one
// frequency, and reading a file back with libsndfile.

#include <QString>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tonvik::test {

// Share (0..1) of channel `ch`'s power that is at `frequency` (Goertzel).
inline double
toneShare(const std::vector<float> &interleaved, int channels, int ch, double frequency, int rate)
{
    const std::size_t frames = interleaved.size() / std::size_t(channels);
    if (frames == 0)
        return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double x = interleaved[f * std::size_t(channels) + std::size_t(ch)];
        energy += x * x;
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2; // |X(f)|^2
    if (energy <= 0)
        return 0;
    // A pure tone of N frames puts N/2 * energy into |X|^2 / ... : normalise.
    return std::min(1.0, 2.0 * power / (double(frames) * energy));
}

inline std::vector<float> toFloat(const std::vector<std::int16_t> &samples)
{
    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = samples[i] / 32768.f;
    return out;
}

inline double peakOf(const std::vector<float> &samples)
{
    double p = 0;
    for (float v : samples)
        p = std::max(p, double(std::abs(v)));
    return p;
}

struct ReadBack
{
    bool ok = false;
    SF_INFO info{};
    std::vector<float> samples; // interleaved
};

inline ReadBack readSound(const QString &path)
{
    ReadBack r;
    SNDFILE *f = sf_open(path.toLocal8Bit().constData(), SFM_READ, &r.info);
    if (!f)
        return r;
    r.samples.resize(std::size_t(r.info.frames) * std::size_t(r.info.channels));
    const sf_count_t got = sf_readf_float(f, r.samples.data(), r.info.frames);
    r.samples.resize(std::size_t(std::max<sf_count_t>(got, 0)) * std::size_t(r.info.channels));
    sf_close(f);
    r.ok = true;
    return r;
}

} // namespace tonvik::test
