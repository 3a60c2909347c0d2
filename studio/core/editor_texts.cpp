#include "studio/core/editor_texts.h"

namespace tonvik::studio {

QString initialTitle(const QString &vendorAddress)
{
    return kTitleInitialPrefix + vendorAddress;
}

QString infoLine(int sampleRate, int channels, std::int32_t rangeEnd)
{
    return QStringLiteral("Frequency: ") + QString::number(sampleRate) +
           QStringLiteral(" KHZ - Channel(s): ") + QString::number(channels) +
           QStringLiteral("  -  Bytes: ") + QString::number(rangeEnd);
}

bool isMp3Path(const QString &path)
{
    const QString tail = path.right(3);
    return tail == QLatin1String("mp3") || tail == QLatin1String("mp2");
}

FilterFrequencies filterFrequencies(int sampleRate)
{
    const double r = sampleRate;
    return {r / 200.0, r / 100.0, r / 50.0, r / 400.0, r / 50.0};
}

} // namespace tonvik::studio
