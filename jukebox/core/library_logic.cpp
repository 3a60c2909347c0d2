#include "jukebox/core/library_logic.h"

#include "shared/genre_table.h"
#include "shared/helpers.h"
#include "shared/native_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

CopyOutcome copyIntoFolders(const QString &root,
                            const QString &source,
                            const QString &artist,
                            const QString &album,
                            const QString &title,
                            const std::function<void(const QString &folder)> &folderFailed,
                            const std::function<bool()> &goOn,
                            QString *destination,
                            QString *failure,
                            const std::atomic<bool> *stop)
{
    const CopyTarget target = copyTarget(root, source, artist, album, title);
    const auto exists = [](const QString &folder) { return pathKind(folder) == PathKind::Folder; };
    const auto makeFolder = [&](const QString &folder) {
        if (exists(folder) || ::mkdir(nativePath(folder).constData(), 0777) == 0)
            return;
        if (folderFailed)
            folderFailed(folder);
    };
    // Each level is tried, and each one that cannot be made says so.
    makeFolder(root.chopped(1));
    makeFolder(root + target.artist);
    makeFolder(target.folder.chopped(1));
    if (goOn && !goOn())
        return CopyOutcome::Stopped;
    const QString to = target.folder + target.name;
    if (destination)
        *destination = to;
    const QString sameName = target.folder + FileNamePart(source);
    QString why;
    if (!exists(target.folder)) {
        why = QStringLiteral("the folder %1 could not be made").arg(displayPath(target.folder));
    } else if (sameFile(source, to)) {
        return CopyOutcome::Copied;
    } else if (pathKind(to) != PathKind::Missing) {
        // Someone's file, or the copy of an earlier run: never replaced.
        if (pathKind(to) == PathKind::Regular && sameContents(source, to))
            return CopyOutcome::Copied;
        why =
            QStringLiteral("a different file of that name is already there and was left as it is");
    } else if (pathKind(sameName) != PathKind::Missing) {
        why = QStringLiteral("a file of the same name is already in %1")
                  .arg(displayPath(target.folder));
    } else if (copyFileNative(source, to, &why, false, stop)) {
        return CopyOutcome::Copied;
    } else if (stop && stop->load()) {
        return CopyOutcome::Stopped;
    }
    if (failure)
        *failure = why;
    return CopyOutcome::Failed;
}

bool isBadNewName(const QString &name)
{
    return name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
           name == QLatin1String("..") || name.contains(QChar(0));
}

bool matchesWildcard(const QString &name, const QString &pattern)
{
    // Greedy match with one point of return for the last "*".
    qsizetype n = 0, p = 0, starAt = -1, resumeAt = 0;
    const auto same = [](QChar a, QChar b) { return a.toCaseFolded() == b.toCaseFolded(); };
    while (n < name.size()) {
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern.at(p) == QLatin1Char('?') || same(pattern.at(p), name.at(n)))) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

void FindFilesAPI(const QString &folder,
                  const QString &pattern,
                  const std::function<void(const QString &)> &found,
                  const std::function<bool()> &pump)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QStringList names;
    listFolder(base, names); // what could be listed before an error still counts
    QStringList subfolders, files;
    for (const QString &raw : names) {
        const QString name = StripNulls(raw);
        const QByteArray full = nativePath(base + name);
        struct stat st
        {
        };
        if (::lstat(full.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders.append(name);
            continue;
        }
        if (S_ISLNK(st.st_mode) && ::stat(full.constData(), &st) != 0)
            continue; // a dangling link
        if (S_ISREG(st.st_mode) && matchesWildcard(name, pattern))
            files.append(name);
    }
    std::sort(subfolders.begin(), subfolders.end());
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    if (pump && !pump())
        return;
    int count = 0;
    for (const QString &name : files) {
        found(base + name);
        if (pump && ++count % 256 == 0 && !pump())
            return;
    }
    for (const QString &sub : subfolders) {
        FindFilesAPI(base + sub, pattern, found, pump);
        if (pump && !pump())
            return;
    }
}

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

bool copyFileNative(const QString &source,
                    const QString &destination,
                    QString *error,
                    bool replaceExisting,
                    const std::atomic<bool> *stop)
{
    const auto fail = [&](const QString &why, int code) {
        if (error)
            *error = code ? why + QStringLiteral(" (") + systemError(code) + QLatin1Char(')') : why;
        return false;
    };
    if (pathKind(source) != PathKind::Regular)
        return fail(unreadableFileReason(source), 0);
    const int in = ::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return fail(QStringLiteral("Cannot open %1").arg(displayPath(source)), errno);
    struct stat st
    {
    };
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(QStringLiteral("Not a regular file: %1").arg(displayPath(source)), 0);
    }
    const QByteArray target = nativePath(destination);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray("./") : target.left(slash + 1);
    const QByteArray base = slash < 0 ? target : target.mid(slash + 1);
    QByteArray temp = folder + "." + base.left(200) + ".XXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return fail(
            QStringLiteral("Cannot write in the folder of %1").arg(displayPath(destination)), code);
    }
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    int code = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (stop && stop->load()) {
            code = ECANCELED;
            break;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                code = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        if (code)
            break;
    }
    ::close(in);
    [[maybe_unused]] const int modeSet = ::fchmod(out, st.st_mode & 0777);
    if (::close(out) != 0 && code == 0)
        code = errno;
    if (code == 0 && replaceExisting && ::rename(temp.constData(), target.constData()) == 0)
        return true;
    if (code == 0 && !replaceExisting) {
        // Put in place only where nothing is: RENAME_NOREPLACE, or a hard link
        // on file systems that know no such rename.
        if (::renameat2(
                AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return true;
        code = errno;
        if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
            code = ::link(temp.constData(), target.constData()) == 0 ? 0 : errno;
            if (code == EPERM || code == EOPNOTSUPP) {
                // Neither: the check just before the rename is the best there is.
                code = pathKind(destination) == PathKind::Missing &&
                               ::rename(temp.constData(), target.constData()) == 0
                           ? 0
                           : EEXIST;
                if (code == 0)
                    return true;
            }
            if (code == 0) {
                ::unlink(temp.constData());
                return true;
            }
        }
    } else if (code == 0) {
        code = errno;
    }
    ::unlink(temp.constData());
    if (code == EEXIST)
        return fail(QStringLiteral("%1 is already there and was left as it is")
                        .arg(displayPath(destination)),
                    0);
    return fail(
        QStringLiteral("Cannot copy %1 to %2").arg(displayPath(source), displayPath(destination)),
        code);
}

bool sameContents(const QString &a, const QString &b)
{
    const int fa = ::open(nativePath(a).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fa < 0)
        return false;
    const int fb = ::open(nativePath(b).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    // Reads up to want bytes unless the file ends or fails first.
    const auto readFull = [](int fd, char *to, size_t want) -> ssize_t {
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, to + got, want - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += size_t(n);
        }
        return ssize_t(got);
    };
    struct stat sa
    {
    }, sb{};
    bool same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
                S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const ssize_t na = readFull(fa, ba.data(), ba.size());
        const ssize_t nb = readFull(fb, bb.data(), bb.size());
        if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)
            same = false;
        else if (na == 0)
            break;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

} // namespace tonvik::jukebox
