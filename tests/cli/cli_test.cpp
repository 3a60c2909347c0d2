// The tonvik tool on generated files: each command's main path, damaged
// inputs, bad usage, and what one command writes read back by another.

#include "tests/cli/cli_fixture.h"
#include "tests/support/audio_fixtures.h"

#include "platform/info/audio_information.h"
#include "shared/native_path.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tonvik::test {
namespace {

class CliTest : public ::testing::Test
{
protected:
    QString dir() const { return m_dir.path() + QLatin1Char('/'); }
    QString mkdir(const QString &name) const
    {
        QDir().mkpath(dir() + name);
        return dir() + name;
    }
    QString wav(const QString &name, std::int64_t frames = 44100, int rate = 44100) const
    {
        WavSpec spec;
        spec.frames = frames;
        spec.rate = rate;
        EXPECT_TRUE(writeWav(dir() + name, spec, sine(440, rate)));
        return dir() + name;
    }
    QString mp3(const QString &name) const
    {
        Mp3Spec spec;
        EXPECT_TRUE(writeMp3(dir() + name, spec, sine(440, 44100)));
        return dir() + name;
    }
    static QJsonObject json(const QByteArray &line)
    {
        return QJsonDocument::fromJson(line.trimmed()).object();
    }
    static qint64 samplesOf(const QString &path)
    {
        info::AudioInformation i;
        return i.open(path) ? i.properties().samples : -1;
    }
    QTemporaryDir m_dir;
};

// An error is one line on standard error that names the file.
void expectOneErrorNaming(const ToolRun &r, const QString &file)
{
    ASSERT_EQ(r.errLines().size(), 1) << r.err.constData();
    EXPECT_TRUE(r.errLines().first().startsWith(QStringLiteral("tonvik: ") + file + ": "))
        << r.err.constData();
}

TEST_F(CliTest, BadUsageSaysWhyOnOneLineAndDoesNothing)
{
    const QString w = wav(QStringLiteral("a.wav"));
    const QString out = mkdir(QStringLiteral("out"));
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("info")},
        {QStringLiteral("info"), QStringLiteral("--bogus"), w},
        {QStringLiteral("tag"), w, QStringLiteral("--title"), QStringLiteral("x")},
        {QStringLiteral("tag"),
         w,
         QStringLiteral("--v1"),
         QStringLiteral("--v2"),
         QStringLiteral("--title"),
         QStringLiteral("x")},
        {QStringLiteral("tag"), w, QStringLiteral("--v2")},
        {QStringLiteral("tag"),
         w,
         QStringLiteral("--v1"),
         QStringLiteral("--composer"),
         QStringLiteral("x")},
        {QStringLiteral("tag"),
         w,
         QStringLiteral("--v2"),
         QStringLiteral("--year"),
         QStringLiteral("abc")},
        {QStringLiteral("tag"),
         w,
         QStringLiteral("--v2"),
         QStringLiteral("--track"),
         QStringLiteral("40000")},
        {QStringLiteral("tag"),
         w,
         QStringLiteral("--v1"),
         QStringLiteral("--genre"),
         QStringLiteral("Nonesuch")},
        {QStringLiteral("tag"),
         w,
         QStringLiteral("--v1"),
         QStringLiteral("--genre"),
         QStringLiteral("192")},
        {QStringLiteral("tag"), w, QStringLiteral("--v2"), QStringLiteral("--title")},
        {QStringLiteral("convert"),
         QStringLiteral("--rate"),
         QStringLiteral("12345"),
         QStringLiteral("--out"),
         out,
         w},
        {QStringLiteral("convert"),
         QStringLiteral("--channels"),
         QStringLiteral("3"),
         QStringLiteral("--out"),
         out,
         w},
        {QStringLiteral("convert"),
         QStringLiteral("--bitrate"),
         QStringLiteral("100"),
         QStringLiteral("--out"),
         out,
         w},
        {QStringLiteral("convert"), w},
        {QStringLiteral("convert"), QStringLiteral("--out"), out},
        {QStringLiteral("split"),
         w,
         QStringLiteral("--marks"),
         QStringLiteral("1000"),
         QStringLiteral("--out"),
         out},
        {QStringLiteral("split"),
         w,
         QStringLiteral("--marks"),
         QStringLiteral("0,zz"),
         QStringLiteral("--out"),
         out},
        {QStringLiteral("split"),
         w,
         QStringLiteral("--marks"),
         QStringLiteral("0,1:xx"),
         QStringLiteral("--out"),
         out},
        {QStringLiteral("split"),
         w,
         QStringLiteral("--marks"),
         QStringLiteral("0,100"),
         QStringLiteral("--format"),
         QStringLiteral("ogg"),
         QStringLiteral("--out"),
         out},
        {QStringLiteral("split"), w, QStringLiteral("--marks"), QStringLiteral("0,100")},
        {QStringLiteral("scan")},
        {QStringLiteral("copy-library"), w},
        {QStringLiteral("copy-library"), QStringLiteral("--to"), out},
    };
    for (const QStringList &args : cases) {
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.errLines().size(), 1) << args.join(' ').toStdString() << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
    }
    EXPECT_TRUE(QDir(out).isEmpty());
}

