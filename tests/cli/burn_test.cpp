// tonvik burn on a virtual recorder: the files become an audio CD image that
// holds their sound; a test write, a bad file and a closed disc
// write nothing; a list that does not fit is refused by the writer's own
// check; a signal stops the write with the disc in order; two runs at once
// on one recorder write once.

#include "tests/cli/cli_fixture.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/audio_fixtures.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace tonvik::test {
namespace {

class BurnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder = dir.path() + QStringLiteral("/recorder");
        QDir().mkpath(recorder);
        describe(QStringLiteral("disc = present\nmedia = CD-R\nstatus = blank\n"
                                "atip_capacity = 736966656\n"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TONVIK_VIRTUAL_RECORDERS"), recorder);
        env.insert(QStringLiteral("TONVIK_DISC_IMAGES"), recorder + QStringLiteral("/disc.cue"));
        for (int i = 0; i < 2; ++i) {
            const QString path = dir.path() + QStringLiteral("/s%1.wav").arg(i);
            WavSpec spec;
            spec.frames = 44100 + i * 10000;
            ASSERT_TRUE(writeWav(path, spec, sine(300 + 200 * i, 44100)));
            songs << path;
        }
    }
    void describe(const QString &text)
    {
        QFile f(recorder + QStringLiteral("/recorder.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    QString value(const QString &key) const
    {
        for (const QString &line : description().split(QLatin1Char('\n'))) {
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0 && line.left(eq).trimmed() == key)
                return line.mid(eq + 1).trimmed();
        }
        return {};
    }
    QString wav(long sectors)
    {
        const QString path = dir.path() + QStringLiteral("/long%1.wav").arg(sectors);
        WavSpec spec;
        spec.frames = sectors * 588;
        if (!QFile::exists(path))
            EXPECT_TRUE(writeWav(path, spec, sine(440, 44100)));
        return path;
    }
    qint64 binSize() const { return QFileInfo(recorder + QStringLiteral("/disc.bin")).size(); }
    // A burn started in the background.
    std::unique_ptr<QProcess> start(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(toolPath(), QStringList{QStringLiteral("burn")} + args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    QString description() const
    {
        QFile f(recorder + QStringLiteral("/recorder.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir dir;
    QString recorder;
    QStringList songs;
    QProcessEnvironment env;
};

TEST_F(BurnTest, FilesBecomeAnAudioCdImageHoldingTheirSound)
{
    ToolRun r = runTool(QStringList{QStringLiteral("burn"),
                                    QStringLiteral("--recorder"),
                                    QStringLiteral("1"),
                                    QStringLiteral("--mode"),
                                    QStringLiteral("dao")} +
                            songs,
                        env);
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_TRUE(description().contains(QStringLiteral("status = closed")));

    // The image holds each file's sound, padded with silence to whole
    // sectors, the second track after its two-second pause.
    QFile bin(recorder + QStringLiteral("/disc.bin"));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    const QByteArray bytes = bin.readAll();
    qsizetype at = 0;
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::int16_t> original = readSamples(songs[i]);
        const qsizetype size = qsizetype(original.size() * 2);
        const qsizetype padded = (size + 2351) / 2352 * 2352;
        if (i == 1) {
            EXPECT_EQ(bytes.mid(at, 150 * 2352), QByteArray(150 * 2352, '\0'));
            at += 150 * 2352;
        }
        EXPECT_EQ(bytes.mid(at, size),
                  QByteArray(reinterpret_cast<const char *>(original.data()), size))
            << i;
        EXPECT_EQ(bytes.mid(at + size, padded - size), QByteArray(padded - size, '\0'));
        at += padded;
    }
    EXPECT_EQ(at, bytes.size());

    // The disc is closed now: nothing more is written.
    r = runTool(
        {QStringLiteral("burn"), QStringLiteral("--recorder"), QStringLiteral("1"), songs[0]}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines().size(), 1);
}

TEST_F(BurnTest, TestWritesBadFilesAndBadUsageLeaveTheDiscBlank)
{
    const QString missing = dir.path() + QStringLiteral("/missing.wav");
    struct Case
    {
        QStringList args;
        int status;
    };
    const QList<Case> cases = {
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("1"), QStringLiteral("--test")} +
             songs,
         0},
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("1"), songs[0], missing}, 1},
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("7")} + songs, 1},
        {QStringList{QStringLiteral("--recorder"),
                     QStringLiteral("1"),
                     QStringLiteral("--mode"),
                     QStringLiteral("fast")} +
             songs,
         2},
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("1")}, 2},
        {songs, 2},
    };
    for (const Case &c : cases) {
        const ToolRun r = runTool(QStringList{QStringLiteral("burn")} + c.args, env);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << r.err.constData();
        if (c.status != 0)
            EXPECT_FALSE(r.errLines().isEmpty());
        if (c.status == 1 && c.args.contains(missing))
            EXPECT_TRUE(r.err.contains(("tonvik: " + missing + ": ").toUtf8()))
                << r.err.constData();
        EXPECT_TRUE(description().contains(QStringLiteral("status = blank")))
            << c.args.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(recorder + QStringLiteral("/disc.cue")));
    }
}

