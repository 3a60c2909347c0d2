// The hub's plain logic, on its core without a window: duration text, ID3v1
// columns and layout, names made from tags, the genre table, the playlist
// file format and the folder walk.
#include "jukebox/core/library_logic.h"
#include "shared/genre_table.h"
#include "shared/native_path.h"
#include "shared/playlist_file.h"
#include "tests/support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

using namespace tonvik;
using namespace tonvik::jukebox;

namespace {

QByteArray tag(QByteArray title,
               QByteArray artist,
               QByteArray album,
               int genre,
               QByteArray marker = "TAG",
               char pad = '\0')
{
    test::Id3v1 t;
    t.title = title;
    t.artist = artist;
    t.album = album;
    t.genre = genre;
    t.tagId = marker;
    return test::id3v1Bytes(t, pad);
}

TEST(DurationText, MinutesAndSeconds)
{
    const struct
    {
        std::int64_t ms;
        const char *text;
    } cases[] = {{0, "00:00"},
                 {999, "00:00"},
                 {90000, "01:30"},
                 {210000, "03:30"},
                 {735000, "12:15"},
                 {3600000, "60:00"},
                 {6061000, "101:01"},
                 {59999, "00:59"}};
    for (const auto &c : cases)
        EXPECT_EQ(durationText(c.ms), QLatin1String(c.text)) << c.ms;
}

TEST(Id3v1Columns, FieldsAsTheListShowsThem)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        TagColumns expected;
    } cases[] = {
        {"full tag", tag("Song", "Abba", "Gold", 8), {"Abba", "Gold", "Song", "Jazz+Funk"}},
        {"NULs end a field", tag("S", "Abba", "G", 0), {"Abba", "G", "S", "Blues"}},
        {"30 spaces read Unknown",
         tag("S", QByteArray(30, ' '), "G", 1, "TAG", ' '),
         {"Unknown", "G", "S", "Classic Rock"}},
        {"spaces trimmed both ends",
         tag("  Song ", " Abba", "G  ", 148, "TAG", ' '),
         {"Abba", "G", "Song", "Turbo Folk"}},
        {"genre 255 leaves the cell empty", tag("S", "A", "G", 255), {"A", "G", "S", ""}},
        {"genre 149 leaves the cell empty", tag("S", "A", "G", 149), {"A", "G", "S", ""}},
        {"small-letter marker",
         tag("S", "A", "G", 8, "tag"),
         {"Unknown", "Unknown", "Unknown", "Unknown"}},
        {"no marker", QByteArray(128, 'x'), {"Unknown", "Unknown", "Unknown", "Unknown"}},
        {"Latin-1 text", tag("Caf\xe9", "A", "G", 8), {"A", "G", "Café", "Jazz+Funk"}},
    };
    for (const auto &c : cases) {
        const TagColumns got = tagColumns(c.bytes);
        EXPECT_EQ(got.artist, c.expected.artist) << c.name;
        EXPECT_EQ(got.album, c.expected.album) << c.name;
        EXPECT_EQ(got.title, c.expected.title) << c.name;
        EXPECT_EQ(got.genre, c.expected.genre) << c.name;
    }
    EXPECT_EQ(genreCodeAnyCase(tag("S", "A", "G", 8, "tAg")), 8);
    EXPECT_EQ(genreCodeAnyCase(QByteArray(128, 'x')), -1);
}

TEST(Id3v1Layout, BuiltByteForByte)
{
    const QByteArray fresh = buildId3v1(QStringLiteral("Title"),
                                        QStringLiteral("Artist"),
                                        QString(40, QLatin1Char('x')),
                                        kNoGenre,
                                        QByteArray());
    ASSERT_EQ(fresh.size(), 128);
    EXPECT_EQ(fresh.left(3), "TAG");
    EXPECT_EQ(fresh.mid(3, 30), QByteArray("Title").leftJustified(30, ' '));
    EXPECT_EQ(fresh.mid(33, 30), QByteArray("Artist").leftJustified(30, ' '));
    EXPECT_EQ(fresh.mid(63, 30), QByteArray(30, 'x'));
    EXPECT_EQ(fresh.mid(93, 34), QByteArray(34, ' ')); // year and comment
    EXPECT_EQ(quint8(fresh.at(127)), 255);

    test::Id3v1 old;
    old.year = "1999";
    old.comment = "kept comment";
    const QByteArray existing = test::id3v1Bytes(old);
    const QByteArray kept =
        buildId3v1(QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("B"), 8, existing);
    EXPECT_EQ(kept.mid(93, 34), existing.mid(93, 34));
    EXPECT_EQ(quint8(kept.at(127)), 8);
    // A small-letter marker is no tag: nothing is kept from it.
    QByteArray lower = existing;
    lower.replace(0, 3, "tag");
    EXPECT_EQ(buildId3v1({}, {}, {}, 1, lower).mid(93, 34), QByteArray(34, ' '));
}

