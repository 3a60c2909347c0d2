// tonvik drives and tonvik rip on a disc image shown as a drive: the files,
// their CRC32 and AccurateRip checksums (with and without a read offset),
// and the AccurateRip verdicts from a loopback server.

#include "tests/cli/cli_fixture.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/temp_env.h"

#include "shared/settings_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/disc/cd_grabber.h"

#include <QProcess>

#include <id3v2tag.h>
#include <infotag.h>
#include <mpegfile.h>
#include <wavfile.h>

#include <csignal>

namespace tonvik::test {
namespace {

// Disc audio as one stream of stereo frames (data tracks as silence).
std::vector<std::int16_t> discAudio(const DiscImage &image)
{
    std::vector<std::int16_t> all;
    for (std::size_t t = 0; t < image.audio.size(); ++t) {
        const long sectors =
            (t + 1 < image.starts.size() ? image.starts[t + 1] : image.leadOut) - image.starts[t];
        if (image.audio[t].empty())
            all.insert(all.end(), std::size_t(sectors) * 1176, 0);
        else
            all.insert(all.end(), image.audio[t].begin(), image.audio[t].end());
    }
    return all;
}

struct Sums
{
    std::uint32_t crc, v1, v2;
};

// The checksums of frames [from, from + count) of the stream, silence
// outside it, as the track `number` of `tracks`.
Sums sumsOf(
    const std::vector<std::int16_t> &all, long long from, long long count, int number, int tracks)
{
    std::vector<std::int16_t> track(std::size_t(count) * 2, 0);
    for (long long i = 0; i < count; ++i) {
        const long long d = from + i;
        if (d >= 0 && d * 2 + 1 < (long long)all.size()) {
            track[std::size_t(i) * 2] = all[std::size_t(d) * 2];
            track[std::size_t(i) * 2 + 1] = all[std::size_t(d) * 2 + 1];
        }
    }
    Sums s{};
    s.crc = std::uint32_t(
        ::crc32(0L, reinterpret_cast<const Bytef *>(track.data()), uInt(track.size() * 2)));
    const long long skipStart = number == 1 ? 2940 : 0;
    const long long last = number == tracks ? count - 2940 : count;
    for (long long i = 1; i <= count; ++i) {
        if (i < skipStart || i > last)
            continue;
        const std::uint64_t v = std::uint16_t(track[std::size_t(i - 1) * 2]) |
                                std::uint64_t(std::uint16_t(track[std::size_t(i - 1) * 2 + 1]))
                                    << 16;
        const std::uint64_t p = v * std::uint64_t(i);
        s.v1 += std::uint32_t(p);
        s.v2 += std::uint32_t(p) + std::uint32_t(p >> 32);
    }
    return s;
}

QString hex(std::uint32_t v)
{
    return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Runs the tool while this thread's events run (the loopback server answers).
ToolRun runPumping(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(toolPath(), args);
    QElapsedTimer timer;
    timer.start();
    while (p.state() != QProcess::NotRunning && timer.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(10);
    }
    ToolRun r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// A loopback HTTP server answering every GET with one body (404 for other
// paths); it records the paths asked for.
class ArServer : public QTcpServer
{
public:
    QString path;
    QByteArray body;
    QStringList asked;
    ArServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray request = s->readAll();
                const QString target = QString::fromLatin1(request.split(' ').value(1));
                asked << target;
                const bool found = target == path;
                const QByteArray payload = found ? body : QByteArray("not here");
                s->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                         QByteArray("Content-Length: ") + QByteArray::number(payload.size()) +
                         "\r\nConnection: close\r\n\r\n" + payload);
                s->disconnectFromHost();
            });
        });
    }
};

class RipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        image = makeImage(env.root(),
                          QStringLiteral("disc"),
                          {{ImageTrack::Audio, 300, {}, QStringLiteral("Opening")},
                           {ImageTrack::Audio, 420, {}, QStringLiteral("Mid/Song?")},
                           {ImageTrack::Audio, 350, {}, QStringLiteral("Finale")}},
                          QStringLiteral("Best Album"),
                          QStringLiteral("Band"));
        all = discAudio(image);
        QDir().mkpath(env.workDir());
        processEnv = QProcessEnvironment::systemEnvironment();
        processEnv.insert(QStringLiteral("TONVIK_DISC_IMAGES"), image.cue);
        // Nothing is ever asked of an outside server.
        SetRegString(QStringLiteral("tonvik"),
                     QStringLiteral("Config"),
                     QStringLiteral("CDDBServer"),
                     QStringLiteral("127.0.0.1"));
        SetRegString(QStringLiteral("tonvik"),
                     QStringLiteral("Config"),
                     QStringLiteral("CDDBPort"),
                     QStringLiteral("9"));
        SetRegString(QStringLiteral("tonvik"),
                     QStringLiteral("Config"),
                     QStringLiteral("MusicBrainzServer"),
                     QStringLiteral("http://127.0.0.1:9"));
        SetRegString(QStringLiteral("tonvik"),
                     QStringLiteral("Config"),
                     QStringLiteral("AccurateRipServer"),
                     QStringLiteral("http://127.0.0.1:9"));
        const ToolRun drives = runTool({QStringLiteral("drives")}, processEnv);
        ASSERT_EQ(drives.status, 0) << drives.err.constData();
        for (const QString &line : drives.outLines())
            if (line.section(QLatin1Char('\t'), 1, 1) == image.cue)
                drive = line.section(QLatin1Char('\t'), 0, 0);
        ASSERT_FALSE(drive.isEmpty()) << drives.out.constData();
    }
    long long startFrame(int track) const { return (long long)image.starts[track] * 588; }
    long long frames(int track) const
    {
        return ((track + 1 < 3 ? image.starts[track + 1] : image.leadOut) - image.starts[track]) *
               588LL;
    }
    static std::vector<std::int16_t> wavSamples(const QString &path) { return readSamples(path); }

    TempEnv env;
    DiscImage image;
    std::vector<std::int16_t> all;
    QProcessEnvironment processEnv;
    QString drive;
};

TEST_F(RipTest, DrivesListTheImageAndRipNamesFilesAsTheGrabberWithTheirChecksums)
{
    const ToolRun drives = runTool({QStringLiteral("drives")}, processEnv);
    const QString line = drives.outLines().filter(image.cue).value(0);
    EXPECT_TRUE(line.endsWith(QStringLiteral("3 tracks (3 audio), CDDB ID ") + line.right(8)))
        << line.toStdString();

    const QString out = env.workDir();
    ToolRun r = runTool({QStringLiteral("rip"),
                         QStringLiteral("--drive"),
                         drive,
                         QStringLiteral("--tracks"),
                         QStringLiteral("1,3"),
                         QStringLiteral("--out"),
                         out},
                        processEnv);
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QStringList lines = r.outLines();
    ASSERT_EQ(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const int t = i == 0 ? 0 : 2;
        const QString file = out + QStringLiteral("Track%1.wav").arg(t + 1);
        const Sums s = sumsOf(all, startFrame(t), frames(t), t + 1, 3);
        EXPECT_EQ(lines.at(i),
                  QStringLiteral("%1\t%2\tCRC32 %3\tAccurateRip v1 %4\tv2 %5")
                      .arg(t + 1)
                      .arg(file, hex(s.crc), hex(s.v1), hex(s.v2)));
        EXPECT_EQ(wavSamples(file), image.audio[std::size_t(t)]);
    }
    // A file that is there is never replaced: that track fails alone.
    r = runTool({QStringLiteral("rip"),
                 QStringLiteral("--drive"),
                 drive,
                 QStringLiteral("--tracks"),
                 QStringLiteral("1-2"),
                 QStringLiteral("--out"),
                 out},
                processEnv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines().size(), 1);
    EXPECT_TRUE(r.errLines().value(0).startsWith(QStringLiteral("tonvik: ") + out +
                                                 QStringLiteral("Track1.wav: ")));
    EXPECT_EQ(r.outLines().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("Track2.wav")));

    // With the album information: the album's and the track's titles,
    // cleaned as the grabber cleans them.
    const QString named = env.root() + QStringLiteral("named/");
    QDir().mkpath(named);
    r = runTool({QStringLiteral("rip"),
                 QStringLiteral("--drive"),
                 drive,
                 QStringLiteral("--lookup"),
                 QStringLiteral("--tracks"),
                 QStringLiteral("2"),
                 QStringLiteral("--format"),
                 QStringLiteral("mp3"),
                 QStringLiteral("--out"),
                 named},
                processEnv);
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_TRUE(QFileInfo::exists(named + QStringLiteral("Best Album_Mid-Song-.mp3")))
        << QDir(named).entryList().join(' ').toStdString();
}

