#pragma once
// Album information for a disc: its CD-TEXT, answers cached from earlier
// look-ups, a CDDB server (through libcddb over HTTP), the MusicBrainz web
// service (musicbrainz.h).

#include "shared/disc_engine.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <vector>

namespace tonvik::disc {

struct AlbumEntry
{
    QString album;
    QString artist;
    QString genre;
    int year = 0;
    QStringList titles; // one per track of the disc, in order
};

struct DiscToc
{
    std::uint32_t cddbId = 0;
    std::vector<long> starts; // first sector of each track (logical, from 0)
    long leadOut = 0;
    // The MusicBrainz disc id and how many tracks it counts (an enhanced
    // CD's closing data track is not one of them).
    QString musicBrainzId;
    int musicBrainzTracks = 0;
};

// At most this many entries from one answer, this many characters a field.
inline constexpr int kMaxAlbumEntries = 32;
inline constexpr int kMaxAlbumField = 256;

// Text from a server: control characters and broken surrogates removed,
// trimmed, at most 256 characters. Only text: never a path as it is.
QString cleanAlbumText(QStringView text);

// The course of a look-up: 1 connecting, 2 querying.
using StatusReport = std::function<void(int status)>;

// Asks the CDDB server of `info` about the disc. Returns 3 with the entries
// filled (one per match), -2 when the server knows no such disc, -1 when it
// cannot be reached or its answer makes no sense (*error says why).
int queryCddb(const FreeDBInfo &info,
              const DiscToc &toc,
              std::vector<AlbumEntry> &entries,
              const StatusReport &status,
              QString *error);

// Answers kept from earlier look-ups, one small file per disc id in the data
// folder. readCachedAlbums is false when nothing (usable) is kept.
bool readCachedAlbums(const DiscToc &toc, std::vector<AlbumEntry> &entries);
void writeCachedAlbums(const DiscToc &toc, const std::vector<AlbumEntry> &entries);

} // namespace tonvik::disc
