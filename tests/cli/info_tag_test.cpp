// tonvik info, tag and scan on files made by other programs: what an ID3v1
// tag cannot hold is bad usage before the file is touched, a tag the file
// lacks shows as none, text from files never reaches the terminal with its
// control characters, bitrates read as ffprobe and mediainfo read them, and
// a WAV's ID3v1 tag is the one the hub's library reads.

#include "tests/cli/cli_fixture.h"
#include "tests/support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tonvik::test {
namespace {

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject jsonOf(const QByteArray &line)
{
    return QJsonDocument::fromJson(line.trimmed()).object();
}

// Runs a program made by others; false when it is missing or fails.
QByteArray runOther(const QString &program, const QStringList &arguments, bool *ok)
{
    *ok = false;
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    *ok = true;
    return p.readAllStandardOutput();
}

class InfoTagTest : public ::testing::Test
{
protected:
    QString dir() const { return m_dir.path() + QLatin1Char('/'); }
    QString wav(const QString &name, std::int64_t frames = 44100) const
    {
        WavSpec spec;
        spec.frames = frames;
        EXPECT_TRUE(writeWav(dir() + name, spec, sine(440, 44100)));
        return dir() + name;
    }
    QString mp3(const QString &name) const
    {
        Mp3Spec spec;
        EXPECT_TRUE(writeMp3(dir() + name, spec, sine(440, 44100)));
        return dir() + name;
    }
    QTemporaryDir m_dir;
};

TEST_F(InfoTagTest, Version1ValuesTheTagCannotHoldAreBadUsageAndNothingIsWritten)
{
    const QString tagged = mp3(QStringLiteral("tagged.mp3"));
    Id3v1 old;
    old.title = "Old title";
    old.comment = "kept";
    ASSERT_TRUE(appendId3v1(tagged, old));
    const QString bare = mp3(QStringLiteral("bare.mp3"));
    const QString wavFile = wav(QStringLiteral("bare.wav"));
    struct Case
    {
        QString option, value, said;
    };
    const Case cases[] = {
        {QStringLiteral("--title"), QStringLiteral("\u03A9mega"), QStringLiteral("title")},
        {QStringLiteral("--title"), QString(31, QLatin1Char('t')), QStringLiteral("30")},
        {QStringLiteral("--artist"), QStringLiteral("Snow \u2603 man"), QStringLiteral("artist")},
        {QStringLiteral("--album"), QString(40, QLatin1Char('a')), QStringLiteral("album")},
        {QStringLiteral("--comment"), QString(29, QLatin1Char('c')), QStringLiteral("28")},
        {QStringLiteral("--track"), QStringLiteral("256"), QStringLiteral("255")},
        {QStringLiteral("--track"), QStringLiteral("-5"), QStringLiteral("track")},
    };
    for (const QString &file : {tagged, bare, wavFile}) {
        for (const Case &c : cases) {
            SCOPED_TRACE((file + QLatin1Char(' ') + c.option + QLatin1Char(' ') + c.value)
                             .toStdString());
            const QByteArray before = bytesOf(file);
            const ToolRun r =
                runTool({QStringLiteral("tag"), file, QStringLiteral("--v1"), c.option, c.value});
            EXPECT_EQ(r.status, 2) << r.err.constData();
            ASSERT_EQ(r.errLines().size(), 1) << r.err.constData();
            EXPECT_TRUE(r.errLines().first().contains(c.said)) << r.err.constData();
            EXPECT_EQ(bytesOf(file), before);
        }
    }
    // What fits goes in, the other fields stay.
    const ToolRun r = runTool({QStringLiteral("tag"),
                               tagged,
                               QStringLiteral("--v1"),
                               QStringLiteral("--title"),
                               QStringLiteral("\u00C4") + QString(29, QLatin1Char('x')),
                               QStringLiteral("--comment"),
                               QString(28, QLatin1Char('c'))});
    EXPECT_EQ(r.status, 0) << r.err.constData();
    const QJsonObject v1 =
        jsonOf(runTool({QStringLiteral("info"), QStringLiteral("--json"), tagged}).out)
            .value(QStringLiteral("id3v1"))
            .toObject();
    EXPECT_EQ(v1.value(QStringLiteral("title")).toString(),
              QStringLiteral("\u00C4") + QString(29, QLatin1Char('x')));
    EXPECT_EQ(v1.value(QStringLiteral("comment")).toString(), QString(28, QLatin1Char('c')));
}

TEST_F(InfoTagTest, ATagTheFileLacksShowsAsNone)
{
    const QString file = mp3(QStringLiteral("plain.mp3"));
    ToolRun r = runTool({QStringLiteral("info"), QStringLiteral("--json"), file});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    QJsonObject o = jsonOf(r.out);
    EXPECT_TRUE(o.value(QStringLiteral("id3v1")).isNull()) << r.out.constData();
    EXPECT_TRUE(o.value(QStringLiteral("id3v2")).isNull()) << r.out.constData();
    r = runTool({QStringLiteral("info"), file});
    EXPECT_TRUE(r.outLines().contains(QStringLiteral("ID3v1:         none"))) << r.out.constData();
    EXPECT_FALSE(r.out.contains("Genre")) << r.out.constData();

    r = runTool({QStringLiteral("tag"),
                 file,
                 QStringLiteral("--v1"),
                 QStringLiteral("--title"),
                 QStringLiteral("Now one")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    o = jsonOf(runTool({QStringLiteral("info"), QStringLiteral("--json"), file}).out);
    EXPECT_EQ(o.value(QStringLiteral("id3v1")).toObject().value(QStringLiteral("genre")).toInt(),
              -1);
    EXPECT_TRUE(o.value(QStringLiteral("id3v2")).isNull());
}

TEST_F(InfoTagTest, ControlCharactersFromTheFileAreShownEscaped)
{
    const QByteArray title = "Evil\x1b]0;owned\x07\x1b[31m";
    const QString file = dir() + QStringLiteral("ctl\x1b[2J.mp3");
    Mp3Spec spec;
    ASSERT_TRUE(writeMp3(file, spec, sine(440, 44100)));
    Id3v1 tag;
    tag.title = title;
    tag.artist = "Tab\there";
    ASSERT_TRUE(appendId3v1(file, tag));

    ToolRun r = runTool({QStringLiteral("info"), file});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_FALSE(r.out.contains('\x1b')) << r.out.constData();
    EXPECT_FALSE(r.out.contains('\x07'));
    EXPECT_FALSE(r.out.contains('\t'));
    EXPECT_TRUE(r.out.contains("Evil\\x1b]0;owned\\x07\\x1b[31m")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("ctl\\x1b[2J.mp3")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Tab\\x09here")) << r.out.constData();

    // The library row and an error line alike.
    r = runTool({QStringLiteral("scan"), file});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_FALSE(r.out.contains('\x1b')) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Evil\\x1b]0;owned")) << r.out.constData();
    r = runTool({QStringLiteral("info"), dir() + QStringLiteral("gone\x1b[2J.mp3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.contains('\x1b')) << r.err.constData();

    // A name in the output of another command.
    const QString odd = wav(QStringLiteral("odd\x1b[2Jname.wav"));
    r = runTool({QStringLiteral("convert"), QStringLiteral("--out"), dir(), odd});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_EQ(r.out, (dir() + QStringLiteral("odd\\x1b[2Jname.mp3\n")).toUtf8());

    // JSON keeps them, as JSON escapes.
    r = runTool({QStringLiteral("info"), QStringLiteral("--json"), file});
    EXPECT_EQ(jsonOf(r.out).value(QStringLiteral("id3v1")).toObject().value("title").toString(),
              QString::fromLatin1(title));
}

// The bitrate of a compressed file is the one ffprobe and mediainfo show:
// FLAC the average over its stream (not the PCM rate), Ogg Vorbis the
// nominal rate its header states.
TEST_F(InfoTagTest, BitratesOfFlacAndOggAreWhatOtherToolsShow)
{
    const QString source = dir() + QStringLiteral("src.wav");
    bool ok = false;
    runOther(QStringLiteral("sox"),
             {QStringLiteral("-n"),
              QStringLiteral("-r"),
              QStringLiteral("44100"),
              QStringLiteral("-c"),
              QStringLiteral("2"),
              QStringLiteral("-b"),
              QStringLiteral("16"),
              source,
              QStringLiteral("synth"),
              QStringLiteral("4"),
              QStringLiteral("pinknoise")},
             &ok);
    const QString flac = dir() + QStringLiteral("n.flac");
    const QString ogg = dir() + QStringLiteral("n.ogg");
    bool flacOk = false, oggOk = false;
    if (ok) {
        runOther(QStringLiteral("flac"),
                 {QStringLiteral("-s"), QStringLiteral("-f"), source, QStringLiteral("-o"), flac},
                 &flacOk);
        runOther(QStringLiteral("oggenc"),
                 {QStringLiteral("-Q"), QStringLiteral("-b"), QStringLiteral("128"), source,
                  QStringLiteral("-o"), ogg},
                 &oggOk);
    }
    if (!flacOk || !oggOk)
        GTEST_SKIP() << "sox, flac and oggenc make the files";

    const auto ours = [](const QString &path) {
        return jsonOf(runTool({QStringLiteral("info"), QStringLiteral("--json"), path}).out);
    };
    const auto mediainfo = [](const QString &path, const char *field, bool *found) {
        return runOther(QStringLiteral("mediainfo"),
                        {QStringLiteral("--Inform=Audio;%%1%").arg(QLatin1String(field)), path},
                        found)
            .trimmed()
            .toLongLong();
    };
    const QJsonObject f = ours(flac);
    const qint64 flacBps = qint64(f.value(QStringLiteral("bitrate")).toDouble());
    EXPECT_NE(flacBps, 1411200) << "not the PCM rate of the source";
    bool found = false;
    const qint64 theirs = mediainfo(flac, "BitRate", &found);
    if (found && theirs > 0)
        EXPECT_NEAR(double(flacBps), double(theirs), 1000.0);
    EXPECT_TRUE(f.value(QStringLiteral("variableBitrate")).toBool());

    const QJsonObject o = ours(ogg);
    const QByteArray probe = runOther(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"),
                                       QStringLiteral("error"),
                                       QStringLiteral("-select_streams"),
                                       QStringLiteral("a:0"),
                                       QStringLiteral("-show_entries"),
                                       QStringLiteral("stream=bit_rate"),
                                       QStringLiteral("-of"),
                                       QStringLiteral("default=nw=1:nk=1"),
                                       ogg},
                                      &found);
    if (found)
        EXPECT_EQ(qint64(o.value(QStringLiteral("bitrate")).toDouble()), probe.trimmed().toLongLong());
    EXPECT_EQ(qint64(o.value(QStringLiteral("bitrate")).toDouble()), 128000);
}

// An M4A (AAC with its encoder delay): its MP4 tags are shown, and its
// length is the samples FFmpeg's own program decodes, not the container's
// figure.
TEST_F(InfoTagTest, Mp4TagsAndTheExactLengthAreShown)
{
    const QString source = wav(QStringLiteral("src.wav"), 30001);
    const QString m4a = dir() + QStringLiteral("t.m4a");
    bool ok = false;
    runOther(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source,
              QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-metadata"),
              QStringLiteral("title=Sång"), QStringLiteral("-metadata"),
              QStringLiteral("artist=Band"), QStringLiteral("-metadata"),
              QStringLiteral("track=4"), m4a},
             &ok);
    ASSERT_TRUE(ok) << "ffmpeg makes the file";
    const QByteArray pcm = runOther(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"),
                                     QStringLiteral("-i"), m4a, QStringLiteral("-f"),
                                     QStringLiteral("s16le"), QStringLiteral("-")},
                                    &ok);
    ASSERT_TRUE(ok);
    const QJsonObject o =
        jsonOf(runTool({QStringLiteral("info"), QStringLiteral("--json"), m4a}).out);
    EXPECT_EQ(qint64(o.value(QStringLiteral("samples")).toDouble()), pcm.size() / 4);
    const QJsonObject tags = o.value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("title")).toString(), QStringLiteral("Sång"));
    EXPECT_EQ(tags.value(QStringLiteral("artist")).toString(), QStringLiteral("Band"));
    EXPECT_EQ(tags.value(QStringLiteral("track")).toInt(), 4);
    const QString text = QString::fromUtf8(runTool({QStringLiteral("info"), m4a}).out);
    EXPECT_TRUE(text.contains(QStringLiteral("Tags:\n  Title:           Sång\n"))) << text.toStdString();
}

// tonvik convert passes over a file that is no sound, and says why it
// skipped a sound it cannot read: an M4A cut short or a video without sound
// (FFmpeg's reason), a file that is not there.
TEST_F(InfoTagTest, ConvertSaysWhyItSkipsASoundItCannotRead)
{
    const QString source = wav(QStringLiteral("src.wav"), 44100);
    const QString whole = dir() + QStringLiteral("whole.m4a");
    const QString video = dir() + QStringLiteral("picture.mp4");
    bool ok = false;
    runOther(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source,
              QStringLiteral("-c:a"), QStringLiteral("aac"), whole},
             &ok);
    ASSERT_TRUE(ok) << "ffmpeg makes the M4A";
    runOther(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
              QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=d=1"),
              video},
             &ok);
    ASSERT_TRUE(ok) << "ffmpeg makes the video";
    const QString cut = dir() + QStringLiteral("cut.m4a");
    {
        const QByteArray bytes = bytesOf(whole);
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.left(bytes.size() / 3));
    }
    const QString text = dir() + QStringLiteral("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a list of songs, not a song\n");
    }
    {
        QFile f(dir() + QStringLiteral("skipped"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no sound either\n");
    }
    const QString out = dir() + QStringLiteral("out");
    QDir().mkpath(out);
    struct Case
    {
        QString file, said;
    };
    const QList<Case> cases = {
        {cut, QStringLiteral("skipped: the file is damaged")},
        {video, QStringLiteral("skipped: the file holds no audio")},
        {dir() + QStringLiteral("gone.flac"), QStringLiteral("skipped: the file does not exist")},
        {text, QStringLiteral("skipped: not a sound file this program reads")},
        // A name that is the message's first word leaves the message whole.
        {dir() + QStringLiteral("skipped"),
         QStringLiteral("skipped: not a sound file this program reads")},
    };
    for (const Case &c : cases) {
        const ToolRun r =
            runTool({QStringLiteral("convert"), QStringLiteral("--out"), out, c.file});
        EXPECT_EQ(r.status, 1) << c.file.toStdString();
        ASSERT_EQ(r.errLines().size(), 1) << r.err.constData();
        EXPECT_TRUE(r.errLines().first().startsWith(QStringLiteral("tonvik: ") + c.file +
                                                    QStringLiteral(": ") + c.said))
            << r.err.constData();
        EXPECT_TRUE(QDir(out).isEmpty()) << c.file.toStdString();
    }
}

TEST_F(InfoTagTest, ErrorsSayWhyAndNameTheFileOnce)
{
    // A missing path: no row of empty fields, the reason given.
    const QString missing = dir() + QStringLiteral("missing.mp3");
    ToolRun r = runTool({QStringLiteral("scan"), missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    ASSERT_EQ(r.errLines().size(), 1);
    EXPECT_TRUE(r.errLines().first().contains(QStringLiteral("No such file"))) << r.err.constData();
    r = runTool({QStringLiteral("scan"), QStringLiteral("--json"), missing});
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();

    // Messages that name the file inside: the line names it once.
    QDir().mkpath(dir() + QStringLiteral("fx"));
    QFile ogg(dir() + QStringLiteral("fx/p03.ogg"));
    ASSERT_TRUE(ogg.open(QIODevice::WriteOnly));
    ogg.write(QByteArray("OggS") + QByteArray(400, '\1'));
    ogg.close();
    // An M4A cut short: FFmpeg's reader opens its reason with the file's
    // name and a colon.
    const QString source = wav(QStringLiteral("fx/src.wav"), 44100);
    bool made = false;
    runOther(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source,
              QStringLiteral("-c:a"), QStringLiteral("aac"),
              dir() + QStringLiteral("fx/whole.m4a")},
             &made);
    ASSERT_TRUE(made) << "ffmpeg makes the file";
    {
        const QByteArray whole = bytesOf(dir() + QStringLiteral("fx/whole.m4a"));
        QFile cut(dir() + QStringLiteral("fx/cut.m4a"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(whole.left(whole.size() / 3));
    }
    QProcess p;
    p.setWorkingDirectory(dir() + QStringLiteral("fx"));
    const QList<QStringList> runs = {
        {QStringLiteral("tag"),
         QStringLiteral("../fx/p03.ogg"),
         QStringLiteral("--v2"),
         QStringLiteral("--title"),
         QStringLiteral("x")},
        {QStringLiteral("scan"), QStringLiteral("nothere")},
        {QStringLiteral("tag"),
         QStringLiteral("../fx/gone.mp3"),
         QStringLiteral("--v1"),
         QStringLiteral("--title"),
         QStringLiteral("x")},
        {QStringLiteral("info"), QStringLiteral("../fx/cut.m4a")},
        {QStringLiteral("split"),
         QStringLiteral("../fx/cut.m4a"),
         QStringLiteral("--marks"),
         QStringLiteral("0,10"),
         QStringLiteral("--out"),
         QStringLiteral(".")},
    };
    for (const QStringList &args : runs) {
        p.start(toolPath(), args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1);
        const QString line = QString::fromUtf8(p.readAllStandardError()).trimmed();
        EXPECT_EQ(line.count(args.at(1)), 1) << line.toStdString();
        const QString lead = QStringLiteral("tonvik: ") + args.at(1) + QStringLiteral(": ");
        EXPECT_TRUE(line.startsWith(lead)) << line.toStdString();
        EXPECT_FALSE(line.startsWith(lead + QStringLiteral("the file: "))) << line.toStdString();
    }
}

// A WAV's ID3v1 tag is the last 128 bytes behind its RIFF chunk: what
// tonvik tag writes is what the hub's library and tonvik scan show, the
// sound is untouched, and a file whose header was never finished (where a
// tag at the end would be played) is refused and left as it is.
TEST_F(InfoTagTest, AWavsVersion1TagIsTheOneTheLibraryReads)
{
    const QString file = wav(QStringLiteral("song.wav"));
    const QByteArray before = bytesOf(file);
    ToolRun r = runTool({QStringLiteral("tag"),
                         file,
                         QStringLiteral("--v1"),
                         QStringLiteral("--title"),
                         QStringLiteral("Wav title"),
                         QStringLiteral("--artist"),
                         QStringLiteral("Wav artist"),
                         QStringLiteral("--genre"),
                         QStringLiteral("Rock")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    QByteArray after = bytesOf(file);
    ASSERT_EQ(after.size(), before.size() + 128);
    EXPECT_EQ(after.left(before.size()), before) << "the RIFF chunk is untouched";
    EXPECT_TRUE(after.right(128).startsWith("TAG"));

    r = runTool({QStringLiteral("scan"), file});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_EQ(r.outLines(),
              QStringList{file + QStringLiteral("\tWav artist\tUnknown\tWav title\tRock\t00:01")});

    // Written again: in place; the ID3v2 chunk written after keeps it last.
    r = runTool({QStringLiteral("tag"),
                 file,
                 QStringLiteral("--v1"),
                 QStringLiteral("--title"),
                 QStringLiteral("Second")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_EQ(bytesOf(file).size(), after.size());
    r = runTool({QStringLiteral("tag"),
                 file,
                 QStringLiteral("--v2"),
                 QStringLiteral("--title"),
                 QStringLiteral("Version two")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QJsonObject o =
        jsonOf(runTool({QStringLiteral("info"), QStringLiteral("--json"), file}).out);
    EXPECT_EQ(o.value(QStringLiteral("samples")).toInt(), 44100);
    EXPECT_EQ(o.value(QStringLiteral("id3v1")).toObject().value("title").toString(),
              QStringLiteral("Second"));
    EXPECT_EQ(o.value(QStringLiteral("id3v1")).toObject().value("artist").toString(),
              QStringLiteral("Wav artist"));
    EXPECT_EQ(o.value(QStringLiteral("id3v2")).toObject().value("title").toString(),
              QStringLiteral("Version two"));
    r = runTool({QStringLiteral("scan"), file});
    EXPECT_TRUE(r.out.contains("\tSecond\t")) << r.out.constData();

    // A header never finished (sizes 0, as a recorder that died leaves them).
    QByteArray unfinished = before;
    for (int i = 4; i < 8; ++i)
        unfinished[i] = 0;
    const int data = unfinished.indexOf("data");
    ASSERT_GT(data, 0);
    for (int i = data + 4; i < data + 8; ++i)
        unfinished[i] = 0;
    const QString died = dir() + QStringLiteral("died.wav");
    QFile out(died);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(unfinished);
    out.close();
    r = runTool({QStringLiteral("tag"),
                 died,
                 QStringLiteral("--v1"),
                 QStringLiteral("--title"),
                 QStringLiteral("x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("never finished")) << r.err.constData();
    EXPECT_EQ(bytesOf(died), unfinished);
}

// A file can carry any date: one dated in the year 3000 is listed like any
// other (its time in nanoseconds would not fit in 64 bits).
TEST_F(InfoTagTest, AFileDatedFarAheadIsScanned)
{
    const QString file = mp3(QStringLiteral("future.mp3"));
    Id3v1 tag;
    tag.title = "Later";
    ASSERT_TRUE(appendId3v1(file, tag));
    const struct timespec times[2] = {{32503680000, 999999999}, {32503680000, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    const ToolRun r = runTool({QStringLiteral("scan"), file, file});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    ASSERT_EQ(r.outLines().size(), 2);
    for (const QString &row : r.outLines())
        EXPECT_EQ(row, file + QStringLiteral("\tUnknown\tUnknown\tLater\t\t00:01"));
}

} // namespace
} // namespace tonvik::test
