// Every effect and filter the engine offers, run the way the editor's Effects
// and Filters menus run them, on channel-separated material: a tone on one
// channel and digital silence on the other (and the mirror). An effect works
// on each channel on its own (only "Mix stereo channels" moves sound across,
// by its matrix), so the silent channel must stay silent; and no effect may
// lift the level past what it is meant to give.
#include "platform/audio/audio_editor.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_env.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tonvik::audio {
namespace {

constexpr int kRate = 44100;
constexpr double kTone = 997;    // Hz, no simple ratio to the rate
constexpr double kLevel = 0.5;   // the tone's peak
constexpr double kSeconds = 2.0; // long enough for the stretcher's steady state
// The tone rises over its first 10 ms, so the filters' bounds need not allow
// for the ringing of a sudden start; it stops dead at the end, as a sound cut
// out of a longer one does.
constexpr double kRiseSeconds = 0.01;

struct EffectCase
{
    const char *name;
    std::function<void(Transform &)> apply;
    // The tone channel's peak after the effect may be at most this many times
    // its peak before.
    double gainBound;
    // Share of the tone that reaches the silent channel, as {tone on the
    // left, tone on the right}: 0 for everything but the channel mix.
    double cross[2] = {0, 0};
};

// The menus' own arguments, with the filters at their frequencies for 44100 Hz.
const EffectCase kCases[] = {
    {"Amplify_minus_20", [](Transform &t) { t.Amplify(80); }, 0.8},
    {"Amplify_plus_60", [](Transform &t) { t.Amplify(160); }, 1.6},
    {"DeleteSilence", [](Transform &t) { t.DeleteSilence(-40, 1, 10); }, 1.0},
    {"SilenceWithinSelected", [](Transform &t) { t.SilenceSelection(); }, 0.0},
    {"InsertSilence_300ms", [](Transform &t) { t.InsertSilence(300); }, 1.0},
    {"FadeIn", [](Transform &t) { t.Fade(0, 100); }, 1.0},
    {"FadeOut", [](Transform &t) { t.Fade(100, 0); }, 1.0},
    // Echoes at 10 % of full level, each 85 % of the one before: at most
    // 0.1 / (1 - 0.85) on top of the dry sound.
    {"Delay_100ms", [](Transform &t) { t.Delay(100, 85, 10); }, 1.0 + 0.1 / 0.15},
    // Half dry, half swept copy with 30 % fed back: 0.5 + 0.5 / (1 - 0.3).
    {"Flanger", [](Transform &t) { t.Flanger(50, 30, 10, 50, 5, 0); }, 0.5 + 0.5 / 0.7},
    {"Invert", [](Transform &t) { t.Invert(); }, 1.0},
    // L = 0.3 L + 0.4 R, R = 0.3 L + 0.4 R.
    {"MixStereoChannels", [](Transform &t) { t.MixChannels(30, 40, 30, 40); }, 0.4, {0.3, 0.4}},
    // To full scale: twice the tone's peak.
    {"Normalize_100", [](Transform &t) { t.Normalize(100, true); }, 1.0 / kLevel},
    {"Normalize_40", [](Transform &t) { t.Normalize(40, true); }, 0.4 / kLevel},
    // Rubber Band's phase vocoder keeps a steady tone within a few percent.
    {"PitchShift_minus_40", [](Transform &t) { t.PitchShift(60); }, 1.1},
    {"PitchShift_plus_20", [](Transform &t) { t.PitchShift(120); }, 1.1},
    {"PitchShift_plus_60", [](Transform &t) { t.PitchShift(160); }, 1.1},
    {"Reverse", [](Transform &t) { t.Reverse(); }, 1.0},
    {"StretchKeepingPitch_plus_10", [](Transform &t) { t.TimeStretch(110); }, 1.1},
    {"StretchKeepingPitch_plus_60", [](Transform &t) { t.TimeStretch(160); }, 1.1},
    {"StretchKeepingPitch_minus_40", [](Transform &t) { t.TimeStretch(60); }, 1.1},
    // Resampling: the filter's pass-band ripple only.
    {"StretchWithPitch_78rpm", [](Transform &t) { t.ChangeSpeed(173); }, 1.02},
    {"StretchWithPitch_minus_20", [](Transform &t) { t.ChangeSpeed(80); }, 1.02},
    {"Vibrato_100", [](Transform &t) { t.Vibrato(100, 3, 0); }, 1.0},
    // Band pass: 0 dB at its centre, less elsewhere.
    {"BandPass", [](Transform &t) { t.BandPass(kRate / 200.0, 100); }, 1.0},
    // Q 0.5: no resonance.
    {"LowPass", [](Transform &t) { t.LowPass(kRate / 100.0, 50); }, 1.0},
    // Q 1 peaks at 1 / sqrt(1 - 1 / (4 Q^2)) = 1.155 just above the corner,
    // where the tone sits.
    {"HighPass", [](Transform &t) { t.HighPass(kRate / 50.0, 100); }, 1.155},
    {"LowShelf", [](Transform &t) { t.LowShelf(kRate / 400.0, -10, 100); }, 1.0},
    {"HighShelf", [](Transform &t) { t.HighShelf(kRate / 50.0, -10, 100); }, 1.0},
};

float peakOf(const std::vector<float> &x)
{
    float peak = 0;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

class ChannelSeparationTest : public ::testing::TestWithParam<EffectCase>
{
};

TEST_P(ChannelSeparationTest, KeepsTheChannelsApartAndAddsNoLevel)
{
    const EffectCase &ec = GetParam();
    test::TempEnv env;
    QDir().mkpath(env.workDir());
    for (int toneChannel = 0; toneChannel < 2; ++toneChannel) {
        SCOPED_TRACE(toneChannel == 0 ? "tone left, silence right" : "silence left, tone right");
        const int silentChannel = 1 - toneChannel;
        const QString path = env.workDir() + QStringLiteral("tone%1.wav").arg(toneChannel);
        test::WavSpec spec;
        spec.rate = kRate;
        spec.channels = 2;
        spec.bits = 32; // float: the tone exactly, the silence exactly 0
        spec.frames = std::int64_t(kSeconds * kRate);
        const auto tone = test::sine(kTone, kRate, kLevel);
        ASSERT_TRUE(writeWav(path, spec, [&](std::int64_t frame, int channel) {
            if (channel != toneChannel)
                return 0.0;
            const double rise = std::min(1.0, double(frame) / (kRiseSeconds * kRate));
            return rise * tone(frame, channel);
        }));

        auto engine = createAudioEditor();
        auto *editor = dynamic_cast<AudioEditor *>(engine.get());
        ASSERT_NE(editor, nullptr);
        engine->Open(path);
        const std::vector<std::vector<float>> before =
            editor->sound().toFloat(0, editor->sound().length());
        ASSERT_EQ(before.size(), 2u);
        const float inputPeak = peakOf(before[std::size_t(toneChannel)]);
        ASSERT_GT(inputPeak, 0.49f);
        ASSERT_EQ(peakOf(before[std::size_t(silentChannel)]), 0.0f);

        ec.apply(engine->transform());

        const SoundData after = editor->sound();
        ASSERT_EQ(after.channels(), 2);
        ASSERT_GT(after.length(), 0);
        const auto out = after.toFloat(0, after.length());
        const double tonePeak = peakOf(out[std::size_t(toneChannel)]) / inputPeak;
        const double silentPeak = peakOf(out[std::size_t(silentChannel)]) / inputPeak;
        EXPECT_LE(tonePeak, ec.gainBound * 1.001 + 1e-6) << "the tone channel got louder";
        const double cross = ec.cross[toneChannel];
        if (cross == 0) {
            // Digital silence stays digital silence (-120 dB allows for float
            // rounding in effects that compute both channels alike).
            EXPECT_LE(silentPeak, 1e-6) << "the tone leaked into the silent channel";
        } else {
            EXPECT_NEAR(silentPeak, cross, 0.001);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEffectAndFilter,
                         ChannelSeparationTest,
                         ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tonvik::audio
