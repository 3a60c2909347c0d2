#include "platform/audio/dsp.h"

#include "shared/audio_engine.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

namespace tonvik::audio::dsp {

namespace {

constexpr std::size_t kChunk = 1 << 16; // frames between progress reports

[[noreturn]] void fail(const char *message)
{
    throw EngineError(QString::fromUtf8(message));
}

std::size_t frameCount(const Channels &audio)
{
    if (audio.empty())
        return 0;
    const std::size_t n = audio.front().size();
    for (const auto &channel : audio) {
        if (channel.size() != n)
            fail("The channels of the sound differ in length");
    }
    return n;
}

// Reports progress as whole percent, and only when the figure changes.
class Progress
{
public:
    explicit Progress(const Context &ctx, double total) : m_ctx(ctx), m_total(total > 0 ? total : 1)
    {}
    void operator()(double done)
    {
        if (!m_ctx.progress)
            return;
        const int percent = std::clamp(int(done * 100.0 / m_total), 0, 100);
        if (percent != m_last) {
            m_last = percent;
            m_ctx.progress(percent);
        }
    }

private:
    const Context &m_ctx;
    double m_total;
    int m_last = -1;
};

// Runs fn(channel, begin, end) over every channel in chunks, reporting progress.
template <typename Fn> void forEachChunk(Channels &audio, const Context &ctx, Fn fn)
{
    const std::size_t n = frameCount(audio);
    Progress progress(ctx, double(n) * double(audio.size()));
    double done = 0;
    for (std::size_t c = 0; c < audio.size(); ++c) {
        for (std::size_t begin = 0; begin < n; begin += kChunk) {
            const std::size_t end = std::min(n, begin + kChunk);
            fn(audio[c].data(), begin, end);
            done += double(end - begin);
            progress(done);
        }
    }
}

// ---- biquads ----------------------------------------------------------------

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0; // normalised by a0
};

// Transposed direct form II, double-precision state kept from piece to
// piece. Two channels go through the loop side by side so the two
// independent recursions overlap.
class BiquadStream : public Stream
{
public:
    explicit BiquadStream(const Biquad &q) : m_q(q) {}
    void run(float *const *channels, std::size_t count, std::size_t n) override
    {
        if (m_state.size() < 2 * count)
            m_state.resize(2 * count, 0.0);
        const Biquad q = m_q;
        std::size_t c = 0;
        for (; c + 1 < count; c += 2) {
            float *__restrict l = channels[c];
            float *__restrict r = channels[c + 1];
            double l1 = m_state[2 * c], l2 = m_state[2 * c + 1];
            double r1 = m_state[2 * c + 2], r2 = m_state[2 * c + 3];
            for (std::size_t i = 0; i < n; ++i) {
                const double xl = l[i];
                const double xr = r[i];
                const double yl = q.b0 * xl + l1;
                const double yr = q.b0 * xr + r1;
                l1 = q.b1 * xl - q.a1 * yl + l2;
                r1 = q.b1 * xr - q.a1 * yr + r2;
                l2 = q.b2 * xl - q.a2 * yl;
                r2 = q.b2 * xr - q.a2 * yr;
                l[i] = float(yl);
                r[i] = float(yr);
            }
            m_state[2 * c] = l1;
            m_state[2 * c + 1] = l2;
            m_state[2 * c + 2] = r1;
            m_state[2 * c + 3] = r2;
        }
        for (; c < count; ++c) {
            float *__restrict x = channels[c];
            double s1 = m_state[2 * c], s2 = m_state[2 * c + 1];
            for (std::size_t i = 0; i < n; ++i) {
                const double in = x[i];
                const double y = q.b0 * in + s1;
                s1 = q.b1 * in - q.a1 * y + s2;
                s2 = q.b2 * in - q.a2 * y;
                x[i] = float(y);
            }
            m_state[2 * c] = s1;
            m_state[2 * c + 1] = s2;
        }
    }

private:
    Biquad m_q;
    std::vector<double> m_state; // two per channel
};

enum class Kind { BandPass, LowPass, HighPass, LowShelf, HighShelf };

Biquad design(Kind kind, int rate, double frequency, double q, double gainDb, double slope)
{
    if (rate <= 0)
        fail("The sample rate must be above 0");
    if (!(frequency > 0.0) || !(frequency < rate / 2.0))
        fail("The filter frequency must lie between 0 and half the sample rate");
    const double w0 = 2.0 * std::numbers::pi * frequency / rate;
    const double cw = std::cos(w0);
    const double sw = std::sin(w0);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
    case Kind::BandPass:
    case Kind::LowPass:
    case Kind::HighPass: {
        if (!(q > 0.0))
            fail("The filter's Q must be above 0");
        const double alpha = sw / (2.0 * q);
        a0 = 1 + alpha;
        a1 = -2 * cw;
        a2 = 1 - alpha;
        if (kind == Kind::BandPass) {
            b0 = alpha;
            b1 = 0;
            b2 = -alpha;
        } else if (kind == Kind::LowPass) {
            b0 = (1 - cw) / 2;
            b1 = 1 - cw;
            b2 = (1 - cw) / 2;
        } else {
            b0 = (1 + cw) / 2;
            b1 = -(1 + cw);
            b2 = (1 + cw) / 2;
        }
        break;
    }
    case Kind::LowShelf:
    case Kind::HighShelf: {
        if (!(slope > 0.0))
            fail("The shelf slope must be above 0");
        const double A = std::pow(10.0, gainDb / 40.0);
        const double inner = (A + 1 / A) * (1 / slope - 1) + 2;
        if (!(inner > 0.0))
            fail("The shelf slope is too steep for this gain");
        const double alpha = sw / 2.0 * std::sqrt(inner);
        const double k = 2 * std::sqrt(A) * alpha;
        if (kind == Kind::LowShelf) {
            b0 = A * ((A + 1) - (A - 1) * cw + k);
            b1 = 2 * A * ((A - 1) - (A + 1) * cw);
            b2 = A * ((A + 1) - (A - 1) * cw - k);
            a0 = (A + 1) + (A - 1) * cw + k;
            a1 = -2 * ((A - 1) + (A + 1) * cw);
            a2 = (A + 1) + (A - 1) * cw - k;
        } else {
            b0 = A * ((A + 1) + (A - 1) * cw + k);
            b1 = -2 * A * ((A - 1) + (A + 1) * cw);
            b2 = A * ((A + 1) + (A - 1) * cw - k);
            a0 = (A + 1) - (A - 1) * cw + k;
            a1 = 2 * ((A - 1) - (A + 1) * cw);
            a2 = (A + 1) - (A - 1) * cw - k;
        }
        break;
    }
    }
    return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Runs a stream over a whole buffer, a chunk at a time, reporting progress.
void runWhole(Channels &audio, const Context &ctx, Stream &stream)
{
    const std::size_t n = frameCount(audio);
    if (audio.empty() || n == 0)
        return;
    Progress progress(ctx, double(n));
    std::vector<float *> ptrs(audio.size());
    for (std::size_t begin = 0; begin < n; begin += kChunk) {
        const std::size_t end = std::min(n, begin + kChunk);
        for (std::size_t c = 0; c < audio.size(); ++c)
            ptrs[c] = audio[c].data() + begin;
        stream.run(ptrs.data(), ptrs.size(), end - begin);
        progress(double(end));
    }
}

std::unique_ptr<Stream>
filterStream(Kind kind, int rate, double frequency, double q, double gainDb = 0, double slope = 1)
{
    return std::make_unique<BiquadStream>(design(kind, rate, frequency, q, gainDb, slope));
}

class GainStream : public Stream
{
public:
    explicit GainStream(std::vector<float> gains) : m_gains(std::move(gains)) {}
    void run(float *const *channels, std::size_t count, std::size_t n) override
    {
        for (std::size_t c = 0; c < count; ++c) {
            const float gain = c < m_gains.size() ? m_gains[c] : m_gains.back();
            float *__restrict data = channels[c];
            for (std::size_t i = 0; i < n; ++i)
                data[i] *= gain;
        }
    }

private:
    std::vector<float> m_gains;
};

class NoStream : public Stream
{
public:
    void run(float *const *, std::size_t, std::size_t) override {}
};

class FadeStream : public Stream
{
public:
    FadeStream(std::size_t frames, double start, double finish)
        : m_n(frames), m_start(start), m_finish(finish),
          m_step(frames > 1 ? (finish - start) / double(frames - 1) : 0.0)
    {}
    void run(float *const *channels, std::size_t count, std::size_t n) override
    {
        const std::size_t first = m_pos, end = m_pos + n;
        for (std::size_t c = 0; c < count; ++c) {
            float *__restrict data = channels[c] - first; // indexed by the frame in the stretch
            const std::size_t stop = std::min(end, m_n - 1);
            for (std::size_t i = first; i < stop; ++i)
                data[i] = float(data[i] * (m_start + m_step * double(i)));
            if (end == m_n) // the last frame gets exactly the end level
                data[m_n - 1] = float(data[m_n - 1] * (m_n > 1 ? m_finish : m_start));
        }
        m_pos = end;
    }

private:
    std::size_t m_n;
    double m_start, m_finish, m_step;
    std::size_t m_pos = 0;
};

class InvertStream : public Stream
{
public:
    void run(float *const *channels, std::size_t count, std::size_t n) override
    {
        for (std::size_t c = 0; c < count; ++c) {
            float *__restrict data = channels[c];
            for (std::size_t i = 0; i < n; ++i)
                data[i] = -data[i];
        }
    }
};

class SilenceStream : public Stream
{
public:
    void run(float *const *channels, std::size_t count, std::size_t n) override
    {
        for (std::size_t c = 0; c < count; ++c)
            std::fill(channels[c], channels[c] + n, 0.0f);
    }
};

class MixStream : public Stream
{
public:
    MixStream(int ll, int lr, int rl, int rr)
        : m_mono(float((ll + lr) / 100.0)), m_a(float(ll / 100.0)), m_b(float(lr / 100.0)),
          m_c(float(rl / 100.0)), m_d(float(rr / 100.0))
    {}
    void run(float *const *channels, std::size_t count, std::size_t n) override
    {
        if (count == 1) {
            float *__restrict data = channels[0];
            for (std::size_t i = 0; i < n; ++i)
                data[i] *= m_mono;
            return;
        }
        if (count == 0)
            return;
        float *__restrict left = channels[0];
        float *__restrict right = channels[1];
        for (std::size_t i = 0; i < n; ++i) {
            const float l = left[i], r = right[i];
            left[i] = m_a * l + m_b * r;
            right[i] = m_c * l + m_d * r;
        }
    }

private:
    float m_mono, m_a, m_b, m_c, m_d;
};

// ---- modulated delay lines --------------------------------------------------

// A delay line read at a fractional distance behind the newest sample.
class DelayLine
{
public:
    explicit DelayLine(std::size_t longest)
    {
        std::size_t size = 4;
        while (size < longest + 4)
            size <<= 1;
        m_buffer.assign(size, 0.0f);
        m_mask = size - 1;
    }
    void push(float v)
    {
        m_pos = (m_pos + 1) & m_mask;
        m_buffer[m_pos] = v;
    }
    // The value `delay` samples before the newest one (linear interpolation).
    float read(double delay) const
    {
        const auto whole = std::size_t(delay);
        const float frac = float(delay - double(whole));
        const float a = m_buffer[(m_pos - whole) & m_mask];
        const float b = m_buffer[(m_pos - whole - 1) & m_mask];
        return a + (b - a) * frac;
    }

private:
    std::vector<float> m_buffer;
    std::size_t m_mask = 0;
    std::size_t m_pos = 0;
};

// ---- Rubber Band --------------------------------------------------------------

// Rubber Band pads what it is given with silence at both ends, so to it the
// first and last frames of a sound are a step between silence and full level.
// Its phase vocoder answers such a step with a swell: a steady tone at 0.5
// ended 40 % above its level in the last 20 ms after a 160 % stretch or pitch
// shift, and began up to 13 % above it. The sound does not really stop there (the selection has
// neighbours, or the file merely ends), so the stretcher is given a continuation on either side
// instead: the sound's own edge repeated at the loop length where it best matches itself (a whole
// number of periods for a steady tone). What the stretcher makes of the continuations is dropped
// again.

// The repeat length for the continuation past the end (atEnd) or before the
// start: the lag, between 20 and 50 ms, at which the last (first) `lag`
// frames differ least from the `lag` frames before (after) them, summed over
// the channels. So a loop holding a click or a note's start that the
// preceding stretch does not hold is not chosen, and a steady sound loops
// over whole periods. Near ties go to the shorter lag, which repeats less.
// A sound too short for that repeats as a whole.
std::size_t loopLength(const Channels &audio, std::size_t n, int rate, bool atEnd)
{
    const auto shortest = std::max<std::size_t>(1, std::size_t(rate) / 50);
    const std::size_t longest = std::min(std::size_t(rate) / 20, n / 2);
    if (longest < shortest)
        return n;
    std::size_t best = shortest;
    double bestError = -1;
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
        double error = 0, energy = 0;
        for (const auto &channel : audio) {
            // The loop at the edge and the stretch of the same length next to it.
            const float *loop = atEnd ? channel.data() + (n - lag) : channel.data();
            const float *next = atEnd ? loop - lag : loop + lag;
            for (std::size_t i = 0; i < lag; ++i) {
                const double d = double(loop[i]) - double(next[i]);
                error += d * d;
                energy += double(loop[i]) * loop[i] + double(next[i]) * next[i];
            }
        }
        const double relative = energy > 0 ? error / energy : 0.0;
        if (bestError < 0 || relative < bestError - 1e-4) {
            bestError = relative;
            best = lag;
        }
    }
    return best;
}

