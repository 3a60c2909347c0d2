#pragma once
// The fields of one tag version of a WAV or MPEG file, read and written one
// version at a time: version 1 is the ID3v1 tag in the file's last 128
// bytes, version 2 the ID3v2 tag (the "id3 " chunk of a WAV).
//
// A WAV file's ID3v1 tag follows its RIFF chunk, where the hub's library
// reads and writes it too, so all programs of the suite see one tag. It is
// written only behind a RIFF chunk whose stated size ends inside the file:
// behind a header that was never finished, players that read such a file
// to its end would play the tag as sound.
//
// Writing one version never touches the other: the other tag keeps its
// bytes, is neither stripped nor filled from the one written. A file whose
// ID3v2 header is damaged (a size past the end of the file, bytes that are
// not sync-safe) is reported, never written: the damaged size would decide
// how much of the file the new tag replaces.
//
// Fields a version cannot hold (copyright, composer, URL, encoded-by,
// original artist and the genre text in version 1) read back empty and are
// not written there.

#include <QString>

namespace tonvik::info {

struct TagFields
{
    QString title;
    QString artist;
    QString album;
    int genre = -1; // ID3v1 genre code; -1 for none
    QString genreText;
    QString copyright;
    QString comment;
    int year = 0;  // 0 for none
    int track = 0; // 0 for none
    QString composer;
    QString url;
    QString encodedBy;
    QString originalArtist;

    bool operator==(const TagFields &) const = default;
};

// The kind of a file as these tags see it, from its first bytes.
enum class TaggedKind { Unknown, Wav, Mpeg };
TaggedKind taggedKind(const QString &path);

// Reads the fields of tag version 1 or 2. A file without that tag gives
// empty fields and *present false. False, with *error set, when the file
// cannot be read, is not a WAV or MPEG file, or its ID3v2 tag is damaged.
bool readTagFields(const QString &path,
                   int version,
                   TagFields &fields,
                   QString *error = nullptr,
                   bool *present = nullptr);

// The fields of a tag, one bit each, to name which of them a write touches.
enum TagFieldBit : unsigned {
    kTagTitle = 1u << 0,
    kTagArtist = 1u << 1,
    kTagAlbum = 1u << 2,
    kTagGenre = 1u << 3, // the code and the text together
    kTagCopyright = 1u << 4,
    kTagComment = 1u << 5,
    kTagYear = 1u << 6,
    kTagTrack = 1u << 7,
    kTagComposer = 1u << 8,
    kTagUrl = 1u << 9,
    kTagEncodedBy = 1u << 10,
    kTagOriginalArtist = 1u << 11,
    kAllTagFields = (1u << 12) - 1,
};

// The genre names of the ID3v1 codes as published, which other tag programs
// read too ("Jazz+Funk" is 29); empty for a code without a name.
int id3GenreCount();
QString id3GenreName(int code);
// The code of a name of that list, in any case; -1 when it has none.
int id3GenreCode(const QString &name);

// Why an ID3v1 tag cannot hold the fields named in which, naming the first
// such field ("the title ..."); empty when it holds them all. Texts must be
// Latin-1, at most 30 characters (a comment 28, as the track takes the last
// two bytes), the year 0 to 9999, the track 0 to 255, the genre a code of
// one byte or none. The fields version 1 does not carry are not looked at.
QString id3v1Refusal(const TagFields &fields, unsigned which = kAllTagFields);

// Writes the fields as tag version 1 or 2 (empty fields remove their
// frames). Version 1 values that id3v1Refusal() refuses are not written
// (false, the file unchanged). Only the fields named in which are written; the others keep
// their frames exactly as they are (a track total "5/12", a full date, a
// second genre). False, with *error set, when the file is left unchanged.
bool writeTagFields(const QString &path,
                    int version,
                    const TagFields &fields,
                    QString *error = nullptr,
                    unsigned which = kAllTagFields);

// The WAVE format tag of the file's "fmt " chunk (1 PCM, 3 float, 0xFFFE
// extensible...), 0x55 for MPEG layer III and 0x50 for layers I and II;
// 0 when unknown.
int formatTag(const QString &path);

} // namespace tonvik::info
