#pragma once
// Signal processing behind the engine's effects and filters: plain functions
// over per-channel float buffers in [-1, 1] (values past full scale are kept;
// clipping happens only when saving to an integer format). Each works in
// place and may change the length. None touches Qt or the sound model.
//
// Every channel of `audio` must hold the same number of frames. Bad
// arguments (a rate or percentage of 0 or less, a filter frequency at or
// above half the sample rate, ...) throw EngineError before anything is
// changed. An empty buffer is left as it is.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tonvik::audio::dsp {

using Channels = std::vector<std::vector<float>>;

struct Context
{
    int sampleRate = 44100;
    // Called now and then with 0..100 from the working thread; may be empty.
    std::function<void(int)> progress;
};

// Multiplies every sample by percent / 100 exactly (100 = unchanged).
void amplify(Channels &audio, const Context &ctx, int percent);
// Peak to percent of full scale. Jointly: one gain for all channels, set by
// the loudest one, so the balance between channels stays as it was. Not
// jointly: each channel gets its own gain. A silent channel stays silent.
void normalize(Channels &audio, const Context &ctx, int percent, bool jointly);
// Gain moving in a straight line from startPercent on the first frame to
// endPercent on the last (0, 100 fades in; 100, 0 fades out).
void fade(Channels &audio, const Context &ctx, int startPercent, int endPercent);
void invert(Channels &audio, const Context &ctx);
void reverse(Channels &audio, const Context &ctx);
// Every sample set to 0; the length stays.
void silence(Channels &audio, const Context &ctx);
// 2x2 matrix in percent: out L = ll*L + lr*R, out R = rl*L + rr*R.
// A mono sound is treated as L = R: out = (ll + lr) percent of it. With more
// than two channels the first two are mixed and the others stay as they are.
void mixChannels(Channels &audio, const Context &ctx, int ll, int lr, int rl, int rr);
// Cuts out silence: a stretch where every channel stays below thresholdDb
// (dB of full scale, per sample) for at least minimumSeconds seconds is
// shortened to keptMarginMs milliseconds at each of its two ends, so the
// sound on either side joins without a hard edge. Shorter quiet stretches
// (rests inside music, zero crossings) are kept. Sound above the threshold
// is never touched.
void deleteSilence(
    Channels &audio, const Context &ctx, int thresholdDb, int minimumSeconds, int keptMarginMs);
// Echo. The dry sound stays unchanged; an echo train is added at mixPercent
// of full level: the first repeat comes `milliseconds` after the original,
// and every further repeat follows at the same distance at feedbackPercent of
// the one before (85 gives a long, slowly dying tail). The length stays; the
// tail past the end is not added.
void delay(
    Channels &audio, const Context &ctx, int milliseconds, int feedbackPercent, int mixPercent);
// Flanger, the six numbers in order:
//   mixPercent      share of the swept copy in the output (50 = equal parts)
//   feedbackPercent share of the swept copy fed back into the delay line
//   rateTenthsHz    sweep rate in tenths of a hertz (10 = one sweep a second)
//   depthPercent    how far the delay swings around its centre, in percent
//                   of the centre (100 = from 0 to the longest delay)
//   maxDelayMs      the longest delay in milliseconds; the centre is half of it
//   phaseDegrees    phase of the right channel's sweep against the left
// With 50, 30, 10, 50, 5, 0 the delay swings between 1.25 and 3.75 ms once a
// second on both channels together.
void flanger(Channels &audio,
             const Context &ctx,
             int mixPercent,
             int feedbackPercent,
             int rateTenthsHz,
             int depthPercent,
             int maxDelayMs,
             int phaseDegrees);