// `length` frames of continuation before the first frame (atEnd false) or
// after the last, looping the edge's `loop` frames.
Channels
continuation(const Channels &audio, std::size_t n, std::size_t loop, std::size_t length, bool atEnd)
{
    Channels out(audio.size(), std::vector<float>(length));
    for (std::size_t c = 0; c < audio.size(); ++c) {
        const float *in = audio[c].data();
        float *to = out[c].data();
        if (atEnd) {
            // Frame n + i is frame n - loop + (i mod loop).
            for (std::size_t i = 0; i < length; ++i)
                to[i] = in[n - loop + i % loop];
        } else {
            // Frame -length + i, counted back from frame -1 = frame loop - 1.
            for (std::size_t i = 0; i < length; ++i) {
                const std::size_t back = length - i; // 1 for the frame just before the start
                to[i] = in[loop - 1 - (back - 1) % loop];
            }
        }
    }
    return out;
}

void stretch(Channels &audio, const Context &ctx, double timeRatio, double pitchScale)
{
    const std::size_t n = frameCount(audio);
    if (n == 0)
        return;
    if (ctx.sampleRate <= 0)
        fail("The sample rate must be above 0");
    using RB = RubberBand::RubberBandStretcher;
    const std::size_t channels = audio.size();
    // The classic (R2) engine with its high-quality pitch path, one thread
    // per channel where the machine has the cores. The finer R3 engine takes
    // two to four times as long, which is more than a user waits for a long
    // file. Channels are processed apart: "together" works on their sum and
    // difference with the phases of the sum, which carries one channel's
    // sound into the other (a tone on the right alone came out on the left at
    // its full level after a 110 % stretch).
    RB stretcher(std::size_t(ctx.sampleRate),
                 channels,
                 RB::OptionProcessOffline | RB::OptionEngineFaster | RB::OptionChannelsApart |
                     RB::OptionPitchHighQuality | RB::OptionThreadingAuto,
                 timeRatio,
                 pitchScale);

    // 100 ms of continuation on each side: several times half the
    // stretcher's analysis window (2048 frames at 44.1 kHz).
    const std::size_t pad = std::max<std::size_t>(64, std::size_t(ctx.sampleRate) / 10);
    const Channels before =
        continuation(audio, n, loopLength(audio, n, ctx.sampleRate, false), pad, false);
    const Channels after =
        continuation(audio, n, loopLength(audio, n, ctx.sampleRate, true), pad, true);
    const std::size_t total = n + 2 * pad;
    stretcher.setExpectedInputDuration(total);
    const std::size_t block = 8192;
    stretcher.setMaxProcessSize(block);

    // Hands the continuation before, the sound and the continuation after to
    // `feed` in blocks of at most `block` frames, the block's channels in
    // `in`: feed(count, last block, frames fed so far).
    std::vector<const float *> in(channels);
    auto forEachBlock = [&](auto &&feed) {
        std::size_t fed = 0;
        for (const Channels *part : {&before, static_cast<const Channels *>(&audio), &after}) {
            const std::size_t length = part->front().size();
            for (std::size_t begin = 0; begin < length;) {
                const std::size_t count = std::min(block, length - begin);
                for (std::size_t c = 0; c < channels; ++c)
                    in[c] = (*part)[c].data() + begin;
                begin += count;
                fed += count;
                feed(count, fed >= total, fed);
            }
        }
    };

    // The study pass is quick next to the processing pass: it counts as the
    // first tenth of the progress.
    Progress progress(ctx, 1.0);
    forEachBlock([&](std::size_t count, bool last, std::size_t fed) {
        stretcher.study(in.data(), count, last);
        progress(0.1 * double(fed) / double(total));
    });

    // The output made from the sound itself: after what the continuation
    // before it became, exactly n * timeRatio frames.
    const auto skip = std::size_t(std::llround(double(pad) * timeRatio));
    const auto expected = std::size_t(std::llround(double(n) * timeRatio));
    Channels out(channels);
    for (auto &channel : out)
        channel.reserve(expected);
    std::vector<float *> outPtrs(channels);
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(block));
    std::size_t retrieved = 0; // output frames taken from the stretcher so far
    // Takes what is ready; returns false once the stretcher has finished.
    auto drain = [&] {
        for (;;) {
            const int available = stretcher.available();
            if (available <= 0)
                return available == 0;
            const std::size_t take = std::min<std::size_t>(std::size_t(available), block);
            for (std::size_t c = 0; c < channels; ++c)
                outPtrs[c] = scratch[c].data();
            const std::size_t got = stretcher.retrieve(outPtrs.data(), take);
            if (got == 0)
                return true;
            // The part of [retrieved, retrieved + got) inside [skip, skip + expected).
            const std::size_t from = std::clamp(skip, retrieved, retrieved + got);
            const std::size_t to = std::clamp(skip + expected, retrieved, retrieved + got);
            for (std::size_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(),
                              scratch[c].begin() + std::ptrdiff_t(from - retrieved),
                              scratch[c].begin() + std::ptrdiff_t(to - retrieved));
            retrieved += got;
        }
    };
    forEachBlock([&](std::size_t count, bool last, std::size_t fed) {
        stretcher.process(in.data(), count, last);
        drain();
        progress(0.1 + 0.85 * double(fed) / double(total));
    });
    // The channel threads may still be working on the last blocks.
    while (drain())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    progress(1.0);
    for (auto &channel : out)
        channel.resize(expected, 0.0f); // exact length, should the stretcher come up short
    audio = std::move(out);
}

