// tonvik info and tonvik tag: the audio information component's technical
// data and the ID3 tag fields, read and written one version at a time as the
// editor's tag editor does it.

#include "cli/commands.h"

#include "platform/info/audio_information.h"
#include "platform/info/id3_tags.h"
#include "shared/native_path.h"
#include "studio/core/tag_texts.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace tonvik::cli {

namespace {

// The genre names are the tag component's, as in the tag editor: the
// published ID3v1 list.
QString genreShown(const info::TagFields &f)
{
    if (f.genre >= 0 && !info::id3GenreName(f.genre).isEmpty())
        return QStringLiteral("%1 (%2)").arg(info::id3GenreName(f.genre)).arg(f.genre);
    return QString();
}

QString tagText(const info::TagFields &f, int version)
{
    const QString indent = QStringLiteral("  ");
    QString t;
    const auto line = [&](const QString &label, const QString &value) {
        t += indent + (label + QLatin1Char(':')).leftJustified(17) + escapeControls(value) +
             QLatin1Char('\n');
    };
    line(QStringLiteral("Title"), f.title);
    line(QStringLiteral("Artists"), f.artist);
    line(QStringLiteral("Album"), f.album);
    line(QStringLiteral("Genre"), genreShown(f));
    if (version == 2) {
        line(QStringLiteral("Genre (String)"), f.genreText);
        line(QStringLiteral("Copyright"), f.copyright);
    }
    line(QStringLiteral("Year"), QString::number(f.year));
    line(QStringLiteral("Track"), QString::number(f.track));
    line(QStringLiteral("Comment"), f.comment);
    if (version == 2) {
        line(QStringLiteral("Composer"), f.composer);
        line(QStringLiteral("URL"), f.url);
        line(QStringLiteral("Encoded By"), f.encodedBy);
        line(QStringLiteral("Original Artist"), f.originalArtist);
    }
    return t;
}

QJsonObject tagJson(const info::TagFields &f, int version)
{
    QJsonObject o{{QStringLiteral("title"), f.title},
                  {QStringLiteral("artist"), f.artist},
                  {QStringLiteral("album"), f.album},
                  {QStringLiteral("genre"), f.genre},
                  {QStringLiteral("genreName"), info::id3GenreName(f.genre)},
                  {QStringLiteral("year"), f.year},
                  {QStringLiteral("track"), f.track},
                  {QStringLiteral("comment"), f.comment}};
    if (version == 2) {
        o.insert(QStringLiteral("genreText"), f.genreText);
        o.insert(QStringLiteral("copyright"), f.copyright);
        o.insert(QStringLiteral("composer"), f.composer);
        o.insert(QStringLiteral("url"), f.url);
        o.insert(QStringLiteral("encodedBy"), f.encodedBy);
        o.insert(QStringLiteral("originalArtist"), f.originalArtist);
    }
    return o;
}

int runInfo(const QCommandLineParser &parser, const QStringList &files)
{
    if (files.isEmpty()) {
        usageError(QStringLiteral("info"), QStringLiteral("no FILE given"));
        return kBadUsage;
    }
    const bool json = parser.isSet(QStringLiteral("json"));
    int status = kSuccess;
    bool first = true;
    for (const QString &path : files) {
        info::AudioInformation information;
        if (!information.open(path)) {
            fileError(path, information.errorString());
            status = kSomeFailed;
            continue;
        }
        const info::AudioProperties &p = information.properties();
        const int formatTag = info::formatTag(path);
        // Only WAV and MPEG files carry the tags the tag editor edits; other
        // formats are described without them.
        const bool tagged = info::taggedKind(path) != info::TaggedKind::Unknown;
        info::TagFields tags[2];
        bool read[2] = {false, false};
        bool present[2] = {false, false}; // a file without a tag shows none
        for (int v = 1; v <= 2 && tagged; ++v) {
            QString why;
            read[v - 1] = info::readTagFields(path, v, tags[v - 1], &why, &present[v - 1]);
            if (!read[v - 1]) {
                fileError(path, QStringLiteral("ID3v%1 tag: %2").arg(v).arg(why));
                status = kSomeFailed;
            }
        }
        if (json) {
            QJsonObject o{{QStringLiteral("path"), path},
                          {QStringLiteral("formatString"), studio::formatString(p, formatTag)},
                          {QStringLiteral("format"), p.format},
                          {QStringLiteral("frequency"), p.sampleRate},
                          {QStringLiteral("bitrate"), double(studio::bitsPerSecond(p))},
                          {QStringLiteral("variableBitrate"), p.variableBitrate},
                          {QStringLiteral("durationMs"), double(p.durationMs)},
                          {QStringLiteral("channels"), p.channels},
                          {QStringLiteral("samples"), double(p.samples)},
                          {QStringLiteral("size"), double(p.fileSize)},
                          {QStringLiteral("bitsPerSample"), p.bitsPerSample},
                          {QStringLiteral("formatTag"), formatTag}};
            for (int v = 1; v <= 2; ++v)
                o.insert(QStringLiteral("id3v%1").arg(v),
                         read[v - 1] && present[v - 1] ? QJsonValue(tagJson(tags[v - 1], v))
                                                       : QJsonValue(QJsonValue::Null));
            // Other formats' own tags (MP4, ASF, APE, Vorbis comments), as
            // TagLib reads them.
            if (!tagged) {
                const info::AudioTags &g = information.tags();
                o.insert(QStringLiteral("tags"),
                         QJsonObject{{QStringLiteral("title"), g.title},
                                     {QStringLiteral("artist"), g.artist},
                                     {QStringLiteral("album"), g.album},
                                     {QStringLiteral("genre"), g.genre},
                                     {QStringLiteral("year"), g.year},
                                     {QStringLiteral("track"), g.track},
                                     {QStringLiteral("comment"), g.comment}});
            }
            outBytes(jsonLine(o));
            continue;
        }
        if (!first)
            out(QStringLiteral("\n"));
        first = false;
        QString t;
        const auto line = [&t](const QString &label, const QString &value) {
            t += (label + QLatin1Char(':')).leftJustified(15) + escapeControls(value) +
                 QLatin1Char('\n');
        };
        // Texts from the file (its name, its tags) reach the terminal with
        // their control characters shown as escapes.
        outBytes(QByteArray("File:          ") + pathBytes(path) + '\n');
        line(QStringLiteral("Format String"), studio::formatString(p, formatTag));
        line(QStringLiteral("Frequency"), QString::number(p.sampleRate) + QStringLiteral(" Hz"));
        line(QStringLiteral("Bitrate"),
             QString::number(studio::bitsPerSecond(p)) + QStringLiteral(" bps"));
        line(QStringLiteral("Duration"), QString::number(p.durationMs) + QStringLiteral(" ms"));
        line(QStringLiteral("Channels"), QString::number(p.channels));
        line(QStringLiteral("Samples"), QString::number(p.samples));
        line(QStringLiteral("Size"), QString::number(p.fileSize));
        line(QStringLiteral("BitsPerSample"), QString::number(p.bitsPerSample));
        line(QStringLiteral("FormatTag"), QString::number(formatTag));
        for (int v = 1; v <= 2; ++v) {
            if (!read[v - 1])
                continue;
            if (!present[v - 1]) {
                t += QStringLiteral("ID3v%1:         none\n").arg(v);
                continue;
            }
            t += QStringLiteral("ID3v%1:\n").arg(v);
            t += tagText(tags[v - 1], v);
        }
        if (!tagged) {
            const info::AudioTags &g = information.tags();
            t += QStringLiteral("Tags:\n");
            const auto tagLine = [&t](const QString &label, const QString &value) {
                t += QStringLiteral("  ") + (label + QLatin1Char(':')).leftJustified(17) +
                     escapeControls(value) + QLatin1Char('\n');
            };
            tagLine(QStringLiteral("Title"), g.title);
            tagLine(QStringLiteral("Artists"), g.artist);
            tagLine(QStringLiteral("Album"), g.album);
            tagLine(QStringLiteral("Genre"), g.genre);
            tagLine(QStringLiteral("Year"), g.year);
            tagLine(QStringLiteral("Track"), QString::number(g.track));
            tagLine(QStringLiteral("Comment"), g.comment);
        }
        out(t);
    }
    return status;
}

// The options of tag that take a text, with the field each sets and whether
// version 1 can hold it.
struct TextOption
{
    const char *name;
    QString info::TagFields::*field;
    bool inVersion1;
    unsigned bit;
};
const TextOption kTextOptions[] = {
    {"title", &info::TagFields::title, true, info::kTagTitle},
    {"artist", &info::TagFields::artist, true, info::kTagArtist},
    {"album", &info::TagFields::album, true, info::kTagAlbum},
    {"comment", &info::TagFields::comment, true, info::kTagComment},
    {"composer", &info::TagFields::composer, false, info::kTagComposer},
    {"url", &info::TagFields::url, false, info::kTagUrl},
    {"encoded-by", &info::TagFields::encodedBy, false, info::kTagEncodedBy},
    {"original-artist", &info::TagFields::originalArtist, false, info::kTagOriginalArtist},
    {"copyright", &info::TagFields::copyright, false, info::kTagCopyright},
};

int runTag(const QCommandLineParser &parser, const QStringList &files)
{
    const QString name = QStringLiteral("tag");
    if (files.size() != 1) {
        usageError(name,
                   files.isEmpty() ? QStringLiteral("no FILE given")
                                   : QStringLiteral("give one FILE"));
        return kBadUsage;
    }
    const bool v1 = parser.isSet(QStringLiteral("v1"));
    const bool v2 = parser.isSet(QStringLiteral("v2"));
    if (v1 == v2) {
        usageError(name, QStringLiteral("choose the tag version: --v1 or --v2"));
        return kBadUsage;
    }
    const int version = v1 ? 1 : 2;
    const QString path = files.first();

    // Everything given is checked before the file is touched.
    bool any = false;
    for (const TextOption &o : kTextOptions) {
        const QString option = QString::fromLatin1(o.name);
        if (!parser.isSet(option))
            continue;
        any = true;
        if (version == 1 && !o.inVersion1) {
            usageError(name, QStringLiteral("--%1 applies to ID3v2 tags only").arg(option));
            return kBadUsage;
        }
    }
    int year = 0, track = 0, genre = -1;
    QString genreText;
    if (parser.isSet(QStringLiteral("year"))) {
        any = true;
        if (!parseInt(parser.value(QStringLiteral("year")), 0, 9999, year)) {
            usageError(name, QStringLiteral("the year must be a whole number from 0 to 9999"));
            return kBadUsage;
        }
    }
    if (parser.isSet(QStringLiteral("track"))) {
        any = true;
        // An ID3v1 tag keeps the track in one byte.
        const int most = version == 1 ? 255 : std::numeric_limits<std::int16_t>::max();
        if (!parseInt(parser.value(QStringLiteral("track")), 0, most, track)) {
            usageError(name,
                       QStringLiteral("the track must be a whole number from 0 to %1%2")
                           .arg(most)
                           .arg(version == 1 ? QStringLiteral(" in an ID3v1 tag") : QString()));
            return kBadUsage;
        }
    }
    if (parser.isSet(QStringLiteral("genre"))) {
        any = true;
        const QString given = parser.value(QStringLiteral("genre")).trimmed();
        const int last = info::id3GenreCount() - 1;
        bool number = false;
        given.toInt(&number);
        if (number) {
            if (!parseInt(given, 0, last, genre)) {
                usageError(name, QStringLiteral("genre codes run from 0 to %1").arg(last));
                return kBadUsage;
            }
        } else {
            genre = info::id3GenreCode(given);
            if (genre < 0 && version == 1) {
                usageError(name,
                           QStringLiteral("\"%1\" is no genre of the ID3v1 list; ID3v1 tags "
                                          "hold only those")
                               .arg(given));
                return kBadUsage;
            }
        }
        genreText = genre >= 0 ? info::id3GenreName(genre) : given;
    }
    if (!any) {
        usageError(name, QStringLiteral("no field to write was given"));
        return kBadUsage;
    }

    // The fields given; only these are written: the others keep their
    // frames as they are, a track total or a full date included.
    info::TagFields given;
    unsigned which = 0;
    for (const TextOption &o : kTextOptions) {
        if (parser.isSet(QString::fromLatin1(o.name))) {
            given.*o.field = parser.value(QString::fromLatin1(o.name));
            which |= o.bit;
        }
    }
    if (parser.isSet(QStringLiteral("year"))) {
        given.year = year;
        which |= info::kTagYear;
    }
    if (parser.isSet(QStringLiteral("track"))) {
        given.track = track;
        which |= info::kTagTrack;
    }
    if (parser.isSet(QStringLiteral("genre"))) {
        given.genre = genre;
        given.genreText = version == 2 ? genreText : QString();
        which |= info::kTagGenre;
    }
    // What an ID3v1 tag cannot hold is bad usage, found before the file is
    // touched (the tag editor refuses it with the same check).
    if (version == 1) {
        const QString refusal = info::id3v1Refusal(given, which);
        if (!refusal.isEmpty()) {
            usageError(name, refusal);
            return kBadUsage;
        }
    }

    info::TagFields fields;
    QString why;
    if (!info::readTagFields(path, version, fields, &why)) {
        fileError(path, why);
        return kSomeFailed;
    }
    for (const TextOption &o : kTextOptions)
        if (which & o.bit)
            fields.*o.field = given.*o.field;
    if (which & info::kTagYear)
        fields.year = given.year;
    if (which & info::kTagTrack)
        fields.track = given.track;
    if (which & info::kTagGenre) {
        fields.genre = given.genre;
        fields.genreText = given.genreText;
    }
    // The tag library says only that it could not write; say why where the
    // system can.
    if (::access(nativePath(path).constData(), W_OK) != 0) {
        fileError(path,
                  QStringLiteral("the file cannot be written (%1); its tag is left as it is")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kSomeFailed;
    }
    if (!info::writeTagFields(path, version, fields, &why, which)) {
        fileError(path, why);
        return kSomeFailed;
    }
    // What the tag holds now, read back: a value the tag could not keep is a
    // failure, not a silent change.
    info::TagFields written;
    if (!info::readTagFields(path, version, written, &why)) {
        fileError(path, why);
        return kSomeFailed;
    }
    QStringList lost;
    for (const TextOption &o : kTextOptions)
        if ((which & o.bit) && written.*o.field != fields.*o.field)
            lost << QStringLiteral("--") + QString::fromLatin1(o.name);
    if ((which & info::kTagYear) && written.year != fields.year)
        lost << QStringLiteral("--year");
    if ((which & info::kTagTrack) && written.track != fields.track)
        lost << QStringLiteral("--track");
    if ((which & info::kTagGenre) && written.genre != fields.genre)
        lost << QStringLiteral("--genre");
    if (!lost.isEmpty()) {
        fileError(path,
                  QStringLiteral("the ID3v%1 tag does not hold what was given for %2")
                      .arg(version)
                      .arg(lost.join(QStringLiteral(", "))));
        return kSomeFailed;
    }
    return kSuccess;
}

} // namespace

Command infoCommand()
{
    Command c;
    c.name = QStringLiteral("info");
    c.synopsis = QStringLiteral("[--json] FILE...");
    c.summary = QStringLiteral("Shows each file's technical data and its ID3v1 and ID3v2 fields.");
    c.description = QStringLiteral(
        "The fields are those of the editor's tag editor; a WAV file's ID3v1 tag is in its\n"
        "last 128 bytes, as for MPEG files. A tag the file does not have shows as none\n"
        "(null in JSON). Other formats show their own tags (MP4, ASF, APE, Vorbis\n"
        "comments) as TagLib reads them, under Tags (\"tags\" in JSON).");
    c.options = {QCommandLineOption(QStringLiteral("json"),
                                    QStringLiteral("One JSON object per file, one per line."))};
    c.run = runInfo;
    return c;
}

Command tagCommand()
{
    Command c;
    c.name = QStringLiteral("tag");
    c.synopsis = QStringLiteral("FILE --v1|--v2 [FIELD OPTIONS]");
    c.summary = QStringLiteral(
        "Writes the fields given into the chosen tag version; the other version is left intact.");
    c.description = QStringLiteral(
        "Fields not given keep their values. --composer, --url, --encoded-by,\n"
        "--original-artist and --copyright apply to ID3v2 tags only; an ID3v1 genre\n"
        "must be one of the published ID3v1 list (a name or its code). What an ID3v1\n"
        "tag cannot hold (characters outside Latin-1, texts over 30 characters, a\n"
        "comment over 28, a track over 255) is refused before the file is touched.");
    c.options = {
        QCommandLineOption(QStringLiteral("v1"), QStringLiteral("Write the ID3v1 tag.")),
        QCommandLineOption(QStringLiteral("v2"), QStringLiteral("Write the ID3v2 tag.")),
        QCommandLineOption(QStringLiteral("title"), QStringLiteral("Title."), QStringLiteral("T")),
        QCommandLineOption(
            QStringLiteral("artist"), QStringLiteral("Artist."), QStringLiteral("A")),
        QCommandLineOption(QStringLiteral("album"), QStringLiteral("Album."), QStringLiteral("A")),
        QCommandLineOption(QStringLiteral("year"), QStringLiteral("Year."), QStringLiteral("N")),
        QCommandLineOption(
            QStringLiteral("track"), QStringLiteral("Track number."), QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("genre"),
                           QStringLiteral("Genre name or code."),
                           QStringLiteral("NAME|CODE")),
        QCommandLineOption(
            QStringLiteral("comment"), QStringLiteral("Comment."), QStringLiteral("C")),
        QCommandLineOption(
            QStringLiteral("composer"), QStringLiteral("Composer (ID3v2)."), QStringLiteral("C")),
        QCommandLineOption(
            QStringLiteral("url"), QStringLiteral("URL (ID3v2)."), QStringLiteral("U")),
        QCommandLineOption(QStringLiteral("encoded-by"),
                           QStringLiteral("Encoded by (ID3v2)."),
                           QStringLiteral("E")),
        QCommandLineOption(QStringLiteral("original-artist"),
                           QStringLiteral("Original artist (ID3v2)."),
                           QStringLiteral("O")),
        QCommandLineOption(
            QStringLiteral("copyright"), QStringLiteral("Copyright (ID3v2)."), QStringLiteral("C")),
    };
    c.run = runTag;
    return c;
}

} // namespace tonvik::cli
