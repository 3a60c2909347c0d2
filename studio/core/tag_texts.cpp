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
    // A WAV's format tag says how its samples are coded: PCM, floats, or
    // one of the companded and ADPCM codings sox and telephony tools write.
    const auto waveCoding = [formatTag] {
        switch (formatTag) {
        case 2:
            return QStringLiteral("MS ADPCM");
        case 3:
            return QStringLiteral("IEEE float");
        case 6:
            return QStringLiteral("A-law");
        case 7:
            return QStringLiteral("u-law");
        case 17:
            return QStringLiteral("IMA ADPCM");
        default:
            return QStringLiteral("PCM");
        }
    };
    const QString kind = p.format == QLatin1String("FLAC") ? p.format : waveCoding();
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