TEST_F(CliTest, HelpForTheToolAndEveryCommand)
{
    const ToolRun all = runTool({QStringLiteral("--help")});
    ASSERT_EQ(all.status, 0);
    const QStringList commands = {QStringLiteral("info"),
                                  QStringLiteral("tag"),
                                  QStringLiteral("scan"),
                                  QStringLiteral("convert"),
                                  QStringLiteral("split"),
                                  QStringLiteral("copy-library"),
                                  QStringLiteral("drives"),
                                  QStringLiteral("rip"),
                                  QStringLiteral("burn")};
    for (const QString &c : commands) {
        EXPECT_TRUE(all.out.contains(("  " + c + " ").toUtf8())) << c.toStdString();
        const ToolRun one = runTool({c, QStringLiteral("--help")});
        EXPECT_EQ(one.status, 0);
        EXPECT_TRUE(one.out.startsWith(("Usage: tonvik " + c + " ").toUtf8()) ||
                    one.out.startsWith(("Usage: tonvik " + c + "\n").toUtf8()))
            << c.toStdString();
        EXPECT_TRUE(one.err.isEmpty());
    }
}

TEST_F(CliTest, InfoJsonReadsBackWhatTagWroteAndEachVersionKeepsTheOther)
{
    const QString file = mp3(QStringLiteral("song.mp3"));
    ToolRun r = runTool({QStringLiteral("tag"),
                         file,
                         QStringLiteral("--v2"),
                         QStringLiteral("--title"),
                         QStringLiteral("Grüße"),
                         QStringLiteral("--artist"),
                         QStringLiteral("Band"),
                         QStringLiteral("--album"),
                         QStringLiteral("Record"),
                         QStringLiteral("--year"),
                         QStringLiteral("1999"),
                         QStringLiteral("--track"),
                         QStringLiteral("7"),
                         QStringLiteral("--genre"),
                         QStringLiteral("jazz+funk"),
                         QStringLiteral("--comment"),
                         QStringLiteral("c2"),
                         QStringLiteral("--composer"),
                         QStringLiteral("Comp"),
                         QStringLiteral("--url"),
                         QStringLiteral("http://example.org/"),
                         QStringLiteral("--encoded-by"),
                         QStringLiteral("Enc"),
                         QStringLiteral("--original-artist"),
                         QStringLiteral("Orig"),
                         QStringLiteral("--copyright"),
                         QStringLiteral("(c) me")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    r = runTool({QStringLiteral("tag"),
                 file,
                 QStringLiteral("--v1"),
                 QStringLiteral("--title"),
                 QStringLiteral("Short"),
                 QStringLiteral("--genre"),
                 QStringLiteral("17")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    // Only the field given changes: the v2 title stays, the v2 artist is kept.
    r = runTool({QStringLiteral("tag"),
                 file,
                 QStringLiteral("--v2"),
                 QStringLiteral("--artist"),
                 QStringLiteral("Other Band")});
    ASSERT_EQ(r.status, 0) << r.err.constData();

    r = runTool({QStringLiteral("info"), QStringLiteral("--json"), file});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    ASSERT_EQ(r.outLines().size(), 1);
    const QJsonObject o = json(r.out);
    EXPECT_EQ(o[QStringLiteral("path")].toString(), file);
    EXPECT_EQ(o[QStringLiteral("frequency")].toInt(), 44100);
    EXPECT_EQ(o[QStringLiteral("channels")].toInt(), 2);
    EXPECT_EQ(o[QStringLiteral("formatTag")].toInt(), 0x55);
    EXPECT_TRUE(o[QStringLiteral("formatString")].toString().startsWith(QStringLiteral("MPEG")));
    const QJsonObject v2 = o[QStringLiteral("id3v2")].toObject();
    const QList<QPair<QString, QString>> texts = {
        {QStringLiteral("title"), QStringLiteral("Grüße")},
        {QStringLiteral("artist"), QStringLiteral("Other Band")},
        {QStringLiteral("album"), QStringLiteral("Record")},
        {QStringLiteral("comment"), QStringLiteral("c2")},
        {QStringLiteral("composer"), QStringLiteral("Comp")},
        {QStringLiteral("url"), QStringLiteral("http://example.org/")},
        {QStringLiteral("encodedBy"), QStringLiteral("Enc")},
        {QStringLiteral("originalArtist"), QStringLiteral("Orig")},
        {QStringLiteral("copyright"), QStringLiteral("(c) me")},
        {QStringLiteral("genreName"), QStringLiteral("Jazz-Funk")},
    };
    for (const auto &[key, value] : texts)
        EXPECT_EQ(v2[key].toString(), value) << key.toStdString();
    EXPECT_EQ(v2[QStringLiteral("year")].toInt(), 1999);
    EXPECT_EQ(v2[QStringLiteral("track")].toInt(), 7);
    EXPECT_EQ(v2[QStringLiteral("genre")].toInt(), 29);
    const QJsonObject v1 = o[QStringLiteral("id3v1")].toObject();
    EXPECT_EQ(v1[QStringLiteral("title")].toString(), QStringLiteral("Short"));
    EXPECT_EQ(v1[QStringLiteral("genre")].toInt(), 17);
    EXPECT_EQ(v1[QStringLiteral("artist")].toString(), QString());

    // The plain listing shows the same fields under the tag editor's labels.
    r = runTool({QStringLiteral("info"), file});
    ASSERT_EQ(r.status, 0);
    const QString text = QString::fromUtf8(r.out);
    EXPECT_TRUE(text.contains(QStringLiteral("Original Artist: Orig"))) << r.out.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("Genre:           Rock (17)"))) << r.out.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("Frequency:     44100 Hz"))) << r.out.constData();
}

