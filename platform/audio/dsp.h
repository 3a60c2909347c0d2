#pragma once
// Signal processing behind the engine's effects and filters: plain functions
// over per-channel float buffers in [-1, 1] (values past full scale are kept;
// clipping happens only when saving to an integer format). Each works in
// place and may change the length. None touches Qt or the sound model.

#include <atomic>
#include <functional>
#include <vector>

namespace tonvik::audio::dsp {

using Channels = std::vector<std::vector<float>>;

struct Context
{
    int sampleRate = 44100;
    // Called now and then with 0..100 from the working thread; may be empty.
    std::function<void(int)> progress;
};

void amplify(Channels &audio, const Context &ctx, int percent);
// Peak to percent of full scale; jointly: one gain for all channels.
void normalize(Channels &audio, const Context &ctx, int percent, bool jointly);
void fade(Channels &audio, const Context &ctx, int startPercent, int endPercent);
void invert(Channels &audio, const Context &ctx);
void reverse(Channels &audio, const Context &ctx);
void silence(Channels &audio, const Context &ctx);
// 2x2 matrix in percent: out L = ll*L + lr*R, out R = rl*L + rr*R.
void mixChannels(Channels &audio, const Context &ctx, int ll, int lr, int rl, int rr);
void deleteSilence(Channels &audio, const Context &ctx, int thresholdDb, int minimumLength, int keptMargin);
void delay(Channels &audio, const Context &ctx, int milliseconds, int feedbackPercent, int mixPercent);
void flanger(Channels &audio, const Context &ctx, int a, int b, int c, int d, int e, int f);
void vibrato(Channels &audio, const Context &ctx, int depth, int rate, int phase);
void changeSpeed(Channels &audio, const Context &ctx, int percent);
void timeStretch(Channels &audio, const Context &ctx, int percent);
void pitchShift(Channels &audio, const Context &ctx, int percent);
void bandPass(Channels &audio, const Context &ctx, double frequency, int second);
void lowPass(Channels &audio, const Context &ctx, double frequency, int second);
void highPass(Channels &audio, const Context &ctx, double frequency, int second);
void lowShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope);
void highShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope);
// A short crossfade of `frames` frames between the original and the changed
// sound at both edges of the changed stretch.
void smoothEdges(Channels &changed, const Channels &original, int frames);

// Sample-rate and channel conversion (soxr), used by ConvertSampleType and Save.
void convertRate(Channels &audio, int fromRate, int toRate);
void convertChannels(Channels &audio, int channels);

} // namespace tonvik::audio::dsp
