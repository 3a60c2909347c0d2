#include "platform/disc/image_check.h"

#include "shared/native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

namespace tonvik::disc {

namespace {

// The longest CD: 99:59:74.
constexpr long kMaxSectors = 100L * 60 * 75 - 1;
constexpr int kMaxTracks = 99;
constexpr qint64 kMaxSheetBytes = 1 << 20;
constexpr int kMaxText = 1024;

ImageCheck refused(ImageCheck::Kind kind, const QString &reason)
{
    ImageCheck c;
    c.kind = kind;
    c.reason = reason;
    return c;
}

// "mm:ss:ff" as sectors; nothing when malformed or beyond the longest CD.
std::optional<long> parseMsf(const QByteArray &word)
{
    const QList<QByteArray> parts = word.split(':');
    if (parts.size() != 3)
        return std::nullopt;
    long v[3] = {};
    for (int i = 0; i < 3; ++i) {
        const QByteArray &p = parts[i];
        if (p.isEmpty() || p.size() > 2)
            return std::nullopt;
        for (char c : p)
            if (c < '0' || c > '9')
                return std::nullopt;
        v[i] = p.toLong();
    }
    if (v[1] > 59 || v[2] > 74)
        return std::nullopt;
    return (v[0] * 60 + v[1]) * 75 + v[2];
}

// A small whole number written in at most `digits` digits.
std::optional<long> parseCount(const QByteArray &word, int digits)
{
    if (word.isEmpty() || word.size() > digits)
        return std::nullopt;
    for (char c : word)
        if (c < '0' || c > '9')
            return std::nullopt;
    return word.toLong();
}

QByteArray msfText(long sectors)
{
    char buf[16];
    std::snprintf(buf,
                  sizeof buf,
                  "%02ld:%02ld:%02ld",
                  sectors / 4500,
                  sectors / 75 % 60,
                  sectors % 75);
    return QByteArray(buf);
}

QByteArray twoDigits(long n)
{
    return QByteArray::number(n).rightJustified(2, '0');
}

struct Token
{
    enum Type { Word, String, Open, Close } type = Word;
    QByteArray text;
};

// Splits sheet text into words, quoted strings and braces. Comments ("//"
// to the end of the line) are dropped when asked. False with *why set on
// text that no sheet holds: control characters, unended or oversized
// strings, escapes.
bool tokenize(const QByteArray &text,
              bool comments,
              std::vector<Token> &out,
              QString *why,
              bool braces)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            *why = QStringLiteral("the sheet holds control characters");
            return false;
        }
        if (comments && c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '"') {
            const int end = int(text.indexOf('"', i + 1));
            if (end < 0) {
                *why = QStringLiteral("a quoted text is not closed");
                return false;
            }
            const QByteArray s = text.mid(i + 1, end - i - 1);
            if (s.size() > kMaxText) {
                *why = QStringLiteral("a quoted text is too long");
                return false;
            }
            for (char ch : s)
                if (static_cast<unsigned char>(ch) < 0x20 || ch == '\\' || ch == 0x7f) {
                    *why = QStringLiteral("a quoted text holds characters no sheet uses");
                    return false;
                }
            out.push_back({Token::String, s});
            i = end + 1;
            continue;
        }
        if (braces && (c == '{' || c == '}')) {
            out.push_back({c == '{' ? Token::Open : Token::Close, QByteArray(1, char(c))});
            ++i;
            continue;
        }
        int end = i;
        while (end < n) {
            const unsigned char d = static_cast<unsigned char>(text[end]);
            if (d <= ' ' || d == '"' || d == 0x7f || (braces && (d == '{' || d == '}')))
                break;
            ++end;
        }
        const QByteArray w = text.mid(i, end - i);
        if (w.size() > 64) {
            *why = QStringLiteral("a word of the sheet is too long");
            return false;
        }
        out.push_back({Token::Word, w});
        i = end;
    }
    return true;
}

QByteArray quoted(const QByteArray &s)
{
    return '"' + s + '"';
}

// The data file a sheet names, taken relative to the sheet's folder.
QByteArray dataPath(const QString &folder, const QByteArray &name)
{
    if (name.startsWith('/'))
        return name;
    return nativePath(folder) + '/' + name;
}

// Whether the file begins as a RIFF WAVE file does.
bool isWaveFile(const QByteArray &path)
{
    FILE *f = std::fopen(path.constData(), "rb");
    if (!f)
        return false;
    char head[12] = {};
    const bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
    std::fclose(f);
    return whole && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

// Size of a regular file; -1 when it is missing or not a regular file.
qint64 regularFileSize(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

struct SheetTrack
{
    int number = 0;
    int size = 2352;
    bool audio = true;
    std::vector<std::pair<int, long>> indexes; // number, file sector
    long index1 = -1;
};

// The disc's tracks from the file positions of their indexes, in a single
// data file of fileBytes bytes whose sectors have each track's own size.
// False with *why when the data file holds not even the first track.
bool layTracks(const std::vector<SheetTrack> &tracks,
               qint64 fileBytes,
               std::vector<CheckedTrack> &out,
               QString *why)
{
    // Byte offset of each track's first index in the file: the sectors
    // before it counted in the size of the track they belong to.
    std::vector<qint64> firstByte(tracks.size());
    std::vector<qint64> index1Byte(tracks.size());
    qint64 at = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const long first = tracks[i].indexes.front().second;
        if (i > 0) {
            const long prevFirst = tracks[i - 1].indexes.front().second;
            at += qint64(first - prevFirst) * tracks[i - 1].size;
        } else {
            at = qint64(first) * tracks[i].size;
        }
        firstByte[i] = at;
        index1Byte[i] = at + qint64(tracks[i].index1 - first) * tracks[i].size;
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const SheetTrack &t = tracks[i];
        CheckedTrack c;
        c.number = t.number;
        c.start = t.index1;
        c.audio = t.audio;
        const qint64 left = std::max<qint64>(0, fileBytes - index1Byte[i]) / t.size;
        if (i + 1 < tracks.size()) {
            c.sectors = tracks[i + 1].index1 - t.index1;
            c.readable = long(std::min<qint64>(c.sectors, left));
            // The next track's pregap lies between: it too must be there.
            const qint64 endByte = firstByte[i + 1];
            if (endByte > fileBytes)
                c.readable = std::min<long>(
                    c.readable,
                    long(std::max<qint64>(0, fileBytes - index1Byte[i]) / t.size));
        } else {
            c.sectors = long(left);
            c.readable = long(left);
        }
        out.push_back(c);
    }
    if (out.empty() || out.front().readable <= 0) {
        *why = QStringLiteral("its data file is shorter than the first track");
        return false;
    }
    long end = out.back().start + out.back().sectors;
    if (end > kMaxSectors) {
        *why = QStringLiteral("its data is longer than a CD");
        return false;
    }
    return true;
}

struct CueMode
{
    const char *name;
    int size;
    bool audio;
};
// The modes libcdio's CUE reader reads, with their sector sizes in the file.
constexpr CueMode kCueModes[] = {
    {"AUDIO", 2352, true},
    {"MODE1/2048", 2048, false},
    {"MODE1/2352", 2352, false},
    {"MODE2/2336", 2336, false},
    {"MODE2/2352", 2352, false},
};

} // namespace

