#include "platform/info/id3_tags.h"

#include "shared/native_path.h"

#include <QFile>

#include <taglib.h>

#include <commentsframe.h>
#include <id3v1genres.h>
#include <id3v1tag.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <urllinkframe.h>
#include <wavfile.h>
#include <wavproperties.h>

#include <cstring>
#include <memory>

namespace tonvik::info {

namespace {

QString fromTag(const TagLib::String &s)
{
    return QString::fromStdWString(s.toWString());
}

TagLib::String toTag(const QString &s)
{
    return TagLib::String(s.toStdWString());
}

void fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// The first bytes of the file and its size; false when it cannot be read.
bool head(const QString &path, QByteArray &bytes, qint64 &size, QString *error)
{
    const QString reason = unreadableFileReason(path);
    if (!reason.isEmpty()) {
        fail(error, reason);
        return false;
    }
    QFile file;
    if (!openNative(file, path, QIODevice::ReadOnly)) {
        fail(error,
             QStringLiteral("Cannot open %1: %2").arg(displayPath(path), file.errorString()));
        return false;
    }
    size = file.size();
    bytes = file.read(16);
    return true;
}

// Checks an ID3v2 header at the start of the file: "ID3", a version byte
// of 2 to 4, a sync-safe size that ends inside the file. Empty when there is
// none or it is sound; a message when it is damaged.
QString id3v2Damage(const QString &path, const QByteArray &bytes, qint64 fileSize)
{
    if (bytes.size() < 3 || !bytes.startsWith("ID3"))
        return {};
    const auto b = [&](int i) { return i < bytes.size() ? std::uint8_t(bytes[i]) : 0xFFu; };
    const QString damaged =
        QStringLiteral("The ID3v2 tag of %1 is damaged (%2); it can be neither read nor written.")
            .arg(displayPath(path));
    if (bytes.size() < 10)
        return damaged.arg(QStringLiteral("its header is cut off"));
    if (b(3) < 2 || b(3) > 4 || b(4) == 0xFF)
        return damaged.arg(QStringLiteral("unknown version 2.%1.%2").arg(b(3)).arg(b(4)));
    if ((b(6) | b(7) | b(8) | b(9)) & 0x80)
        return damaged.arg(QStringLiteral("its size is not sync-safe"));
    const qint64 tagSize = (qint64(b(6)) << 21) | (qint64(b(7)) << 14) | (qint64(b(8)) << 7) | b(9);
    const qint64 total = tagSize + 10 + ((b(5) & 0x10) ? 10 : 0);
    if (total > fileSize)
        return damaged.arg(
            QStringLiteral("it claims %1 bytes, the file holds %2").arg(total).arg(fileSize));
    return {};
}

TaggedKind kindOf(const QByteArray &bytes, const QByteArray &name)
{
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE")
        return TaggedKind::Wav;
    if (bytes.size() >= 4 &&
        (bytes.startsWith("RIFF") || bytes.startsWith("RF64") || bytes.startsWith("fLaC") ||
         bytes.startsWith("OggS") || bytes.startsWith("FORM")))
        return TaggedKind::Unknown;
    TagLib::MPEG::File file(name.constData(), true, TagLib::AudioProperties::Fast);
    if (file.isValid() && file.audioProperties() && file.audioProperties()->sampleRate() > 0)
        return TaggedKind::Mpeg;
    return TaggedKind::Unknown;
}

// Genre code of a text: a plain number, "(n)", or a name of the list.
int genreCodeOf(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')')))
        t = t.mid(1, t.size() - 2);
    bool ok = false;
    const int n = t.toInt(&ok);
    if (ok)
        return n >= 0 && n < 256 ? n : -1;
    return id3GenreCode(text);
}

QString frameText(const TagLib::ID3v2::Tag &tag, const char *id)
{
    const auto &list = tag.frameListMap()[id];
    return list.isEmpty() ? QString() : fromTag(list.front()->toString());
}

void setFrameText(TagLib::ID3v2::Tag &tag, const char *id, const QString &value)
{
    tag.removeFrames(id);
    if (value.isEmpty())
        return;
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(toTag(value));
    tag.addFrame(frame);
}