TEST_F(RipTest, ReadOffsetShiftsTheAudioAndTheChecksums)
{
    for (const int offset : {30, -700}) {
        const QString out = env.root() + QStringLiteral("off%1/").arg(offset);
        QDir().mkpath(out);
        const ToolRun r = runTool({QStringLiteral("rip"),
                                   QStringLiteral("--drive"),
                                   drive,
                                   QStringLiteral("--offset"),
                                   QString::number(offset),
                                   QStringLiteral("--out"),
                                   out},
                                  processEnv);
        ASSERT_EQ(r.status, 0) << r.err.constData();
        ASSERT_EQ(r.outLines().size(), 3);
        for (int t = 0; t < 3; ++t) {
            const Sums s = sumsOf(all, startFrame(t) + offset, frames(t), t + 1, 3);
            EXPECT_TRUE(
                r.outLines().at(t).endsWith(QStringLiteral("CRC32 %1\tAccurateRip v1 %2\tv2 %3")
                                                .arg(hex(s.crc), hex(s.v1), hex(s.v2))))
                << offset << " " << t << " " << r.outLines().at(t).toStdString();
        }
        // The last track's end (or the first's start) past the disc is silence.
        const std::vector<std::int16_t> samples =
            wavSamples(out + QStringLiteral("Track%1.wav").arg(offset > 0 ? 3 : 1));
        ASSERT_EQ((long long)samples.size(), frames(offset > 0 ? 2 : 0) * 2);
        const std::size_t edge = std::size_t(std::abs(offset)) * 2;
        const auto zero = [](std::int16_t v) { return v == 0; };
        if (offset > 0)
            EXPECT_TRUE(std::all_of(samples.end() - long(edge), samples.end(), zero));
        else
            EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + long(edge), zero));
    }
}