TEST_F(CliTest, InfoOnDamagedAndUnreadableFilesFailsCleanlyAndGoesOn)
{
    const QString fixtures = QStringLiteral(TONVIK_FIXTURES "/damaged/");
    QStringList files;
    for (const QString &name : QDir(fixtures).entryList(QDir::Files))
        files << fixtures + name;
    ASSERT_GE(files.size(), 10);
    // Files cut at random places too.
    for (int i = 0; i < 6; ++i) {
        QFile source(files.at(i * 3 % files.size()));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const QString cut =
            dir() + QStringLiteral("cut%1.%2").arg(i).arg(QFileInfo(source.fileName()).suffix());
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.size() * (i + 1) / 8));
        out.close();
        files << cut;
    }
    const QString missing = dir() + QStringLiteral("missing.mp3");
    for (const QString &file : files + QStringList{missing, mkdir(QStringLiteral("folder"))}) {
        for (const bool asJson : {false, true}) {
            QStringList args{QStringLiteral("info")};
            if (asJson)
                args << QStringLiteral("--json");
            const ToolRun r = runTool(args << file);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << file.toStdString();
            for (const QString &line : r.errLines())
                EXPECT_TRUE(line.startsWith(QStringLiteral("tonvik: ") + file + ": "))
                    << line.toStdString();
            if (r.status == 1)
                EXPECT_FALSE(r.errLines().isEmpty());
            if (asJson && !r.out.isEmpty())
                EXPECT_EQ(json(r.out)[QStringLiteral("path")].toString(), file);
        }
    }
    // One bad file does not stop the others; the status says one failed.
    const QString good = wav(QStringLiteral("good.wav"));
    const ToolRun r = runTool({QStringLiteral("info"), QStringLiteral("--json"), missing, good});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, missing);
    ASSERT_EQ(r.outLines().size(), 1);
    EXPECT_EQ(json(r.out)[QStringLiteral("samples")].toInt(), 44100);
}

TEST_F(CliTest, ScanListsFoldersAndPlaylistsAsLibraryRowsAndWritesThePlaylist)
{
    mkdir(QStringLiteral("music/sub"));
    const QString a = mp3(QStringLiteral("music/a.mp3"));
    Id3v1 tag;
    tag.title = "Title C";
    tag.artist = "Abba";
    tag.album = "Album B";
    tag.genre = 8;
    ASSERT_TRUE(appendId3v1(a, tag));
    const QString b = mp3(QStringLiteral("music/sub/b.mp3"));
    const QString c = wav(QStringLiteral("music/c.wav"), 90 * 8000, 8000);
    wav(QStringLiteral("music/notes.txt"));
    const QString m3u = dir() + QStringLiteral("list.m3u");

    ToolRun r = runTool(
        {QStringLiteral("scan"), QStringLiteral("--m3u"), m3u, dir() + QStringLiteral("music")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QStringList rows = r.outLines();
    ASSERT_EQ(rows.size(), 3);
    // MP3 files first (a folder's own before its subfolders'), then WAV files.
    EXPECT_EQ(rows.at(0), a + QStringLiteral("\tAbba\tAlbum B\tTitle C\tJazz+Funk\t00:01"));
    EXPECT_EQ(rows.at(1), b + QStringLiteral("\tUnknown\tUnknown\tUnknown\tUnknown\t00:01"));
    EXPECT_EQ(rows.at(2), c + QStringLiteral("\tUnknown\tUnknown\tUnknown\tUnknown\t01:30"));
    QFile list(m3u);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), (a + "\r\n" + b + "\r\n" + c + "\r\n").toUtf8());

    // The playlist scans to the same rows; a missing entry fails on its own.
    const QString missing = dir() + QStringLiteral("gone.mp3");
    r = runTool({QStringLiteral("scan"), QStringLiteral("--json"), m3u, missing});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, missing);
    ASSERT_EQ(r.outLines().size(), 3) << "no row for the missing file";
    const QJsonObject first = json(r.outLines().first().toUtf8());
    EXPECT_EQ(first[QStringLiteral("artist")].toString(), QStringLiteral("Abba"));
    EXPECT_EQ(first[QStringLiteral("duration")].toString(), QStringLiteral("00:01"));
}

