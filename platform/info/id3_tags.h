#pragma once
// The fields of one tag version of a WAV or MPEG file, read and written one
// version at a time: version 1 is the ID3v1 tag of an MPEG file (the RIFF
// INFO list of a WAV file, its native counterpart: a WAV file has no place
// for an ID3v1 tag), version 2 the ID3v2 tag (the "id3 " chunk of a WAV).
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
// empty fields. False, with *error set, when the file cannot be read, is not
// a WAV or MPEG file, or its ID3v2 tag is damaged.
bool readTagFields(const QString &path, int version, TagFields &fields, QString *error = nullptr);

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

// Writes the fields as tag version 1 or 2 (empty fields remove their
// frames). Only the fields named in which are written; the others keep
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
