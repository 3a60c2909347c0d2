#include "studio/core/tag_texts.h"

namespace tonvik::studio {

QString formatString(const info::AudioProperties &p, int formatTag)
{
    const QString layout = p.channels == 1   ? QStringLiteral("Mono")
                           : p.channels == 2 ? QStringLiteral("Stereo")
                                             : QStringLiteral("%1 channels").arg(p.channels);
    // MPEG audio and the other compressed formats (Ogg Vorbis, Opus) have a
    // bitrate and no sample size; FLAC keeps its source's sample size.
    if (p.format.startsWith(QLatin1String("MPEG")) ||
        (p.bitsPerSample <= 0 && !p.format.isEmpty())) {
        return QStringLiteral("%1, %2 kbit/s%3, %4 Hz, %5")
            .arg(p.format)
            .arg(p.bitrateKbps)
            .arg(p.variableBitrate ? QStringLiteral(" VBR") : QString())
            .arg(p.sampleRate)
            .arg(layout);
    }
    const QString kind = p.format == QLatin1String("FLAC") ? p.format
                         : formatTag == 3                  ? QStringLiteral("IEEE float")
                                                           : QStringLiteral("PCM");
    return QStringLiteral("%1 %2 bit, %3 Hz, %4")
        .arg(kind)
        .arg(p.bitsPerSample)
        .arg(p.sampleRate)
        .arg(layout);
}

qint64 bitsPerSecond(const info::AudioProperties &p)
{
    // Only uncompressed sound has the exact rate of its sample format; FLAC
    // keeps a sample size but is compressed, and shows what it holds.
    const bool pcm = (p.format == QLatin1String("WAV") || p.format == QLatin1String("AIFF")) &&
                     p.bitsPerSample > 0;
    return pcm ? qint64(p.sampleRate) * p.channels * p.bitsPerSample
               : qint64(p.bitrateKbps) * 1000;
}

} // namespace tonvik::studio
