#pragma once
// The suite's playlist file: UTF-8 text, one full path per line, every line
// (the last one included) ending in CR LF, no header or comment lines. Used
// for the hub's library, saved playlists and the burner hand-over.

#include <QString>
#include <QStringList>

namespace tonvik {

// Reads every line as an entry: empty lines and lines beginning with "#"
// are entries too. Lines end at CR LF, at a lone CR or at a lone LF; a final
// line end makes no extra empty entry. Returns false when the file cannot be
// opened or read; entries holds what was read before the failure.
bool readPlaylist(const QString &path, QStringList &entries);

// Writes the entries, each followed by CR LF, to a temporary file beside
// path and renames it into place, so a failure never leaves a half-written
// playlist. Returns false on failure (the old file is then untouched).
bool writePlaylist(const QString &path, const QStringList &entries);

// The name a playlist is saved under: ".m3u" is appended unless the name
// already ends in exactly ".m3u" (so "party.M3U" becomes "party.M3U.m3u").
QString playlistSaveName(const QString &chosen);

} // namespace tonvik