TEST_F(CliTest, ConvertFollowsTheConvertersRules)
{
    const QString w = wav(QStringLiteral("one.wav"));
    const QString m = mp3(QStringLiteral("two.mp3"));
    const QString w2 = wav(QStringLiteral("three.WAV"), 22050);
    // No sound, whatever its name says: skipped (a file that is sound in
    // another format converts to MP3).
    const QString other = wav(QStringLiteral("four.flac"));
    {
        QFile text(other);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("a list of songs, not a song\n");
    }
    const QString out = mkdir(QStringLiteral("out"));

    ToolRun r = runTool({QStringLiteral("convert"),
                         QStringLiteral("--rate"),
                         QStringLiteral("22050"),
                         QStringLiteral("--channels"),
                         QStringLiteral("1"),
                         QStringLiteral("--bitrate"),
                         QStringLiteral("64"),
                         QStringLiteral("--out"),
                         out,
                         w,
                         m,
                         other,
                         w2});
    EXPECT_EQ(r.status, 1); // the file that is no sound is skipped with a message
    expectOneErrorNaming(r, other);
    EXPECT_EQ(r.outLines(),
              (QStringList{out + QStringLiteral("/one.mp3"),
                           out + QStringLiteral("/two.wav"),
                           out + QStringLiteral("/three.mp3")}));
    info::AudioInformation i;
    ASSERT_TRUE(i.open(out + QStringLiteral("/one.mp3")));
    EXPECT_EQ(i.properties().sampleRate, 22050);
    EXPECT_EQ(i.properties().channels, 1);
    EXPECT_EQ(i.properties().bitrateKbps, 64);
    ASSERT_TRUE(i.open(out + QStringLiteral("/two.wav")));
    EXPECT_EQ(i.properties().sampleRate, 22050);
    EXPECT_EQ(i.properties().channels, 1);
    EXPECT_EQ(i.properties().bitsPerSample, 16);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // An output already there is the user's: kept unless --replace is given.
    QFile mine(out + QStringLiteral("/one.mp3"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    r = runTool({QStringLiteral("convert"), QStringLiteral("--out"), out, w});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, w);
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/one.mp3")).size(), 4);
    r = runTool(
        {QStringLiteral("convert"), QStringLiteral("--replace"), QStringLiteral("--out"), out, w});
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_GT(QFileInfo(out + QStringLiteral("/one.mp3")).size(), 1000);

    // A damaged source fails alone and leaves no partial output.
    QFile bad(dir() + QStringLiteral("bad.wav"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("RIFF\x10\0\0\0WAVEjunkjunkjunk", 20);
    bad.close();
    const QString out2 = mkdir(QStringLiteral("out2"));
    r = runTool({QStringLiteral("convert"), QStringLiteral("--out"), out2, bad.fileName(), m});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, bad.fileName());
    EXPECT_EQ(QDir(out2).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("two.wav")});
}

TEST_F(CliTest, SplitWritesPiecesBetweenMarksInTimeOrder)
{
    const QString w = wav(QStringLiteral("long.wav"), 3 * 44100);
    const QString out = mkdir(QStringLiteral("pieces"));
    // Given out of order, as frames and as times.
    ToolRun r = runTool({QStringLiteral("split"),
                         w,
                         QStringLiteral("--marks"),
                         QStringLiteral("88200,0:00.0,1.5s"),
                         QStringLiteral("--out"),
                         out});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_EQ(r.outLines(),
              (QStringList{out + QStringLiteral("/1.wav"), out + QStringLiteral("/2.wav")}));
    EXPECT_EQ(samplesOf(out + QStringLiteral("/1.wav")), 66150);
    EXPECT_EQ(samplesOf(out + QStringLiteral("/2.wav")), 22050);

    // Pieces already there are kept unless --replace is given.
    r = runTool({QStringLiteral("split"),
                 w,
                 QStringLiteral("--marks"),
                 QStringLiteral("0,100"),
                 QStringLiteral("--out"),
                 out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(samplesOf(out + QStringLiteral("/1.wav")), 66150);
    r = runTool({QStringLiteral("split"),
                 w,
                 QStringLiteral("--marks"),
                 QStringLiteral("0,2:00"),
                 QStringLiteral("--out"),
                 out,
                 QStringLiteral("--replace")});
    EXPECT_EQ(r.status, 1); // a mark past the end
    expectOneErrorNaming(r, w);
    r = runTool({QStringLiteral("split"),
                 w,
                 QStringLiteral("--marks"),
                 QStringLiteral("0,44100"),
                 QStringLiteral("--format"),
                 QStringLiteral("mp3"),
                 QStringLiteral("--rate"),
                 QStringLiteral("22050"),
                 QStringLiteral("--out"),
                 out});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    info::AudioInformation i;
    ASSERT_TRUE(i.open(out + QStringLiteral("/1.mp3")));
    EXPECT_EQ(i.properties().sampleRate, 22050);
    EXPECT_NEAR(double(i.properties().durationMs), 1000.0, 60.0);

    // A file that is no sound: one line, status 1, nothing written.
    const QString junk = dir() + QStringLiteral("junk.wav");
    QFile j(junk);
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write(QByteArray(5000, 'x'));
    j.close();
    const QString out2 = mkdir(QStringLiteral("pieces2"));
    r = runTool({QStringLiteral("split"),
                 junk,
                 QStringLiteral("--marks"),
                 QStringLiteral("0,100"),
                 QStringLiteral("--out"),
                 out2});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, junk);
    EXPECT_TRUE(QDir(out2).isEmpty());
}

TEST_F(CliTest, CopyLibrarySortsFilesIntoArtistAndAlbumFolders)
{
    const QString known = mp3(QStringLiteral("track01.mp3"));
    Id3v1 tag;
    tag.title = "C";
    tag.artist = "A";
    tag.album = "B";
    ASSERT_TRUE(appendId3v1(known, tag));
    const QString plain = wav(QStringLiteral("plain.wav"));
    const QString missing = dir() + QStringLiteral("missing.mp3");
    const QString list = dir() + QStringLiteral("lib.m3u");
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((known + "\r\n" + plain + "\r\n" + missing + "\r\n").toUtf8());
    f.close();
    const QString root = dir() + QStringLiteral("copy");

    for (int run = 0; run < 2; ++run) { // a second run finds the copies there
        const ToolRun r =
            runTool({QStringLiteral("copy-library"), list, QStringLiteral("--to"), root});
        EXPECT_EQ(r.status, 1);
        expectOneErrorNaming(r, missing);
        const QStringList lines = r.outLines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines.at(0),
                  QStringLiteral("Copied\t") + known + "\t" + root +
                      QStringLiteral("/A/B/C - A - B.mp3"));
        EXPECT_EQ(lines.at(1),
                  QStringLiteral("Copied\t") + plain + "\t" + root +
                      QStringLiteral("/Unknown/Unknown/plain.wav"));
        EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("Failed\t") + missing + "\t"));
    }
    QFile copy(root + QStringLiteral("/A/B/C - A - B.mp3"));
    QFile original(known);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());
}

