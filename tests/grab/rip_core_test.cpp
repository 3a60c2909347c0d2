// The rip core on disc images, without a window: the disc's table through
// the disc interface, where a track goes, and the rip of one track with a
// read offset (bit-exact against the generated audio, with its checksums),
// the target check and the end of the disc's data before any sector is
// read, and a stop that leaves nothing behind.
#include "grab/core/rip.h"

#include "platform/disc/cd_grabber.h"
#include "shared/native_path.h"
#include "tests/platform/disc/disc_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <csignal>

#include <sys/resource.h>

using namespace tonvik;
using namespace tonvik::grab;
using tonvik::test::DiscImage;
using tonvik::test::ImageTrack;

namespace {

class ImagesEnv
{
public:
    explicit ImagesEnv(const QString &value) { qputenv("TONVIK_DISC_IMAGES", value.toUtf8()); }
    ~ImagesEnv() { qunsetenv("TONVIK_DISC_IMAGES"); }
};

class RipCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        image = test::makeImage(dir.path(),
                                QStringLiteral("disc"),
                                {{ImageTrack::Audio, 300},
                                 {ImageTrack::Audio, 420},
                                 {ImageTrack::Audio, 350},
                                 {ImageTrack::Mode1, 200}});
    }

    std::unique_ptr<disc::AudioCDGrabber> open(const DiscImage &which)
    {
        env.reset();
        env = std::make_unique<ImagesEnv>(which.cue);
        disc::GrabberOptions o;
        o.listDrives = [] { return QStringList(); };
        o.pollIntervalMs = 100;
        o.readFilter = [this](long lsn, long count, void *buffer, const disc::RawRead &read) {
            ++reads;
            return read(lsn, count, buffer);
        };
        auto g = disc::createAudioCDGrabber(o);
        g->initialize();
        g->selectDrive(1);
        g->refresh();
        return g;
    }

    // Frames [from, from + count) of the disc's audio, silence outside it
    // and over the data track.
    std::vector<std::int16_t> discFrames(long long from, long long count) const
    {
        std::vector<std::int16_t> out(std::size_t(count) * 2, 0);
        for (std::size_t t = 0; t < image.audio.size(); ++t) {
            const long long first = (long long)image.starts[t] * 588;
            const long long frames = (long long)image.audio[t].size() / 2;
            for (long long i = 0; i < count; ++i) {
                const long long d = from + i - first;
                if (d >= 0 && d < frames) {
                    out[std::size_t(i) * 2] = image.audio[t][std::size_t(d) * 2];
                    out[std::size_t(i) * 2 + 1] = image.audio[t][std::size_t(d) * 2 + 1];
                }
            }
        }
        return out;
    }

    QString out(const QString &name) const { return dir.path() + QStringLiteral("/") + name; }

    QTemporaryDir dir;
    DiscImage image;
    std::unique_ptr<ImagesEnv> env;
    std::atomic<int> reads{0};
};

TEST_F(RipCoreTest, TheDiscsTableComesThroughTheDiscInterface)
{
    auto g = open(image);
    const RipDisc disc = readRipDisc(*g);
    ASSERT_EQ(disc.tracks.size(), 4u);
    EXPECT_EQ(disc.leadOut, image.leadOut);
    EXPECT_EQ(disc.cddbId, g->cddbId());
    EXPECT_EQ(disc.audioTracks(), 3);
    for (std::size_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(disc.tracks[t].number, int(t) + 1);
        EXPECT_EQ(disc.tracks[t].index, int(t));
        EXPECT_EQ(disc.tracks[t].start, image.starts[t]);
        const long next = t + 1 < 4 ? image.starts[t + 1] : image.leadOut;
        EXPECT_EQ(disc.tracks[t].sectors, next - image.starts[t]);
        EXPECT_EQ(disc.tracks[t].audio, t < 3);
        EXPECT_FALSE(disc.beyondEnd(disc.tracks[t]));
    }
    // The enhanced CD's ids: the audio starts 0, 300, 720 and the disc's
    // lead-out 1270: id1 = 0+300+720+1270 = 2290 (0x8f2), id2 = 1 + 600 +
    // 2160 + 1270*4 = 7841 (0x1ea1).
    AccurateRipDiscId id;
    ASSERT_TRUE(disc.accurateRipId(id));
    EXPECT_EQ(id.path(),
              QStringLiteral("2/f/8/dBAR-003-000008f2-00001ea1-%1.bin")
                  .arg(g->cddbId(), 8, 16, QLatin1Char('0')));
}