void resample(Channels &audio, int fromRate, int toRate, const Context *ctx);

} // namespace

void Stream::process(Channels &piece)
{
    std::vector<float *> ptrs(piece.size());
    for (std::size_t c = 0; c < piece.size(); ++c)
        ptrs[c] = piece[c].data();
    run(ptrs.data(), ptrs.size(), piece.empty() ? 0 : piece.front().size());
}

std::unique_ptr<Stream> amplifyStream(int percent)
{
    if (percent == 100)
        return std::make_unique<NoStream>();
    return std::make_unique<GainStream>(std::vector<float>{float(percent / 100.0)});
}

std::unique_ptr<Stream> gainStream(std::vector<float> gains)
{
    if (gains.empty())
        return std::make_unique<NoStream>();
    return std::make_unique<GainStream>(std::move(gains));
}

// Eight running maxima side by side, so the loop is not held up by one
// long chain of comparisons.
float peakOf(const float *data, std::size_t n)
{
    float lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) {
            const float a = std::fabs(data[i + k]);
            lanes[k] = a > lanes[k] ? a : lanes[k];
        }
    }
    for (; i < n; ++i) {
        const float a = std::fabs(data[i]);
        lanes[0] = a > lanes[0] ? a : lanes[0];
    }
    return *std::max_element(std::begin(lanes), std::end(lanes));
}

