#pragma once
// Album information for a disc: its CD-TEXT, answers cached from earlier
// look-ups, a CDDB server (its HTTP interface, through libcurl), the MusicBrainz web
// service (musicbrainz.h).

#include "shared/disc_engine.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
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

// Asks the CDDB server of `info` about the disc over HTTP (CDDB protocol
// level 6, UTF-8; level 5, Latin-1, with a server that knows no level 6).
// Returns 3 with the entries filled (one per match that holds an album
// title or a track title), -2 when the server knows no such disc or its
// entries hold nothing, -1 when it cannot be reached, its answer is cut off
// or makes no sense (*error says why). The whole look-up (connecting, the
// query and every read) ends within the time-out of `info`; cancel, when
// given and set, ends it at once (-1).
int queryCddb(const FreeDBInfo &info,
              const DiscToc &toc,
              std::vector<AlbumEntry> &entries,
              const StatusReport &status,
              QString *error,
              const std::atomic<bool> *cancel = nullptr);

// One CDDB entry (the lines of a "cddb read" answer after its status line)
// as album information for a disc of `tracks` tracks; category is the
// genre when the entry names none. Text is decoded as the protocol level
// says: UTF-8 at level 6 and above, Latin-1 below.
AlbumEntry parseCddbEntry(const QByteArray &lines,
                          const QString &category,
                          std::size_t tracks,
                          int protocolLevel);

// True when an entry holds something: an album title or a track title.
bool albumEntryUsable(const AlbumEntry &entry);

// Runs a prepared libcurl easy handle to its end, looking every 50 ms
// whether it is to stop (cancel set: CURLE_ABORTED_BY_CALLBACK) or out of
// time (the deadline passed: CURLE_OPERATION_TIMEDOUT); returns its
// CURLcode.
int runCurlTransfer(void *easy, const std::atomic<bool> *cancel, const QDeadlineTimer &deadline);

// Answers kept from earlier look-ups, one small file per disc id in the data
// folder. readCachedAlbums is false when nothing (usable) is kept.
bool readCachedAlbums(const DiscToc &toc, std::vector<AlbumEntry> &entries);
void writeCachedAlbums(const DiscToc &toc, const std::vector<AlbumEntry> &entries);

} // namespace tonvik::disc
