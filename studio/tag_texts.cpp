#include "studio/tag_texts.h"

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
    const bool mpeg = p.format.startsWith(QLatin1String("MPEG"));
    return mpeg || p.bitsPerSample <= 0 ? qint64(p.bitrateKbps) * 1000
                                        : qint64(p.sampleRate) * p.channels * p.bitsPerSample;
}

} // namespace tonvik::studio