// A file the tool did not make is never written over: not the user's file at
// a copy's target, not a playlist already there, not an input of the run.
TEST_F(CliTest, NoCommandWritesOverAFileItDidNotMakeOrAnInput)
{
    const auto bytes = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const auto put = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };

    // copy-library: two files with the same tag but other sound, and the
    // user's own file where the first would go.
    const QString one = mp3(QStringLiteral("one.mp3"));
    const QString two = wav(QStringLiteral("two.mp3"), 30000);
    Id3v1 tag;
    tag.title = "T";
    tag.artist = "A";
    tag.album = "B";
    ASSERT_TRUE(appendId3v1(one, tag));
    ASSERT_TRUE(appendId3v1(two, tag));
    const QString list = dir() + QStringLiteral("lib.m3u");
    put(list, (one + "\n" + two + "\n").toUtf8());
    const QString stick = mkdir(QStringLiteral("stick"));
    const QString target = stick + QStringLiteral("/A/B/T - A - B.mp3");
    mkdir(QStringLiteral("stick/A/B"));
    put(target, "the user's own file");
    ToolRun r = runTool({QStringLiteral("copy-library"), list, QStringLiteral("--to"), stick});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.outLines(),
              (QStringList{QStringLiteral("Failed\t") + one + "\t" + target,
                           QStringLiteral("Failed\t") + two + "\t" + target}));
    ASSERT_EQ(r.errLines().size(), 2) << r.err.constData();
    EXPECT_TRUE(r.errLines().at(0).contains(QStringLiteral("already there"))) << r.err.constData();
    EXPECT_EQ(bytes(target), QByteArray("the user's own file"));
    // Without the user's file the first copy lands and stays; the second
    // would replace it and fails, on every run.
    QFile::remove(target);
    for (int run = 0; run < 2; ++run) {
        r = runTool({QStringLiteral("copy-library"), list, QStringLiteral("--to"), stick});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.outLines(),
                  (QStringList{QStringLiteral("Copied\t") + one + "\t" + target,
                               QStringLiteral("Failed\t") + two + "\t" + target}))
            << run;
        EXPECT_EQ(bytes(target), bytes(one));
    }

    // split: a piece never lands on the file being cut, --replace or not.
    const QString pieces = mkdir(QStringLiteral("sps"));
    const QString source = pieces + QStringLiteral("/1.wav");
    QFile::copy(wav(QStringLiteral("long.wav"), 3 * 44100), source);
    const QByteArray sound = bytes(source);
    r = runTool({QStringLiteral("split"),
                 source,
                 QStringLiteral("--marks"),
                 QStringLiteral("0,1s,2s"),
                 QStringLiteral("--out"),
                 pieces,
                 QStringLiteral("--replace")});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, source);
    EXPECT_EQ(bytes(source), sound);

    // convert: two files bound for one output, and an output that is an
    // input of the same run. The clashing files fail; the rest convert.
    mkdir(QStringLiteral("a"));
    mkdir(QStringLiteral("b"));
    const QString ax = wav(QStringLiteral("a/x.wav"), 44100);
    const QString bx = wav(QStringLiteral("b/x.wav"), 22050);
    const QString out = mkdir(QStringLiteral("conv"));
    r = runTool({QStringLiteral("convert"), QStringLiteral("--out"), out, ax, bx});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, bx);
    EXPECT_EQ(r.outLines(), QStringList{out + QStringLiteral("/x.mp3")});
    EXPECT_NEAR(double(samplesOf(out + QStringLiteral("/x.mp3"))), 44100.0, 2000.0);
    const QString mw = wav(QStringLiteral("m22.wav"), 22050);
    const QString mm = mp3(QStringLiteral("m22.mp3"));
    const QByteArray mwBytes = bytes(mw), mmBytes = bytes(mm);
    r = runTool({QStringLiteral("convert"),
                 QStringLiteral("--replace"),
                 QStringLiteral("--out"),
                 dir(),
                 mw,
                 mm});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines().size(), 2) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(bytes(mw), mwBytes);
    EXPECT_EQ(bytes(mm), mmBytes);

    // scan --m3u: a playlist already there is kept, and nothing is scanned.
    const QString keep = dir() + QStringLiteral("keep.m3u");
    put(keep, "precious\n");
    r = runTool({QStringLiteral("scan"), QStringLiteral("--m3u"), keep, one});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, keep);
    EXPECT_EQ(bytes(keep), QByteArray("precious\n"));
}