std::vector<float> normalizeGains(const std::vector<float> &peaks, int percent, bool jointly)
{
    if (percent < 0)
        fail("The normalize level must not be below 0");
    const double target = percent / 100.0;
    const float joint = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
    std::vector<float> gains(peaks.size(), 1.0f);
    for (std::size_t c = 0; c < peaks.size(); ++c) {
        const float peak = jointly ? joint : peaks[c];
        if (peak > 0.0f)
            gains[c] = float(target / peak);
    }
    return gains;
}

std::unique_ptr<Stream> fadeStream(std::size_t frames, int startPercent, int endPercent)
{
    return std::make_unique<FadeStream>(frames, startPercent / 100.0, endPercent / 100.0);
}

std::unique_ptr<Stream> invertStream()
{
    return std::make_unique<InvertStream>();
}

std::unique_ptr<Stream> silenceStream()
{
    return std::make_unique<SilenceStream>();
}

std::unique_ptr<Stream> mixChannelsStream(int ll, int lr, int rl, int rr)
{
    return std::make_unique<MixStream>(ll, lr, rl, rr);
}

std::unique_ptr<Stream> bandPassStream(int rate, double frequency, int second)
{
    return filterStream(Kind::BandPass, rate, frequency, second / 100.0);
}

std::unique_ptr<Stream> lowPassStream(int rate, double frequency, int second)
{
    return filterStream(Kind::LowPass, rate, frequency, second / 100.0);
}