TEST(NamesFromTags, NeverLeaveTheRoot)
{
    const struct
    {
        const char *value;
        const char *clean;
    } cases[] = {{"Abba", "Abba"},
                 {"AC/DC", "ACDC"},
                 {"..", "Unknown"},
                 {".", "Unknown"},
                 {"", "Unknown"},
                 {"  ", "Unknown"},
                 {"a\\b:c*d?e<f>g|h\"i", "abcdefghi"},
                 {"/..", "Unknown"},
                 {"x\ty\x01z", "xyz"},
                 {"...", "..."},
                 {"../etc", "..etc"}};
    for (const auto &c : cases)
        EXPECT_EQ(cleanNamePart(QString::fromUtf8(c.value)), QString::fromUtf8(c.clean)) << c.value;

    const struct
    {
        const char *name;
        const char *artist, *album, *title, *source;
        const char *folder, *file;
        bool known;
    } rows[] = {
        {"known", "A", "B", "C", "/m/track01.mp3", "/r/A/B/", "C - A - B.mp3", true},
        {"unknown artist",
         "Unknown",
         "B",
         "C",
         "/m/track01.mp3",
         "/r/Unknown/B/",
         "track01.mp3",
         false},
        {"empty title", "A", "B", "", "/m/track01.mp3", "/r/A/B/", "track01.mp3", false},
        {"wav keeps its extension", "A", "B", "C", "/m/t.wav", "/r/A/B/", "C - A - B.wav", true},
        {"a tag of ..", "..", "B", "C", "/m/t.mp3", "/r/Unknown/B/", "t.mp3", false},
        {"slashes dropped", "A/B", "../x", "C", "/m/t.mp3", "/r/AB/..x/", "C - AB - ..x.mp3", true},
    };
    for (const auto &r : rows) {
        const CopyTarget t = copyTarget(QStringLiteral("/r/"),
                                        QLatin1String(r.source),
                                        QLatin1String(r.artist),
                                        QLatin1String(r.album),
                                        QLatin1String(r.title));
        EXPECT_EQ(t.folder, QLatin1String(r.folder)) << r.name;
        EXPECT_EQ(t.name, QLatin1String(r.file)) << r.name;
        EXPECT_EQ(t.known, r.known) << r.name;
    }
    for (const char *bad : {"", ".", "..", "a/b", "/x"})
        EXPECT_TRUE(isBadNewName(QLatin1String(bad))) << bad;
    EXPECT_FALSE(isBadNewName(QStringLiteral("tune.mp3")));
}

TEST(GenreTable, HoldsTheSuitesSpellings)
{
    EXPECT_EQ(genreName(0), QStringLiteral("Blues"));
    EXPECT_EQ(genreName(8), QStringLiteral("Jazz+Funk"));
    EXPECT_EQ(genreName(30), QStringLiteral("Fussion"));
    EXPECT_EQ(genreName(115), QStringLiteral("Floklore"));
    EXPECT_EQ(genreName(126), QStringLiteral("Goe"));
    EXPECT_EQ(genreName(148), QStringLiteral("Turbo Folk"));
    EXPECT_TRUE(genreName(149).isEmpty());
    EXPECT_TRUE(genreName(-1).isEmpty());
    const QList<GenreEntry> sorted = genresByName();
    ASSERT_EQ(sorted.size(), kGenreCount);
    EXPECT_EQ(sorted.first().name, QStringLiteral("A Cappella"));
    // Sorted without regard to case, as a sorted list box shows them.
    for (qsizetype i = 1; i < sorted.size(); ++i)
        EXPECT_LT(sorted[i - 1].name.compare(sorted[i].name, Qt::CaseInsensitive), 0);
    const auto at = [&](const char *name) {
        return std::find_if(sorted.begin(),
                            sorted.end(),
                            [&](const GenreEntry &g) { return g.name == QLatin1String(name); }) -
               sorted.begin();
    };
    EXPECT_LT(at("Jazz+Funk"), at("JPop"));
}