void readId3v2(const TagLib::ID3v2::Tag &tag, TagFields &f)
{
    f.title = fromTag(tag.title());
    f.artist = fromTag(tag.artist());
    f.album = fromTag(tag.album());
    f.comment = fromTag(tag.comment());
    f.year = int(tag.year());
    f.track = int(tag.track());
    f.copyright = frameText(tag, "TCOP");
    f.composer = frameText(tag, "TCOM");
    f.encodedBy = frameText(tag, "TENC");
    f.originalArtist = frameText(tag, "TOPE");
    const auto &urls = tag.frameListMap()["WXXX"];
    if (!urls.isEmpty()) {
        if (auto *u = dynamic_cast<TagLib::ID3v2::UrlLinkFrame *>(urls.front()))
            f.url = fromTag(u->url());
    }
    if (f.url.isEmpty())
        f.url = frameText(tag, "WOAR");
    // The genre frame holds codes and names side by side ("17", "(17)Rock",
    // "Rock", "17" + "My own"): the first code is the number, the first
    // name the text; a name alone finds its code in the table.
    const auto &genres = tag.frameListMap()["TCON"];
    if (!genres.isEmpty()) {
        QStringList fields;
        if (auto *t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(genres.front())) {
            for (const auto &s : t->fieldList())
                fields << fromTag(s);
        } else {
            fields << fromTag(genres.front()->toString());
        }
        for (const QString &field : fields) {
            bool numeric = false;
            QString t = field.trimmed();
            if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')')))
                t = t.mid(1, t.size() - 2);
            t.toInt(&numeric);
            if (numeric) {
                if (f.genre < 0)
                    f.genre = genreCodeOf(field);
            } else if (f.genreText.isEmpty() && !field.trimmed().isEmpty()) {
                f.genreText = field;
            }
        }
        if (f.genre < 0 && !f.genreText.isEmpty())
            f.genre = genreCodeOf(f.genreText);
        if (f.genreText.isEmpty() && f.genre >= 0)
            f.genreText = id3GenreName(f.genre);
    }
}

// The fields every TagLib tag type holds alike (ID3v1, a WAV's INFO list).
void writeCommonFields(TagLib::Tag &t, const TagFields &f, unsigned which)
{
    if (which & kTagTitle)
        t.setTitle(toTag(f.title));
    if (which & kTagArtist)
        t.setArtist(toTag(f.artist));
    if (which & kTagAlbum)
        t.setAlbum(toTag(f.album));
    if (which & kTagComment)
        t.setComment(toTag(f.comment));
    if (which & kTagYear)
        t.setYear(f.year > 0 ? unsigned(f.year) : 0u);
}

void writeId3v2(TagLib::ID3v2::Tag &tag, const TagFields &f, unsigned which)
{
    if (which & kTagTitle)
        tag.setTitle(toTag(f.title));
    if (which & kTagArtist)
        tag.setArtist(toTag(f.artist));
    if (which & kTagAlbum)
        tag.setAlbum(toTag(f.album));
    if (which & kTagComment)
        tag.setComment(toTag(f.comment));
    if (which & kTagYear)
        tag.setYear(f.year > 0 ? unsigned(f.year) : 0u);
    if (which & kTagTrack)
        tag.setTrack(f.track > 0 ? unsigned(f.track) : 0u);
    if (which & kTagCopyright)
        setFrameText(tag, "TCOP", f.copyright);
    if (which & kTagComposer)
        setFrameText(tag, "TCOM", f.composer);
    if (which & kTagEncodedBy)
        setFrameText(tag, "TENC", f.encodedBy);
    if (which & kTagOriginalArtist)
        setFrameText(tag, "TOPE", f.originalArtist);
    if (which & kTagUrl) {
        tag.removeFrames("WXXX");
        if (!f.url.isEmpty()) {
            auto *u = new TagLib::ID3v2::UserUrlLinkFrame(TagLib::String::UTF8);
            u->setUrl(toTag(f.url));
            tag.addFrame(u);
        }
    }
    if (!(which & kTagGenre))
        return;
    tag.removeFrames("TCON");
    TagLib::StringList genre;
    if (f.genre >= 0 && f.genre < 256)
        genre.append(TagLib::String::number(f.genre));
    if (!f.genreText.isEmpty() && (f.genre < 0 || f.genreText != id3GenreName(f.genre)))
        genre.append(toTag(f.genreText));
    if (!genre.isEmpty()) {
        auto *frame = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
        frame->setText(genre);
        tag.addFrame(frame);
    }
}