std::vector<int> ImageCheck::unreadableTracks() const
{
    std::vector<int> out;
    for (const CheckedTrack &t : tracks)
        if (t.sectors <= 0 || t.readable < t.sectors)
            out.push_back(t.number);
    return out;
}

ImageCheck checkCueSheet(const QByteArray &text, const QString &folder)
{
    const auto kind = ImageCheck::Kind::Cue;
    if (text.size() > kMaxSheetBytes)
        return refused(kind, QStringLiteral("the sheet is too large"));
    QByteArray sheet;
    QByteArray fileName;
    std::vector<SheetTrack> tracks;
    std::vector<ImageCheck::Utf8Text> utf8Texts;
    int lineNo = 0;
    for (const QByteArray &raw : text.split('\n')) {
        ++lineNo;
        QByteArray line = raw;
        if (lineNo == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.mid(3);
        std::vector<Token> t;
        QString why;
        if (!tokenize(line, false, t, &why, false))
            return refused(kind, QStringLiteral("line %1: %2").arg(lineNo).arg(why));
        if (t.empty())
            continue;
        const QByteArray key = t[0].text.toUpper();
        const auto bad = [&](const QString &what) {
            return refused(kind, QStringLiteral("line %1: %2").arg(lineNo).arg(what));
        };
        if (t[0].type != Token::Word)
            return bad(QStringLiteral("a line begins with a quoted text"));
        if (key == "REM" || key == "CDTEXTFILE")
            continue; // comments; a CD-TEXT file is not read
        if (key == "CATALOG") {
            if (!tracks.empty())
                return bad(QStringLiteral("CATALOG inside a track"));
            if (t.size() != 2 || t[1].text.size() != 13 || !parseCount(t[1].text.left(9), 9) ||
                !parseCount(t[1].text.mid(9), 4))
                return bad(QStringLiteral("CATALOG is not 13 digits"));
            sheet += "CATALOG " + t[1].text + '\n';
        } else if (key == "TITLE" || key == "PERFORMER" || key == "SONGWRITER" ||
                   key == "COMPOSER" || key == "ARRANGER" || key == "MESSAGE") {
            if (t.size() < 2)
                return bad(QStringLiteral("%1 takes a text").arg(QString::fromLatin1(key)));
            // Quoted, or (as some writers leave it) the words as they stand.
            QByteArray text = t[1].text;
            for (std::size_t i = 2; i < t.size(); ++i)
                text += ' ' + t[i].text;
            if (text.size() > kMaxText)
                return bad(QStringLiteral("%1 is too long").arg(QString::fromLatin1(key)));
            sheet += (tracks.empty() ? "" : "    ") + key + ' ' + quoted(text) + '\n';
            // Sheets written today are UTF-8 (older ones Latin-1, which
            // is not valid UTF-8 once it holds an accent).
            const bool ascii =
                std::all_of(text.begin(), text.end(), [](char ch) { return (ch & 0x80) == 0; });
            if (!ascii && QString::fromUtf8(text).toUtf8() == text) {
                const cdtext_field_t field =
                    key == "TITLE"        ? CDTEXT_FIELD_TITLE
                    : key == "PERFORMER"  ? CDTEXT_FIELD_PERFORMER
                    : key == "SONGWRITER" ? CDTEXT_FIELD_SONGWRITER
                    : key == "COMPOSER"   ? CDTEXT_FIELD_COMPOSER
                    : key == "ARRANGER"   ? CDTEXT_FIELD_ARRANGER
                                          : CDTEXT_FIELD_MESSAGE;
                utf8Texts.push_back({int(field), tracks.empty() ? 0 : tracks.back().number, text});
            }
        } else if (key == "FILE") {
            if (t.size() != 3)
                return bad(QStringLiteral("FILE takes a name and a type"));
            if (!fileName.isNull())
                return bad(QStringLiteral("the sheet names more than one data file"));
            if (t[2].text.toUpper() != "BINARY")
                return bad(QStringLiteral("data files of type %1 are not supported")
                               .arg(QString::fromUtf8(t[2].text)));
            if (t[1].text.isEmpty())
                return bad(QStringLiteral("FILE names no file"));
            fileName = t[1].text;
            sheet += "FILE \"disc.bin\" BINARY\n";
        } else if (key == "TRACK") {
            if (fileName.isNull())
                return bad(QStringLiteral("TRACK before FILE"));
            if (t.size() != 3)
                return bad(QStringLiteral("TRACK takes a number and a mode"));
            const auto number = parseCount(t[1].text, 2);
            if (!number || *number < 1 || *number > kMaxTracks)
                return bad(QStringLiteral("track number %1 is not 1 to 99")
                               .arg(QString::fromUtf8(t[1].text.left(20))));
            if (!tracks.empty() && *number != tracks.back().number + 1)
                return bad(QStringLiteral("track %1 does not follow track %2")
                               .arg(*number)
                               .arg(tracks.back().number));
            if (!tracks.empty() && tracks.back().index1 < 0)
                return bad(QStringLiteral("track %1 has no INDEX 01").arg(tracks.back().number));
            if (int(tracks.size()) >= kMaxTracks)
                return bad(QStringLiteral("more than 99 tracks"));
            const QByteArray mode = t[2].text.toUpper();
            const CueMode *m = nullptr;
            for (const CueMode &cm : kCueModes)
                if (mode == cm.name)
                    m = &cm;
            if (!m)
                return bad(QStringLiteral("track mode %1 is not supported")
                               .arg(QString::fromUtf8(t[2].text)));
            SheetTrack st;
            st.number = int(*number);
            st.size = m->size;
            st.audio = m->audio;
            tracks.push_back(st);
            sheet += "  TRACK " + twoDigits(*number) + ' ' + m->name + '\n';
        } else if (key == "FLAGS") {
            if (tracks.empty() || t.size() > 5)
                return bad(QStringLiteral("FLAGS outside a track"));
            QByteArray flags;
            for (std::size_t i = 1; i < t.size(); ++i) {
                const QByteArray f = t[i].text.toUpper();
                if (f != "DCP" && f != "4CH" && f != "PRE" && f != "SCMS")
                    return bad(QStringLiteral("unknown flag %1").arg(QString::fromUtf8(f)));
                flags += ' ' + f;
            }
            if (!flags.isEmpty())
                sheet += "    FLAGS" + flags + '\n';
        } else if (key == "ISRC") {
            if (tracks.empty() || t.size() != 2 || t[1].text.size() != 12)
                return bad(QStringLiteral("ISRC is not 12 characters of a track"));
            for (char c : t[1].text)
                if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                    return bad(QStringLiteral("ISRC is not 12 letters and digits"));
            sheet += "    ISRC " + t[1].text + '\n';
        } else if (key == "POSTGAP") {
            // libcdio's reader knows no POSTGAP.
            return bad(QStringLiteral("POSTGAP is not supported"));
        } else if (key == "PREGAP") {
            const auto length = t.size() == 2 ? parseMsf(t[1].text) : std::nullopt;
            if (tracks.empty() || !length)
                return bad(QStringLiteral("%1 is not a time of a track").arg(QString::fromLatin1(key)));
            sheet += "    " + key + ' ' + msfText(*length) + '\n';
        } else if (key == "INDEX") {
            if (tracks.empty() || t.size() != 3)
                return bad(QStringLiteral("INDEX outside a track"));
            const auto number = parseCount(t[1].text, 2);
            const auto at = parseMsf(t[2].text);
            if (!number || !at)
                return bad(QStringLiteral("INDEX %1 %2 is not an index and a time")
                               .arg(QString::fromUtf8(t[1].text.left(20)),
                                    QString::fromUtf8(t[2].text.left(20))));
            SheetTrack &track = tracks.back();
            if (track.indexes.empty() ? *number > 1
                                      : *number != track.indexes.back().first + 1)
                return bad(QStringLiteral("indexes of track %1 are not in order").arg(track.number));
            if (!track.indexes.empty() && *at <= track.indexes.back().second)
                return bad(QStringLiteral("indexes of track %1 are not in order").arg(track.number));
            if (track.indexes.empty() && tracks.size() > 1) {
                const SheetTrack &prev = tracks[tracks.size() - 2];
                if (*at <= prev.indexes.back().second)
                    return bad(QStringLiteral("track %1 does not start after track %2")
                                   .arg(track.number)
                                   .arg(prev.number));
            }
            track.indexes.push_back({int(*number), *at});
            if (*number == 1)
                track.index1 = *at;
            sheet += "    INDEX " + twoDigits(*number) + ' ' + msfText(*at) + '\n';
        } else {
            return bad(QStringLiteral("unknown keyword %1").arg(QString::fromUtf8(key.left(20))));
        }
    }
    if (tracks.empty())
        return refused(kind, QStringLiteral("the sheet holds no track"));
    if (tracks.back().index1 < 0)
        return refused(kind, QStringLiteral("track %1 has no INDEX 01").arg(tracks.back().number));

    ImageCheck c;
    c.kind = kind;
    const QByteArray path = dataPath(folder, fileName);
    c.dataFile = pathFromNative(path);
    const qint64 size = regularFileSize(path);
    if (size < 0)
        return refused(kind,
                       QStringLiteral("its data file %1 is missing")
                           .arg(displayPath(c.dataFile)));
    if (::access(path.constData(), R_OK) != 0)
        return refused(kind,
                       QStringLiteral("its data file %1 cannot be read")
                           .arg(displayPath(c.dataFile)));
    // A WAVE file named as BINARY: libcdio would read its header as sound.
    if (isWaveFile(path))
        return refused(kind,
                       QStringLiteral("its data file %1 is a WAVE file; only raw data files are "
                                      "supported")
                           .arg(displayPath(c.dataFile)));
    QString why;
    if (!layTracks(tracks, size, c.tracks, &why))
        return refused(kind, why);
    c.sheet = sheet;
    c.utf8Texts = std::move(utf8Texts);
    c.ok = true;
    return c;
}

namespace {

struct TocMode
{
    const char *name;
    int size;
    bool audio;
};
// The track modes libcdio's TOC reader reads right: whole 2352-byte
// sectors. (It divides by zero on MODE2 and its forms, and places tracks of
// other sizes wrongly.)
constexpr TocMode kTocModes[] = {
    {"AUDIO", 2352, true},
    {"MODE1_RAW", 2352, false},
    {"MODE2_RAW", 2352, false},
};

// A TOC position: "mm:ss:ff", or a sample count (audio) that makes whole
// sectors.
std::optional<long> tocSectors(const QByteArray &word, bool audio)
{
    if (word.contains(':'))
        return parseMsf(word);
    if (!audio)
        return std::nullopt;
    const auto samples = parseCount(word, 9);
    if (!samples || *samples % 588 != 0 || *samples / 588 > kMaxSectors)
        return std::nullopt;
    return *samples / 588;
}

// Emits a balanced CD_TEXT block of words, strings and braces, at most four
// deep, one item a line as libcdio reads them; false when it is not one.
// A LANGUAGE_MAP is left out: libcdio's reader fails on the form cdrdao
// writes it in (and maps every block to language 0 anyway).
bool copyBlock(const std::vector<Token> &t, std::size_t &i, QByteArray &out)
{
    int depth = 0;
    int skipFrom = -1; // depth at which a LANGUAGE_MAP is being skipped
    for (; i < t.size(); ++i) {
        const Token &k = t[i];
        const bool skipping = skipFrom >= 0;
        if (k.type == Token::Open) {
            if (++depth > 4)
                return false;
            if (!skipping)
                out += "{\n";
        } else if (k.type == Token::Close) {
            if (--depth < 0)
                return false;
            if (skipping && depth == skipFrom)
                skipFrom = -1;
            else if (!skipping)
                out += "}\n";
            if (depth == 0)
                return true;
        } else if (skipping) {
            // inside the map
        } else if (k.type == Token::String) {
            out += quoted(k.text) + '\n';
        } else if (k.text.toUpper() == "LANGUAGE_MAP" && i + 1 < t.size() &&
                   t[i + 1].type == Token::Open) {
            skipFrom = depth;
        } else {
            out += k.text + ' ';
        }
        if (depth == 0)
            return false;
    }
    return false;
}

} // namespace

ImageCheck checkTocSheet(const QByteArray &text, const QString &folder)
{
    const auto kind = ImageCheck::Kind::Toc;
    if (text.size() > kMaxSheetBytes)
        return refused(kind, QStringLiteral("the sheet is too large"));
    std::vector<Token> t;
    QString why;
    if (!tokenize(text, true, t, &why, true))
        return refused(kind, why);

    struct Segment
    {
        long fileStart = 0; // sector in the file (of the track's size)
        long sectors = 0;
        qint64 offset = 0; // "#" byte offset
        bool toEnd = false;
    };
    struct Track
    {
        SheetTrack sheet;
        std::vector<Segment> segments;
        long start = 0; // START within the track
        long length = 0;
        std::vector<long> indexes;
    };
    std::vector<Track> tracks;
    QByteArray fileName;
    QByteArray header;
    std::vector<QByteArray> trackText;

    const auto bad = [&](const QString &what) { return refused(kind, what); };
    std::size_t i = 0;
    const auto word = [&](std::size_t k) { return k < t.size() && t[k].type == Token::Word; };
    while (i < t.size()) {
        const Token &k = t[i];
        if (k.type != Token::Word)
            return bad(QStringLiteral("a quoted text or brace stands where a keyword belongs"));
        const QByteArray key = k.text.toUpper();
        QByteArray &out = tracks.empty() ? header : trackText.back();
        if (key == "CD_DA" || key == "CD_ROM" || key == "CD_ROM_XA") {
            if (!tracks.empty())
                return bad(QStringLiteral("%1 inside a track").arg(QString::fromLatin1(key)));
            out += key + '\n';
            ++i;
        } else if (key == "CATALOG") {
            if (i + 1 >= t.size() || t[i + 1].type != Token::String || t[i + 1].text.size() != 13)
                return bad(QStringLiteral("CATALOG is not 13 digits"));
            out += "CATALOG " + quoted(t[i + 1].text) + '\n';
            i += 2;
        } else if (key == "CD_TEXT") {
            out += "CD_TEXT ";
            ++i;
            if (i >= t.size() || t[i].type != Token::Open || !copyBlock(t, i, out))
                return bad(QStringLiteral("a CD_TEXT block is not closed"));
            ++i;
        } else if (key == "TRACK") {
            if (int(tracks.size()) >= kMaxTracks)
                return bad(QStringLiteral("more than 99 tracks"));
            if (!tracks.empty() && tracks.back().length <= 0)
                return bad(QStringLiteral("track %1 holds no data").arg(tracks.size()));
            if (!word(i + 1))
                return bad(QStringLiteral("TRACK without a mode"));
            const QByteArray mode = t[i + 1].text.toUpper();
            const TocMode *m = nullptr;
            for (const TocMode &tm : kTocModes)
                if (mode == tm.name)
                    m = &tm;
            if (!m)
                return bad(QStringLiteral("track mode %1 is not supported")
                               .arg(QString::fromUtf8(t[i + 1].text)));
            if (word(i + 2) && (t[i + 2].text.toUpper() == "RW" ||
                                t[i + 2].text.toUpper() == "RW_RAW"))
                return bad(QStringLiteral("sub-channel data is not supported"));
            Track tr;
            tr.sheet.number = int(tracks.size()) + 1;
            tr.sheet.size = m->size;
            tr.sheet.audio = m->audio;
            tracks.push_back(tr);
            trackText.push_back("TRACK " + QByteArray(m->name) + '\n');
            i += 2;
        } else if (tracks.empty()) {
            return bad(QStringLiteral("%1 before the first track")
                           .arg(QString::fromUtf8(key.left(20))));
        } else if (key == "NO" && word(i + 1) &&
                   (t[i + 1].text.toUpper() == "COPY" ||
                    t[i + 1].text.toUpper() == "PRE_EMPHASIS")) {
            out += "NO " + t[i + 1].text.toUpper() + '\n';
            i += 2;
        } else if (key == "COPY" || key == "PRE_EMPHASIS" || key == "TWO_CHANNEL_AUDIO" ||
                   key == "FOUR_CHANNEL_AUDIO") {
            out += key + '\n';
            ++i;
        } else if (key == "ISRC") {
            if (i + 1 >= t.size() || t[i + 1].type != Token::String || t[i + 1].text.size() != 12)
                return bad(QStringLiteral("ISRC is not 12 characters"));
            out += "ISRC " + quoted(t[i + 1].text) + '\n';
            i += 2;
        } else if (key == "FILE" || key == "AUDIOFILE" || key == "DATAFILE") {
            Track &tr = tracks.back();
            if (!tr.indexes.empty() || tr.start > 0)
                return bad(QStringLiteral("track %1: data after START or INDEX")
                               .arg(tr.sheet.number));
            if (i + 1 >= t.size() || t[i + 1].type != Token::String || t[i + 1].text.isEmpty())
                return bad(QStringLiteral("%1 names no file").arg(QString::fromLatin1(key)));
            const QByteArray name = t[i + 1].text;
            if (!fileName.isNull() && name != fileName)
                return bad(QStringLiteral("the sheet names more than one data file"));
            fileName = name;
            i += 2;
            Segment s;
            if (word(i) && t[i].text.startsWith('#')) {
                const auto off = parseCount(t[i].text.mid(1), 12);
                if (!off || *off % tr.sheet.size != 0 || *off / tr.sheet.size > kMaxSectors)
                    return bad(QStringLiteral("a byte offset is not a whole number of sectors"));
                s.offset = *off;
                ++i;
            }
            const bool data = key == "DATAFILE";
            if (!data) {
                const auto start = word(i) ? tocSectors(t[i].text, tr.sheet.audio) : std::nullopt;
                if (!start)
                    return bad(QStringLiteral("track %1: %2 without a start")
                                   .arg(tr.sheet.number)
                                   .arg(QString::fromLatin1(key)));
                s.fileStart = *start;
                ++i;
            }
            if (word(i) && (t[i].text.contains(':') || (!data && parseCount(t[i].text, 9)))) {
                const auto length = tocSectors(t[i].text, tr.sheet.audio);
                if (!length || *length <= 0)
                    return bad(QStringLiteral("track %1: a length is not a time")
                                   .arg(tr.sheet.number));
                s.sectors = *length;
                ++i;
            } else {
                s.toEnd = true;
            }
            tr.segments.push_back(s);
            tr.length += s.sectors;
            if (tr.length > kMaxSectors)
                return bad(QStringLiteral("track %1 is longer than a CD").arg(tr.sheet.number));
            // Written out below, once the data file's size is known.
            trackText.back() += QByteArray("\x01", 1);
        } else if (key == "START" || key == "INDEX") {
            Track &tr = tracks.back();
            std::optional<long> at;
            if (key == "START" && !(word(i + 1) && t[i + 1].text.contains(':')))
                at = tr.length; // START alone: here
            else
                at = word(i + 1) ? parseMsf(t[i + 1].text) : std::nullopt;
            if (!at)
                return bad(QStringLiteral("track %1: %2 is not a time")
                               .arg(tr.sheet.number)
                               .arg(QString::fromLatin1(key)));
            if (key == "START") {
                if (tr.start > 0 || !tr.indexes.empty() || *at > tr.length)
                    return bad(QStringLiteral("track %1: START is not inside the track")
                                   .arg(tr.sheet.number));
                tr.start = *at;
                out += "START " + msfText(*at) + '\n';
            } else {
                if (*at <= (tr.indexes.empty() ? 0 : tr.indexes.back()) ||
                    int(tr.indexes.size()) >= 98)
                    return bad(QStringLiteral("indexes of track %1 are not in order")
                                   .arg(tr.sheet.number));
                tr.indexes.push_back(*at);
                out += "INDEX " + msfText(*at) + '\n';
            }
            i += key == "START" && !(word(i + 1) && t[i + 1].text.contains(':')) ? 1 : 2;
        } else {
            return bad(QStringLiteral("%1 is not supported").arg(QString::fromUtf8(key.left(20))));
        }
    }
    if (tracks.empty())
        return bad(QStringLiteral("the sheet holds no track"));
    if (fileName.isNull())
        return bad(QStringLiteral("the sheet names no data file"));

    ImageCheck c;
    c.kind = kind;
    const QByteArray path = dataPath(folder, fileName);
    c.dataFile = pathFromNative(path);
    const qint64 size = regularFileSize(path);
    if (size < 0)
        return bad(QStringLiteral("its data file %1 is missing").arg(displayPath(c.dataFile)));
    if (::access(path.constData(), R_OK) != 0)
        return bad(QStringLiteral("its data file %1 cannot be read").arg(displayPath(c.dataFile)));
    // A TOC may name a WAVE file (cdrdao skips its header); libcdio reads it
    // as raw sectors, header and all, so every sample would land 44 bytes
    // late after a click of header bytes. (The same for a CUE sheet above.)
    if (isWaveFile(path))
        return bad(QStringLiteral("its data file %1 is a WAVE file; only raw data files are "
                                  "supported")
                       .arg(displayPath(c.dataFile)));

    // Lay the segments out in the file: each begins where the one before
    // it ended (one data file read straight through, as libcdio reads it),
    // and one running to the end of the file is given its length.
    qint64 byte = 0;
    bool first = true;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        Track &tr = tracks[k];
        if (tr.segments.empty())
            return bad(QStringLiteral("track %1 holds no data").arg(tr.sheet.number));
        tr.length = 0;
        for (Segment &s : tr.segments) {
            const qint64 begin = s.offset + qint64(s.fileStart) * tr.sheet.size;
            if (!first && begin != byte)
                return bad(QStringLiteral("track %1 does not follow the data of the track before")
                               .arg(tr.sheet.number));
            first = false;
            if (s.toEnd) {
                s.sectors = long(std::min<qint64>(kMaxSectors,
                                                   std::max<qint64>(0, size - begin) /
                                                       tr.sheet.size));
                if (s.sectors <= 0)
                    return bad(QStringLiteral("track %1 holds no data").arg(tr.sheet.number));
            }
            byte = begin + qint64(s.sectors) * tr.sheet.size;
            tr.length += s.sectors;
        }
        if (tr.start >= tr.length || (!tr.indexes.empty() && tr.indexes.back() >= tr.length))
            return bad(QStringLiteral("track %1: START or INDEX past its end").arg(tr.sheet.number));
    }

    // The disc: each track's INDEX 01 is its START; the readable part what
    // the data file holds.
    long disc = 0;
    qint64 at = 0;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        Track &tr = tracks[k];
        at = tracks[k].segments.front().offset +
             qint64(tracks[k].segments.front().fileStart) * tr.sheet.size;
        CheckedTrack ct;
        ct.number = tr.sheet.number;
        ct.audio = tr.sheet.audio;
        ct.start = disc + tr.start;
        const long nextStart =
            k + 1 < tracks.size() ? disc + tr.length + tracks[k + 1].start : disc + tr.length;
        ct.sectors = nextStart - ct.start;
        const qint64 index1 = at + qint64(tr.start) * tr.sheet.size;
        ct.readable = long(std::min<qint64>(
            ct.sectors, std::max<qint64>(0, size - index1) / tr.sheet.size));
        if (k + 1 < tracks.size()) {
            // The next track's pregap is this one's end on the disc.
            const qint64 pregapEnd = at + qint64(tr.length) * tr.sheet.size +
                                     qint64(tracks[k + 1].start) * tracks[k + 1].sheet.size;
            if (pregapEnd > size)
                ct.readable = std::min<long>(ct.readable, ct.sectors - 1);
        }
        c.tracks.push_back(ct);
        disc += tr.length;
    }
    if (disc > kMaxSectors)
        return bad(QStringLiteral("its data is longer than a CD"));
    if (c.tracks.front().readable <= 0)
        return bad(QStringLiteral("its data file is shorter than the first track"));

    // The sheet for libcdio: each track's data (its segments lie one after
    // the other in the file, as checked above) as one FILE statement naming
    // the linked data file, with a start and a length in whole sectors: the
    // one form libcdio places right for every mode. (libcdio starts a track
    // of several segments at its last one.) libcdio puts the lead-out at the
    // last track's START plus its length, where the track's data ends on the
    // disc: that track's length is given without its pregap.
    QByteArray sheet = header;
    const QByteArray link = "@DATA@";
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const Track &tr = tracks[k];
        QByteArray text = trackText[k];
        bool written = false;
        QByteArray done;
        for (char ch : text) {
            if (ch != '\x01') {
                done += ch;
                continue;
            }
            if (written)
                continue;
            written = true;
            const Segment &s = tr.segments.front();
            const long start = long(s.offset / tr.sheet.size) + s.fileStart;
            const long length = k + 1 == tracks.size() ? tr.length - tr.start : tr.length;
            done += "FILE " + quoted(link) + ' ' + msfText(start) + ' ' + msfText(length) + '\n';
        }
        sheet += done;
    }
    c.sheet = sheet;
    c.ok = true;
    return c;
}