TEST(PlaylistFile, FormatByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.m3u"));
    ASSERT_TRUE(writePlaylist(path,
                              {QStringLiteral("/a/b.mp3"),
                               QStringLiteral("#EXTM3U"),
                               QString(),
                               QStringLiteral("/ü.wav")}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("/a/b.mp3\r\n#EXTM3U\r\n\r\n/\xc3\xbc.wav\r\n"));
    f.close();

    const struct
    {
        const char *name;
        QByteArray bytes;
        QStringList entries;
    } reads[] = {
        {"CR LF lines", "a\r\nb\r\n", {"a", "b"}},
        {"no final line end", "a\r\nb", {"a", "b"}},
        {"lone CR and LF", "a\rb\nc", {"a", "b", "c"}},
        {"empty lines count", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"empty file", "", {}},
        {"header line is an entry", "#EXTM3U\r\n/x.mp3\r\n", {"#EXTM3U", "/x.mp3"}},
    };
    for (const auto &r : reads) {
        QFile w(path);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(r.bytes);
        w.close();
        QStringList got;
        EXPECT_TRUE(readPlaylist(path, got)) << r.name;
        EXPECT_EQ(got, r.entries) << r.name;
    }
    QStringList none;
    EXPECT_FALSE(readPlaylist(dir.filePath(QStringLiteral("missing.m3u")), none));

    EXPECT_EQ(playlistSaveName(QStringLiteral("/x/party")), QStringLiteral("/x/party.m3u"));
    EXPECT_EQ(playlistSaveName(QStringLiteral("/x/party.m3u")), QStringLiteral("/x/party.m3u"));
    EXPECT_EQ(playlistSaveName(QStringLiteral("/x/party.M3U")), QStringLiteral("/x/party.M3U.m3u"));
}

// Lines are the paths' bytes: a name that is not valid UTF-8 goes through a
// read and a write unchanged.
TEST(PlaylistFile, PathsKeepTheirBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.m3u"));
    const QByteArray bytes("/music/caf\xe9.mp3\r\n/\xff\xfe/x.wav\r\n/\xc3\xbc.mp3\r\n");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList entries;
    ASSERT_TRUE(readPlaylist(path, entries));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(nativePath(entries[0]), QByteArray("/music/caf\xe9.mp3"));
    EXPECT_EQ(entries[2], QStringLiteral("/\u00fc.mp3"));
    EXPECT_EQ(displayPath(entries[0]), QStringLiteral("/music/caf\uFFFD.mp3"));
    const QString copy = pathFromNative(QFile::encodeName(dir.path()) + "/copy \xe9.m3u");
    ASSERT_TRUE(writePlaylist(copy, entries));
    QFile written;
    ASSERT_TRUE(openNative(written, copy, QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes);
    EXPECT_TRUE(removeNative(copy)); // the folder's clean-up could not
}

// Only regular files are read (a pipe would wait for a writer for ever), and
// each refusal says what is wrong. A write replaces nothing but its target,
// keeps the target's mode and writes through a link to the linked file.
TEST(PlaylistFile, RefusalsAndWhatAWriteTouches)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("pipe.m3u")).constData(), 0600), 0);
    const struct
    {
        QString path;
        const char *says;
    } refused[] = {
        {root + QStringLiteral("pipe.m3u"), "not a regular file"},
        {root, "folder"},
        {root + QStringLiteral("missing.m3u"), "does not exist"},
    };
    for (const auto &r : refused) {
        QStringList entries;
        QString why;
        EXPECT_FALSE(readPlaylist(r.path, entries, &why)) << r.says;
        EXPECT_TRUE(why.contains(QLatin1String(r.says))) << why.toStdString();
        EXPECT_TRUE(entries.isEmpty());
    }
    EXPECT_FALSE(writePlaylist(root + QStringLiteral("pipe.m3u"), {QStringLiteral("/a")}));

    const QString target = root + QStringLiteral("list.m3u");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    }
    ::chmod(QFile::encodeName(target).constData(), 0640);
    QFile::link(target, root + QStringLiteral("link.m3u"));
    {
        QFile f(target + QStringLiteral(".part"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not ours");
    }
    ASSERT_TRUE(writePlaylist(root + QStringLiteral("link.m3u"), {QStringLiteral("/new")}));
    QStringList entries;
    ASSERT_TRUE(readPlaylist(target, entries));
    EXPECT_EQ(entries, QStringList{"/new"});
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("link.m3u")).isSymLink());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"link.m3u", "list.m3u", "list.m3u.part", "pipe.m3u"}));
}

TEST(FolderWalk, OwnMatchesBeforeSubfoldersInNameOrder)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    for (const char *name :
         {"b.mp3", "a.MP3", "x.wav", "sub2/c.mp3", "sub1/d.mp3", "sub1/deep/e.mp3", "sub1/f.txt"}) {
        const QString path = root + QLatin1String(name);
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A link back up must not make the walk endless.
    QFile::link(root, root + QStringLiteral("sub1/loop"));
    QStringList found;
    int pumps = 0;
    FindFilesAPI(
        dir.path(),
        QStringLiteral("*.mp3"),
        [&](const QString &p) { found << p.mid(root.size()); },
        [&] { return ++pumps > 0; });
    EXPECT_EQ(found,
              (QStringList{"a.MP3", "b.mp3", "sub1/d.mp3", "sub1/deep/e.mp3", "sub2/c.mp3"}));
    EXPECT_GE(pumps, 4); // once per folder at least
    EXPECT_EQ(StripNulls(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")),
              QStringLiteral("ab"));
    EXPECT_EQ(StripNulls(QStringLiteral("abc")), QStringLiteral("abc"));
}

} // namespace