TEST(RipNames, TitlesTargetsAndTakenNames)
{
    struct NameCase
    {
        QString title;
        int number;
        QString name;
    };
    const NameCase names[] = {
        {{}, 3, QStringLiteral("Track3")},
        {QStringLiteral("   "), 12, QStringLiteral("Track12")},
        {QStringLiteral(" Intro"), 1, QStringLiteral(" Intro")},
    };
    for (const NameCase &c : names)
        EXPECT_EQ(trackName(c.title, c.number), c.name);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    QFile taken(root + QStringLiteral("/Live_Taken.wav"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    struct TargetCase
    {
        QString folder;
        QString track;
        QString path;
        bool free;
    };
    const TargetCase targets[] = {
        {root, QStringLiteral("A/B"), root + QStringLiteral("/Live_A-B.wav"), true},
        {root + QStringLiteral("//"),
         QStringLiteral("C?"),
         root + QStringLiteral("/Live_C-.wav"),
         true},
        {root, QStringLiteral("Taken"), root + QStringLiteral("/Live_Taken.wav"), false},
        {QStringLiteral("/"), QStringLiteral("x"), QStringLiteral("/Live_x.wav"), true},
    };
    RunNames run;
    for (const TargetCase &c : targets) {
        SCOPED_TRACE(c.path.toStdString());
        const TrackTarget t = trackTarget(run, c.folder, QStringLiteral("Live"), c.track, false, 2);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.problem.isEmpty(), c.free) << t.problem.toStdString();
    }
}

TEST_F(RipCoreTest, TracksReadBitExactWithTheirOffsetAndChecksums)
{
    auto g = open(image);
    const RipDisc disc = readRipDisc(*g);
    // Offsets that pull the neighbouring tracks' sound in, and the silence
    // before the first track and over the data track.
    for (const int offset : {0, 1000, -1000, 2000 * 588 / 100}) {
        for (std::size_t t = 0; t < 3; ++t) {
            SCOPED_TRACE(offset);
            SCOPED_TRACE(t);
            const QString path = out(QStringLiteral("t%1_%2.wav").arg(t).arg(offset + 100000));
            TrackRipOptions o;
            o.offset = offset;
            std::int64_t last = -1;
            o.progress = [&](std::int64_t frames) { last = frames; };
            const TrackRipResult r = ripTrack(*g, disc, t, path, o);
            ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
            EXPECT_FALSE(r.stopped);
            EXPECT_EQ(r.unreadSectors, 0);
            const long long frames = trackFrames(disc.tracks[t]);
            // Progress comes with what is read (not with the silence past
            // the disc's audio).
            EXPECT_GT(last, 0);
            EXPECT_LE(last, frames);
            const std::vector<std::int16_t> expected =
                discFrames((long long)image.starts[t] * 588 + offset, frames);
            EXPECT_EQ(test::readSamples(path), expected);
            EXPECT_EQ(r.crc,
                      std::uint32_t(::crc32(0L,
                                            reinterpret_cast<const Bytef *>(expected.data()),
                                            uInt(expected.size() * 2))));
            AccurateRipSum sum(frames, t == 0, t == 2);
            sum.add(expected.data(), std::size_t(frames));
            EXPECT_EQ(r.v1, sum.v1());
            EXPECT_EQ(r.v2, sum.v2());
        }
    }
}

// Nothing is read for a track that cannot be written or read: a file is at
// its target, or it starts past the end of the image's data.
TEST_F(RipCoreTest, TakenTargetsAndTracksPastTheDataReadNothing)
{
    const DiscImage cut = test::makeImage(
        dir.path(),
        QStringLiteral("cut"),
        {{ImageTrack::Audio, 100}, {ImageTrack::Audio, 100}, {ImageTrack::Audio, 100}});
    ASSERT_TRUE(QFile::resize(cut.bin, qint64(90) * 2352));
    auto g = open(cut);
    const RipDisc disc = readRipDisc(*g);
    ASSERT_EQ(disc.tracks.size(), 3u);
    EXPECT_EQ(disc.leadOut, 90);
    const QString existing = out(QStringLiteral("there.wav"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    struct Case
    {
        const char *name;
        std::size_t track;
        QString path;
        QString error;
    };
    const Case cases[] = {
        {"taken", 0, existing, QStringLiteral("%1 already exists").arg(displayPath(existing))},
        {"in the middle, past the data",
         1,
         out(QStringLiteral("2.wav")),
         QStringLiteral("the track lies beyond the end of the disc's data and cannot be read")},
        {"last, past the data",
         2,
         out(QStringLiteral("3.wav")),
         QStringLiteral("the track lies beyond the end of the disc's data and cannot be read")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(disc.beyondEnd(disc.tracks[c.track]) == (c.track > 0));
        reads = 0;
        const TrackRipResult r = ripTrack(*g, disc, c.track, c.path, {});
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(reads.load(), 0);
    }
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("mine"));
    EXPECT_EQ(QDir(dir.path())
                  .entryList({QStringLiteral("*.wav"), QStringLiteral("*.part")},
                             QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("there.wav")});
}

TEST_F(RipCoreTest, AStopRemovesTheUnfinishedFile)
{
    auto g = open(image);
    const RipDisc disc = readRipDisc(*g);
    TrackRipOptions o;
    std::int64_t seen = 0;
    o.progress = [&](std::int64_t frames) { seen = frames; };
    o.stopRequested = [&] { return seen > 0; };
    const TrackRipResult r = ripTrack(*g, disc, 1, out(QStringLiteral("stopped.wav")), o);
    EXPECT_TRUE(r.stopped);
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(QDir(dir.path())
                    .entryList({QStringLiteral("stopped*"), QStringLiteral("*.part")},
                               QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// A write that fails (the file may grow no further) ends the track with
// the writer's reason, not as a stop, and leaves no file behind; the next
// track is ripped whole.
TEST_F(RipCoreTest, AFailedWriteEndsTheTrackAndLeavesNothing)
{
    auto g = open(image);
    const RipDisc disc = readRipDisc(*g);
    TrackRipResult failed;
    {
        struct rlimit previous
        {
        };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        const auto previousAction = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = previous;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        failed = ripTrack(*g, disc, 1, out(QStringLiteral("cut.wav")), {});
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousAction);
    }
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_FALSE(failed.stopped);
    EXPECT_TRUE(QDir(dir.path())
                    .entryList({QStringLiteral("cut*"), QStringLiteral("*.part")},
                               QDir::Files | QDir::Hidden)
                    .isEmpty());

    const QString whole = out(QStringLiteral("whole.wav"));
    const TrackRipResult r = ripTrack(*g, disc, 1, whole, {});
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    const long long frames = trackFrames(disc.tracks[1]);
    EXPECT_EQ(test::readSamples(whole), discFrames((long long)image.starts[1] * 588, frames));
}

} // namespace