namespace {

std::uint32_t be32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
std::uint64_t be64(const unsigned char *p)
{
    return std::uint64_t(be32(p)) << 32 | be32(p + 4);
}
std::uint16_t be16(const unsigned char *p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

bool bcdOk(unsigned char v)
{
    return (v >> 4) <= 9 && (v & 15) <= 9;
}

} // namespace

ImageCheck checkNrg(const QString &path)
{
    const auto kind = ImageCheck::Kind::Nrg;
    const auto bad = [&](const QString &what) { return refused(kind, what); };
    QFile f;
    if (!openNative(f, path, QIODevice::ReadOnly))
        return bad(QStringLiteral("the file cannot be read"));
    const qint64 size = f.size();
    if (size < 16)
        return bad(QStringLiteral("the file is too short for an NRG image"));
    unsigned char tail[12];
    if (!f.seek(size - 12) || f.read(reinterpret_cast<char *>(tail), 12) != 12)
        return bad(QStringLiteral("the file cannot be read"));
    qint64 chunks = 0, footer = 0;
    bool v2 = false;
    if (std::equal(tail, tail + 4, "NER5")) {
        const std::uint64_t o = be64(tail + 4);
        if (o >= std::uint64_t(size - 12))
            return bad(QStringLiteral("its footer points outside the file"));
        chunks = qint64(o);
        footer = size - 12;
        v2 = true;
    } else if (std::equal(tail + 4, tail + 8, "NERO")) {
        const std::uint32_t o = be32(tail + 8);
        if (o >= std::uint64_t(size - 8))
            return bad(QStringLiteral("its footer points outside the file"));
        chunks = qint64(o);
        footer = size - 8;
    } else {
        return bad(QStringLiteral("it has no NRG footer"));
    }
    if (footer - chunks > (qint64(16) << 20))
        return bad(QStringLiteral("its chunks are too large"));
    if (!f.seek(chunks))
        return bad(QStringLiteral("the file cannot be read"));
    const QByteArray area = f.read(footer - chunks);
    if (area.size() != footer - chunks)
        return bad(QStringLiteral("the file cannot be read"));
    const auto *a = reinterpret_cast<const unsigned char *>(area.constData());

    ImageCheck c;
    c.kind = kind;
    c.dataFile = path;
    qint64 pos = 0;
    int count = 0;
    bool ended = false;
    int cueChunks = 0, daoChunks = 0;
    while (!ended) {
        if (++count > 512)
            return bad(QStringLiteral("it holds too many chunks"));
        if (pos + 8 > area.size())
            return bad(QStringLiteral("its chunks run past the footer"));
        const QByteArray id(reinterpret_cast<const char *>(a + pos), 4);
        const std::uint32_t len = be32(a + pos + 4);
        const qint64 body = pos + 8;
        if (id == "END!") {
            ended = true;
            break;
        }
        if (qint64(len) > area.size() - body)
            return bad(QStringLiteral("chunk %1 runs past the footer").arg(QString::fromLatin1(id)));
        const unsigned char *p = a + body;
        if (id == "CUEX" || id == "CUES") {
            if (id != (v2 ? "CUEX" : "CUES") || len % 8 != 0 || len < 16 || len / 8 > 2 + 99 * 100)
                return bad(QStringLiteral("its cue chunk is malformed"));
            if (++cueChunks > 99)
                return bad(QStringLiteral("it holds too many sessions"));
            for (std::uint32_t e = 0; e < len; e += 8) {
                // Numbers in BCD (CUES) or plain (some CUEX writers).
                const unsigned char track = p[e + 1], index = p[e + 2];
                if ((track != 0xAA && !bcdOk(track) && track > 99) ||
                    (!bcdOk(index) && index > 99))
                    return bad(QStringLiteral("its cue chunk is malformed"));
            }
        } else if (id == "DAOX" || id == "DAOI") {
            const std::uint32_t entry = id == "DAOX" ? 42 : 30;
            if (id != (v2 ? "DAOX" : "DAOI") || len < 22 || (len - 22) % entry != 0)
                return bad(QStringLiteral("its track chunk is malformed"));
            const std::uint32_t n = (len - 22) / entry;
            const int firstTrack = p[20], lastTrack = p[21];
            if (n == 0 || n > 99 || firstTrack < 1 || lastTrack > 99 || lastTrack < firstTrack ||
                std::uint32_t(lastTrack - firstTrack + 1) != n)
                return bad(QStringLiteral("its track chunk is malformed"));
            if (++daoChunks > 99 || c.tracks.size() + n > 99)
                return bad(QStringLiteral("it holds too many tracks"));
            qint64 previousEnd = -1;
            for (std::uint32_t k = 0; k < n; ++k) {
                const unsigned char *e = p + 22 + k * entry;
                const int sectorSize = be16(e + 12);
                std::uint64_t i0, i1, end;
                if (entry == 42) {
                    i0 = be64(e + 18);
                    i1 = be64(e + 26);
                    end = be64(e + 34);
                } else {
                    i0 = be32(e + 18);
                    i1 = be32(e + 22);
                    end = be32(e + 26);
                }
                if (sectorSize != 2048 && sectorSize != 2336 && sectorSize != 2352 &&
                    sectorSize != 2448)
                    return bad(QStringLiteral("track %1 has a sector size of %2")
                                   .arg(firstTrack + int(k))
                                   .arg(sectorSize));
                // With sub-channel data (2448-byte sectors) Nero writes
                // index 0 wrongly; only where the track's own data lies
                // counts then.
                const bool subChannel = sectorSize == 2448;
                if (!(i1 < end && end <= std::uint64_t(chunks)) ||
                    (end - i1) % std::uint64_t(sectorSize) != 0 ||
                    (previousEnd >= 0 && qint64(i1) < previousEnd) ||
                    (!subChannel &&
                     (i0 > i1 || (i1 - i0) % std::uint64_t(sectorSize) != 0 ||
                      (previousEnd >= 0 && qint64(i0) != previousEnd))))
                    return bad(QStringLiteral("track %1 does not lie in the file's data")
                                   .arg(firstTrack + int(k)));
                previousEnd = qint64(end);
                CheckedTrack ct;
                ct.number = int(c.tracks.size()) + 1;
                ct.sectors = long((end - i1) / std::uint64_t(sectorSize));
                ct.readable = ct.sectors;
                ct.audio = sectorSize == 2352 || sectorSize == 2448 ? (e[14] == 7 || e[14] == 16)
                                                                    : false;
                ct.start = c.tracks.empty() ? 0 : c.tracks.back().start + c.tracks.back().sectors;
                c.tracks.push_back(ct);
            }
        } else if (id == "ETN2" || id == "ETNF") {
            const std::uint32_t entry = id == "ETN2" ? 32 : 20;
            if (id != (v2 ? "ETN2" : "ETNF") || len == 0 || len % entry != 0 || len / entry > 99)
                return bad(QStringLiteral("its track chunk is malformed"));
            for (std::uint32_t e = 0; e < len; e += entry) {
                const std::uint64_t off = entry == 32 ? be64(p + e) : be32(p + e);
                const std::uint64_t length = entry == 32 ? be64(p + e + 8) : be32(p + e + 4);
                if (length == 0 || off > std::uint64_t(chunks) ||
                    length > std::uint64_t(chunks) - off ||
                    (length % 2048 != 0 && length % 2352 != 0 && length % 2336 != 0))
                    return bad(QStringLiteral("a track does not lie in the file's data"));
                if (c.tracks.size() >= 99)
                    return bad(QStringLiteral("it holds too many tracks"));
                CheckedTrack ct;
                ct.number = int(c.tracks.size()) + 1;
                ct.sectors = ct.readable = long(length / 2352);
                c.tracks.push_back(ct);
            }
        } else if (id == "SINF" || id == "MTYP") {
            if (len != 4 || (id == "SINF" && (be32(p) == 0 || be32(p) > 99)))
                return bad(QStringLiteral("chunk %1 is malformed").arg(QString::fromLatin1(id)));
        } else if (id == "CDTX") {
            if (len == 0 || len % 18 != 0 || len > 8 * 256 * 18)
                return bad(QStringLiteral("its CD-TEXT chunk is malformed"));
        } else if (id == "DINF" || id == "TOCT" || id == "RELO" || id == "AFNM") {
            // Read by no one; inside the file is all they need.
        } else {
            return bad(QStringLiteral("it holds an unknown chunk"));
        }
        pos = body + qint64(len);
    }
    if (cueChunks == 0 || c.tracks.empty())
        return bad(QStringLiteral("it describes no track"));
    c.ok = true;
    return c;
}

ImageCheck checkImage(const QString &path)
{
    QString sheetPath = path;
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".nrg")))
        return checkNrg(path);
    if (lower.endsWith(QLatin1String(".bin"))) {
        // A data file named on its own: its sheet beside it.
        const QString base = path.left(path.size() - 4);
        sheetPath.clear();
        for (const char *ext : {".cue", ".CUE", ".toc", ".TOC"})
            if (pathKind(base + QLatin1String(ext)) == PathKind::Regular) {
                sheetPath = base + QLatin1String(ext);
                break;
            }
        if (sheetPath.isEmpty())
            return refused(ImageCheck::Kind::None,
                           QStringLiteral("no CUE or TOC sheet lies beside it"));
    }
    const QString sheetLower = sheetPath.toLower();
    const bool cue = sheetLower.endsWith(QLatin1String(".cue"));
    const bool toc = sheetLower.endsWith(QLatin1String(".toc"));
    if (!cue && !toc)
        return refused(ImageCheck::Kind::None,
                       QStringLiteral("it is not a CUE, TOC or NRG image"));
    const auto kind = cue ? ImageCheck::Kind::Cue : ImageCheck::Kind::Toc;
    QFile f;
    if (!openNative(f, sheetPath, QIODevice::ReadOnly))
        return refused(kind, QStringLiteral("the sheet cannot be read"));
    if (f.size() > kMaxSheetBytes)
        return refused(kind, QStringLiteral("the sheet is too large"));
    const QByteArray text = f.readAll();
    // The sheet's own folder, as bytes (the name may not be UTF-8).
    QByteArray native = nativePath(absoluteNativePath(sheetPath));
    const QString folder = pathFromNative(native.left(std::max<qsizetype>(1, native.lastIndexOf('/'))));
    return cue ? checkCueSheet(text, folder) : checkTocSheet(text, folder);
}