TEST_F(RipTest, VerifyAsksTheConfiguredServerAndGivesEachTracksVerdict)
{
    const int tracks = 3;
    std::uint32_t id1 = 0, id2 = 0;
    for (int t = 0; t < tracks; ++t) {
        id1 += std::uint32_t(image.starts[std::size_t(t)]);
        id2 += std::uint32_t(std::max(1L, image.starts[std::size_t(t)])) * std::uint32_t(t + 1);
    }
    id1 += std::uint32_t(image.leadOut);
    id2 += std::uint32_t(image.leadOut) * (tracks + 1);
    // The CDDB id the drive list shows.
    const ToolRun drives = runTool({QStringLiteral("drives")}, processEnv);
    const std::uint32_t cddb =
        drives.outLines().filter(image.cue).value(0).right(8).toUInt(nullptr, 16);
    ASSERT_NE(cddb, 0u);

    Sums s[3];
    for (int t = 0; t < tracks; ++t)
        s[t] = sumsOf(all, startFrame(t), frames(t), t + 1, tracks);
    const auto block = [&](const std::vector<std::pair<int, std::uint32_t>> &entries) {
        QByteArray b(13, '\0');
        b[0] = char(tracks);
        qToLittleEndian<quint32>(id1, b.data() + 1);
        qToLittleEndian<quint32>(id2, b.data() + 5);
        qToLittleEndian<quint32>(cddb, b.data() + 9);
        for (const auto &[confidence, crc] : entries) {
            QByteArray e(9, '\0');
            e[0] = char(confidence);
            qToLittleEndian<quint32>(crc, e.data() + 1);
            b += e;
        }
        return b;
    };
    ArServer server;
    server.path = QStringLiteral("/accuraterip/%1/%2/%3/dBAR-003-%4-%5-%6.bin")
                      .arg(id1 & 0xF, 0, 16)
                      .arg((id1 >> 4) & 0xF, 0, 16)
                      .arg((id1 >> 8) & 0xF, 0, 16)
                      .arg(id1, 8, 16, QLatin1Char('0'))
                      .arg(id2, 8, 16, QLatin1Char('0'))
                      .arg(cddb, 8, 16, QLatin1Char('0'));
    // Two pressings: track 1 matches by v1, track 2 by v2 in the second,
    // track 3 nowhere.
    server.body = block({{5, s[0].v1}, {3, 0x1234}, {7, s[2].v2 ^ 1}}) +
                  block({{2, 0x5678}, {12, s[1].v2}, {4, 0x9abc}});
    SetRegString(QStringLiteral("tonvik"),
                 QStringLiteral("Config"),
                 QStringLiteral("AccurateRipServer"),
                 QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));

    const ToolRun r = runPumping({QStringLiteral("rip"),
                                  QStringLiteral("--drive"),
                                  drive,
                                  QStringLiteral("--verify"),
                                  QStringLiteral("--out"),
                                  env.workDir()},
                                 processEnv);
    EXPECT_EQ(server.asked, QStringList{server.path});
    EXPECT_EQ(r.status, 1); // one track is not accurate
    const QStringList lines = r.outLines();
    ASSERT_EQ(lines.size(), 3) << r.err.constData();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\taccurate (confidence 5, v1)")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\taccurate (confidence 12, v2)")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("\tnot accurate (11 other rips)")))
        << lines[2].toStdString();

    // A track the database holds no rips of is not called inaccurate.
    server.body = block({{5, s[0].v1}, {3, 0x1234}, {0, 0}});
    const QString unknownOut = env.root() + QStringLiteral("unknown/");
    QDir().mkpath(unknownOut);
    const ToolRun unknown = runPumping({QStringLiteral("rip"),
                                        QStringLiteral("--drive"),
                                        drive,
                                        QStringLiteral("--verify"),
                                        QStringLiteral("--out"),
                                        unknownOut},
                                       processEnv);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.outLines().value(2).endsWith(
        QStringLiteral("\tnot in the database (no other rips to compare)")))
        << unknown.out.constData();

    // A damaged answer or none at all: said in one line, never a verdict.
    for (const QByteArray &body : {QByteArray("\x03garbage", 8), block({{5, s[0].v1}}).left(20)}) {
        server.body = body;
        const QString out = env.root() + QStringLiteral("again%1/").arg(body.size());
        QDir().mkpath(out);
        const ToolRun again = runPumping({QStringLiteral("rip"),
                                          QStringLiteral("--drive"),
                                          drive,
                                          QStringLiteral("--verify"),
                                          QStringLiteral("--out"),
                                          out},
                                         processEnv);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.errLines().size(), 1) << again.err.constData();
        EXPECT_FALSE(again.out.contains("accurate"));
    }
}

TEST_F(RipTest, BadRipOptionsAreUsageErrors)
{
    const QList<QStringList> cases = {
        {QStringLiteral("--mode"), QStringLiteral("7")},
        {QStringLiteral("--tracks"), QStringLiteral("3-1")},
        {QStringLiteral("--tracks"), QStringLiteral("x")},
        {QStringLiteral("--offset"), QStringLiteral("abc")},
        {QStringLiteral("--format"), QStringLiteral("flac")},
        {QStringLiteral("--drive"), QStringLiteral("0")},
    };
    for (const QStringList &c : cases) {
        const ToolRun r =
            runTool(QStringList{QStringLiteral("rip"), QStringLiteral("--out"), env.workDir()} + c,
                    processEnv);
        EXPECT_EQ(r.status, 2) << c.join(' ').toStdString();
        EXPECT_EQ(r.errLines().size(), 1);
    }
    const ToolRun none = runTool({QStringLiteral("rip"),
                                  QStringLiteral("--drive"),
                                  QStringLiteral("42"),
                                  QStringLiteral("--out"),
                                  env.workDir()},
                                 processEnv);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.errLines().size(), 1);
    EXPECT_TRUE(QDir(env.workDir()).isEmpty());
}

