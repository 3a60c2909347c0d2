// effects_bench EFFECT IN OUT: reads IN with libsndfile, applies one effect
// the way the editor does (float channels in memory), and writes OUT in IN's
// format (the rate may change), clipping to the integer range on the way out.
// The whole run (start, read, effect, write) is what compares with sox, which
// also reads and writes files.
// Prints "read<TAB>effect<TAB>write" in seconds on standard output, so the
// caller can report the in-memory time beside the whole run.
//
// Effects: reverse, normalize (to 100 %, jointly), amplify (120 %), lowpass
// (441 Hz, Q 0.5: the editor's "Low Pass" at 44.1 kHz), rate22050,
// stretch110 (length 110 %, pitch kept).
#include "platform/audio/dsp.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace dsp = tonvik::audio::dsp;

namespace {

constexpr sf_count_t kBlock = 1 << 15;

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// 16-bit files go through sf_readf_short / sf_writef_short with our own
// conversion loops (a plain scale, and clipping on the way out); other
// formats through libsndfile's float conversion.
bool is16Bit(const SF_INFO &info)
{
    return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

bool readAll(const char *path, dsp::Channels &audio, SF_INFO &info)
{
    std::memset(&info, 0, sizeof info);
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (!file)
        return false;
    const int channels = info.channels;
    // Reserved, then appended to chunk by chunk: the sound's memory is
    // written once, not zeroed first.
    audio.assign(std::size_t(channels), {});
    for (auto &channel : audio)
        channel.reserve(std::size_t(info.frames));
    const bool pcm16 = is16Bit(info);
    std::vector<short> shorts(pcm16 ? std::size_t(kBlock * channels) : 0);
    std::vector<float> floats(pcm16 ? 0 : std::size_t(kBlock * channels));
    std::vector<float> one(static_cast<std::size_t>(kBlock));
    sf_count_t at = 0;
    for (;;) {
        const sf_count_t got = pcm16 ? sf_readf_short(file, shorts.data(), kBlock)
                                     : sf_readf_float(file, floats.data(), kBlock);
        if (got <= 0)
            break;
        for (int c = 0; c < channels; ++c) {
            float *__restrict out = one.data();
            if (pcm16) {
                const short *__restrict in = shorts.data() + c;
                for (sf_count_t i = 0; i < got; ++i)
                    out[i] = float(in[i * channels]) * (1.0f / 32768.0f);
            } else {
                const float *__restrict in = floats.data() + c;
                for (sf_count_t i = 0; i < got; ++i)
                    out[i] = in[i * channels];
            }
            auto &channel = audio[std::size_t(c)];
            channel.insert(channel.end(), one.begin(), one.begin() + got);
        }
        at += got;
    }
    sf_close(file);
    return true;
}

bool writeAll(const char *path, const dsp::Channels &audio, SF_INFO info)
{
    info.frames = 0;
    info.channels = int(audio.size());
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (!file)
        return false;
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const bool pcm16 = is16Bit(info);
    const int channels = info.channels;
    const auto frames = sf_count_t(audio.empty() ? 0 : audio[0].size());
    std::vector<short> shorts(pcm16 ? std::size_t(kBlock * channels) : 0);
    std::vector<float> floats(pcm16 ? 0 : std::size_t(kBlock * channels));
    bool ok = true;
    for (sf_count_t at = 0; at < frames && ok; at += kBlock) {
        const sf_count_t count = std::min(kBlock, frames - at);
        for (int c = 0; c < channels; ++c) {
            const float *__restrict in = audio[std::size_t(c)].data() + at;
            if (pcm16) {
                short *__restrict out = shorts.data() + c;
                for (sf_count_t i = 0; i < count; ++i) {
                    float v = in[i] * 32768.0f;
                    v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
                    out[i * channels] = short(std::lrint(v));
                }
            } else {
                float *__restrict out = floats.data() + c;
                for (sf_count_t i = 0; i < count; ++i)
                    out[i * channels] = in[i];
            }
        }
        ok = (pcm16 ? sf_writef_short(file, shorts.data(), count)
                    : sf_writef_float(file, floats.data(), count)) == count;
    }
    return sf_close(file) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: effects_bench EFFECT IN OUT\n");
        return 2;
    }
    const std::string effect = argv[1];
    try {
        dsp::Channels audio;
        SF_INFO info;
        const double t0 = now();
        if (!readAll(argv[2], audio, info)) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[2], sf_strerror(nullptr));
            return 1;
        }
        dsp::Context ctx;
        ctx.sampleRate = info.samplerate;
        const double t1 = now();
        if (effect == "reverse")
            dsp::reverse(audio, ctx);
        else if (effect == "normalize")
            dsp::normalize(audio, ctx, 100, true);
        else if (effect == "amplify")
            dsp::amplify(audio, ctx, 120);
        else if (effect == "lowpass")
            dsp::lowPass(audio, ctx, info.samplerate / 100.0, 50);
        else if (effect == "rate22050") {
            dsp::convertRate(audio, info.samplerate, 22050);
            info.samplerate = 22050;
        } else if (effect == "stretch110")
            dsp::timeStretch(audio, ctx, 110);
        else {
            std::fprintf(stderr, "unknown effect %s\n", effect.c_str());
            return 2;
        }
        const double t2 = now();
        if (!writeAll(argv[3], audio, info)) {
            std::fprintf(stderr, "cannot write %s\n", argv[3]);
            return 1;
        }
        const double t3 = now();
        std::printf("%.4f\t%.4f\t%.4f\n", t1 - t0, t2 - t1, t3 - t2);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