// Ctrl-C, SIGTERM and SIGHUP stop a write as the window's Cancel does, and
// even a killed tool leaves nothing the next write builds on: the disc keeps
// the tracks it had, its image holds nothing after them, and the next burn
// adds to the same image.
TEST_F(BurnTest, AStoppedBurnLeavesTheDiscInOrder)
{
    struct Case
    {
        const char *name;
        int signal;
        bool open; // the disc holds the two songs already
    } cases[] = {
        {"Ctrl-C on an open disc", SIGINT, true},
        {"SIGTERM on an open disc", SIGTERM, true},
        {"SIGHUP on an open disc", SIGHUP, true},
        {"killed on an open disc", SIGKILL, true},
        {"Ctrl-C on a blank disc", SIGINT, false},
        {"killed on a blank disc", SIGKILL, false},
    };
    const QString longer = wav(2000);
    const QStringList first = {QStringLiteral("--recorder"), QStringLiteral("1")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(recorder).removeRecursively();
        QDir().mkpath(recorder);
        describe(QStringLiteral("media = CD-R\nstatus = blank\n"));
        qint64 before = 0;
        if (c.open) {
            const ToolRun r = runTool(QStringList{QStringLiteral("burn")} + first + songs, env);
            ASSERT_EQ(r.status, 0) << r.err.constData();
            // Written closed by the tool; opened again as a disc written
            // without closing it.
            describe(description().replace(QStringLiteral("status = closed"),
                                           QStringLiteral("status = open")));
            before = binSize();
        }
        {
            QFile f(recorder + QStringLiteral("/recorder.txt"));
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("speeds = 4\npace = yes\n");
        }
        auto burn = start(first + QStringList{longer});
        QElapsedTimer waited;
        waited.start();
        while (binSize() < before + 200 * 2352 && waited.elapsed() < 30000)
            QThread::msleep(20);
        ASSERT_GE(binSize(), before + 200 * 2352) << burn->readAllStandardError().constData();
        ::kill(pid_t(burn->processId()), c.signal);
        ASSERT_TRUE(burn->waitForFinished(30000));
        EXPECT_EQ(burn->exitStatus(), QProcess::CrashExit);
        if (c.signal != SIGKILL)
            EXPECT_TRUE(burn->readAllStandardError().contains("stopped"));

        // The next burn at full speed. After a kill nothing ran to put the
        // disc in order: the recorder does it at this next use.
        describe(description()
                     .remove(QStringLiteral("speeds = 4\n"))
                     .remove(QStringLiteral("pace = yes\n")));
        const ToolRun next =
            runTool(QStringList{QStringLiteral("burn")} + first + QStringList{songs[0]}, env);
        ASSERT_EQ(next.status, 0) << next.err.constData();
        EXPECT_FALSE(QFile::exists(recorder + QStringLiteral("/disc-2.cue")));
        QFile cue(recorder + QStringLiteral("/disc.cue"));
        ASSERT_TRUE(cue.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(cue.readAll()).count(QStringLiteral("TRACK ")),
                  c.open ? 3 : 1);
        // The new track follows the old ones at once (after its pause).
        const std::vector<std::int16_t> song = readSamples(songs[0]);
        const qint64 size = qint64(song.size() * 2);
        const qint64 at = before + (c.open ? 150 * 2352 : 0);
        EXPECT_EQ(binSize(), at + (size + 2351) / 2352 * 2352);
        QFile bin(recorder + QStringLiteral("/disc.bin"));
        ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
        bin.seek(at);
        EXPECT_EQ(bin.read(size), QByteArray(reinterpret_cast<const char *>(song.data()), size));
    }
}