// Titles that repeat and start with a dot, and tags from the album
// information, as the grabber gives them.
TEST_F(RipTest, RepeatedTitlesBothLandAndRipsCarryTheAlbumsTags)
{
    const DiscImage repeated = makeImage(env.root(),
                                         QStringLiteral("repeated"),
                                         {{ImageTrack::Audio, 120, {}, QStringLiteral("Interlude")},
                                          {ImageTrack::Audio, 100, {}, QStringLiteral("Untitled")},
                                          {ImageTrack::Audio, 110, {}, QStringLiteral("Interlude")}},
                                         QStringLiteral(".Hidden Album"),
                                         QStringLiteral("Band"));
    QProcessEnvironment e = processEnv;
    e.insert(QStringLiteral("TONVIK_DISC_IMAGES"), repeated.cue);
    for (const QString format : {QStringLiteral("wav"), QStringLiteral("mp3")}) {
        SCOPED_TRACE(format.toStdString());
        const QString out = env.root() + format + QLatin1Char('/');
        QDir().mkpath(out);
        const ToolRun r = runTool({QStringLiteral("rip"),
                                   QStringLiteral("--lookup"),
                                   QStringLiteral("--format"),
                                   format,
                                   QStringLiteral("--out"),
                                   out},
                                  e);
        ASSERT_EQ(r.status, 0) << r.err.constData();
        const QString first = out + QStringLiteral("_Hidden Album_Interlude.") + format;
        const QString third = out + QStringLiteral("_Hidden Album_Interlude (3).") + format;
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{QStringLiteral("_Hidden Album_Interlude (3).") + format,
                               QStringLiteral("_Hidden Album_Interlude.") + format,
                               QStringLiteral("_Hidden Album_Untitled.") + format}));
        const auto str = [](const TagLib::String &t) {
            return QString::fromStdString(t.to8Bit(true));
        };
        if (format == QLatin1String("wav")) {
            EXPECT_EQ(wavSamples(third), repeated.audio[2]);
            TagLib::RIFF::WAV::File file(QFile::encodeName(third).constData());
            ASSERT_TRUE(file.hasInfoTag());
            EXPECT_EQ(str(file.InfoTag()->fieldText("INAM")), "Interlude");
            EXPECT_EQ(str(file.InfoTag()->fieldText("IART")), "Band");
            EXPECT_EQ(str(file.InfoTag()->fieldText("IPRD")), ".Hidden Album");
            EXPECT_EQ(str(file.InfoTag()->fieldText("IPRT")), "3/3");
        } else {
            TagLib::MPEG::File file(QFile::encodeName(first).constData());
            ASSERT_TRUE(file.hasID3v2Tag());
            TagLib::ID3v2::Tag *t = file.ID3v2Tag();
            EXPECT_EQ(str(t->title()), "Interlude");
            EXPECT_EQ(str(t->artist()), "Band");
            EXPECT_EQ(str(t->album()), ".Hidden Album");
            EXPECT_EQ(str(t->frameListMap()["TRCK"].front()->toString()), "1/3");
            EXPECT_FALSE(t->frameListMap()["TXXX"].isEmpty());
        }
    }
}

// The tool's MP3 and the grabber's are one set-up: the same bytes.
TEST_F(RipTest, Mp3RipsAreEncodedAsTheGrabberEncodesThem)
{
    const QString out = env.root() + QStringLiteral("mp3/");
    QDir().mkpath(out);
    const ToolRun r = runTool({QStringLiteral("rip"),
                               QStringLiteral("--tracks"),
                               QStringLiteral("1"),
                               QStringLiteral("--format"),
                               QStringLiteral("mp3"),
                               QStringLiteral("--out"),
                               out},
                              processEnv);
    ASSERT_EQ(r.status, 0) << r.err.constData();

    qputenv("TONVIK_DISC_IMAGES", image.cue.toUtf8());
    disc::GrabberOptions o;
    o.listDrives = [] { return QStringList(); };
    auto g = disc::createAudioCDGrabber(o);
    g->initialize();
    qunsetenv("TONVIK_DISC_IMAGES");
    g->selectDrive(1);
    g->refresh();
    g->selectTrack(0);
    const QString grabbed = env.root() + QStringLiteral("grabbed.mp3");
    bool done = false;
    QObject::connect(g.get(), &disc::AudioCDGrabber::OperationProgress, [&](double p) {
        done = p >= 100;
    });
    g->grab(grabbed);
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(g->grabError(), QString());
    QFile a(out + QStringLiteral("Track1.mp3")), b(grabbed);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll());
}

