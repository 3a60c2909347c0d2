// The CD grabber on disc images made by the tests: drives and images, the
// disc's table of contents, grabs in every read mode (bit-exact against the
// generated audio), read errors and jitter put in at chosen sectors, the
// error actions, stopping, and preview reading.
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cddb_id.h"
#include "tests/platform/disc/disc_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include <discid/discid.h>

#include <id3v2tag.h>
#include <infotag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <wavfile.h>

using namespace tonvik::disc;
using namespace tonvik::test;

namespace {

class ImagesEnv
{
public:
    explicit ImagesEnv(const QString &value)
        : m_had(qEnvironmentVariableIsSet("TONVIK_DISC_IMAGES")),
          m_old(qgetenv("TONVIK_DISC_IMAGES"))
    {
        qputenv("TONVIK_DISC_IMAGES", value.toUtf8());
    }
    ~ImagesEnv()
    {
        if (m_had)
            qputenv("TONVIK_DISC_IMAGES", m_old);
        else
            qunsetenv("TONVIK_DISC_IMAGES");
    }

private:
    bool m_had;
    QByteArray m_old;
};

GrabberOptions noDrives(Faults *faults = nullptr)
{
    GrabberOptions o;
    o.listDrives = [] { return QStringList(); };
    if (faults)
        o.readFilter = faults->filter();
    o.pollIntervalMs = 100;
    return o;
}

// Three audio tracks with ISRCs on the first and the last, a mode 1 and a
// mode 2 data track.
std::vector<ImageTrack> standardTracks()
{
    return {
        {ImageTrack::Audio,
         400,
         QStringLiteral("USABC2600001"),
         QStringLiteral("First Light"),
         QStringLiteral("Ana")},
        {ImageTrack::Audio, 313, {}, QStringLiteral("Second"), {}},
        {ImageTrack::Audio, 251, QStringLiteral("GBXYZ2600042"), {}, {}},
        {ImageTrack::Mode1, 160, {}, {}, {}},
        {ImageTrack::Mode2Form1, 90, {}, {}, {}},
    };
}

struct GrabOutcome
{
    std::vector<double> progress;
    std::vector<std::pair<int, int>> retries;
    QString error;
};

// Grabs the selected track and waits for its final progress (stopping the
// grab after the first retry when asked).
GrabOutcome runGrab(AudioCDGrabber &g,
                    const QString &path,
                    bool stopOnRetry = false,
                    const GrabTags &tags = {})
{
    GrabOutcome out;
    bool done = false;
    auto c1 = QObject::connect(&g, &AudioCDGrabber::OperationProgress, [&](double p) {
        out.progress.push_back(p);
        if (p == 100.0)
            done = true;
    });
    auto c2 = QObject::connect(&g, &AudioCDGrabber::GrabRetry, [&](int retry, int sector) {
        out.retries.emplace_back(retry, sector);
        if (stopOnRetry)
            g.stopGrab();
    });
    g.grab(path, tags);
    QDeadlineTimer deadline(60000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    out.error = g.grabError();
    return out;
}

class GrabberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        image = makeImage(dir.path(),
                          QStringLiteral("disc"),
                          standardTracks(),
                          QStringLiteral("Album Of Tests"),
                          QStringLiteral("The Testers"));
    }

    std::unique_ptr<AudioCDGrabber> open(Faults *faults = nullptr)
    {
        env.reset();
        env = std::make_unique<ImagesEnv>(image.cue);
        auto g = createAudioCDGrabber(noDrives(faults));
        g->initialize();
        g->selectDrive(1);
        g->refresh();
        return g;
    }

    QString out(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }

    QStringList leftovers() const
    {
        return QDir(dir.path())
            .entryList(QStringList{QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir dir;
    DiscImage image;
    std::unique_ptr<ImagesEnv> env;
};

std::vector<std::int16_t> withoutSector(std::vector<std::int16_t> s, long sector, bool zero)
{
    auto first = s.begin() + sector * 1176;
    if (zero)
        std::fill(first, first + 1176, std::int16_t(0));
    else
        s.erase(first, first + 1176);
    return s;
}

} // namespace

TEST(CddbId, MatchesKnownIds)
{
    // A published 22-track disc (sector offsets with the lead-in).
    const std::vector<long> withLeadIn{
        150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,  107270, 123552, 135522,
        148422, 161197, 174790, 192022, 205545, 218010, 228700, 239590, 255470, 266932, 288750};
    std::vector<long> starts;
    for (long s : withLeadIn)
        starts.push_back(s - 150);
    EXPECT_EQ(cddbDiscId(starts, 303602 - 150), 0x370fce16u);
    // One track of exactly 60 seconds: digits of 2 s, 60 s length, 1 track.
    EXPECT_EQ(cddbDiscId({0}, 60 * 75), 0x02003c01u);
    EXPECT_EQ(cddbDiscId({}, 0), 0u);
}

TEST(Drives, NoDriveAndNoImageGivesAnEmptyList)
{
    for (const QString &value : {QString(), QStringLiteral(":::")}) {
        ImagesEnv env(value);
        auto g = createAudioCDGrabber(noDrives());
        g->initialize();
        EXPECT_EQ(g->driveCount(), 0);
        EXPECT_EQ(g->currentDrive(), 0);
        EXPECT_THROW(g->selectDrive(1), EngineError);
        EXPECT_THROW(g->refresh(), EngineError);
        EXPECT_EQ(g->driveLetter(), QString());
    }
}

TEST(Drives, TheMachinesOwnDrivesComeFirstAndNothingFailsWithout)
{
    ImagesEnv env{QString()};
    auto g = createAudioCDGrabber();
    g->initialize();
    EXPECT_EQ(g->driveCount(), int(systemDrives().size()));
    g->release();
    g->release();
}

TEST_F(GrabberTest, ClosingDuringAGrabLeavesNothingBehind)
{
    Faults faults;
    faults.fail(image.starts[0] + 100);
    faults.slowFailures(20);
    auto g = open(&faults);
    g->selectTrack(0);
    g->setReadMode(4);
    g->setRetries(1000);
    const QString path = out(QStringLiteral("closed.wav"));
    g->grab(path);
    QSignalSpy retry(g.get(), &AudioCDGrabber::GrabRetry);
    ASSERT_TRUE(retry.wait(5000));
    g.reset();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GrabberTest, ImagesAreDrivesAfterTheRealOnes)
{
    const DiscImage second =
        makeImage(dir.path(), QStringLiteral("other"), {{ImageTrack::Audio, 100}});
    ImagesEnv env(image.cue + QLatin1Char(':') + second.cue);
    GrabberOptions o = noDrives();
    o.listDrives = [] { return QStringList{QStringLiteral("/dev/sr7")}; };
    auto g = createAudioCDGrabber(o);
    g->initialize();
    ASSERT_EQ(g->driveCount(), 3);
    g->selectDrive(1);
    EXPECT_EQ(g->driveLetter(), QStringLiteral("/dev/sr7"));
    g->selectDrive(3);
    EXPECT_EQ(g->driveLetter(), QStringLiteral("other.cue"));
    EXPECT_EQ(g->driveText(1), QStringLiteral("Image"));
    EXPECT_EQ(g->driveText(2), QStringLiteral("CUE/BIN"));
    EXPECT_EQ(g->driveText(3), QStringLiteral("other.cue"));
    for (auto op : {&AudioCDGrabber::eject,
                    &AudioCDGrabber::closeTray,
                    &AudioCDGrabber::lockTray,
                    &AudioCDGrabber::unlockTray})
        EXPECT_THROW((g.get()->*op)(), EngineError);
    EXPECT_THROW(g->selectDrive(4), EngineError);
    EXPECT_EQ(g->currentDrive(), 3);
}

TEST_F(GrabberTest, ReadsTheTableOfContents)
{
    auto g = open();
    EXPECT_EQ(g->discState(), 1);
    EXPECT_EQ(g->mediaType(), 0);
    ASSERT_EQ(g->sessionCount(), 1);
    g->selectSession(0);
    ASSERT_EQ(g->trackCount(), 5);

    struct Row
    {
        int type;
        int sectors;
        int bytes;
        QString isrc;
    };
    const Row rows[] = {
        {0, 400, 2352, QStringLiteral("USABC2600001")},
        {0, 313, 2352, {}},
        {0, 251, 2352, QStringLiteral("GBXYZ2600042")},
        {1, 160, 2048, {}},
        {21, 90, 2048, {}},
    };
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        g->selectTrack(t);
        EXPECT_EQ(g->currentTrack(), t);
        EXPECT_EQ(g->trackType(), rows[t].type);
        EXPECT_EQ(g->trackSectors(), rows[t].sectors);
        EXPECT_EQ(g->bytesPerSector(), rows[t].bytes);
        EXPECT_EQ(g->isrc(), rows[t].isrc);
    }
    // 313 sectors: 4.17333 s.
    g->selectTrack(1);
    const TrackLength len = g->trackLength();
    EXPECT_EQ(len.minutes, 0);
    EXPECT_EQ(len.seconds, 4);
    EXPECT_EQ(len.milliseconds, 173);
    EXPECT_THROW(g->selectTrack(5), EngineError);
    EXPECT_THROW(g->selectSession(1), EngineError);

    // The disc id as libdiscid computes it from the same table.
    DiscId *d = discid_new();
    std::vector<int> offsets{int(image.leadOut + 150)};
    for (long s : image.starts)
        offsets.push_back(int(s + 150));
    ASSERT_TRUE(discid_put(d, 1, int(image.starts.size()), offsets.data()));
    EXPECT_EQ(QString::number(g->cddbId(), 16).rightJustified(8, QLatin1Char('0')),
              QString::fromLatin1(discid_get_freedb_id(d)));
    discid_free(d);
}

// What a ripper needs of the disc: where each track starts on it, the
// pregap (index 0) where the sheet gives one, the lead-out and the
// catalogue number; a disc without them answers 0 and empty.
TEST_F(GrabberTest, TrackStartsPregapsLeadOutAndCatalogueNumber)
{
    struct Case
    {
        const char *name;
        QString catalog;     // written into the sheet; empty for none
        long pregapOfSecond; // sectors of index 0 before track 2
        QString mcn;         // what the grabber answers
    };
    const Case cases[] = {
        {"plain disc", {}, 0, {}},
        {"catalogue and a pregap",
         QStringLiteral("0724384960650"),
         75,
         QStringLiteral("0724384960650")},
        {"an all-zero catalogue is none", QStringLiteral("0000000000000"), 32, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        image = makeImage(dir.path(), QStringLiteral("layout"), standardTracks());
        QFile sheet(image.cue);
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        QString cue = QString::fromUtf8(sheet.readAll());
        sheet.close();
        if (!c.catalog.isEmpty())
            cue.prepend(QStringLiteral("CATALOG %1\n").arg(c.catalog));
        if (c.pregapOfSecond > 0) {
            const QString second = QStringLiteral("    INDEX 01 %1\n").arg(msf(image.starts[1]));
            ASSERT_TRUE(cue.contains(second));
            cue.replace(
                second,
                QStringLiteral("    INDEX 00 %1\n").arg(msf(image.starts[1] - c.pregapOfSecond)) +
                    second);
        }
        ASSERT_TRUE(sheet.open(QIODevice::WriteOnly | QIODevice::Truncate));
        sheet.write(cue.toUtf8());
        sheet.close();

        auto g = open();
        ASSERT_EQ(g->discState(), 1);
        EXPECT_EQ(g->leadOut(), image.leadOut);
        EXPECT_EQ(g->mcn(), c.mcn);
        for (int t = 0; t < 5; ++t) {
            SCOPED_TRACE(t);
            g->selectTrack(t);
            EXPECT_EQ(g->trackStart(), image.starts[std::size_t(t)]);
            EXPECT_EQ(g->trackPregap(), t == 1 ? c.pregapOfSecond : 0);
        }
        // The ISRCs come through as before.
        g->selectTrack(0);
        EXPECT_EQ(g->isrc(), QStringLiteral("USABC2600001"));
    }
    // Without a disc there is no lead-out and no number.
    env.reset();
    env = std::make_unique<ImagesEnv>(dir.path() + QStringLiteral("/none.cue"));
    auto g = createAudioCDGrabber(noDrives());
    g->initialize();
    g->selectDrive(1);
    g->refresh();
    EXPECT_EQ(g->leadOut(), 0);
    EXPECT_EQ(g->mcn(), QString());
    EXPECT_THROW(g->trackStart(), EngineError);
}

TEST_F(GrabberTest, Mode2Form2AndAVeryLongTrackLength)
{
    image = makeImage(dir.path(),
                      QStringLiteral("long"),
                      {{ImageTrack::Audio, 75 * 61 + 30}, {ImageTrack::Mode2Form2, 80}});
    auto g = open();
    g->selectTrack(0);
    const TrackLength len = g->trackLength();
    EXPECT_EQ(len.minutes, 1);
    EXPECT_EQ(len.seconds, 1);
    EXPECT_EQ(len.milliseconds, 400);
    g->selectTrack(1);
    EXPECT_EQ(g->trackType(), 22);
    EXPECT_EQ(g->bytesPerSector(), 2324);
}

TEST_F(GrabberTest, MissingAndUnreadableImages)
{
    const QString garbage = dir.path() + QStringLiteral("/garbage.cue");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no cue sheet\n\x01\x02");
    f.close();
    ImagesEnv env(dir.path() + QStringLiteral("/none.cue:") + garbage);
    auto g = createAudioCDGrabber(noDrives());
    g->initialize();
    ASSERT_EQ(g->driveCount(), 2);
    g->selectDrive(1);
    g->refresh();
    EXPECT_EQ(g->discState(), 0);
    EXPECT_EQ(g->sessionCount(), 0);
    EXPECT_EQ(g->trackCount(), 0);
    g->selectDrive(2);
    g->refresh();
    EXPECT_EQ(g->discState(), 2);
    EXPECT_EQ(g->sessionCount(), 0);
    EXPECT_THROW(g->grab(dir.path() + QStringLiteral("/x.wav")), EngineError);
}

// Damaged cue sheets: every refresh ends in one of the three disc states,
// and whatever table it reads is one the grabber can walk.
TEST_F(GrabberTest, DamagedCueSheetsNeverCrash)
{
    QFile f(image.cue);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // With a catalogue number and a pregap, so that damage meets them too.
    QByteArray good = "CATALOG 0724384960650\n" + f.readAll();
    f.close();
    const QByteArray second = "    INDEX 01 " + msf(image.starts[1]).toLatin1();
    ASSERT_TRUE(good.contains(second));
    good.replace(second, "    INDEX 00 " + msf(image.starts[1] - 40).toLatin1() + "\n" + second);
    std::uint32_t seed = 777;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto g = open();
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        QByteArray bad = good;
        switch (round % 4) {
        case 0:
            for (int i = 0; i < 4; ++i)
                bad[int(next() % bad.size())] = char(next() & 0xff);
            break;
        case 1:
            bad.truncate(int(next() % bad.size()));
            break;
        case 2: // times out of order or beyond the file
            bad.replace("INDEX 01 00:05:", "INDEX 01 99:59:");
            bad.replace("TRACK 03", "TRACK 01");
            break;
        default:
            bad.insert(int(next() % bad.size()), QByteArray(5000, char('0' + round % 10)));
        }
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
        f.close();
        g->refresh();
        EXPECT_GE(g->discState(), 0);
        EXPECT_LE(g->discState(), 2);
        const QString mcn = g->mcn();
        EXPECT_TRUE(mcn.isEmpty() || mcn.size() == 13);
        EXPECT_GE(g->leadOut(), 0);
        for (int s = 0; s < g->sessionCount(); ++s) {
            g->selectSession(s);
            for (int t = 0; t < g->trackCount(); ++t) {
                g->selectTrack(t);
                EXPECT_GE(g->trackSectors(), 0);
                EXPECT_GE(g->trackPregap(), 0);
                EXPECT_GE(g->trackStart(), 0);
                g->isrc();
                g->trackLength();
            }
        }
    }
}

TEST_F(GrabberTest, RemovingOrReplacingTheImageIsAMediaChange)
{
    auto g = open();
    QSignalSpy changes(g.get(), &AudioCDGrabber::MediaChange);
    QCoreApplication::processEvents();
    ASSERT_TRUE(QFile::remove(image.cue));
    ASSERT_TRUE(changes.wait(5000));
    g->refresh();
    EXPECT_EQ(g->discState(), 0);

    changes.clear();
    makeImage(dir.path(), QStringLiteral("disc"), {{ImageTrack::Audio, 100}});
    ASSERT_TRUE(changes.wait(5000));
    g->refresh();
    EXPECT_EQ(g->discState(), 1);
    EXPECT_EQ(g->trackCount(), 1);
}

TEST_F(GrabberTest, GrabsAreBitExactInEveryMode)
{
    auto g = open();
    g->selectTrack(1);
    for (int mode = 1; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        g->setReadMode(mode);
        const QString path = out(QStringLiteral("mode%1.wav").arg(mode));
        const GrabOutcome r = runGrab(*g, path);
        EXPECT_EQ(r.error, QString());
        ASSERT_FALSE(r.progress.empty());
        EXPECT_EQ(r.progress.back(), 100.0);
        EXPECT_EQ(std::count(r.progress.begin(), r.progress.end(), 100.0), 1);
        EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
        EXPECT_TRUE(r.retries.empty());
        int channels = 0;
        EXPECT_TRUE(readSamples(path, &channels) == image.audio[1]);
        EXPECT_EQ(channels, 2);
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GrabberTest, JitterIsCorrectedWithVerification)
{
    for (int mode = 2; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        Faults faults;
        auto g = open(&faults);
        g->selectTrack(0);
        g->setReadMode(mode);
        faults.jitter(image.starts[0] + 120, 4 * 7);
        faults.jitter(image.starts[0] + 300, 4 * 3);
        const QString path = out(QStringLiteral("jitter%1.wav").arg(mode));
        const GrabOutcome r = runGrab(*g, path);
        EXPECT_EQ(r.error, QString());
        EXPECT_TRUE(readSamples(path) == image.audio[0]);
    }
}

TEST_F(GrabberTest, ErrorActionsOnASectorThatNeverReads)
{
    struct Case
    {
        int mode;
        int action;
    };
    const Case cases[] = {{1, 0}, {1, 1}, {1, 2}, {3, 0}, {3, 1}, {3, 2}, {4, 1}, {2, 2}};
    const long bad = 57; // in the track
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("mode %1 action %2").arg(c.mode).arg(c.action).toStdString());
        Faults faults;
        auto g = open(&faults);
        g->selectTrack(1);
        g->setReadMode(c.mode);
        g->setRetries(3);
        g->setErrorAction(c.action);
        faults.fail(image.starts[1] + bad);
        const QString path = out(QStringLiteral("bad_%1_%2.wav").arg(c.mode).arg(c.action));
        const GrabOutcome r = runGrab(*g, path);
        ASSERT_FALSE(r.progress.empty());
        EXPECT_EQ(r.progress.back(), 100.0);
        const std::vector<std::pair<int, int>> expected{
            {1, int(bad)}, {2, int(bad)}, {3, int(bad)}};
        EXPECT_EQ(r.retries, expected);
        if (c.action == 0) {
            EXPECT_NE(r.error, QString());
            EXPECT_FALSE(QFile::exists(path));
        } else {
            EXPECT_EQ(r.error, QString());
            EXPECT_TRUE(readSamples(path) == withoutSector(image.audio[1], bad, c.action == 1));
        }
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(GrabberTest, ASectorThatReadsOnARetryIsKept)
{
    Faults faults;
    auto g = open(&faults);
    g->selectTrack(2);
    g->setReadMode(1);
    g->setRetries(2);
    faults.fail(image.starts[2] + 10, 2);
    const QString path = out(QStringLiteral("retry.wav"));
    const GrabOutcome r = runGrab(*g, path);
    EXPECT_EQ(r.error, QString());
    EXPECT_FALSE(r.retries.empty());
    EXPECT_EQ(r.retries.front(), std::make_pair(1, 10));
    EXPECT_TRUE(readSamples(path) == image.audio[2]);
}

TEST_F(GrabberTest, NeverSkipModeEndsWhenStopped)
{
    Faults faults;
    auto g = open(&faults);
    g->selectTrack(0);
    g->setReadMode(4);
    g->setRetries(1000);
    g->setErrorAction(1);
    faults.fail(image.starts[0] + 200);
    faults.slowFailures(5);
    const QString path = out(QStringLiteral("stopped.wav"));
    const GrabOutcome r = runGrab(*g, path, true);
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back(), 100.0);
    EXPECT_NE(r.error, QString());
    EXPECT_LT(r.retries.size(), 1000u);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_FALSE(g->grabbing());
}

TEST_F(GrabberTest, AGrabNeverReplacesAnExistingFile)
{
    // Reads are counted: a name that is taken is known before the track
    // is read.
    std::atomic<int> reads{0};
    // Set: the first read makes a file of somebody else's at this name.
    QString late;
    std::atomic<bool> armed{false};
    GrabberOptions o = noDrives();
    o.readFilter = [&](long lsn, long count, void *buffer, const RawRead &read) {
        ++reads;
        if (armed.exchange(false)) {
            QFile other(late);
            if (other.open(QIODevice::WriteOnly))
                other.write("theirs");
        }
        return read(lsn, count, buffer);
    };
    env = std::make_unique<ImagesEnv>(image.cue);
    auto g = createAudioCDGrabber(o);
    g->initialize();
    g->selectDrive(1);
    g->refresh();
    g->setReadMode(3);
    const QString path = out(QStringLiteral("mine.wav"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
    f.close();
    // A link to nowhere is somebody's name too.
    const QString link = out(QStringLiteral("link.wav"));
    ASSERT_TRUE(QFile::link(out(QStringLiteral("nowhere")), link));
    for (const QString &taken : {path, link}) {
        reads = 0;
        EXPECT_THROW(g->grab(taken), EngineError);
        EXPECT_EQ(reads.load(), 0);
        EXPECT_FALSE(g->grabbing());
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));
    f.close();

    // A file that appears while the track is read stays too.
    late = out(QStringLiteral("late.wav"));
    armed = true;
    const GrabOutcome r = runGrab(*g, late);
    EXPECT_NE(r.error, QString());
    QFile other(late);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("theirs"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GrabberTest, LongNamesUpToTheFileSystemsLimitAreGrabbed)
{
    auto g = open();
    g->selectTrack(2);
    // 241 to 255 bytes, in Latin, Cyrillic (two bytes a letter) and
    // Japanese (three) letters.
    const QStringList names = {QString(237, QLatin1Char('a')),
                               QString(125, QChar(0x0416)) + QStringLiteral("b"),
                               QString(83, QChar(0x97F3)) + QStringLiteral("x"),
                               QString(251, QLatin1Char('z'))};
    for (const QString &stem : names) {
        const QString name = stem + QStringLiteral(".wav");
        SCOPED_TRACE(name.toUtf8().size());
        ASSERT_GE(name.toUtf8().size(), 241);
        ASSERT_LE(name.toUtf8().size(), 255);
        const GrabOutcome r = runGrab(*g, out(name));
        EXPECT_EQ(r.error, QString());
        EXPECT_TRUE(readSamples(out(name)) == image.audio[2]);
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GrabberTest, OptionsChangedDuringAGrabReachTheRunningTrack)
{
    // Track 1 holds a sector that never reads. The grab starts in burst
    // mode with the error action "stop"; before the reading gets there the
    // user picks the secure mode and "silence", as the scratched-disc
    // warning asks.
    Faults faults;
    std::atomic<bool> slow{true};
    GrabberOptions o = noDrives();
    const ReadFilter faulty = faults.filter();
    const long bad = 350;
    // The reading is held well short of the bad sector until every option
    // has changed, so a busy machine's late progress news cannot let the
    // old options meet it (or a change only half made).
    long gate = std::numeric_limits<long>::max();
    o.readFilter = [&](long lsn, long count, void *buffer, const RawRead &read) {
        if (slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (slow && lsn + count > gate && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return faulty(lsn, count, buffer, read);
    };
    env = std::make_unique<ImagesEnv>(image.cue);
    auto g = createAudioCDGrabber(o);
    g->initialize();
    g->selectDrive(1);
    g->refresh();
    g->selectTrack(0);
    g->setReadMode(1);
    g->setRetries(1);
    g->setErrorAction(0);
    gate = image.starts[0] + bad - 100;
    faults.fail(image.starts[0] + bad);
    bool changed = false;
    auto c = QObject::connect(g.get(), &AudioCDGrabber::OperationProgress, [&](double p) {
        if (changed || p >= 100)
            return;
        changed = true;
        g->setReadMode(3);
        g->setRetries(2);
        g->setErrorAction(1);
        slow = false;
    });
    const QString path = out(QStringLiteral("changed.wav"));
    const GrabOutcome r = runGrab(*g, path);
    QObject::disconnect(c);
    ASSERT_TRUE(changed);
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(g->grabUnreadSectors(), 1);
    // Secure mode's own retries (two, as set) on the bad sector.
    EXPECT_EQ(r.retries.size(), 2u);
    EXPECT_TRUE(readSamples(path) == withoutSector(image.audio[0], bad, true));
}

TEST_F(GrabberTest, GrabsThatCannotStart)
{
    auto g = open();
    g->selectTrack(3);
    EXPECT_THROW(g->grab(out(QStringLiteral("data.wav"))), EngineError);
    g->selectTrack(0);
    EXPECT_THROW(g->grab(out(QStringLiteral("x.flac"))), EngineError);
    // A folder that does not exist: the grab starts and ends with an error.
    const GrabOutcome r = runGrab(*g, out(QStringLiteral("no/such/x.wav")));
    EXPECT_NE(r.error, QString());
    EXPECT_EQ(r.progress.back(), 100.0);
}

TEST_F(GrabberTest, Mp3GrabThroughTheOutputFile)
{
    auto g = open();
    g->selectTrack(0);
    // The output object's format: mono at 22050 Hz.
    g->outputFile().setMp3Format(22050, 64, 1);
    const QString path = out(QStringLiteral("track.mp3"));
    const GrabOutcome r = runGrab(*g, path);
    EXPECT_EQ(r.error, QString());
    int channels = 0;
    const auto samples = readSamples(path, &channels);
    EXPECT_EQ(channels, 1);
    // The decoder may keep the encoder's delay and padding: within a frame
    // or two of the track's 400 x 588 frames at half the rate.
    EXPECT_NEAR(double(samples.size()), 400.0 * 588 / 2, 2 * 1152 + 1105);
    SF_INFO info{};
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    sf_close(f);
}

TEST_F(GrabberTest, ReadModesAndRetries)
{
    auto g = open();
    g->setReadMode(1);
    g->setRetries(1);
    EXPECT_EQ(g->retries(), 1);
    g->setReadMode(4);
    EXPECT_EQ(g->retries(), 20);
    g->setRetries(5);
    EXPECT_EQ(g->readMode(), 4);
    EXPECT_EQ(g->retries(), 5);
    g->setReadMode(1);
    EXPECT_EQ(g->retries(), 5);
    EXPECT_THROW(g->setReadMode(5), EngineError);
    EXPECT_THROW(g->setErrorAction(3), EngineError);
    EXPECT_EQ(g->readMode(), 1);
}

TEST_F(GrabberTest, PreviewReadsSeeksAndEnds)
{
    auto g = open();
    g->selectTrack(1);
    g->setReadMode(0);
    g->setRetries(0);
    g->setErrorAction(0);
    g->startReading();
    const auto &audio = image.audio[1];
    auto bytesAt = [&](long sector, long count) {
        return QByteArray(reinterpret_cast<const char *>(audio.data() + sector * 1176),
                          count * 2352);
    };
    EXPECT_EQ(g->readSectors(26), bytesAt(0, 26));
    EXPECT_EQ(g->readSectors(26), bytesAt(26, 26));
    g->seekSector(300, 3);
    EXPECT_EQ(g->readSectors(26), bytesAt(300, 13)); // 313 sectors in all
    EXPECT_TRUE(g->readSectors(26).isEmpty());
    g->seekSector(100, 3);
    EXPECT_EQ(g->readSectors(1), bytesAt(100, 1));
    g->stopReading();
    EXPECT_THROW(g->readSectors(1), EngineError);
}

TEST_F(GrabberTest, PreviewStopsAtAnUnreadableSectorWhenAskedTo)
{
    Faults faults;
    auto g = open(&faults);
    g->selectTrack(0);
    g->setReadMode(0);
    g->setRetries(0);
    g->setErrorAction(0);
    faults.fail(image.starts[0] + 30);
    g->startReading();
    EXPECT_EQ(g->readSectors(26).size(), 26 * 2352);
    EXPECT_THROW(g->readSectors(26), EngineError);
}

TEST_F(GrabberTest, SectorsBeyondTheImagesDataAreReadErrorsInEveryMode)
{
    // Three tracks of 100 sectors; the BIN ends 30 sectors into the
    // second, so the third lies wholly beyond it.
    const DiscImage cut = makeImage(dir.path(),
                                    QStringLiteral("cut"),
                                    {{ImageTrack::Audio, 100},
                                     {ImageTrack::Audio, 100},
                                     {ImageTrack::Audio, 100}});
    ASSERT_TRUE(QFile::resize(cut.bin, qint64(130) * 2352));
    env = std::make_unique<ImagesEnv>(cut.cue);
    auto g = createAudioCDGrabber(noDrives());
    g->initialize();
    g->selectDrive(1);
    g->refresh();
    ASSERT_EQ(g->discState(), 1);
    ASSERT_EQ(g->trackCount(), 3);
    for (int mode = 1; mode <= 4; ++mode) {
        for (int action : {0, 1, 2}) {
            SCOPED_TRACE(QStringLiteral("mode %1 action %2").arg(mode).arg(action).toStdString());
            g->setReadMode(mode);
            g->setRetries(2);
            g->setErrorAction(action);
            const QString prefix = QStringLiteral("m%1a%2_").arg(mode).arg(action);

            // The first track is whole.
            g->selectTrack(0);
            const QString first = out(prefix + QStringLiteral("1.wav"));
            GrabOutcome r = runGrab(*g, first);
            EXPECT_EQ(r.error, QString());
            EXPECT_EQ(g->grabUnreadSectors(), 0);
            EXPECT_TRUE(readSamples(first) == cut.audio[0]);

            // The second is read as far as the data goes; the rest is
            // counted, whatever the action, and "stop" fails the track.
            g->selectTrack(1);
            const QString second = out(prefix + QStringLiteral("2.wav"));
            r = runGrab(*g, second);
            if (action == 0) {
                EXPECT_NE(r.error, QString());
                EXPECT_FALSE(QFile::exists(second));
            } else {
                EXPECT_EQ(r.error, QString());
                EXPECT_EQ(g->grabUnreadSectors(), 70);
                std::vector<std::int16_t> expected(cut.audio[1].begin(),
                                                   cut.audio[1].begin() + 30 * 1176);
                if (action == 1)
                    expected.resize(100 * 1176, 0);
                EXPECT_TRUE(readSamples(second) == expected);
            }

            // The third cannot be read at all: no file.
            g->selectTrack(2);
            const QString third = out(prefix + QStringLiteral("3.wav"));
            r = runGrab(*g, third);
            EXPECT_NE(r.error, QString());
            EXPECT_FALSE(QFile::exists(third));
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

TEST_F(GrabberTest, ReadsThatNeverAgreeEndAsReadErrors)
{
    // A source that answers every read of one sector with different bytes
    // (a read reported as done that filled nothing): two reads never
    // agree, and what was never confirmed is a read error, not sound, in
    // every mode that verifies, the paranoid one (which never gives up on
    // its own) included. The error action applies and only that sector
    // counts as unread.
    const long inTrack = 120;
    const long bad = image.starts[1] + inTrack;
    std::atomic<std::uint32_t> noise{12345};
    GrabberOptions o = noDrives();
    o.readFilter = [&](long lsn, long count, void *buffer, const RawRead &read) {
        const long got = read(lsn, count, buffer);
        if (got > 0 && bad >= lsn && bad < lsn + got) {
            auto *bytes = static_cast<unsigned char *>(buffer) + (bad - lsn) * 2352;
            for (int i = 0; i < 2352; ++i)
                bytes[i] = std::uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);
        }
        return got;
    };
    env = std::make_unique<ImagesEnv>(image.cue);
    auto g = createAudioCDGrabber(o);
    g->initialize();
    g->selectDrive(1);
    g->refresh();
    g->selectTrack(1);
    for (int mode : {2, 3, 4}) {
        for (int action : {0, 1, 2}) {
            SCOPED_TRACE(QStringLiteral("mode %1 action %2").arg(mode).arg(action).toStdString());
            g->setReadMode(mode);
            g->setRetries(3);
            g->setErrorAction(action);
            const QString path = out(QStringLiteral("noise%1%2.wav").arg(mode).arg(action));
            const GrabOutcome r = runGrab(*g, path);
            ASSERT_FALSE(r.progress.empty());
            EXPECT_EQ(r.progress.back(), 100.0);
            if (action == 0) {
                EXPECT_NE(r.error, QString());
                EXPECT_FALSE(QFile::exists(path));
            } else {
                EXPECT_EQ(r.error, QString());
                EXPECT_EQ(g->grabUnreadSectors(), 1);
                EXPECT_TRUE(readSamples(path) ==
                            withoutSector(image.audio[1], inTrack, action == 1));
            }
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

TEST_F(GrabberTest, GrabsCarryTheAlbumsTags)
{
    auto g = open();
    g->selectTrack(1);
    GrabTags tags;
    tags.title = QStringLiteral("Café Müller");
    tags.artist = QStringLiteral("Пина");
    tags.album = QStringLiteral("Album Of Tests");
    tags.genre = QStringLiteral("Soundtrack");
    tags.year = 1978;
    tags.track = 2;
    tags.tracks = 5;
    tags.cddbId = 0x0a0b0c0d;
    const auto str = [](const TagLib::String &t) { return QString::fromStdString(t.to8Bit(true)); };

    const QString mp3 = out(QStringLiteral("tagged.mp3"));
    EXPECT_EQ(runGrab(*g, mp3, false, tags).error, QString());
    {
        TagLib::MPEG::File file(QFile::encodeName(mp3).constData());
        ASSERT_TRUE(file.hasID3v2Tag());
        TagLib::ID3v2::Tag *t = file.ID3v2Tag();
        EXPECT_EQ(str(t->title()), tags.title);
        EXPECT_EQ(str(t->artist()), tags.artist);
        EXPECT_EQ(str(t->album()), tags.album);
        EXPECT_EQ(str(t->genre()), tags.genre);
        EXPECT_EQ(t->year(), 1978u);
        EXPECT_EQ(str(t->frameListMap()["TRCK"].front()->toString()), QStringLiteral("2/5"));
        bool found = false;
        for (TagLib::ID3v2::Frame *f : t->frameListMap()["TXXX"]) {
            auto *u = static_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(f);
            if (str(u->description()) == QStringLiteral("CDDB DiscID")) {
                found = true;
                EXPECT_EQ(str(u->fieldList().back()), QStringLiteral("0a0b0c0d"));
            }
        }
        EXPECT_TRUE(found);
    }

    const QString wav = out(QStringLiteral("tagged.wav"));
    EXPECT_EQ(runGrab(*g, wav, false, tags).error, QString());
    EXPECT_TRUE(readSamples(wav) == image.audio[1]);
    {
        TagLib::RIFF::WAV::File file(QFile::encodeName(wav).constData());
        ASSERT_TRUE(file.hasInfoTag());
        TagLib::RIFF::Info::Tag *t = file.InfoTag();
        EXPECT_EQ(str(t->fieldText("INAM")), tags.title);
        EXPECT_EQ(str(t->fieldText("IART")), tags.artist);
        EXPECT_EQ(str(t->fieldText("IPRD")), tags.album);
        EXPECT_EQ(str(t->fieldText("IGNR")), tags.genre);
        EXPECT_EQ(str(t->fieldText("ICRD")), QStringLiteral("1978"));
        EXPECT_EQ(str(t->fieldText("IPRT")), QStringLiteral("2/5"));
        EXPECT_EQ(str(t->fieldText("ICDB")), QStringLiteral("0a0b0c0d"));
    }

    // No album information, no tag.
    const QString plain = out(QStringLiteral("plain.mp3"));
    EXPECT_EQ(runGrab(*g, plain).error, QString());
    TagLib::MPEG::File file(QFile::encodeName(plain).constData());
    EXPECT_FALSE(file.hasID3v2Tag());
    const QString plainWav = out(QStringLiteral("plain.wav"));
    EXPECT_EQ(runGrab(*g, plainWav).error, QString());
    EXPECT_FALSE(TagLib::RIFF::WAV::File(QFile::encodeName(plainWav).constData()).hasInfoTag());
}
