#include "shared/native_path.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char16_t c)
{
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

// Length of the valid UTF-8 sequence starting at p (1..4), or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF are not valid).
int validSequence(const unsigned char *p, qsizetype left, char32_t &cp)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int n;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

QString pathFromNative(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        char32_t cp = 0;
        const int n = validSequence(p + i, size - i, cp);
        if (n == 0) {
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += n;
    }
    return out;
}

QByteArray nativePath(const QString &path)
{
    if (!hasEscapedBytes(path))
        return path.toUtf8();
    QByteArray out;
    out.reserve(path.size() * 2);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        if (!isEscape(c))
            continue;
        out += QStringView(path).mid(runStart, i - runStart).toUtf8();
        out += char(c - kEscapeBase);
        runStart = i + 1;
    }
    out += QStringView(path).mid(runStart).toUtf8();
    return out;
}

QString displayPath(const QString &path)
{
    if (!hasEscapedBytes(path))
        return path;
    QString out = path;
    for (QChar &c : out) {
        if (isEscape(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return out;
}

bool hasEscapedBytes(const QString &path)
{
    for (const QChar c : path) {
        if (isEscape(c.unicode()))
            return true;
    }
    return false;
}

QString absoluteNativePath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        return path;
    QString folder = pathFromNative(QByteArray(buffer));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return path.startsWith(QLatin1String("./")) ? folder + path.mid(2) : folder + path;
}

bool openNative(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    int flags = O_CLOEXEC;
    const bool reads = mode & QIODevice::ReadOnly;
    const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (writes) {
        flags |= O_CREAT;
        if (mode & QIODevice::Append)
            flags |= O_APPEND;
        else if (!reads || (mode & QIODevice::Truncate))
            flags |= O_TRUNC;
    }
    const int fd = ::open(nativePath(path).constData(), flags, 0666);
    if (fd < 0)
        return false;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    return true;
}

PathKind pathKind(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unreadable;
    if (S_ISREG(st.st_mode))
        return PathKind::Regular;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    return PathKind::Other;
}

QString unreadableFileReason(const QString &path)
{
    const QString shown = displayPath(path);
    switch (pathKind(path)) {
    case PathKind::Missing:
        return QCoreApplication::translate("tonvik", "The file does not exist: %1").arg(shown);
    case PathKind::Folder:
        return QCoreApplication::translate("tonvik", "This is a folder, not a file: %1").arg(shown);
    case PathKind::Other:
        return QCoreApplication::translate(
                   "tonvik", "This is not a regular file (a pipe, socket or device): %1")
            .arg(shown);
    case PathKind::Unreadable:
        return QCoreApplication::translate("tonvik", "The file cannot be reached: %1").arg(shown);
    case PathKind::Regular:
        break;
    }
    if (::access(nativePath(path).constData(), R_OK) != 0)
        return QCoreApplication::translate("tonvik", "The file cannot be read (permission): %1")
            .arg(shown);
    return QString();
}

bool listFolder(const QString &folder, QStringList &names)
{
    names.clear();
    DIR *dir = ::opendir(nativePath(folder).constData());
    if (!dir)
        return false;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(pathFromNative(name));
        errno = 0;
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa
    {
    }, sb{};
    return ::stat(nativePath(a).constData(), &sa) == 0 &&
           ::stat(nativePath(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool renameNative(const QString &from, const QString &to)
{
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
}

bool removeNative(const QString &path)
{
    return ::unlink(nativePath(path).constData()) == 0;
}

} // namespace tonvik
