#pragma once
// File names as the file system holds them. On Linux a path is a string of
// bytes that need not be valid UTF-8 (a file copied from an old disc may hold
// Latin-1 bytes). Qt's own conversion replaces such bytes with U+FFFD, after
// which the name no longer names its file. These helpers carry every byte
// through a QString instead: valid UTF-8 decodes as usual, and each byte that
// is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte (the
// same escape Python uses), which turns back into that byte on the way out.
//
// Rule for the suite: a path that came from the file system or from a file
// (folder walk, playlist line, dialog) goes back to the file system through
// nativePath(), never through QFile::encodeName(). QFile, QFileInfo and QDir
// cannot open an escaped name; use openNative() and the stat helpers below.
// Put displayPath() on screen only.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

class QFile;

namespace tonvik {

// Bytes to a QString, escaping bytes that are not valid UTF-8.
QString pathFromNative(const QByteArray &bytes);

// The bytes a pathFromNative() result came from; other text is UTF-8.
QByteArray nativePath(const QString &path);

// The path with escaped bytes shown as U+FFFD, for labels and lists only.
QString displayPath(const QString &path);

// True when the path holds escaped bytes (is not valid UTF-8 on disk).
bool hasEscapedBytes(const QString &path);

// The path as seen from anywhere: a relative one is put under the current
// folder, taken as bytes (QFileInfo and QDir go through UTF-8 and would turn
// escaped bytes in either part into "?").
QString absoluteNativePath(const QString &path);

// Opens the file named by path's bytes into file (which must be closed and
// have no file name); the descriptor is closed with the file. WriteOnly
// creates the file (mode 0666 less the umask) and truncates it; Append
// appends. errno is kept on failure.
bool openNative(QFile &file, const QString &path, QIODevice::OpenMode mode);

// What a path names (symbolic links followed). Unreadable: stat failed for
// another reason than a missing file (permission on a folder above, say).
enum class PathKind { Missing, Regular, Folder, Other, Unreadable };
PathKind pathKind(const QString &path);

// True when both paths name the same file (same device and inode).
bool sameFile(const QString &a, const QString &b);

// A message saying why path cannot be opened as an audio or list file, or an
// empty string when it is a regular file that can be read. "Other" covers
// FIFOs, sockets and devices, which would block or never end.
QString unreadableFileReason(const QString &path);

// The names in folder (not "." or ".."), escaped as above, in the order the
// file system gives them. Returns false when the folder cannot be read.
bool listFolder(const QString &folder, QStringList &names);

// rename(2) and unlink(2) on the paths' bytes; errno kept on failure.
bool renameNative(const QString &from, const QString &to);
bool removeNative(const QString &path);

} // namespace tonvik