std::unique_ptr<Stream> highPassStream(int rate, double frequency, int second)
{
    return filterStream(Kind::HighPass, rate, frequency, second / 100.0);
}

std::unique_ptr<Stream> lowShelfStream(int rate, double frequency, int gainDb, int slope)
{
    return filterStream(Kind::LowShelf, rate, frequency, 1.0, gainDb, slope / 100.0);
}

std::unique_ptr<Stream> highShelfStream(int rate, double frequency, int gainDb, int slope)
{
    return filterStream(Kind::HighShelf, rate, frequency, 1.0, gainDb, slope / 100.0);
}

void amplify(Channels &audio, const Context &ctx, int percent)
{
    frameCount(audio);
    if (percent == 100)
        return;
    runWhole(audio, ctx, *amplifyStream(percent));
}

void normalize(Channels &audio, const Context &ctx, int percent, bool jointly)
{
    frameCount(audio);
    std::vector<float> peaks(audio.size());
    for (std::size_t c = 0; c < audio.size(); ++c)
        peaks[c] = peakOf(audio[c].data(), audio[c].size());
    runWhole(audio, ctx, *gainStream(normalizeGains(peaks, percent, jointly)));
}

void fade(Channels &audio, const Context &ctx, int startPercent, int endPercent)
{
    const std::size_t n = frameCount(audio);
    if (n == 0)
        return;
    runWhole(audio, ctx, *fadeStream(n, startPercent, endPercent));
}

void invert(Channels &audio, const Context &ctx)
{
    runWhole(audio, ctx, *invertStream());
}

void reverse(Channels &audio, const Context &ctx)
{
    frameCount(audio);
    Progress progress(ctx, double(audio.size()));
    for (std::size_t c = 0; c < audio.size(); ++c) {
        std::reverse(audio[c].begin(), audio[c].end());
        progress(double(c + 1));
    }
}

void silence(Channels &audio, const Context &ctx)
{
    frameCount(audio);
    for (auto &channel : audio)
        std::fill(channel.begin(), channel.end(), 0.0f);
    if (ctx.progress)
        ctx.progress(100);
}

void mixChannels(Channels &audio, const Context &ctx, int ll, int lr, int rl, int rr)
{
    runWhole(audio, ctx, *mixChannelsStream(ll, lr, rl, rr));
}

void deleteSilence(
    Channels &audio, const Context &ctx, int thresholdDb, int minimumSeconds, int keptMarginMs)
{
    const std::size_t n = frameCount(audio);
    if (ctx.sampleRate <= 0)
        fail("The sample rate must be above 0");
    if (minimumSeconds < 0 || keptMarginMs < 0)
        fail("The silence length and margin must not be below 0");
    if (n == 0)
        return;
    const float threshold = float(std::pow(10.0, thresholdDb / 20.0));
    const auto minimum =
        std::max<std::size_t>(1, std::size_t(minimumSeconds) * std::size_t(ctx.sampleRate));
    const auto margin = std::size_t(std::llround(keptMarginMs * ctx.sampleRate / 1000.0));
    Progress progress(ctx, double(n) * 2.0);

    // Pass 1: find the quiet runs long enough to shorten; record the stretches to drop.
    std::vector<std::pair<std::size_t, std::size_t>> drop; // [begin, end)
    std::size_t runStart = 0;
    bool inRun = false;
    auto closeRun = [&](std::size_t runEnd) {
        const std::size_t length = runEnd - runStart;
        if (length >= minimum && length > 2 * margin)
            drop.emplace_back(runStart + margin, runEnd - margin);
    };
    for (std::size_t begin = 0; begin < n; begin += kChunk) {
        const std::size_t end = std::min(n, begin + kChunk);
        for (std::size_t i = begin; i < end; ++i) {
            bool quiet = true;
            for (const auto &channel : audio) {
                if (!(std::fabs(channel[i]) < threshold)) {
                    quiet = false;
                    break;
                }
            }
            if (quiet && !inRun) {
                inRun = true;
                runStart = i;
            } else if (!quiet && inRun) {
                inRun = false;
                closeRun(i);
            }
        }
        progress(double(end));
    }
    if (inRun)
        closeRun(n);
    if (drop.empty()) {
        progress(2.0 * double(n));
        return;
    }

    // Pass 2: move the kept stretches together.
    for (std::size_t c = 0; c < audio.size(); ++c) {
        auto &channel = audio[c];
        std::size_t write = 0;
        std::size_t read = 0;
        for (const auto &[dropBegin, dropEnd] : drop) {
            if (write != read)
                std::copy(
                    channel.begin() + read, channel.begin() + dropBegin, channel.begin() + write);
            write += dropBegin - read;
            read = dropEnd;
        }
        if (write != read)
            std::copy(channel.begin() + read, channel.end(), channel.begin() + write);
        write += n - read;
        channel.resize(write);
        progress(double(n) + double(n) * double(c + 1) / double(audio.size()));
    }
}

