#include "grab/core/grab_naming.h"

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

namespace {

// Drops whole characters from the end until the text takes at most `bytes`
// bytes in UTF-8.
QString fitBytes(QString text, qsizetype bytes)
{
    while (!text.isEmpty() && text.toUtf8().size() > bytes)
        text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
    return text;
}

} // namespace

QString grabFileName(const QString &albumName,
                     const QString &trackName,
                     bool mp3,
                     int trackNumber)
{
    // File systems take 255 bytes a name. The album name keeps at most 127
    // of them, the track name gets the rest.
    constexpr qsizetype kMaxBytes = 255;
    const QString album = fitBytes(cleanNamePart(albumName), 127);
    const QString prefix = album.isEmpty() ? QString() : album + QLatin1Char('_');
    QString suffix = mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav");
    if (trackNumber > 0)
        suffix.prepend(QStringLiteral(" (%1)").arg(trackNumber));
    QString name =
        fitBytes(cleanNamePart(trackName), kMaxBytes - (prefix + suffix).toUtf8().size());
    if (name.isEmpty())
        name = QStringLiteral("-");
    QString file = prefix + name + suffix;
    // A name that starts with a dot is hidden from file managers and ls.
    for (qsizetype i = 0; i < file.size() && file.at(i) == QLatin1Char('.'); ++i)
        file[i] = QLatin1Char('_');
    return file;
}

QString RunNames::name(const QString &albumName,
                       const QString &trackName,
                       bool mp3,
                       int trackNumber) const
{
    const QString plain = grabFileName(albumName, trackName, mp3);
    if (!m_taken.contains(plain))
        return plain;
    return grabFileName(albumName, trackName, mp3, trackNumber);
}

void RunNames::take(const QString &fileName)
{
    m_taken.insert(fileName);
}

QString unreadSectorsText(int count, bool leftOut)
{
    return QStringLiteral("%1 %2 %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("sector") : QStringLiteral("sectors"))
        .arg(leftOut ? QStringLiteral("left out") : QStringLiteral("replaced by silence"));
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
