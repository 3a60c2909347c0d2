// Each effect's defining property, checked on tones, ramps and impulses
// made in memory.
#include "platform/audio/dsp.h"

#include "shared/audio_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace tonvik::audio::dsp {
namespace {

constexpr int kRate = 44100;

std::vector<float> tone(double frequency, double seconds, double amplitude = 0.5, int rate = kRate)
{
    std::vector<float> out(std::size_t(std::llround(seconds * rate)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
    return out;
}

Channels stereoTone(double frequency, double seconds, double amplitude = 0.5, int rate = kRate)
{
    const auto t = tone(frequency, seconds, amplitude, rate);
    return {t, t};
}

// A different, non-symmetric signal on each channel.
Channels ramps(std::size_t frames)
{
    Channels audio(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        audio[0][i] = float(i) / float(frames) - 0.25f;
        audio[1][i] = 0.9f * std::sin(0.01f * float(i * i % 977));
    }
    return audio;
}

double rms(const std::vector<float> &x, std::size_t begin, std::size_t end)
{
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(end - begin));
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Frequency from the rising zero crossings (interpolated) between begin and end.
double pitch(const std::vector<float> &x, int rate, std::size_t begin, std::size_t end)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) * double(rate) / (last - first);
}

double pitchOfMiddle(const std::vector<float> &x, int rate)
{
    return pitch(x, rate, x.size() / 10, x.size() - x.size() / 10);
}

Context context(int rate = kRate)
{
    Context ctx;
    ctx.sampleRate = rate;
    return ctx;
}

TEST(DspTest, AmplifyAppliesTheExactGainAndKeepsValuesPastFullScale)
{
    for (const int percent : {40, 80, 100, 120, 160, 0, -100}) {
        SCOPED_TRACE(percent);
        const Channels input = ramps(5000);
        Channels audio = input;
        amplify(audio, context(), percent);
        const float gain = float(percent / 100.0);
        for (std::size_t c = 0; c < input.size(); ++c)
            for (std::size_t i = 0; i < input[c].size(); ++i)
                ASSERT_EQ(audio[c][i], input[c][i] * gain);
    }
    Channels loud{{0.9f, -0.9f}};
    amplify(loud, context(), 160);
    EXPECT_FLOAT_EQ(loud[0][0], 1.44f);
    EXPECT_FLOAT_EQ(loud[0][1], -1.44f);
}

TEST(DspTest, InvertNegatesEverySampleAndReverseTurnsTheOrderRound)
{
    const Channels input = ramps(3001);
    Channels inverted = input;
    invert(inverted, context());
    Channels reversed = input;
    reverse(reversed, context());
    for (std::size_t c = 0; c < input.size(); ++c) {
        const std::size_t n = input[c].size();
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(inverted[c][i], -input[c][i]);
            ASSERT_EQ(reversed[c][i], input[c][n - 1 - i]);
        }
    }
}

TEST(DspTest, FadeRunsInAStraightLineBetweenItsEndLevels)
{
    struct Case
    {
        int start, end;
    };
    for (const Case fadeCase : {Case{0, 100}, Case{100, 0}, Case{50, 20}}) {
        SCOPED_TRACE(std::to_string(fadeCase.start) + " to " + std::to_string(fadeCase.end));
        Channels audio{std::vector<float>(1001, 0.8f), std::vector<float>(1001, -0.4f)};
        fade(audio, context(), fadeCase.start, fadeCase.end);
        const float s = fadeCase.start / 100.0f, e = fadeCase.end / 100.0f;
        EXPECT_FLOAT_EQ(audio[0].front(), 0.8f * s);
        EXPECT_FLOAT_EQ(audio[0].back(), 0.8f * e);
        EXPECT_FLOAT_EQ(audio[1].back(), -0.4f * e);
        EXPECT_NEAR(audio[0][500], 0.8f * (s + e) / 2, 1e-6);
        EXPECT_NEAR(audio[0][250], 0.8f * (0.75f * s + 0.25f * e), 1e-6);
    }
}