// The ID3v2 version to save with: the one the file's tag has (2.3 stays
// 2.3 for the players that read nothing newer), else 2.4.
TagLib::ID3v2::Version versionOf(TagLib::ID3v2::Tag *tag)
{
    return tag && tag->header() && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3
                                                                      : TagLib::ID3v2::v4;
}

// Opens the file's kind after the common checks; the caller reads or writes.
struct Checked
{
    TaggedKind kind = TaggedKind::Unknown;
    QByteArray name;
};

bool check(const QString &path, Checked &c, QString *error)
{
    QByteArray bytes;
    qint64 size = 0;
    if (!head(path, bytes, size, error))
        return false;
    // A damaged ID3v2 header is reported before any library reads the file.
    const QString damage = id3v2Damage(path, bytes, size);
    if (!damage.isEmpty()) {
        fail(error, damage);
        return false;
    }
    c.name = nativePath(path);
    c.kind = kindOf(bytes, c.name);
    if (c.kind == TaggedKind::Unknown) {
        fail(error, QStringLiteral("%1 is no WAV or MPEG audio file.").arg(displayPath(path)));
        return false;
    }
    return true;
}

void readId3v1(const TagLib::ID3v1::Tag &t, TagFields &fields)
{
    fields.title = fromTag(t.title());
    fields.artist = fromTag(t.artist());
    fields.album = fromTag(t.album());
    fields.comment = fromTag(t.comment());
    fields.year = int(t.year());
    fields.track = int(t.track());
    const int g = int(t.genreNumber());
    fields.genre = g < 255 ? g : -1;
}

void writeId3v1(TagLib::ID3v1::Tag &t, const TagFields &f, unsigned which)
{
    writeCommonFields(t, f, which);
    if (which & kTagTrack)
        t.setTrack(unsigned(f.track));
    if (which & kTagGenre)
        t.setGenreNumber(f.genre >= 0 ? unsigned(f.genre) : 255u);
}

// Where a WAV file's ID3v1 tag is: the last 128 bytes, when they begin with
// "TAG" and lie behind the RIFF chunk (inside it they are sound or a
// chunk's bytes). A tag behind an unfinished header is read as the hub's
// library reads it, but never written there.
struct WavTrailer
{
    qint64 size = 0;
    bool present = false;  // an ID3v1 tag is there to read
    bool writable = false; // a tag can be written over it or appended
    qint64 offset = 0;     // where a tag is written
};

bool wavTrailer(const QString &path, WavTrailer &w, QString *error)
{
    QFile file;
    if (!openNative(file, path, QIODevice::ReadOnly)) {
        fail(error,
             QStringLiteral("Cannot open %1: %2").arg(displayPath(path), file.errorString()));
        return false;
    }
    w.size = file.size();
    const auto le32 = [](const QByteArray &b, int at) {
        return quint32(quint8(b[at])) | (quint32(quint8(b[at + 1])) << 8) |
               (quint32(quint8(b[at + 2])) << 16) | (quint32(quint8(b[at + 3])) << 24);
    };
    const QByteArray head = file.read(12);
    if (head.size() < 12)
        return true;
    const quint32 riffSize = le32(head, 4);
    const qint64 riffEnd = 8 + qint64(riffSize);
    // A finished header: a stated RIFF size inside the file whose chunks,
    // the sound's included, each end inside it.
    bool finished = head.startsWith("RIFF") && riffSize != 0 && riffSize != 0xFFFFFFFFu &&
                    riffEnd <= w.size;
    for (qint64 pos = 12; finished && pos + 8 <= riffEnd;) {
        if (!file.seek(pos)) {
            finished = false;
            break;
        }
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8) {
            finished = false;
            break;
        }
        const quint32 length = le32(chunk, 4);
        const qint64 end = pos + 8 + qint64(length);
        if (end > riffEnd || length == 0xFFFFFFFFu)
            finished = false;
        pos = end + (length & 1);
    }
    bool tagAtEnd = false;
    if (w.size >= 12 + 128 && file.seek(w.size - 128))
        tagAtEnd = file.read(3) == "TAG";
    const bool behind = w.size - 128 >= riffEnd;
    w.present = tagAtEnd && (behind || !finished);
    w.writable = finished;
    w.offset = tagAtEnd && behind ? w.size - 128 : w.size;
    return true;
}

} // namespace

