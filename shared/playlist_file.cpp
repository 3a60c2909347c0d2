#include "shared/playlist_file.h"

#include <QFile>
#include <QSaveFile>

namespace tonvik {

bool readPlaylist(const QString &path, QStringList &entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    const bool ok = file.error() == QFileDevice::NoError;
    qsizetype start = 0;
    const qsizetype size = data.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data.at(i);
        if (c != '\r' && c != '\n')
            continue;
        entries.append(QString::fromUtf8(data.constData() + start, i - start));
        if (c == '\r' && i + 1 < size && data.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        entries.append(QString::fromUtf8(data.constData() + start, size - start));
    return ok;
}

bool writePlaylist(const QString &path, const QStringList &entries)
{
    QByteArray data;
    for (const QString &entry : entries) {
        data += entry.toUtf8();
        data += "\r\n";
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString playlistSaveName(const QString &chosen)
{
    if (chosen.endsWith(QStringLiteral(".m3u"), Qt::CaseSensitive))
        return chosen;
    return chosen + QStringLiteral(".m3u");
}

} // namespace tonvik
