#pragma once
// Album information from the MusicBrainz web service, looked up by the
// disc's MusicBrainz disc id over HTTPS (libcurl), the answer read as JSON.

#include "platform/disc/album_lookup.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <vector>

namespace tonvik::disc {

// The MusicBrainz disc id: the SHA-1 of the first and last track numbers and
// of the lead-out and 99 track offsets (each counted from the start of the
// lead-in, absent tracks 0) written in upper-case hex, in base64 with '.',
// '_' and '-' for '+', '/' and '='. starts and leadOut are logical sectors
// as for the CDDB id; the first track is number 1.
QString musicBrainzDiscId(const std::vector<long> &starts, long leadOut);

// The tracks and lead-out MusicBrainz counts for a disc: all of them, except
// that an enhanced CD's closing data track (later session) is left out and
// the audio then ends 11400 sectors (its lead-out, lead-in and pregap)
// before it. trackIsData: one flag per start.
void musicBrainzToc(const std::vector<long> &starts,
                    const std::vector<bool> &trackIsData,
                    long leadOut,
                    std::vector<long> &audioStarts,
                    long &audioLeadOut);

// Asks the MusicBrainz server of `info` about the disc id of `toc`. Returns
// 3 with one entry per release, -2 when the service knows no such disc, -1
// when it cannot be reached or its answer makes no sense (*error says why).
// cancel, when given and set, ends the transfer early (-1).
int queryMusicBrainz(const FreeDBInfo &info,
                     const DiscToc &toc,
                     std::vector<AlbumEntry> &entries,
                     const StatusReport &status,
                     QString *error,
                     const std::atomic<bool> *cancel = nullptr);

// Reads a disc id answer: one entry per release (at most 32), each with one
// title per track of `toc` (empty where the answer has none). Returns 3, -2
// for an answer without releases, -1 for an answer that is not the JSON of
// a disc id lookup.
int parseMusicBrainzReply(const QByteArray &reply,
                          const DiscToc &toc,
                          std::vector<AlbumEntry> &entries,
                          QString *error);

} // namespace tonvik::disc