int id3GenreCount()
{
    static const int count = int(TagLib::ID3v1::genreList().size());
    return count;
}

QString id3GenreName(int code)
{
    if (code < 0 || code >= id3GenreCount())
        return QString();
    return fromTag(TagLib::ID3v1::genre(code));
}

int id3GenreCode(const QString &name)
{
    // TagLib writes "Jazz-Funk" where other programs write "Jazz+Funk": one
    // name to them both.
    const auto key = [](QString text) {
        return text.trimmed().replace(QLatin1Char('+'), QLatin1Char('-')).toCaseFolded();
    };
    const QString wanted = key(name);
    if (wanted.isEmpty())
        return -1;
    for (int code = 0; code < id3GenreCount(); ++code) {
        if (key(id3GenreName(code)) == wanted)
            return code;
    }
    return -1;
}

QString id3v1Refusal(const TagFields &f, unsigned which)
{
    struct Text
    {
        unsigned bit;
        const char *name;
        const QString *value;
        int most;
    };
    // TagLib writes ID3v1.1: the comment gives its last two bytes to the track.
    const Text texts[] = {
        {kTagTitle, "title", &f.title, 30},
        {kTagArtist, "artist", &f.artist, 30},
        {kTagAlbum, "album", &f.album, 30},
        {kTagComment, "comment", &f.comment, 28},
    };
    for (const Text &t : texts) {
        if (!(which & t.bit))
            continue;
        const QString name = QString::fromLatin1(t.name);
        for (const QChar c : *t.value) {
            if (c.unicode() > 0xFF) {
                return QStringLiteral("the %1 holds \"%2\", which an ID3v1 tag cannot hold "
                                      "(Latin-1 characters only)")
                    .arg(name, QString(c.isSurrogate() ? QChar(0xFFFD) : c));
            }
        }
        if (t.value->size() > t.most) {
            return QStringLiteral("the %1 is %2 characters long; an ID3v1 tag holds at most %3")
                .arg(name)
                .arg(t.value->size())
                .arg(t.most);
        }
    }
    if ((which & kTagYear) && (f.year < 0 || f.year > 9999))
        return QStringLiteral("the year must be a whole number from 0 to 9999 in an ID3v1 tag");
    if ((which & kTagTrack) && (f.track < 0 || f.track > 255))
        return QStringLiteral("the track must be a whole number from 0 to 255 in an ID3v1 tag");
    if ((which & kTagGenre) && (f.genre < -1 || f.genre > 254))
        return QStringLiteral("the genre must be a code from 0 to 254 in an ID3v1 tag");
    return QString();
}

TaggedKind taggedKind(const QString &path)
{
    QByteArray bytes;
    qint64 size = 0;
    if (!head(path, bytes, size, nullptr))
        return TaggedKind::Unknown;
    return kindOf(bytes, nativePath(path));
}

bool readTagFields(const QString &path, int version, TagFields &fields, QString *error, bool *present)
{
    fields = {};
    if (present)
        *present = false;
    Checked c;
    if (!check(path, c, error))
        return false;
    bool found = false;
    if (c.kind == TaggedKind::Mpeg) {
        TagLib::MPEG::File file(c.name.constData(), false);
        if (!file.isValid()) {
            fail(error, QStringLiteral("Cannot read the tags of %1.").arg(displayPath(path)));
            return false;
        }
        if (version == 1) {
            if (file.hasID3v1Tag()) {
                if (TagLib::ID3v1::Tag *t = file.ID3v1Tag(false)) {
                    readId3v1(*t, fields);
                    found = true;
                }
            }
        } else if (file.hasID3v2Tag()) {
            if (TagLib::ID3v2::Tag *t = file.ID3v2Tag(false)) {
                readId3v2(*t, fields);
                found = true;
            }
        }
    } else {
        TagLib::RIFF::WAV::File file(c.name.constData(), false);
        if (!file.isValid()) {
            fail(error, QStringLiteral("Cannot read the tags of %1.").arg(displayPath(path)));
            return false;
        }
        if (version == 1) {
            WavTrailer w;
            if (!wavTrailer(path, w, error))
                return false;
            if (w.present) {
                const TagLib::ID3v1::Tag t(&file, long(w.size - 128));
                readId3v1(t, fields);
                found = true;
            }
        } else if (file.hasID3v2Tag()) {
            readId3v2(*file.ID3v2Tag(), fields);
            found = true;
        }
    }
    if (present)
        *present = found;
    return true;
}