// Vibrato: the pitch wobbles `rateHz` times a second. depthPercent of 100
// swings the delay over 4 ms (about +-3.8 % of pitch, two thirds of a
// semitone, at 3 Hz); the swing scales with the depth. phaseDegrees is the
// starting phase of the wobble. The length stays.
void vibrato(Channels &audio, const Context &ctx, int depthPercent, int rateHz, int phaseDegrees);
// Plays the sound percent / 100 times as fast: the length is divided and the
// pitch multiplied by that factor (173 turns a 45 rpm transfer into 78 rpm).
void changeSpeed(Channels &audio, const Context &ctx, int percent);
// New length = old length * percent / 100, pitch kept (Rubber Band, offline,
// the classic engine at its high-quality settings; the length is exact).
void timeStretch(Channels &audio, const Context &ctx, int percent);
// Every frequency multiplied by percent / 100, length kept (Rubber Band, as
// timeStretch).
void pitchShift(Channels &audio, const Context &ctx, int percent);
// Second-order (biquad) filters after the well-known audio EQ cookbook
// formulas. `second` is the filter's Q times 100 (100 = Q of 1; 50 = Q of
// 0.5, a gentle roll-off without resonance; 71 is Butterworth). The band
// pass has 0 dB gain at its centre frequency.
void bandPass(Channels &audio, const Context &ctx, double frequency, int second);
void lowPass(Channels &audio, const Context &ctx, double frequency, int second);
void highPass(Channels &audio, const Context &ctx, double frequency, int second);
// Shelves: gainDb below (low) or above (high) the corner frequency, the slope
// times 100 (100 = the steepest slope without a bump, the cookbook's S = 1).
void lowShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope);
void highShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope);
// A short crossfade of `frames` frames between the original and the changed
// sound at both edges of the changed stretch: it starts as the original's
// first frames and ends as the original's last frames, so it joins the sound
// around it without a click. Works when the two differ in length (the end
// crossfade lines both up at their ends); the crossfade is shortened to half
// of the shorter one when needed.
void smoothEdges(Channels &changed, const Channels &original, int frames);

// ---- streaming forms --------------------------------------------------------
// The effects that need not see the whole sound at once, as objects fed the
// sound a piece at a time in order. Fed the pieces of a buffer one after
// another, a stream leaves exactly what the function above leaves in the
// whole buffer (the functions run on the streams), so the editor can run
// them over a sound's blocks without a copy of the whole stretch. The
// factories check their arguments as the functions do.
class Stream
{
public:
    virtual ~Stream() = default;
    // The next n frames of every channel, changed in place.
    virtual void run(float *const *channels, std::size_t channelCount, std::size_t n) = 0;
    void process(Channels &piece);
};
std::unique_ptr<Stream> amplifyStream(int percent);
// Channel c multiplied by gains[c].
std::unique_ptr<Stream> gainStream(std::vector<float> gains);
// The gains normalize applies, from the channels' peaks (largest magnitudes).
std::vector<float> normalizeGains(const std::vector<float> &peaks, int percent, bool jointly);
// The largest magnitude among n samples, NaN left out (normalize's measure).
float peakOf(const float *data, std::size_t n);
// A fade over a stretch of `frames` frames.
std::unique_ptr<Stream> fadeStream(std::size_t frames, int startPercent, int endPercent);
std::unique_ptr<Stream> invertStream();
std::unique_ptr<Stream> silenceStream();
std::unique_ptr<Stream> mixChannelsStream(int ll, int lr, int rl, int rr);
std::unique_ptr<Stream> bandPassStream(int sampleRate, double frequency, int second);
std::unique_ptr<Stream> lowPassStream(int sampleRate, double frequency, int second);
std::unique_ptr<Stream> highPassStream(int sampleRate, double frequency, int second);
std::unique_ptr<Stream> lowShelfStream(int sampleRate, double frequency, int gainDb, int slope);
std::unique_ptr<Stream> highShelfStream(int sampleRate, double frequency, int gainDb, int slope);

// Sample-rate conversion fed a piece at a time: convertRate's converter and
// length rule (old length * toRate / fromRate, rounded, for `inputFrames`
// input frames in all), its output handed to `sink` in pieces as it comes.
class Resampler
{
public:
    using Emit = std::function<void(const Channels &out, std::size_t n)>;
    Resampler(int channels, int fromRate, int toRate, std::size_t inputFrames);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;
    // n frames of every channel of `in` (which may hold more).
    void feed(const Channels &in, std::size_t n, const Emit &sink);
    // After the last feed: the converter's tail, the length made exact.
    void finish(const Emit &sink);

private:
    void step(const float *const *in, std::size_t n, const Emit &sink);
    struct State;
    std::unique_ptr<State> m;
};

// Sample-rate and channel conversion (soxr), used by ConvertSampleType and Save.
// The new length is old length * toRate / fromRate, rounded.
void convertRate(Channels &audio, int fromRate, int toRate);
// To one channel: the average of all. From one channel: copied to every
// channel. Otherwise, going down, output channel j is the average of the
// input channels j, j + n, j + 2n, ... (n the new count), so nothing is
// dropped; going up, output channel j is a copy of input channel
// j mod (old count).
void convertChannels(Channels &audio, int channels);

} // namespace tonvik::audio::dsp