// Playlists from elsewhere: header, notes, comments and blank lines name no
// file; relative entries are read from the playlist's folder whatever the
// current folder is; and a written playlist reads back from its own folder.
TEST_F(CliTest, PlaylistsReadRelativeEntriesFromTheirFolderAndSkipNotes)
{
    mkdir(QStringLiteral("pl/lib"));
    const QString a = mp3(QStringLiteral("pl/lib/a.mp3"));
    Id3v1 tag;
    tag.title = "T";
    tag.artist = "A";
    tag.album = "B";
    tag.genre = 8;
    ASSERT_TRUE(appendId3v1(a, tag));
    const QString b = wav(QStringLiteral("pl/b.wav"));
    const QString list = dir() + QStringLiteral("pl/x.m3u");
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#EXTM3U\r\n#EXTINF:1,A - T\r\nlib/a.mp3\r\n\r\n# a comment\r\n   \r\n" +
                b.toUtf8() + "\r\n");
    }
    const auto inFolder = [](const QString &folder, const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start(toolPath(), args);
        p.waitForFinished(60000);
        ToolRun r;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        r.status = p.exitCode();
        return r;
    };
    ToolRun r = inFolder(dir(), {QStringLiteral("scan"), list});
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    EXPECT_EQ(r.outLines(),
              (QStringList{dir() + QStringLiteral("pl/lib/a.mp3\tA\tB\tT\tJazz+Funk\t00:01"),
                           b + QStringLiteral("\tUnknown\tUnknown\tUnknown\tUnknown\t00:01")}))
        << r.out.constData();

    const QString root = dir() + QStringLiteral("copy");
    r = inFolder(dir() + QStringLiteral("pl/lib"),
                 {QStringLiteral("copy-library"), list, QStringLiteral("--to"), root});
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_EQ(r.outLines().size(), 2) << r.out.constData();
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/A/B/T - A - B.mp3")));

    // A playlist written from a relative folder name reads back from
    // anywhere, its own folder included.
    const QString written = dir() + QStringLiteral("pl/new.m3u");
    r = inFolder(
        dir(),
        {QStringLiteral("scan"), QStringLiteral("--m3u"), written, QStringLiteral("pl/lib")});
    EXPECT_EQ(r.status, 0) << r.err.constData();
    r = inFolder(dir() + QStringLiteral("pl"), {QStringLiteral("scan"), QStringLiteral("new.m3u")});
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_EQ(r.outLines().size(), 1);
    EXPECT_TRUE(r.outLines().value(0).startsWith(a + QLatin1Char('\t'))) << r.out.constData();

    // What is no playlist is not read as one; an empty one says so.
    const QString notList = wav(QStringLiteral("song.mp3"));
    r = runTool({QStringLiteral("copy-library"), notList, QStringLiteral("--to"), root});
    EXPECT_EQ(r.status, 1);
    expectOneErrorNaming(r, notList);
    EXPECT_TRUE(r.out.isEmpty());
    const QString empty = dir() + QStringLiteral("empty.m3u");
    QFile(empty).open(QIODevice::WriteOnly);
    r = runTool({QStringLiteral("copy-library"), empty, QStringLiteral("--to"), root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errLines().size(), 1) << r.err.constData();
}

// tag writes only the fields given: an ID3v2 track total ("5/12") stays
// when --track is not given; a track an ID3v1 tag cannot hold is refused
// before anything is written.
TEST_F(CliTest, TagWritesOnlyTheFieldsGivenAndRefusesWhatTheTagCannotHold)
{
    // An ID3v2.3 tag of one frame: TRCK "5/12".
    const QByteArray trackText = QByteArray("\0"
                                            "5/12",
                                            5);
    QByteArray frame =
        "TRCK" + QByteArray(3, '\0') + char(trackText.size()) + QByteArray(2, '\0') + trackText;
    const QByteArray tag =
        "ID3" + QByteArray("\x03\x00\x00", 3) + QByteArray(3, '\0') + char(frame.size()) + frame;
    const QString file = mp3(QStringLiteral("t2.mp3"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray sound = f.readAll();
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tag + sound);
    }
    const QList<QStringList> edits = {
        {QStringLiteral("--title"), QStringLiteral("Intro")},
        {QStringLiteral("--comment"), QStringLiteral("note")},
    };
    for (const QStringList &edit : edits) {
        const ToolRun r =
            runTool(QStringList{QStringLiteral("tag"), file, QStringLiteral("--v2")} + edit);
        ASSERT_EQ(r.status, 0) << r.err.constData();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.read(4096).contains("5/12")) << edit.join(QLatin1Char(' ')).toStdString();
    }
    const ToolRun r = runTool({QStringLiteral("info"), QStringLiteral("--json"), file});
    const QJsonObject v2 = json(r.out)[QStringLiteral("id3v2")].toObject();
    EXPECT_EQ(v2[QStringLiteral("title")].toString(), QStringLiteral("Intro"));
    EXPECT_EQ(v2[QStringLiteral("comment")].toString(), QStringLiteral("note"));
    EXPECT_EQ(v2[QStringLiteral("track")].toInt(), 5);

    // One byte holds an ID3v1 track: a larger one is bad usage, whether the
    // file has a tag or not, and the file is left as it is.
    const QString tagged = mp3(QStringLiteral("g2.mp3"));
    Id3v1 old;
    old.title = "Old";
    ASSERT_TRUE(appendId3v1(tagged, old));
    const QString bare = mp3(QStringLiteral("bare.mp3"));
    for (const QString &target : {tagged, bare}) {
        for (const char *track : {"256", "300"}) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray before = f.readAll();
            f.close();
            const ToolRun t = runTool({QStringLiteral("tag"),
                                       target,
                                       QStringLiteral("--v1"),
                                       QStringLiteral("--track"),
                                       QString::fromLatin1(track)});
            EXPECT_EQ(t.status, 2) << track;
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), before) << track;
        }
    }
    ToolRun t = runTool({QStringLiteral("tag"),
                         tagged,
                         QStringLiteral("--v1"),
                         QStringLiteral("--track"),
                         QStringLiteral("255")});
    EXPECT_EQ(t.status, 0) << t.err.constData();
    t = runTool({QStringLiteral("info"), QStringLiteral("--json"), tagged});
    EXPECT_EQ(json(t.out)[QStringLiteral("id3v1")].toObject()[QStringLiteral("track")].toInt(),
              255);
    EXPECT_EQ(json(t.out)[QStringLiteral("id3v1")].toObject()[QStringLiteral("title")].toString(),
              QStringLiteral("Old"));
}