void delay(
    Channels &audio, const Context &ctx, int milliseconds, int feedbackPercent, int mixPercent)
{
    const std::size_t n = frameCount(audio);
    if (ctx.sampleRate <= 0)
        fail("The sample rate must be above 0");
    if (milliseconds <= 0)
        fail("The delay must be above 0 milliseconds");
    if (feedbackPercent < 0 || feedbackPercent >= 100)
        fail("The echo feedback must lie between 0 and 99 percent");
    const auto distance =
        std::max<std::size_t>(1, std::size_t(std::llround(milliseconds * ctx.sampleRate / 1000.0)));
    if (n <= distance)
        return; // no echo starts inside the stretch
    const float feedback = float(feedbackPercent / 100.0);
    const float mix = float(mixPercent / 100.0);
    std::vector<float> ring(distance);
    forEachChunk(audio, ctx, [&](float *__restrict data, std::size_t begin, std::size_t end) {
        if (begin == 0)
            std::fill(ring.begin(), ring.end(), 0.0f);
        // ring holds the comb's signal w[i - distance]; w[i] = x[i] + feedback * w[i - distance].
        std::size_t pos = begin % distance;
        for (std::size_t i = begin; i < end; ++i) {
            const float x = data[i];
            const float echo = ring[pos];
            ring[pos] = x + feedback * echo;
            data[i] = x + mix * echo;
            if (++pos == distance)
                pos = 0;
        }
    });
}

void flanger(Channels &audio,
             const Context &ctx,
             int mixPercent,
             int feedbackPercent,
             int rateTenthsHz,
             int depthPercent,
             int maxDelayMs,
             int phaseDegrees)
{
    const std::size_t n = frameCount(audio);
    if (ctx.sampleRate <= 0)
        fail("The sample rate must be above 0");
    if (maxDelayMs <= 0 || rateTenthsHz < 0 || depthPercent < 0 || depthPercent > 100)
        fail("The flanger's delay, rate or depth is out of range");
    if (feedbackPercent <= -100 || feedbackPercent >= 100)
        fail("The flanger's feedback must lie between -99 and 99 percent");
    if (n == 0)
        return;
    const double rate = ctx.sampleRate;
    const double longest = maxDelayMs * rate / 1000.0;
    const double centre = longest / 2.0;
    const double swing = centre * depthPercent / 100.0;
    const double omega = 2.0 * std::numbers::pi * (rateTenthsHz / 10.0) / rate;
    const float wet = float(mixPercent / 100.0);
    const float dry = 1.0f - wet;
    const float feedback = float(feedbackPercent / 100.0);
    Progress progress(ctx, double(n) * double(audio.size()));
    for (std::size_t c = 0; c < audio.size(); ++c) {
        const double phase = c == 1 ? phaseDegrees * std::numbers::pi / 180.0 : 0.0;
        DelayLine line(std::size_t(longest) + 2);
        float *data = audio[c].data();
        float last = 0.0f;
        for (std::size_t begin = 0; begin < n; begin += kChunk) {
            const std::size_t end = std::min(n, begin + kChunk);
            for (std::size_t i = begin; i < end; ++i) {
                const float x = data[i];
                line.push(x + feedback * last);
                const double d = centre + swing * std::sin(omega * double(i) + phase);
                last = line.read(d);
                data[i] = dry * x + wet * last;
            }
            progress(double(c) * double(n) + double(end));
        }
    }
}

