#include "jukebox/library_logic.h"

#include "shared/genre_table.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tonvik::jukebox {

namespace {

const QString kUnknown = QStringLiteral("Unknown");

// Trims blanks (spaces only) at both ends.
QString trimSpaces(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == QLatin1Char(' '))
        ++start;
    while (end > start && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(start, end - start);
}

QString field(const QByteArray &tag, int offset, int length)
{
    QByteArray bytes = tag.mid(offset, length);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString text = trimSpaces(QString::fromLatin1(bytes));
    return text.isEmpty() ? kUnknown : text;
}

QByteArray fixedField(const QString &text, int length)
{
    QByteArray bytes = text.toLatin1().left(length);
    bytes.append(QByteArray(length - bytes.size(), ' '));
    return bytes;
}

} // namespace

QString durationText(std::int64_t milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
    const std::int64_t seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString StripNulls(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

bool hasId3v1(const QByteArray &last128)
{
    return last128.size() == kId3v1Size && last128.startsWith("TAG");
}

TagColumns tagColumns(const QByteArray &last128)
{
    if (!hasId3v1(last128))
        return {kUnknown, kUnknown, kUnknown, kUnknown};
    TagColumns columns;
    columns.title = field(last128, 3, 30);
    columns.artist = field(last128, 33, 30);
    columns.album = field(last128, 63, 30);
    columns.genre = genreName(static_cast<unsigned char>(last128.at(127)));
    return columns;
}

int genreCodeAnyCase(const QByteArray &last128)
{
    if (last128.size() != kId3v1Size || last128.left(3).toUpper() != "TAG")
        return -1;
    return static_cast<unsigned char>(last128.at(127));
}

QByteArray buildId3v1(const QString &title,
                      const QString &artist,
                      const QString &album,
                      int genreCode,
                      const QByteArray &existing)
{
    QByteArray tag("TAG");
    tag += fixedField(title, 30);
    tag += fixedField(artist, 30);
    tag += fixedField(album, 30);
    if (hasId3v1(existing)) {
        tag += existing.mid(93, 4);
        tag += existing.mid(97, 30);
    } else {
        tag += QByteArray(4, ' ');
        tag += QByteArray(30, ' ');
    }
    tag += char(genreCode >= 0 && genreCode <= 255 ? genreCode : kNoGenre);
    return tag;
}

QString cleanNamePart(const QString &value)
{
    QString cleaned;
    cleaned.reserve(value.size());
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            continue;
        if (QStringLiteral("\\/:*?<>|\"").contains(c))
            continue;
        cleaned += c;
    }
    cleaned = trimSpaces(cleaned);
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return kUnknown;
    return cleaned;
}

CopyTarget copyTarget(const QString &root,
                      const QString &sourcePath,
                      const QString &artist,
                      const QString &album,
                      const QString &title)
{
    CopyTarget target;
    target.artist = cleanNamePart(artist);
    target.album = cleanNamePart(album);
    target.title = cleanNamePart(title);
    target.known =
        target.artist != kUnknown && target.album != kUnknown && target.title != kUnknown;
    target.folder = root + target.artist + QLatin1Char('/') + target.album + QLatin1Char('/');
    const QString fileName = sourcePath.section(QLatin1Char('/'), -1);
    if (target.known) {
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 ? fileName.mid(dot) : QString();
        target.name = target.title + QStringLiteral(" - ") + target.artist + QStringLiteral(" - ") +
                      target.album + extension;
    } else {
        target.name = fileName;
    }
    return target;
}

bool isBadNewName(const QString &name)
{
    return name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
           name == QLatin1String("..") || name.contains(QChar(0));
}

void FindFilesAPI(const QString &folder,
                  const QString &pattern,
                  const std::function<void(const QString &)> &found,
                  const std::function<bool()> &pump)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QDir dir(base);
    const QStringList subfolders = dir.entryList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    if (pump && !pump())
        return;
    dir.setNameFilters({pattern});
    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    int count = 0;
    for (const QString &name : files) {
        found(base + StripNulls(name));
        if (pump && ++count % 256 == 0 && !pump())
            return;
    }
    for (const QString &sub : subfolders) {
        FindFilesAPI(base + StripNulls(sub), pattern, found, pump);
        if (pump && !pump())
            return;
    }
}

} // namespace tonvik::jukebox