// An image whose BIN ends 30 sectors into the second of three tracks: the
// first rips in every mode, the second's unread sectors fail it, the third
// lies wholly beyond the data; nothing of the failed tracks is left.
TEST_F(RipTest, SectorsBeyondTheImagesDataFailTheirTrackInEveryMode)
{
    const DiscImage cut = makeImage(env.root(),
                                    QStringLiteral("cut"),
                                    {{ImageTrack::Audio, 100},
                                     {ImageTrack::Audio, 100},
                                     {ImageTrack::Audio, 100}});
    ASSERT_TRUE(QFile::resize(cut.bin, qint64(130) * 2352));
    QProcessEnvironment e = processEnv;
    e.insert(QStringLiteral("TONVIK_DISC_IMAGES"), cut.cue);
    for (int mode = 1; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        const QString out = env.root() + QStringLiteral("cut%1/").arg(mode);
        QDir().mkpath(out);
        const ToolRun r = runTool({QStringLiteral("rip"),
                                   QStringLiteral("--mode"),
                                   QString::number(mode),
                                   QStringLiteral("--out"),
                                   out},
                                  e);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.outLines().size(), 1);
        EXPECT_TRUE(r.outLines().value(0).startsWith(QStringLiteral("1\t")));
        EXPECT_EQ(r.errLines().size(), 2) << r.err.constData();
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"Track1.wav"});
        EXPECT_EQ(wavSamples(out + QStringLiteral("Track1.wav")), cut.audio[0]);
    }
}

// Ctrl-C, SIGTERM and SIGHUP: the unfinished file goes and the tool says
// which track it stopped in.
TEST_F(RipTest, ASignalStopsTheRipAndRemovesItsUnfinishedFile)
{
    const DiscImage longDisc = makeImage(
        env.root(), QStringLiteral("long"), {{ImageTrack::Audio, 150}, {ImageTrack::Audio, 30000}});
    QProcessEnvironment e = processEnv;
    e.insert(QStringLiteral("TONVIK_DISC_IMAGES"), longDisc.cue);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QString out = env.root() + QStringLiteral("sig%1/").arg(signal);
        QDir().mkpath(out);
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(toolPath(),
                {QStringLiteral("rip"),
                 QStringLiteral("--mode"),
                 QStringLiteral("4"),
                 QStringLiteral("--out"),
                 out});
        ASSERT_TRUE(p.waitForStarted());
        // Once the second track's file is being written.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000 &&
               !QDir(out).entryList(QDir::Files | QDir::Hidden).contains("Track1.wav"))
            p.waitForFinished(20);
        while (timer.elapsed() < 60000 &&
               QDir(out).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty())
            p.waitForFinished(5);
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("stopped during track 2"))) << err.toStdString();
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"Track1.wav"});
    }

    // After the tracks, while the AccurateRip server keeps the tool
    // waiting, a signal ends it as usual: the files made stay.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    SetRegString(QStringLiteral("tonvik"),
                 QStringLiteral("Config"),
                 QStringLiteral("AccurateRipServer"),
                 QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    const QString out = env.root() + QStringLiteral("verify/");
    QDir().mkpath(out);
    QProcess p;
    p.setProcessEnvironment(processEnv);
    p.start(toolPath(),
            {QStringLiteral("rip"), QStringLiteral("--verify"), QStringLiteral("--out"), out});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(silent.waitForNewConnection(60000));
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

} // namespace
} // namespace tonvik::test
