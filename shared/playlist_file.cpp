#include "shared/playlist_file.h"

#include "shared/native_path.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik {

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("tonvik", source);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Splits data into lines; a last line without its line end counts only when
// the data is complete (a cut-off line is no path).
void splitLines(const QByteArray &data, bool complete, QStringList &entries)
{
    qsizetype start = 0;
    const qsizetype size = data.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data.at(i);
        if (c != '\r' && c != '\n')
            continue;
        entries.append(pathFromNative(data.sliced(start, i - start)));
        if (c == '\r' && i + 1 < size && data.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (complete && start < size)
        entries.append(pathFromNative(data.sliced(start)));
}

bool writeAllTo(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool readPlaylist(const QString &path, QStringList &entries, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Only a regular file is opened at all: opening a pipe for reading waits
    // for a writer, and a device may act on being opened.
    if (pathKind(path) != PathKind::Regular) {
        const QString why = unreadableFileReason(path);
        return fail(why.isEmpty() ? text("This is not a regular file: %1").arg(displayPath(path))
                                  : why);
    }
    const QByteArray name = nativePath(path);
    // O_NONBLOCK keeps the open from waiting should the name have been swapped
    // for a pipe since the check above; fstat then refuses it.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        const QString why = unreadableFileReason(path);
        return fail(why.isEmpty() ? text("The playlist cannot be opened: %1 (%2)")
                                        .arg(displayPath(path), systemError(code))
                                  : why);
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(text("This is not a regular file: %1").arg(displayPath(path)));
    }
    QByteArray data;
    int readError = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    splitLines(data, readError == 0, entries);
    if (readError != 0)
        return fail(text("The playlist could not be read completely: %1 (%2)")
                        .arg(displayPath(path), systemError(readError)));
    return true;
}

bool readPlaylistFiles(const QString &path, QStringList &entries, QString *error)
{
    QStringList lines;
    const bool whole = readPlaylist(path, lines, error);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    // Programs that write UTF-8 playlists (".m3u8") often begin them with a
    // byte order mark, which is no part of the first line's text.
    if (!lines.isEmpty() && lines.first().startsWith(QChar(0xFEFF)))
        lines.first().remove(0, 1);
    for (const QString &line : std::as_const(lines)) {
        const QString name = line.trimmed();
        if (name.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        entries << (name.startsWith(QLatin1Char('/')) ? line : folder + line);
    }
    return whole;
}

bool playlistCanHold(const QString &path)
{
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r'));
}

bool writePlaylist(const QString &path, const QStringList &entries, QStringList *leftOut)
{
    QByteArray data;
    for (const QString &entry : entries) {
        if (!playlistCanHold(entry)) {
            if (leftOut)
                leftOut->append(entry);
            continue;
        }
        data += nativePath(entry);
        data += "\r\n";
    }
    QByteArray target = nativePath(path);
    if (target.isEmpty())
        return false;
    struct stat st
    {
    };
    if (::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Write the file the link names and keep the link.
        if (char *resolved = ::realpath(target.constData(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return false; // never replace a folder, a pipe or a device
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : target.left(slash + 1);
    const QByteArray base = slash < 0 ? target : target.mid(slash + 1);
    // A unique hidden name of our own in the same folder, so the rename below
    // stays on one file system and replaces nothing but the target.
    QByteArray temp = folder + (slash < 0 ? "/." : ".") + base.left(200) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The file keeps the mode it had (a new one gets the usual one); should
    // that fail it stays private to its owner, which loses nothing.
    [[maybe_unused]] const int modeSet =
        ::fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode());
    bool ok = writeAllTo(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.constData(), target.constData()) == 0)
        return true;
    ::unlink(temp.constData());
    return false;
}

QString leftOutOfPlaylistText(const QString &where, const QStringList &leftOut)
{
    QStringList shown;
    for (const QString &name : leftOut) {
        QString one = displayPath(name);
        one.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
        one.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        shown << one;
    }
    return text("A playlist line cannot hold a name with a line break, so these files were "
                "left out of %1:\n%2")
        .arg(where, shown.join(QLatin1Char('\n')));
}

QString playlistSaveName(const QString &chosen)
{
    if (chosen.endsWith(QStringLiteral(".m3u"), Qt::CaseSensitive))
        return chosen;
    return chosen + QStringLiteral(".m3u");
}

} // namespace tonvik
