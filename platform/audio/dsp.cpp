// Placeholder bodies until the effects land: each reports that the effect is missing.
#include "platform/audio/dsp.h"

#include "shared/audio_engine.h"

namespace tonvik::audio::dsp {

void amplify(Channels &audio, const Context &ctx, int percent)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void normalize(Channels &audio, const Context &ctx, int percent, bool jointly)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void fade(Channels &audio, const Context &ctx, int startPercent, int endPercent)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void invert(Channels &audio, const Context &ctx)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void reverse(Channels &audio, const Context &ctx)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void silence(Channels &audio, const Context &ctx)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void mixChannels(Channels &audio, const Context &ctx, int ll, int lr, int rl, int rr)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void deleteSilence(Channels &audio, const Context &ctx, int thresholdDb, int minimumLength, int keptMargin)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void delay(Channels &audio, const Context &ctx, int milliseconds, int feedbackPercent, int mixPercent)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void flanger(Channels &audio, const Context &ctx, int a, int b, int c, int d, int e, int f)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void vibrato(Channels &audio, const Context &ctx, int depth, int rate, int phase)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void changeSpeed(Channels &audio, const Context &ctx, int percent)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void timeStretch(Channels &audio, const Context &ctx, int percent)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void pitchShift(Channels &audio, const Context &ctx, int percent)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void bandPass(Channels &audio, const Context &ctx, double frequency, int second)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void lowPass(Channels &audio, const Context &ctx, double frequency, int second)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void highPass(Channels &audio, const Context &ctx, double frequency, int second)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void lowShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void highShelf(Channels &audio, const Context &ctx, double frequency, int gainDb, int slope)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void smoothEdges(Channels &changed, const Channels &original, int frames)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void convertRate(Channels &audio, int fromRate, int toRate)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

void convertChannels(Channels &audio, int channels)
{
    throw EngineError(QStringLiteral("This effect is not available"));
}

} // namespace tonvik::audio::dsp
