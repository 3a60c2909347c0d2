#include "grab/grab_naming.h"

namespace tonvik::grab {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

QString cleanNamePart(const QString &text)
{
    static const QString kReplaced = QStringLiteral("\"<>|/\\*?");
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (c.isSurrogate() || isControl(c.unicode()))
            continue;
        out += kReplaced.contains(c) ? QChar(u'-') : c;
    }
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        out.fill(u'-');
    return out;
}

QString grabFileName(const QString &albumName, const QString &trackName, bool mp3)
{
    const QString album = cleanNamePart(albumName);
    const QString prefix = album.isEmpty() ? QString() : album + QLatin1Char('_');
    const QString suffix = mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav");
    QString name = cleanNamePart(trackName);
    if (name.isEmpty())
        name = QStringLiteral("-");
    // File systems take 255 bytes a name: the track name gives way, whole
    // characters at a time.
    constexpr qsizetype kMaxBytes = 255;
    const qsizetype fixed = (prefix + suffix).toUtf8().size();
    while (!name.isEmpty() && fixed + name.toUtf8().size() > kMaxBytes)
        name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
    if (name.isEmpty())
        name = QStringLiteral("-");
    QString file = prefix + name + suffix;
    // An album name alone too long for a file name: it gives way too.
    while (file.toUtf8().size() > kMaxBytes && file.size() > suffix.size() + 2)
        file.remove(file.size() - suffix.size() - name.size() - 2, 1);
    return file;
}

QString trackTypeText(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("AUDIO");
    case 1:
        return QStringLiteral("DATA (Mode 1)");
    case 2:
        return QStringLiteral("DATA (Mode 2)");
    case 21:
        return QStringLiteral("DATA (Mode 2, Form 1)");
    case 22:
        return QStringLiteral("DATA (Mode 2, Form 2)");
    default:
        return QStringLiteral("Unrecognized");
    }
}

QString mediaTypeText(int type)
{
    static const char *const kTexts[] = {
        "CD-ROM", "CD-R", "CD-RW", "DVD-ROM", "DVD+R", "DVD+RW", "DVD-R", "DVD-RW", "DVD-RAM"};
    if (type < 0 || type > 8)
        return {};
    return QString::fromLatin1(kTexts[type]);
}

QString durationText(const disc::TrackLength &length)
{
    return QStringLiteral(" %1:%2:%3")
        .arg(length.minutes)
        .arg(length.seconds, 2, 10, QLatin1Char('0'))
        .arg(length.milliseconds, 3, 10, QLatin1Char('0'));
}

QString cddbIdText(std::uint32_t id)
{
    return QStringLiteral("CDDB ID: ") + QString::number(id, 16).toUpper();
}

QString rowPercentText(double percent)
{
    QString text = QString::number(percent, 'f', 2);
    if (text.startsWith(QLatin1String("0.")))
        text.remove(0, 1);
    else if (text.startsWith(QLatin1String("-0.")))
        text.remove(1, 1);
    return text + QLatin1Char('%');
}

QString overallText(double percent)
{
    return QStringLiteral("Complete: ") + QString::number(percent, 'f', 2) + QLatin1Char('%');
}

double overallPercent(double percent, int current, int count)
{
    if (count <= 0)
        return 0;
    return (percent + current * 100.0 - 100.0) / count;
}

} // namespace tonvik::grab
