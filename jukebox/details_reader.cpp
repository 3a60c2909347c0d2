#include "jukebox/details_reader.h"

#include "platform/info/audio_information.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik::jukebox {

namespace {

FileDetails failed(const QString &why)
{
    FileDetails details;
    details.status = FileDetails::Status::Failed;
    details.error = why;
    return details;
}

} // namespace

FileDetails DetailsReader::read(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("Cannot open %1").arg(path));
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(QStringLiteral("Not a readable file: %1").arg(path));
    }
    const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const qint64 ctime = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    const auto cached = m_cache.constFind(path);
    if (cached != m_cache.constEnd() && cached->size == st.st_size && cached->mtimeNs == mtime &&
        cached->ctimeNs == ctime && cached->inode == st.st_ino) {
        ::close(fd);
        return cached->details;
    }

    FileDetails details;
    if (st.st_size <= kId3v1Size) {
        ::close(fd);
        details.status = FileDetails::Status::TooShort;
    } else {
        QByteArray tail(kId3v1Size, '\0');
        const ssize_t got = ::pread(fd, tail.data(), kId3v1Size, st.st_size - kId3v1Size);
        ::close(fd);
        if (got != kId3v1Size)
            return failed(QStringLiteral("Cannot read %1").arg(path));
        details.columns = tagColumns(tail);
        details.tagRead = true;
        QString why;
        const auto ms = info::AudioInformation::durationMs(path, &why);
        if (!ms) {
            details.status = FileDetails::Status::Failed;
            details.error = why;
            return details;
        }
        details.duration = durationText(*ms);
        details.status = FileDetails::Status::Filled;
    }
    m_cache.insert(path, Entry{st.st_size, mtime, ctime, quint64(st.st_ino), details});
    return details;
}

} // namespace tonvik::jukebox
