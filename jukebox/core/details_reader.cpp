#include "jukebox/core/details_reader.h"

#include "platform/info/audio_information.h"
#include "shared/native_path.h"

#include <cerrno>
#include <cstring>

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
    // The path's own bytes, also when they are not valid UTF-8. O_NONBLOCK:
    // a pipe in the library is refused below instead of waiting for a writer.
    const QByteArray name = nativePath(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int why = errno;
        return failed(QStringLiteral("Cannot open %1: %2")
                          .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(why))));
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(QStringLiteral("Not a readable file: %1").arg(displayPath(path)));
    }
    // Seconds and nanoseconds apart: a file can carry any date, and one
    // after 2262 does not fit in 64 bits of nanoseconds.
    const FileTime mtime{qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
    const FileTime ctime{qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec)};
    const auto cached = m_cache.constFind(path);
    if (cached != m_cache.constEnd() && cached->size == st.st_size && cached->mtime == mtime &&
        cached->ctime == ctime && cached->inode == st.st_ino) {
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
            return failed(QStringLiteral("Cannot read %1").arg(displayPath(path)));
        details.columns = tagColumns(tail);
        // A readable file without a length the component can find shows its
        // tag and no time; it does not stop the pass.
        const auto ms = info::AudioInformation::durationMs(path, &details.error);
        details.duration = durationText(ms ? *ms : 0);
        details.status = FileDetails::Status::Filled;
    }
    m_cache.insert(path, Entry{st.st_size, mtime, ctime, quint64(st.st_ino), details});
    return details;
}

} // namespace tonvik::jukebox