bool writeTagFields(
    const QString &path, int version, const TagFields &f, QString *error, unsigned which)
{
    if (version == 1) {
        const QString refusal = id3v1Refusal(f, which);
        if (!refusal.isEmpty()) {
            fail(error,
                 QStringLiteral("The ID3v1 tag of %1 was not written: %2.")
                     .arg(displayPath(path), refusal));
            return false;
        }
    }
    Checked c;
    if (!check(path, c, error))
        return false;
    const QString refused =
        QStringLiteral("The tag could not be written into %1.").arg(displayPath(path));
    bool saved = false;
    if (c.kind == TaggedKind::Mpeg) {
        TagLib::MPEG::File file(c.name.constData(), false);
        if (!file.isValid() || file.readOnly()) {
            fail(error, refused);
            return false;
        }
        if (version == 1) {
            writeId3v1(*file.ID3v1Tag(true), f, which);
            saved = file.save(TagLib::MPEG::File::ID3v1,
                              TagLib::File::StripNone,
                              TagLib::ID3v2::v4,
                              TagLib::File::DoNotDuplicate);
        } else {
            TagLib::ID3v2::Tag *t = file.ID3v2Tag(true);
            const TagLib::ID3v2::Version v = versionOf(t);
            writeId3v2(*t, f, which);
            saved = file.save(TagLib::MPEG::File::ID3v2,
                              TagLib::File::StripNone,
                              v,
                              TagLib::File::DoNotDuplicate);
        }
    } else if (version == 1) {
        // The tag behind the RIFF chunk, written over the one there or
        // appended; the RIFF chunk's own bytes are never touched.
        WavTrailer w;
        if (!wavTrailer(path, w, error))
            return false;
        if (!w.writable) {
            fail(error,
                 QStringLiteral("The ID3v1 tag of %1 was not written: its header was never "
                                "finished, so a tag at its end would be played as sound.")
                     .arg(displayPath(path)));
            return false;
        }
        QByteArray tag;
        {
            TagLib::RIFF::WAV::File file(c.name.constData(), false);
            if (!file.isValid()) {
                fail(error, refused);
                return false;
            }
            const auto t = w.present && w.offset == w.size - 128
                               ? std::make_unique<TagLib::ID3v1::Tag>(&file, long(w.offset))
                               : std::make_unique<TagLib::ID3v1::Tag>();
            writeId3v1(*t, f, which);
            const TagLib::ByteVector bytes = t->render();
            tag = QByteArray(bytes.data(), int(bytes.size()));
        }
        QFile out;
        saved = tag.size() == 128 && openNative(out, path, QIODevice::ReadWrite) &&
                out.size() == w.size && out.seek(w.offset) && out.write(tag) == tag.size() &&
                out.flush();
    } else {
        TagLib::RIFF::WAV::File file(c.name.constData(), false);
        if (!file.isValid() || file.readOnly()) {
            fail(error, refused);
            return false;
        }
        TagLib::ID3v2::Tag *t = file.ID3v2Tag();
        const TagLib::ID3v2::Version v = file.hasID3v2Tag() ? versionOf(t) : TagLib::ID3v2::v4;
        writeId3v2(*t, f, which);
        saved = file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, v);
    }
    if (!saved) {
        fail(error, refused);
        return false;
    }
    return true;
}

int formatTag(const QString &path)
{
    Checked c;
    if (!check(path, c, nullptr))
        return 0;
    if (c.kind == TaggedKind::Wav) {
        TagLib::RIFF::WAV::File file(c.name.constData(), true, TagLib::AudioProperties::Fast);
        return file.isValid() && file.audioProperties() ? file.audioProperties()->format() : 0;
    }
    TagLib::MPEG::File file(c.name.constData(), true, TagLib::AudioProperties::Fast);
    if (!file.isValid() || !file.audioProperties())
        return 0;
    return file.audioProperties()->layer() == 3 ? 0x55 : 0x50;
}

} // namespace tonvik::info