// Whether the files fit is the writer's one check, in sectors: 2352-byte
// audio sectors against the disc's sectors (ATIP capacities count 2048-byte
// data sectors, one for each), the longest CD on a disc without ATIP, and
// no more than 99 tracks. A refused list writes nothing.
TEST_F(BurnTest, TheFilesAreMeasuredInSectorsAndAtMost99Tracks)
{
    struct Case
    {
        const char *name;
        QString disc;
        QStringList files;
        int status;
    } cases[] = {
        {"950 of 1000 sectors (more than 1000 x 2048 bytes)",
         QStringLiteral("atip_capacity = %1\n").arg(1000 * 2048),
         {wav(800)},
         0},
        {"1001 of 1000 sectors",
         QStringLiteral("atip_capacity = %1\n").arg(1000 * 2048),
         {wav(851)},
         1},
        {"past the longest CD, without ATIP",
         QStringLiteral("status = open\nused_bytes = %1\n").arg(qint64(449000) * 2352),
         {wav(851)},
         1},
        {"99 tracks", QString(), QStringList(99, songs[0]), 0},
        {"100 tracks", QString(), QStringList(100, songs[0]), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(recorder).removeRecursively();
        QDir().mkpath(recorder);
        const QString text = QStringLiteral("media = CD-R\n") + c.disc;
        describe(text);
        const ToolRun r = runTool(QStringList{QStringLiteral("burn"),
                                              QStringLiteral("--recorder"),
                                              QStringLiteral("1")} +
                                      c.files,
                                  env);
        EXPECT_EQ(r.status, c.status) << r.err.constData();
        if (c.status == 0) {
            EXPECT_TRUE(QFile::exists(recorder + QStringLiteral("/disc.cue")));
            continue;
        }
        EXPECT_EQ(r.errLines().size(), 1) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        EXPECT_EQ(description(), text);
        EXPECT_EQ(QDir(recorder).entryList(QDir::Files), QStringList{QStringLiteral("recorder.txt")});
    }
}

// Two burns at once on one recorder: the second is told the recorder is
// busy and writes nothing; the first one's disc is whole.
TEST_F(BurnTest, TwoBurnsAtOnceWriteOnce)
{
    // At single speed the first write takes 8 seconds, long enough for the
    // second program to start and find the recorder held on a busy machine.
    describe(QStringLiteral("media = CD-R\nstatus = blank\nspeeds = 1\npace = yes\n"));
    auto first = start(QStringList{QStringLiteral("--recorder"), QStringLiteral("1"), wav(600)});
    QElapsedTimer waited;
    waited.start();
    while (binSize() <= 0 && waited.elapsed() < 30000)
        QThread::msleep(20);
    const ToolRun second = runTool(
        {QStringLiteral("burn"), QStringLiteral("--recorder"), QStringLiteral("1"), songs[0]}, env);
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.err.contains("busy")) << second.err.constData();
    ASSERT_TRUE(first->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().constData();
    EXPECT_EQ(QDir(recorder).entryList(QDir::Files),
              (QStringList{"disc.bin", "disc.cue", "recorder.txt"}));
    EXPECT_EQ(value(QStringLiteral("image")), "disc.cue");
    EXPECT_EQ(binSize(), qint64(600) * 2352);
}

} // namespace
} // namespace tonvik::test
