#pragma once
// Plain logic of the hub's library: duration text, the ID3 version 1 layout
// read by the details pass and written by the tag edit, file and folder
// names made from tag fields, and the recursive folder walk. No windows here.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tonvik::jukebox {

// Minutes and seconds of a duration, "mm:ss" with at least two digits of
// minutes: 90000 ms reads "01:30", 3600000 ms "60:00". Seconds are whole
// (cut, not rounded), so a track never shows longer than it is.
QString durationText(std::int64_t milliseconds);

// The text up to its first NUL, or the whole text when it has none.
QString StripNulls(const QString &text);

inline constexpr int kId3v1Size = 128;

// The columns 1 to 4 ("Artist", "Album", "Title", "Genre") from the last 128
// bytes of a file. With the marker "TAG" (capital letters) each text field is
// cut at its first NUL and trimmed of spaces, an empty one reading
// "Unknown"; the genre is the table's name for byte 127 (empty for a code the
// table does not hold). Without the marker all four read "Unknown".
struct TagColumns
{
    QString artist, album, title, genre;
};
TagColumns tagColumns(const QByteArray &last128);

// True when the bytes begin with the marker "TAG" (capital letters).
bool hasId3v1(const QByteArray &last128);

// The genre byte of a tag whose marker reads "tag" in any mix of capital and
// small letters, or -1 when there is no such marker.
int genreCodeAnyCase(const QByteArray &last128);

// The 128 bytes of the tag the tag edit writes: title, artist and album in
// ISO-8859-1, cut or padded with spaces to 30 bytes; year and comment taken
// from an existing tag ("TAG" marker) in `existing`, else spaces; genre code
// in the last byte (255 when none is chosen).
QByteArray buildId3v1(const QString &title,
                      const QString &artist,
                      const QString &album,
                      int genreCode,
                      const QByteArray &existing);

// A tag value made safe as one folder or file name: the characters
// \ / : * ? < > | " and control characters are dropped, and a value that is
// then empty, "." or ".." reads "Unknown". The value can never leave the
// folder it is put in.
QString cleanNamePart(const QString &value);

// Where the copy into artist and album folders puts one library row.
struct CopyTarget
{
    QString artist, album, title; // cleaned, "Unknown" when empty
    bool known = false;           // artist, album and title all differ from "Unknown"
    QString folder;               // root + artist + "/" + album + "/"
    QString name;                 // the copy's file name
};
// root ends in "/". A known row is named title + " - " + artist + " - " +
// album + the source's own extension; any other row keeps its file name.
CopyTarget copyTarget(const QString &root,
                      const QString &sourcePath,
                      const QString &artist,
                      const QString &album,
                      const QString &title);

// One row of the copy into artist and album folders: the root, root +
// artist and the album folder are made where missing (folderFailed is told
// of each that cannot be), then the source is copied to the target unless a
// file of the source's own name is already in the album folder or the target
// is the source itself. A file already at the target is never replaced: it
// counts as Copied when it holds exactly the source's bytes (so a second run
// over the same library reads Copied again), else the row is Failed. Stopped
// when goOn returns false after the folders are made; else Copied when the
// target holds the source's bytes afterwards, Failed when not, with
// *failure (when given) saying why. *destination (when given) gets the
// target path. Stopped too when *stop turns true during the copy, which then
// leaves nothing behind.
enum class CopyOutcome { Copied, Failed, Stopped };
CopyOutcome copyIntoFolders(const QString &root,
                            const QString &source,
                            const QString &artist,
                            const QString &album,
                            const QString &title,
                            const std::function<void(const QString &folder)> &folderFailed,
                            const std::function<bool()> &goOn,
                            QString *destination = nullptr,
                            QString *failure = nullptr,
                            const std::atomic<bool> *stop = nullptr);

// A new file name typed in the tag edit that cannot be a plain name inside
// the file's folder ("/" in it, empty, "." or "..").
bool isBadNewName(const QString &name);

// True when name matches a wildcard pattern ("*" any run, "?" one
// character), compared without regard to case.
bool matchesWildcard(const QString &name, const QString &pattern);

// Walks folder and its subfolders depth first: the folder's own entries that
// match the pattern (a wildcard such as "*.mp3", compared without regard to
// case) come before those of its subfolders; files in name order without
// regard to case, subfolders in name order. Names are read as bytes
// (shared/native_path.h), so a file whose name is not valid UTF-8 is found
// and named exactly. found is called with each full path of a regular file
// (or a link to one), pump after each folder and every few hundred files so
// the caller can keep its window answering; when pump returns false the walk
// stops. Symbolic links to folders are not followed, so a loop of links
// cannot make the walk endless; a folder that cannot be listed adds nothing.
void FindFilesAPI(const QString &folder,
                  const QString &pattern,
                  const std::function<void(const QString &)> &found,
                  const std::function<bool()> &pump);

// Copies source to destination on the paths' bytes. The copy is written to a
// temporary file of its own (a unique hidden name in the destination's
// folder) and renamed over the destination only when complete, so a failed
// copy leaves nothing behind and no file but the destination is replaced.
// Only a regular file is copied. With replaceExisting false a file already at
// the destination is left as it is and the copy fails. False on failure, with
// *error set when given.
// When *stop turns true the copy ends at once, its temporary file removed,
// and fails.
bool copyFileNative(const QString &source,
                    const QString &destination,
                    QString *error = nullptr,
                    bool replaceExisting = true,
                    const std::atomic<bool> *stop = nullptr);

// True when both files can be read and hold the same bytes.
bool sameContents(const QString &a, const QString &b);

} // namespace tonvik::jukebox