namespace {

// The private folder with the rewritten sheet and the link to the data;
// removed once libcdio has opened them.
struct SheetFolder
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tonvik-image-XXXXXX")};
};

} // namespace

CdioHandle openCheckedImage(const QString &path, QString *reason)
{
    quietLibcdio();
    const ImageCheck check = checkImage(path);
    if (!check.ok) {
        if (reason)
            *reason = check.reason;
        return {};
    }
    if (check.kind == ImageCheck::Kind::Nrg) {
        CdioHandle h(cdio_open_nrg(nativePath(path).constData()));
        if (!h && reason)
            *reason = QStringLiteral("the NRG image cannot be opened");
        return h;
    }
    auto folder = std::make_shared<SheetFolder>();
    if (!folder->dir.isValid()) {
        if (reason)
            *reason = QStringLiteral("no temporary folder can be made");
        return {};
    }
    const QByteArray base = QFile::encodeName(folder->dir.path());
    const QByteArray link = base + "/disc.bin";
    const QByteArray sheetName =
        base + (check.kind == ImageCheck::Kind::Cue ? "/disc.cue" : "/disc.toc");
    QByteArray sheet = check.sheet;
    sheet.replace("@DATA@", link);
    const QByteArray target = nativePath(absoluteNativePath(check.dataFile));
    QFile out(QFile::decodeName(sheetName));
    if (::symlink(target.constData(), link.constData()) != 0 ||
        !out.open(QIODevice::WriteOnly) || out.write(sheet) != sheet.size() || !out.flush()) {
        if (reason)
            *reason = QStringLiteral("the image cannot be prepared for reading");
        return {};
    }
    out.close();
    CdIo_t *p = check.kind == ImageCheck::Kind::Cue ? cdio_open_cue(sheetName.constData())
                                                    : cdio_open_cdrdao(sheetName.constData());
    if (!p) {
        if (reason)
            *reason = QStringLiteral("libcdio cannot read the image");
        return {};
    }
    if (cdtext_t *text = check.utf8Texts.empty() ? nullptr : cdio_get_cdtext(p))
        for (const ImageCheck::Utf8Text &t : check.utf8Texts)
            cdtext_set(text,
                       cdtext_field_t(t.field),
                       reinterpret_cast<const uint8_t *>(t.text.constData()),
                       track_t(t.track),
                       "UTF-8");
    // libcdio has read the sheet and holds the data file open: the folder
    // goes now (with this function), so none is left behind by a program
    // that ends without closing the image.
    return CdioHandle(p);
}

CdioHandle openSource(const QString &path, QString *reason)
{
    quietLibcdio();
    if (pathKind(path) == PathKind::Regular)
        return openCheckedImage(path, reason);
    CdioHandle h(cdio_open(nativePath(path).constData(), DRIVER_DEVICE));
    if (!h && reason)
        *reason = QStringLiteral("the drive cannot be opened");
    return h;
}

} // namespace tonvik::disc