void vibrato(Channels &audio, const Context &ctx, int depthPercent, int rateHz, int phaseDegrees)
{
    const std::size_t n = frameCount(audio);
    if (ctx.sampleRate <= 0)
        fail("The sample rate must be above 0");
    if (depthPercent < 0 || rateHz < 0)
        fail("The vibrato's depth and rate must not be below 0");
    if (n == 0 || depthPercent == 0 || rateHz == 0)
        return;
    const double rate = ctx.sampleRate;
    const double swing = 0.002 * rate * depthPercent / 100.0; // half the delay's range, in frames
    const double omega = 2.0 * std::numbers::pi * rateHz / rate;
    const double phase = phaseDegrees * std::numbers::pi / 180.0;
    Progress progress(ctx, double(n) * double(audio.size()));
    for (std::size_t c = 0; c < audio.size(); ++c) {
        DelayLine line(std::size_t(2 * swing) + 2);
        float *data = audio[c].data();
        for (std::size_t begin = 0; begin < n; begin += kChunk) {
            const std::size_t end = std::min(n, begin + kChunk);
            for (std::size_t i = begin; i < end; ++i) {
                line.push(data[i]);
                // From 0 to 2 * swing; starts at `swing` for phase 0, on the rise.
                const double d = swing * (1.0 + std::sin(omega * double(i) + phase));
                data[i] = line.read(d);
            }
            progress(double(c) * double(n) + double(end));
        }
    }
}

void changeSpeed(Channels &audio, const Context &ctx, int percent)
{
    const std::size_t n = frameCount(audio);
    if (percent <= 0)
        fail("The speed must be above 0 percent");
    if (n == 0 || percent == 100)
        return;
    // Resampling from `percent` to 100 "hertz" shortens by the factor and,
    // played at the old rate, raises every frequency by it.
    resample(audio, percent, 100, &ctx);
}

void timeStretch(Channels &audio, const Context &ctx, int percent)
{
    frameCount(audio);
    if (percent <= 0)
        fail("The stretch must be above 0 percent");
    if (percent == 100)
        return;
    stretch(audio, ctx, percent / 100.0, 1.0);
}

void pitchShift(Channels &audio, const Context &ctx, int percent)
{
    frameCount(audio);
    if (percent <= 0)
        fail("The pitch must be above 0 percent");
    if (percent == 100)
        return;
    stretch(audio, ctx, 1.0, percent / 100.0);
}

void bandPass(Channels &audio, const Context &ctx, double frequency, int second)
{
    runWhole(audio, ctx, *bandPassStream(ctx.sampleRate, frequency, second));
}

void lowPass(Channels &audio, const Context &ctx, double frequency, int second)
{
    runWhole(audio, ctx, *lowPassStream(ctx.sampleRate, frequency, second));
}

void highPass(Channels &audio, const Context &ctx, double frequency, int second)
{
    runWhole(audio, ctx, *highPassStream(ctx.sampleRate, frequency, second));
}

void lowShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope)
{
    runWhole(audio, ctx, *lowShelfStream(ctx.sampleRate, frequency, gainDb, slope));
}

void highShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope)
{
    runWhole(audio, ctx, *highShelfStream(ctx.sampleRate, frequency, gainDb, slope));
}

void smoothEdges(Channels &changed, const Channels &original, int frames)
{
    if (frames <= 0)
        return;
    const std::size_t n = frameCount(changed);
    const std::size_t m = frameCount(original);
    const std::size_t channels = std::min(changed.size(), original.size());
    const std::size_t length = std::min<std::size_t>(std::size_t(frames), std::min(n, m) / 2);
    if (length == 0)
        return;
    for (std::size_t c = 0; c < channels; ++c) {
        float *out = changed[c].data();
        const float *in = original[c].data();
        for (std::size_t i = 0; i < length; ++i) {
            // Raised-cosine weights: w goes from 0 (all original) to nearly 1.
            const float w =
                float(0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(length)));
            out[i] = in[i] + (out[i] - in[i]) * w;
            const std::size_t co = n - 1 - i;
            const std::size_t oo = m - 1 - i;
            out[co] = in[oo] + (out[co] - in[oo]) * w;
        }
    }
}

void convertRate(Channels &audio, int fromRate, int toRate)
{
    resample(audio, fromRate, toRate, nullptr);
}

namespace {

void resample(Channels &audio, int fromRate, int toRate, const Context *ctx)
{
    const std::size_t n = frameCount(audio);
    if (fromRate <= 0 || toRate <= 0)
        fail("The sample rate must be above 0");
    if (n == 0 || fromRate == toRate || audio.empty())
        return;
    const unsigned channels = unsigned(audio.size());
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    std::unique_ptr<soxr, void (*)(soxr_t)> resampler(
        soxr_create(fromRate, toRate, channels, &error, &io, &quality, &runtime), soxr_delete);
    if (error || !resampler)
        fail("The sample rate converter could not be set up");

    const auto expected = std::size_t(std::llround(double(n) * toRate / fromRate));
    // soxr writes each round into small buffers that stay in the cache; they
    // are appended to the result, which is never filled twice.
    Channels out(channels);
    for (auto &channel : out)
        channel.reserve(expected);
    const std::size_t block = kChunk;
    const auto room = std::size_t(double(block) * toRate / fromRate) + 64;
    Channels scratch(channels, std::vector<float>(room));
    std::vector<const float *> in(channels);
    std::vector<float *> dst(channels);
    for (unsigned c = 0; c < channels; ++c)
        dst[c] = scratch[c].data();
    std::optional<Progress> progress;
    if (ctx)
        progress.emplace(*ctx, double(n));
    std::size_t produced = 0;
    std::size_t consumed = 0;
    while (produced < expected) {
        const bool flushing = consumed >= n;
        const std::size_t count = flushing ? 0 : std::min(block, n - consumed);
        for (unsigned c = 0; c < channels; ++c)
            in[c] = audio[c].data() + consumed;
        std::size_t done = 0, made = 0;
        error = soxr_process(resampler.get(),
                             flushing ? nullptr : soxr_in_t(in.data()),
                             count,
                             &done,
                             soxr_out_t(dst.data()),
                             room,
                             &made);
        if (error)
            fail("The sample rate conversion failed");
        made = std::min(made, expected - produced);
        for (unsigned c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), scratch[c].begin(), scratch[c].begin() + made);
        consumed += done;
        produced += made;
        if (progress)
            (*progress)(double(consumed));
        if (flushing && made == 0)
            break;
    }
    for (unsigned c = 0; c < channels; ++c)
        out[c].resize(expected, 0.0f);
    audio = std::move(out);
}

} // namespace