TEST(DspTest, NormalizeBringsThePeakToTheLevel)
{
    const Channels input{tone(440, 0.1, 0.25), tone(440, 0.1, 0.5), std::vector<float>(4410, 0.0f)};
    const auto peak = [](const std::vector<float> &x) {
        float p = 0;
        for (float v : x)
            p = std::max(p, std::fabs(v));
        return p;
    };

    Channels joint = input;
    normalize(joint, context(), 80, true);
    EXPECT_FLOAT_EQ(peak(joint[1]), 0.8f);
    EXPECT_NEAR(peak(joint[0]), 0.4f, 1e-6); // balance kept
    EXPECT_EQ(peak(joint[2]), 0.0f);

    Channels apart = input;
    normalize(apart, context(), 100, false);
    EXPECT_FLOAT_EQ(peak(apart[0]), 1.0f);
    EXPECT_FLOAT_EQ(peak(apart[1]), 1.0f);
    EXPECT_EQ(peak(apart[2]), 0.0f);
}

TEST(DspTest, SilenceAndMixChannels)
{
    Channels quiet = ramps(100);
    silence(quiet, context());
    ASSERT_EQ(quiet[0].size(), 100u);
    for (const auto &channel : quiet)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);

    Channels mixed{{1.0f, 0.5f}, {0.0f, -0.5f}};
    mixChannels(mixed, context(), 30, 40, 20, 10);
    EXPECT_FLOAT_EQ(mixed[0][0], 0.3f);
    EXPECT_FLOAT_EQ(mixed[1][0], 0.2f);
    EXPECT_FLOAT_EQ(mixed[0][1], 0.15f - 0.2f);
    EXPECT_FLOAT_EQ(mixed[1][1], 0.1f - 0.05f);
}

struct FilterCase
{
    const char *name;
    int rate;
    std::function<void(Channels &, const Context &)> apply;
    double passed;  // Hz, comes through within 3 dB
    double stopped; // Hz, at least 20 dB down
};

