#pragma once
// The ID3 version 1 genre table of the suite: 149 names with the codes 0 to
// 148. The spellings are the suite's own and differ from the published list
// in places ("Fussion", "Floklore", "Goe", ...); tags written by one program
// and read by another must agree, so use this table everywhere.

#include <QList>
#include <QString>

namespace tonvik {

inline constexpr int kGenreCount = 149;
inline constexpr int kNoGenre = 255; // the byte written when no genre is chosen

// The name for a code, or an empty text for a code the table does not hold.
QString genreName(int code);

struct GenreEntry
{
    int code;
    QString name;
};

// Every entry sorted by name as a list box sorts it, without regard to case
// ("Jazz+Funk" before "JPop"), as offered for choice.
QList<GenreEntry> genresByName();

} // namespace tonvik
