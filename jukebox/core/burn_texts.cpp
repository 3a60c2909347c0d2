#include "jukebox/core/burn_texts.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace tonvik::jukebox {

QString DiscMediaTypeString(int media)
{
    static const char *const names[] = {
        "CD-ROM", "CD-R", "CD-RW", "DVD-ROM", "DVD+R", "DVD+RW", "DVD-R", "DVD-RW", "DVD-RAM"};
    if (media < 0 || media > 8)
        return QString();
    return QString::fromLatin1(names[media]);
}

QString CdStatusString(int status)
{
    static const char *const names[] = {"Blank", "Open", "Closed", "Unknown"};
    if (status < 0 || status > 3)
        return QString();
    return QString::fromLatin1(names[status]);
}

long roundHalfEven(double value)
{
    // The default rounding mode rounds halves to the even neighbour.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(saved);
    return long(r);
}

QString formatUsedMB(qint64 bytes)
{
    return QString::number(double(bytes) / kMegabyte, 'f', 3) + QStringLiteral(" MB");
}

QString formatDiscMb(double megabytes)
{
    return QStringLiteral("%1").arg(megabytes, 6, 'f', 2, QLatin1Char('0')) + QStringLiteral("Mb");
}

QString formatAtipMB(qint64 bytes)
{
    return QStringLiteral("%1").arg(double(bytes) / kMegabyte, 6, 'f', 2, QLatin1Char('0')) +
           QStringLiteral(" MB");
}

QString formatBufferMB(qint64 bytes)
{
    return QString::number(double(bytes) / kMegabyte, 'f', 1) + QStringLiteral(" MB");
}

QString formatElapsed(qint64 milliseconds)
{
    const qint64 s = std::max<qint64>(0, milliseconds / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

double discSizeMB(bool atipPresent, qint64 atipCapacity)
{
    if (atipPresent) {
        const double mb = double(atipCapacity) / kMegabyte;
        if (mb != 0.0)
            return mb;
    }
    return kDefaultDiscMB;
}

} // namespace tonvik::jukebox