class FilterTest : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(FilterTest, PassesAToneInBandAndCutsOneOutOfBand)
{
    const FilterCase &fc = GetParam();
    const auto level = [&](double frequency) {
        Channels audio = stereoTone(frequency, 1.0, 0.5, fc.rate);
        const double before = rms(audio[0], audio[0].size() / 2, audio[0].size());
        fc.apply(audio, context(fc.rate));
        // Both channels see the same filter.
        EXPECT_EQ(audio[0], audio[1]);
        return db(rms(audio[0], audio[0].size() / 2, audio[0].size()) / before);
    };
    EXPECT_NEAR(level(fc.passed), 0.0, 3.0);
    EXPECT_LT(level(fc.stopped), -20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Presets,
    FilterTest,
    ::testing::Values(
        FilterCase{"BandPass",
                   kRate,
                   [](auto &a, auto &c) { bandPass(a, c, kRate / 200.0, 100); },
                   220.5,
                   5000},
        FilterCase{"BandPassBelow",
                   kRate,
                   [](auto &a, auto &c) { bandPass(a, c, kRate / 200.0, 100); },
                   220.5,
                   10},
        FilterCase{
            "LowPass", kRate, [](auto &a, auto &c) { lowPass(a, c, kRate / 100.0, 50); }, 50, 6000},
        FilterCase{"HighPass",
                   kRate,
                   [](auto &a, auto &c) { highPass(a, c, kRate / 50.0, 100); },
                   8000,
                   100},
        FilterCase{
            "LowPassAt8000", 8000, [](auto &a, auto &c) { lowPass(a, c, 80.0, 50); }, 10, 1500},
        FilterCase{"HighPassAt8000",
                   8000,
                   [](auto &a, auto &c) { highPass(a, c, 160.0, 100); },
                   2000,
                   20}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DspTest, ShelvesCutByTheirGainOnTheirSideOnly)
{
    const auto level = [](double frequency, auto apply) {
        Channels audio{tone(frequency, 1.0)};
        const double before = rms(audio[0], kRate / 2, kRate);
        apply(audio);
        return db(rms(audio[0], kRate / 2, kRate) / before);
    };
    const auto low = [](Channels &a) { lowShelf(a, context(), kRate / 400.0, -10, 100); };
    const auto high = [](Channels &a) { highShelf(a, context(), kRate / 50.0, -10, 100); };
    EXPECT_NEAR(level(15, low), -10.0, 1.0);
    EXPECT_NEAR(level(4000, low), 0.0, 0.5);
    EXPECT_NEAR(level(15000, high), -10.0, 1.0);
    EXPECT_NEAR(level(60, high), 0.0, 0.5);
}

TEST(DspTest, BadArgumentsThrowAndLeaveTheSoundAlone)
{
    const Channels input = stereoTone(440, 0.05);
    const std::vector<std::function<void(Channels &)>> calls{
        [](Channels &a) { lowPass(a, context(), 22050.0, 50); },
        [](Channels &a) { highPass(a, context(), 0.0, 100); },
        [](Channels &a) { bandPass(a, context(), 1000.0, 0); },
        [](Channels &a) { changeSpeed(a, context(), 0); },
        [](Channels &a) { timeStretch(a, context(), -5); },
        [](Channels &a) { delay(a, context(), 0, 85, 10); },
        [](Channels &a) { convertRate(a, 44100, 0); },
        [](Channels &a) { convertChannels(a, 0); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        Channels audio = input;
        EXPECT_THROW(calls[i](audio), EngineError);
        EXPECT_EQ(audio, input);
    }
    Channels uneven{{0.1f, 0.2f}, {0.1f}};
    EXPECT_THROW(amplify(uneven, context(), 50), EngineError);
}

struct LengthPitchCase
{
    const char *name;
    std::function<void(Channels &, const Context &)> apply;
    double lengthFactor;
    double pitchFactor;
};

class LengthPitchTest : public ::testing::TestWithParam<LengthPitchCase>
{
};

TEST_P(LengthPitchTest, ChangesLengthAndPitchByTheirFactors)
{
    const LengthPitchCase &lc = GetParam();
    const double frequency = 440;
    Channels audio = stereoTone(frequency, 2.0);
    const double frames = double(audio[0].size());
    lc.apply(audio, context());
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].size(), audio[1].size());
    EXPECT_NEAR(double(audio[0].size()) / frames, lc.lengthFactor, 0.01 * lc.lengthFactor);
    EXPECT_NEAR(pitchOfMiddle(audio[0], kRate) / frequency, lc.pitchFactor, 0.02 * lc.pitchFactor);
    EXPECT_NEAR(pitchOfMiddle(audio[1], kRate) / frequency, lc.pitchFactor, 0.02 * lc.pitchFactor);
}

INSTANTIATE_TEST_SUITE_P(
    Presets,
    LengthPitchTest,
    ::testing::Values(
        LengthPitchCase{
            "Speed173", [](auto &a, auto &c) { changeSpeed(a, c, 173); }, 100.0 / 173, 1.73},
        LengthPitchCase{"Speed80", [](auto &a, auto &c) { changeSpeed(a, c, 80); }, 1.25, 0.8},
        LengthPitchCase{"Stretch110", [](auto &a, auto &c) { timeStretch(a, c, 110); }, 1.1, 1.0},
        LengthPitchCase{"Stretch60", [](auto &a, auto &c) { timeStretch(a, c, 60); }, 0.6, 1.0},
        LengthPitchCase{"Stretch160", [](auto &a, auto &c) { timeStretch(a, c, 160); }, 1.6, 1.0},
        LengthPitchCase{"Pitch120", [](auto &a, auto &c) { pitchShift(a, c, 120); }, 1.0, 1.2},
        LengthPitchCase{"Pitch60", [](auto &a, auto &c) { pitchShift(a, c, 60); }, 1.0, 0.6},
        LengthPitchCase{"Vibrato100", [](auto &a, auto &c) { vibrato(a, c, 100, 3, 0); }, 1.0, 1.0},
        LengthPitchCase{
            "Rate22050", [](auto &a, auto &) { convertRate(a, kRate, 22050); }, 0.5, 2.0},
        LengthPitchCase{"Rate48000",
                        [](auto &a, auto &) { convertRate(a, kRate, 48000); },
                        48000.0 / kRate,
                        kRate / 48000.0}),
    [](const auto &info) { return std::string(info.param.name); });

// The rate cases above read the result at 44100 Hz: a tone keeps its pitch
// when read at its new rate, which is the factor shown there.
TEST(DspTest, RateConversionKeepsTheToneAtItsNewRate)
{
    Channels audio = stereoTone(1000, 1.0);
    convertRate(audio, kRate, 22050);
    EXPECT_EQ(audio[0].size(), 22050u);
    EXPECT_NEAR(pitchOfMiddle(audio[0], 22050), 1000.0, 2.0);
    EXPECT_NEAR(rms(audio[0], 2000, 20000), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(DspTest, VibratoWobblesThePitch)
{
    Channels audio = stereoTone(1000, 1.0);
    vibrato(audio, context(), 100, 3, 0);
    // The delay grows fastest at the start of each wobble (pitch lowest) and
    // shrinks fastest half a wobble later (pitch highest).
    const double falling = pitch(audio[0], kRate, kRate / 3 - 1000, kRate / 3 + 1000);
    const double rising = pitch(audio[0], kRate, kRate / 6 - 1000, kRate / 6 + 1000);
    EXPECT_LT(falling, 985.0);
    EXPECT_GT(rising, 1015.0);
}

TEST(DspTest, DeleteSilenceRemovesTheLongQuietStretchOnly)
{
    // One second of sound, two of near silence (-60 dB), a second sound, half
    // a second of silence (a rest: kept), and the first sound again. The
    // sounds are square waves, so none of their samples counts as quiet.
    const auto square = [](double frequency) {
        std::vector<float> x = tone(frequency, 1.0);
        for (float &v : x)
            v = v >= 0 ? 0.5f : -0.5f;
        return x;
    };
    const std::vector<float> a = square(440), b = square(660);
    std::vector<float> x = a;
    x.insert(x.end(), 2 * kRate, 0.001f);
    x.insert(x.end(), b.begin(), b.end());
    x.insert(x.end(), kRate / 2, 0.0f);
    x.insert(x.end(), a.begin(), a.end());
    Channels audio{x, x};
    deleteSilence(audio, context(), -40, 1, 10);

    const std::size_t margin = 441;
    ASSERT_EQ(audio[0].size(), x.size() - 2 * kRate + 2 * margin);
    EXPECT_EQ(audio[0], audio[1]);
    const auto &y = audio[0];
    // Everything loud is there, in order and unchanged.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), y.begin()));
    const std::size_t bStart = a.size() + 2 * margin;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), y.begin() + bStart));
    EXPECT_TRUE(std::equal(y.end() - a.size(), y.end(), a.begin()));
    EXPECT_NEAR(y[a.size() + margin], 0.001f, 1e-9);
}

