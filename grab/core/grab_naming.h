#pragma once
// Texts the grabber's main window shows and the names of the files a grab
// writes. Plain functions, so the rules can be tried without a window.

#include "shared/disc_engine.h"

#include <QSet>
#include <QString>

#include <cstdint>

namespace tonvik::grab {

// One part of a file name made safe to join to the target folder: the
// characters " < > | / \ * ? become "-", control characters (C0, DEL and
// C1, NUL included) and broken surrogates are removed, and a part that is
// only "." or ".." has its dots replaced by "-". Nothing else changes, so a
// part never names another folder, whatever a CDDB answer or the user types.
QString cleanNamePart(const QString &text);

// The file name of a grabbed track: the album name (cleaned) and "_" when
// it is not empty, the track name (cleaned), " (trackNumber)" when that is
// above 0, then ".mp3" or ".wav". A track name that cleans to nothing
// becomes "-"; dots at the start of the name become "_" (the file would be
// hidden). Long names are shortened by whole characters so the file name
// fits the file system's 255 bytes (the album name to at most 127 of them).
QString grabFileName(const QString &albumName,
                     const QString &trackName,
                     bool mp3,
                     int trackNumber = 0);

// The names of one run over a disc's tracks (the window's grab of the
// checked rows, one tonvik rip). A name an earlier track of the same run
// has written gets the track's number added ("Interlude (7).wav"), so two
// tracks with one title both land; a file that was there before the run
// keeps its name taken and is never replaced (the grab of it fails).
class RunNames
{
public:
    // The file name for a track, numbered from 1 on the disc.
    QString name(const QString &albumName,
                 const QString &trackName,
                 bool mp3,
                 int trackNumber) const;
    // Records a file name the run has written.
    void take(const QString &fileName);

private:
    QSet<QString> m_taken;
};

// What became of the sectors of a grabbed track that never read: "1 sector
// replaced by silence", "3 sectors left out" (error action 2).
QString unreadSectorsText(int count, bool leftOut);

// "AUDIO", "DATA (Mode 1)", ... for the grabber's track type codes.
QString trackTypeText(int type);
// The media type texts 0 "CD-ROM" .. 8 "DVD-RAM"; empty for other codes.
QString mediaTypeText(int type);
// " 3:07:133": the minutes after one blank, two-digit seconds, three-digit
// milliseconds.
QString durationText(const disc::TrackLength &length);
// "CDDB ID: " and the id in hexadecimal capitals without leading zeros.
QString cddbIdText(std::uint32_t id);
// A row's "Percent" while it is grabbed: two decimals without a leading
// zero, then "%" (45.5 gives "45.50%", 0.5 gives ".50%").
QString rowPercentText(double percent);
// The whole run's progress in status panel 2: "Complete: 50.00%".
QString overallText(double percent);
// The run's progress for `percent` of the current track (counted from 1)
// among `count` checked tracks.
double overallPercent(double percent, int current, int count);

} // namespace tonvik::grab