// Floating-point WAV files convert at their own level (sound at half of full
// scale stays at half), like every other input.
TEST_F(CliTest, ConvertKeepsTheLevelOfFloatingPointWav)
{
    WavSpec spec;
    spec.bits = 32;
    spec.frames = 2 * 44100;
    const QString f32 = dir() + QStringLiteral("f32.wav");
    ASSERT_TRUE(writeWav(f32, spec, sine(440, 44100, 0.5)));
    const QString mp3Out = mkdir(QStringLiteral("mp3"));
    const QString wavOut = mkdir(QStringLiteral("wav"));
    ToolRun r = runTool({QStringLiteral("convert"), QStringLiteral("--out"), mp3Out, f32});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    r = runTool({QStringLiteral("convert"),
                 QStringLiteral("--out"),
                 wavOut,
                 mp3Out + QStringLiteral("/f32.mp3")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    SF_INFO info{};
    SNDFILE *sf = sf_open(
        QFile::encodeName(wavOut + QStringLiteral("/f32.wav")).constData(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    std::vector<float> samples(std::size_t(info.frames * info.channels));
    sf_readf_float(sf, samples.data(), info.frames);
    sf_close(sf);
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5, 0.05);
}

// A file name that is not UTF-8 keeps its bytes in JSON ("\udcXX" for each
// such byte, as Python decodes file names) and in error lines.
TEST_F(CliTest, NamesThatAreNotUtf8KeepTheirBytesInJsonAndErrors)
{
    const QString folder = mkdir(QStringLiteral("latin"));
    const QByteArray good = QFile::encodeName(folder) + "/caf\xe9.wav";
    const QByteArray bad = QFile::encodeName(folder) + "/bad\xe9.wav";
    ASSERT_EQ(::rename(QFile::encodeName(wav(QStringLiteral("latin/good.wav"))).constData(),
                       good.constData()),
              0);
    {
        QFile f(dir() + QStringLiteral("junk"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, 'x'));
    }
    ASSERT_EQ(
        ::rename(QFile::encodeName(dir() + QStringLiteral("junk")).constData(), bad.constData()),
        0);
    const QByteArray escaped = QFile::encodeName(folder) + "/caf\\udce9.wav";
    // Through a shell, so the arguments reach the tool as bytes.
    const auto viaShell = [](const QByteArray &args) {
        QProcess p;
        p.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec \"$0\" ") + QString::fromLatin1(args),
                 toolPath()});
        p.waitForFinished(60000);
        ToolRun r;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        r.status = p.exitCode();
        return r;
    };
    const QByteArray quotedFolder = "'" + QFile::encodeName(folder) + "'";
    // Latin-1 carries the bytes above 0x7F through QString unchanged here.
    ToolRun r = viaShell("scan --json " + quotedFolder + "/*.wav");
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("\"path\":\"" + escaped + "\"")) << r.out.constData();
    r = viaShell("info --json " + quotedFolder + "/*.wav");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains("\"path\":\"" + escaped + "\"")) << r.out.constData();
    EXPECT_TRUE(r.err.startsWith("tonvik: " + bad + ": ")) << r.err.constData();
    EXPECT_FALSE(r.err.contains("\xef\xbf\xbd")) << r.err.constData();
    // QTemporaryDir cannot remove what it cannot name.
    ::unlink(good.constData());
    ::unlink(bad.constData());
}

// Stopped by Ctrl-C or SIGTERM, convert removes its unfinished files and
// ends as the signal asks.
TEST_F(CliTest, ConvertStoppedBySignalLeavesNoUnfinishedFile)
{
    const QString w = wav(QStringLiteral("long.wav"), 240 * 44100);
    const QString out = mkdir(QStringLiteral("ki"));
    for (const int number : {SIGINT, SIGTERM}) {
        QProcess p;
        p.start(toolPath(), {QStringLiteral("convert"), QStringLiteral("--out"), out, w, w});
        ASSERT_TRUE(p.waitForStarted());
        // Until the unfinished output is there.
        for (int i = 0; i < 200 && QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty(); ++i)
            QThread::msleep(20);
        ASSERT_FALSE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
        ::kill(pid_t(p.processId()), number);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << number;
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(out).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
    }
}