TEST(DspTest, DelayAddsADecayingEchoTrainAndKeepsTheDrySound)
{
    Channels audio{std::vector<float>(kRate, 0.0f)};
    audio[0][0] = 1.0f;
    delay(audio, context(), 100, 85, 10);
    const std::size_t d = 4410;
    EXPECT_EQ(audio[0][0], 1.0f);
    EXPECT_FLOAT_EQ(audio[0][d], 0.10f);
    EXPECT_FLOAT_EQ(audio[0][2 * d], 0.10f * 0.85f);
    EXPECT_FLOAT_EQ(audio[0][3 * d], 0.10f * 0.85f * 0.85f);
    EXPECT_EQ(audio[0][d + 1], 0.0f);
    EXPECT_EQ(audio[0].size(), std::size_t(kRate));
}

TEST(DspTest, FlangerMixesASweptCopyAndStaysBounded)
{
    Channels audio = stereoTone(440, 1.0);
    const Channels input = audio;
    flanger(audio, context(), 50, 30, 10, 50, 5, 0);
    ASSERT_EQ(audio[0].size(), input[0].size());
    EXPECT_FLOAT_EQ(audio[0][0], 0.5f * input[0][0]);
    EXPECT_EQ(audio[0], audio[1]); // phase 0: both channels sweep together
    EXPECT_NE(audio[0], input[0]);
    for (float v : audio[0])
        ASSERT_LT(std::fabs(v), 1.0f);
    Channels apart = input;
    flanger(apart, context(), 50, 30, 10, 50, 5, 90);
    EXPECT_NE(apart[0], apart[1]);
}

