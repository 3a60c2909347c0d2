#pragma once
// The suite's playlist file: one full path per line, every line (the last one
// included) ending in CR LF, no header or comment lines. Used for the hub's
// library, saved playlists and the burner hand-over.
//
// A line holds the path's bytes exactly as the file system has them: a name
// that is not valid UTF-8 (Latin-1 from an old disc, say) is read into the
// escaped form of shared/native_path.h and written back byte for byte.

#include <QString>
#include <QStringList>

namespace tonvik {

// Reads every line as an entry: empty lines and lines beginning with "#"
// are entries too. Lines end at CR LF, at a lone CR or at a lone LF; a final
// line end makes no extra empty entry. Anything but a regular file (a folder,
// a pipe, a device) is refused without being opened for reading, so a pipe
// never blocks the caller. Returns false when the file cannot be opened or
// read whole; entries then holds the complete lines read before the failure
// and *error (when given) says what went wrong, for the user.
bool readPlaylist(const QString &path, QStringList &entries, QString *error = nullptr);

// A playlist's entries as files, for playlists from other programs: the
// suite's own hold full paths, others may hold "#" lines (a header, track
// notes, comments), blank lines and names relative to the playlist's own
// folder. The first two name no file and are left out; the last are put
// under the playlist's folder; a full path is kept exactly as written. A
// byte order mark at the start of the file is not part of the first line.
// Returns what readPlaylist returns (the lines read before a failure count).
bool readPlaylistFiles(const QString &path, QStringList &entries, QString *error = nullptr);

// True when one playlist line can hold path: a name with a line break (CR
// or LF) would be read back as several lines, each naming a file of its own.
bool playlistCanHold(const QString &path);

// Writes the entries, each followed by CR LF, to a temporary file of its own
// (a unique name beside path) and renames it into place, so a failure never
// leaves a half-written playlist and no other file is touched. A path that
// names a symbolic link writes the file the link points to. An entry a line
// cannot hold (playlistCanHold) is never written: it is left out and added
// to *leftOut (when given), for the caller's message naming it. Returns false
// on failure (the old file is then untouched).
bool writePlaylist(const QString &path,
                   const QStringList &entries,
                   QStringList *leftOut = nullptr);

// The message naming files left out of a playlist (where names the list,
// "library.m3u", say): each name shown on one line, its line breaks as
// "\n" and "\r".
QString leftOutOfPlaylistText(const QString &where, const QStringList &leftOut);

// The name a playlist is saved under: ".m3u" is appended unless the name
// already ends in exactly ".m3u" (so "party.M3U" becomes "party.M3U.m3u").
QString playlistSaveName(const QString &chosen);

} // namespace tonvik