// Stopped by Ctrl-C or SIGTERM during a copy, copy-library removes the
// unfinished (hidden, temporary) file from the destination, copies no more
// and ends as the signal asks.
TEST_F(CliTest, CopyLibraryStoppedBySignalLeavesNoUnfinishedFile)
{
    // Large enough that each copy takes a while (a WAV header, then 200 MB
    // of silence the file system need not store): three names of one file.
    const QString music = mkdir(QStringLiteral("big"));
    {
        const quint32 bytes = 200u << 20;
        const auto le = [](quint32 v, int n) {
            QByteArray b;
            for (int i = 0; i < n; ++i)
                b += char((v >> (8 * i)) & 0xFF);
            return b;
        };
        QFile f(music + QStringLiteral("one.wav"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF" + le(36 + bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) +
                le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2) + "data" + le(bytes, 4));
        ASSERT_TRUE(f.resize(44 + qint64(bytes)));
    }
    QByteArray list;
    for (const char *name : {"one.wav", "two.wav", "three.wav"}) {
        const QString path = music + QLatin1String(name);
        if (!QFile::exists(path))
            ASSERT_EQ(::link(nativePath(music + QStringLiteral("one.wav")).constData(),
                             nativePath(path).constData()),
                      0);
        list += nativePath(path) + '\n';
    }
    const QString playlist = dir() + QStringLiteral("big.m3u");
    {
        QFile f(playlist);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(list);
    }
    const auto filesUnder = [](const QString &root) {
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    for (const int number : {SIGINT, SIGTERM}) {
        const QString root = dir() + QStringLiteral("stick%1/").arg(number);
        QProcess p;
        p.start(toolPath(),
                {QStringLiteral("copy-library"), playlist, QStringLiteral("--to"), root});
        ASSERT_TRUE(p.waitForStarted());
        // Until a copy is under way: its temporary file is there.
        bool copying = false;
        for (int i = 0; i < 200000 && !copying && p.state() == QProcess::Running; ++i) {
            for (const QString &f : filesUnder(root))
                copying = copying || QFileInfo(f).fileName().startsWith(QLatin1Char('.'));
            if (!copying)
                QThread::usleep(200);
        }
        ASSERT_TRUE(copying) << "no copy was seen under way";
        ::kill(pid_t(p.processId()), number);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << number;
        for (const QString &f : filesUnder(root))
            EXPECT_FALSE(QFileInfo(f).fileName().startsWith(QLatin1Char('.'))) << f.toStdString();
        EXPECT_LT(filesUnder(root).size(), 3);
    }
}

// Messages name the file once, say what is wrong with what was given, and
// slips in the command line are bad usage (2) before anything is done.
TEST_F(CliTest, MessagesSayWhatIsWrongOnce)
{
    const QString w = wav(QStringLiteral("rate1.wav"));
    const QString out = mkdir(QStringLiteral("out"));
    const QString junk = dir() + QStringLiteral("junk.wav");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, 'x'));
    }
    struct Case
    {
        QStringList args;
        int status;
        QString said; // in the one error line
    };
    const QList<Case> cases = {
        {{QStringLiteral("convert"), QStringLiteral("--out"), w, w},
         1,
         QStringLiteral("no folder")},
        {{QStringLiteral("split"),
          w,
          QStringLiteral("--marks"),
          QStringLiteral("0,0:75"),
          QStringLiteral("--out"),
          out},
         2,
         QStringLiteral("0:75")},
        {{QStringLiteral("split"),
          w,
          QStringLiteral("--marks"),
          QStringLiteral("0,0.5s,22050"),
          QStringLiteral("--out"),
          out},
         2,
         QStringLiteral("same place")},
        {{QStringLiteral("split"),
          w,
          QStringLiteral("--marks"),
          QStringLiteral("0,100,100"),
          QStringLiteral("--out"),
          out},
         2,
         QStringLiteral("twice")},
        {{QStringLiteral("info"), junk},
         1,
         QStringLiteral("tonvik: ") + junk + QStringLiteral(": ")},
        {{QStringLiteral("convert"),
          QStringLiteral("--rate"),
          QStringLiteral("8000"),
          QStringLiteral("--bitrate"),
          QStringLiteral("320"),
          QStringLiteral("--out"),
          out,
          w},
         2,
         QStringLiteral("8 to 64 kbit/s")},
    };
    for (const Case &c : cases) {
        const ToolRun r = runTool(c.args);
        const QString args = c.args.join(QLatin1Char(' '));
        EXPECT_EQ(r.status, c.status) << args.toStdString();
        ASSERT_EQ(r.errLines().size(), 1) << args.toStdString() << r.err.constData();
        const QString line = r.errLines().first();
        EXPECT_TRUE(line.contains(c.said)) << line.toStdString();
        EXPECT_LE(line.count(QStringLiteral("rate1.wav")), 1) << line.toStdString();
        EXPECT_LE(line.count(QStringLiteral("junk.wav")), 1) << line.toStdString();
        EXPECT_TRUE(QDir(out).isEmpty()) << args.toStdString();
    }
    // The default bitrate out of a low rate's reach is brought inside it,
    // and said so.
    const ToolRun low = runTool({QStringLiteral("convert"),
                                 QStringLiteral("--rate"),
                                 QStringLiteral("8000"),
                                 QStringLiteral("--out"),
                                 out,
                                 w});
    EXPECT_EQ(low.status, 0) << low.err.constData();
    EXPECT_EQ(low.errLines(),
              QStringList{QStringLiteral(
                  "tonvik: MP3 files at 8000 Hz take 8 to 64 kbit/s: 64 kbit/s is used")});
    info::AudioInformation i;
    ASSERT_TRUE(i.open(out + QStringLiteral("/rate1.mp3")));
    EXPECT_EQ(i.properties().bitrateKbps, 64);

    // Usage lines name every option and end without a blank.
    for (const char *command : {"convert", "split", "drives"}) {
        const ToolRun r = runTool({QString::fromLatin1(command), QStringLiteral("--help")});
        const QString usage = r.outLines().value(0);
        EXPECT_FALSE(usage.endsWith(QLatin1Char(' '))) << usage.toStdString();
        if (std::strcmp(command, "drives") != 0)
            EXPECT_TRUE(usage.contains(QStringLiteral("[--replace]"))) << usage.toStdString();
    }
}

TEST_F(CliTest, PipedOutputCarriesNoProgressBarAndATerminalGetsOne)
{
    const QString w = wav(QStringLiteral("p.wav"), 5 * 44100);
    const QString out = mkdir(QStringLiteral("o"));
    ToolRun r = runTool({QStringLiteral("convert"), QStringLiteral("--out"), out, w});
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(r.err.contains('\r'));
    EXPECT_FALSE(r.out.contains('\r'));
    // Under a pseudo-terminal the bar is drawn and wiped.
    const QString command =
        QStringLiteral("'%1' convert --replace --out '%2' '%3'").arg(toolPath(), out, w);
    QProcess script;
    script.start(QStringLiteral("script"),
                 {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0);
    const QByteArray seen = script.readAllStandardOutput();
    EXPECT_TRUE(seen.contains("100%")) << seen.constData();
}

} // namespace
} // namespace tonvik::test