struct Resampler::State
{
    std::unique_ptr<soxr, void (*)(soxr_t)> converter{nullptr, soxr_delete};
    std::size_t channels = 0, expected = 0, produced = 0, room = 0;
    Channels scratch;
    std::vector<float *> dst;
    std::vector<const float *> in;
};

Resampler::Resampler(int channels, int fromRate, int toRate, std::size_t inputFrames)
    : m(std::make_unique<State>())
{
    if (fromRate <= 0 || toRate <= 0)
        fail("The sample rate must be above 0");
    if (channels <= 0)
        fail("The number of channels must be above 0");
    m->channels = std::size_t(channels);
    m->expected = std::size_t(std::llround(double(inputFrames) * toRate / fromRate));
    // The same converter as convertRate.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    m->converter.reset(
        soxr_create(fromRate, toRate, unsigned(channels), &error, &io, &quality, &runtime));
    if (error || !m->converter)
        fail("The sample rate converter could not be set up");
    m->room = std::size_t(double(kChunk) * toRate / fromRate) + 64;
    m->scratch.assign(m->channels, std::vector<float>(m->room));
    m->dst.resize(m->channels);
    m->in.resize(m->channels);
    for (std::size_t c = 0; c < m->channels; ++c)
        m->dst[c] = m->scratch[c].data();
}

Resampler::~Resampler() = default;

void Resampler::step(const float *const *in, std::size_t n, const Emit &sink)
{
    // In rounds of at most kChunk frames, so the output fits the scratch.
    std::size_t consumed = 0;
    for (;;) {
        const bool flushing = in == nullptr;
        const std::size_t count = flushing ? 0 : std::min(kChunk, n - consumed);
        if (!flushing)
            for (std::size_t c = 0; c < m->channels; ++c)
                m->in[c] = in[c] + consumed;
        std::size_t done = 0, made = 0;
        const soxr_error_t error = soxr_process(m->converter.get(),
                                                flushing ? nullptr : soxr_in_t(m->in.data()),
                                                count,
                                                &done,
                                                soxr_out_t(m->dst.data()),
                                                m->room,
                                                &made);
        if (error)
            fail("The sample rate conversion failed");
        made = std::min(made, m->expected - m->produced);
        if (made > 0)
            sink(m->scratch, made);
        m->produced += made;
        consumed += done;
        if (flushing ? (made == 0 || m->produced >= m->expected) : consumed >= n)
            break;
    }
}

void Resampler::feed(const Channels &in, std::size_t n, const Emit &sink)
{
    if (n == 0 || m->produced >= m->expected)
        return;
    std::vector<const float *> ptrs(m->channels);
    for (std::size_t c = 0; c < m->channels; ++c)
        ptrs[c] = in[c].data();
    step(ptrs.data(), n, sink);
}

void Resampler::finish(const Emit &sink)
{
    if (m->produced < m->expected)
        step(nullptr, 0, sink);
    // Exact length, should the converter come up short.
    while (m->produced < m->expected) {
        const std::size_t k = std::min(m->room, m->expected - m->produced);
        for (auto &channel : m->scratch)
            std::fill(channel.begin(), channel.begin() + std::ptrdiff_t(k), 0.0f);
        sink(m->scratch, k);
        m->produced += k;
    }
}

void convertChannels(Channels &audio, int channels)
{
    const std::size_t n = frameCount(audio);
    if (channels <= 0)
        fail("The number of channels must be above 0");
    if (audio.empty())
        fail("The sound has no channels to convert");
    const std::size_t from = audio.size();
    const auto to = std::size_t(channels);
    if (from == to)
        return;
    Channels out(to);
    if (to > from) {
        for (std::size_t j = 0; j < to; ++j)
            out[j] = audio[j % from];
    } else {
        for (std::size_t j = 0; j < to; ++j) {
            std::size_t sources = 0;
            for (std::size_t i = j; i < from; i += to)
                ++sources;
            const float weight = 1.0f / float(sources);
            std::vector<float> mixed(n, 0.0f);
            float *__restrict m = mixed.data();
            for (std::size_t i = j; i < from; i += to) {
                const float *__restrict s = audio[i].data();
                for (std::size_t k = 0; k < n; ++k)
                    m[k] += weight * s[k];
            }
            out[j] = std::move(mixed);
        }
    }
    audio = std::move(out);
}

} // namespace tonvik::audio::dsp