TEST(DspTest, ConvertChannelsAveragesDownAndCopiesUp)
{
    Channels stereo{{0.5f, 1.0f}, {-0.5f, 0.5f}};
    convertChannels(stereo, 1);
    ASSERT_EQ(stereo.size(), 1u);
    EXPECT_EQ(stereo[0], (std::vector<float>{0.0f, 0.75f}));

    Channels mono{{0.25f, -0.75f}};
    convertChannels(mono, 2);
    ASSERT_EQ(mono.size(), 2u);
    EXPECT_EQ(mono[0], mono[1]);
    EXPECT_EQ(mono[1], (std::vector<float>{0.25f, -0.75f}));

    Channels three{{0.2f}, {0.4f}, {0.6f}};
    convertChannels(three, 2);
    ASSERT_EQ(three.size(), 2u);
    EXPECT_FLOAT_EQ(three[0][0], 0.4f); // channels 1 and 3
    EXPECT_FLOAT_EQ(three[1][0], 0.4f); // channel 2
}

TEST(DspTest, SmoothEdgesJoinsTheChangedStretchToItsNeighbours)
{
    const Channels original{std::vector<float>(1000, 0.5f)};
    Channels changed{std::vector<float>(1500, -0.5f)}; // longer, as after a stretch
    smoothEdges(changed, original, 100);
    EXPECT_EQ(changed[0].size(), 1500u);
    EXPECT_FLOAT_EQ(changed[0].front(), 0.5f);
    EXPECT_FLOAT_EQ(changed[0].back(), 0.5f);
    EXPECT_FLOAT_EQ(changed[0][100], -0.5f);
    EXPECT_FLOAT_EQ(changed[0][1399], -0.5f);
    for (std::size_t i = 1; i < 100; ++i)
        ASSERT_LE(changed[0][i], changed[0][i - 1]); // a steady slide, no step
}

TEST(DspTest, LongWorkReportsRisingProgressUpToTheEnd)
{
    Context ctx = context();
    std::vector<int> seen;
    ctx.progress = [&](int p) { seen.push_back(p); };
    Channels audio = stereoTone(440, 3.0);
    timeStretch(audio, ctx, 120);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);

    seen.clear();
    lowPass(audio, ctx, 441.0, 50);
    ASSERT_GT(seen.size(), 1u);
    EXPECT_EQ(seen.back(), 100);
}

TEST(DspTest, TinySelectionsGetTheirExactNewLength)
{
    for (const std::size_t frames : {1u, 7u, 100u, 3000u}) {
        SCOPED_TRACE(frames);
        const Channels input{std::vector<float>(frames, 0.25f), std::vector<float>(frames, -0.25f)};
        Channels stretched = input, shifted = input, faster = input, lower = input;
        timeStretch(stretched, context(), 160);
        pitchShift(shifted, context(), 80);
        changeSpeed(faster, context(), 173);
        convertRate(lower, kRate, 8000);
        EXPECT_EQ(stretched[1].size(), std::size_t(std::llround(frames * 1.6)));
        EXPECT_EQ(shifted[1].size(), frames);
        EXPECT_EQ(faster[1].size(), std::size_t(std::llround(frames * 100.0 / 173)));
        EXPECT_EQ(lower[1].size(), std::size_t(std::llround(frames * 8000.0 / kRate)));
    }
}

TEST(DspTest, EmptySoundIsLeftAlone)
{
    Channels audio(2);
    amplify(audio, context(), 150);
    normalize(audio, context(), 100, true);
    fade(audio, context(), 0, 100);
    reverse(audio, context());
    lowPass(audio, context(), 441.0, 50);
    timeStretch(audio, context(), 110);
    changeSpeed(audio, context(), 173);
    deleteSilence(audio, context(), -40, 1, 10);
    convertRate(audio, kRate, 22050);
    EXPECT_EQ(audio, Channels(2));
}

} // namespace
} // namespace tonvik::audio::dsp
