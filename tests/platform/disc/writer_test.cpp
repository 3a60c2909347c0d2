// The CD writer on virtual recorders: the recorder list, every disc state a
// description gives, writes of WAV, MP3 and Ogg files in each mode read back
// bit-exact through the grabber, test writes, aborts and injected drive
// errors with the disc they leave, erasing, and a description edited by
// hand.
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cd_writer.h"
#include "platform/disc/virtual_recorder.h"
#include "tests/support/audio_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mpg123.h>
#include <sndfile.h>

#include <cmath>
#include <functional>

using namespace tonvik::disc;
using namespace tonvik::test;

namespace {

constexpr int kPause = 150;
constexpr int kSector = 2352;

class EnvVar
{
public:
    EnvVar(const char *name, const QString &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~EnvVar()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

bool waitFor(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void describe(const QString &folder, const QString &text)
{
    QFile f(folder + QStringLiteral("/recorder.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

QString descriptionValue(const QString &folder, const QString &key)
{
    RecorderDescription d;
    d.load(folder + QStringLiteral("/recorder.txt"));
    return d.value(key);
}

// A recorder standing for a drive of the machine, listed before the virtual
// ones.
class FakeDrive : public Recorder
{
public:
    QString address() const override { return QStringLiteral("/dev/sr7"); }
    QString text(int index) const override
    {
        return index == 1 ? QStringLiteral("ACME") : QStringLiteral("x");
    }
    qint64 bufferSize() const override { return 0; }
    bool burnProof() const override { return false; }
    std::vector<int> speeds() override { return {}; }
    bool sessionAtOnce() override { return false; }
    QString watchPath(bool *file) const override
    {
        *file = false;
        return {};
    }
    DiscState readDisc() override { return {}; }
    void tray(Tray) override {}
    void write(const BurnJob &, SectorFifo &, BurnMonitor &) override {}
    void erase(bool, const std::function<void(int)> &, const std::atomic<bool> &) override {}
};

WriterOptions options(int realDrives = 0, QString denied = {})
{
    WriterOptions o;
    o.scanDrives = [realDrives, denied](QString *out) {
        *out = denied;
        std::vector<std::unique_ptr<Recorder>> drives;
        for (int i = 0; i < realDrives; ++i)
            drives.push_back(std::make_unique<FakeDrive>());
        return drives;
    };
    o.pollIntervalMs = 50;
    return o;
}

// Every event of one operation, recorded in order with the state the writer
// showed at each progress event.
struct Events
{
    struct Progress
    {
        int percent, operation, phase, track;
    };
    std::vector<Progress> progress;
    std::vector<std::pair<int, QString>> errors;
    std::function<void(const Progress &)> onProgress;

    explicit Events(CDWriter &w)
    {
        QObject::connect(&w, &CDWriter::OperationProgress, &w, [this, &w](int percent) {
            progress.push_back({percent, w.currentOperation(), w.writePhase(), w.writingTrack()});
            if (onProgress)
                onProgress(progress.back());
        });
        QObject::connect(&w, &CDWriter::ErrorEx, &w, [this](int code, const QString &text) {
            errors.emplace_back(code, text);
        });
    }
    bool ended() const { return !progress.empty() && progress.back().percent == 100; }
};

// Source files and the 16-bit audio each must give on the disc, decoded by
// other means than the writer's.
struct Source
{
    QString path;
    std::vector<std::int16_t> pcm; // 44100 Hz stereo
};

std::vector<std::int16_t> readShorts(const QString &path)
{
    SF_INFO info{};
    SNDFILE *sf = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    std::vector<std::int16_t> out(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_short(sf, out.data(), info.frames);
    sf_close(sf);
    return out;
}

// The conversion the writer documents for float sources: round(x * 32768).
// Read piece by piece up to where decoding stops, since a cut-off file may
// state no length or a wrong one. Stereo files only.
std::vector<std::int16_t> readFloatsRounded(const QString &path, sf_count_t *stated = nullptr)
{
    SF_INFO info{};
    SNDFILE *sf = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (stated)
        *stated = info.frames;
    std::vector<std::int16_t> out;
    std::vector<float> f(4096 * 2);
    while (const sf_count_t n = sf_readf_float(sf, f.data(), 4096)) {
        if (n < 0)
            break;
        for (sf_count_t i = 0; i < n * 2; ++i)
            out.push_back(std::int16_t(
                std::clamp(std::lrintf(f[std::size_t(i)] * 32768.0f), -32768L, 32767L)));
    }
    sf_close(sf);
    return out;
}

std::vector<std::int16_t> decodeMpeg(const QString &path)
{
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open(mh, QFile::encodeName(path).constData());
    std::vector<std::int16_t> out;
    unsigned char buffer[16384];
    for (;;) {
        std::size_t done = 0;
        const int r = mpg123_read(mh, buffer, sizeof buffer, &done);
        const auto *s = reinterpret_cast<const std::int16_t *>(buffer);
        out.insert(out.end(), s, s + done / 2);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return out;
}

SampleFunction noise(int seed)
{
    return [seed](std::int64_t frame, int channel) {
        std::uint32_t x = std::uint32_t(frame * 2 + channel) * 2654435761u + std::uint32_t(seed);
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return (double(x % 20000) / 10000.0 - 1.0) * 0.4 +
               0.3 * std::sin(double(frame) * 0.03 * (seed + 1));
    };
}

// A WAV, an MP3 and an Ogg Vorbis file of different lengths, none a whole
// number of sectors.
std::vector<Source> makeSources(const QString &dir)
{
    std::vector<Source> sources;
    const QString wav = dir + QStringLiteral("/one.wav");
    writeWav(wav, {44100, 2, 16, 44100 + 123}, noise(1));
    sources.push_back({wav, readShorts(wav)});

    const QString mp3 = dir + QStringLiteral("/two.mp3");
    writeMp3(mp3, {44100, 2, 128, false, true, 50000}, noise(2));
    sources.push_back({mp3, decodeMpeg(mp3)});

    const QString ogg = dir + QStringLiteral("/three.ogg");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *sf = sf_open(QFile::encodeName(ogg).constData(), SFM_WRITE, &info);
    std::vector<float> samples(30001 * 2);
    const SampleFunction f = noise(3);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(f(std::int64_t(i / 2), int(i % 2)));
    sf_writef_float(sf, samples.data(), 30001);
    sf_close(sf);
    sources.push_back({ogg, readFloatsRounded(ogg)});
    return sources;
}

// The audio a track of the disc must hold: the source, silence to the end
// of its last sector, and the next track's pause when one follows.
std::vector<std::int16_t> expectedTrack(const std::vector<std::int16_t> &pcm, bool pauseAfter)
{
    std::vector<std::int16_t> out = pcm;
    const std::size_t perSector = kSector / 2;
    out.resize((out.size() + perSector - 1) / perSector * perSector, 0);
    if (pauseAfter)
        out.resize(out.size() + kPause * perSector, 0);
    return out;
}

// Reads every track of a CUE/BIN image through the grabber.
std::vector<std::vector<std::int16_t>> readImage(const QString &cue)
{
    EnvVar images("TONVIK_DISC_IMAGES", cue);
    GrabberOptions o;
    o.listDrives = [] { return QStringList(); };
    auto grabber = createAudioCDGrabber(o);
    grabber->initialize();
    std::vector<std::vector<std::int16_t>> tracks;
    if (grabber->driveCount() != 1)
        return tracks;
    grabber->selectDrive(1);
    grabber->refresh();
    if (grabber->discState() != 1)
        return tracks;
    grabber->setReadMode(0);
    for (int t = 0; t < grabber->trackCount(); ++t) {
        grabber->selectTrack(t);
        grabber->startReading();
        const QByteArray bytes = grabber->readSectors(grabber->trackSectors());
        grabber->stopReading();
        const auto *s = reinterpret_cast<const std::int16_t *>(bytes.constData());
        tracks.emplace_back(s, s + bytes.size() / 2);
    }
    grabber->release();
    return tracks;
}

class WriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_recorder = m_dir.path() + QStringLiteral("/recorder");
        QDir().mkpath(m_recorder);
        m_env = std::make_unique<EnvVar>("TONVIK_VIRTUAL_RECORDERS", m_recorder);
    }

    std::unique_ptr<CDWriter> scanned()
    {
        auto w = createCDWriter(options());
        w->scanBuses();
        w->refreshDisc();
        return w;
    }

    std::vector<Source> sources()
    {
        if (m_sources.empty())
            m_sources = makeSources(m_dir.path());
        return m_sources;
    }

    // Starts a write of the files and waits for its final progress.
    void write(CDWriter &w, Events &events)
    {
        w.writeTracks();
        ASSERT_TRUE(waitFor([&] { return events.ended() || !events.errors.empty(); }));
        ASSERT_TRUE(waitFor([&] { return events.ended(); }));
        ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    }

    QString cue() const { return m_recorder + QStringLiteral("/disc.cue"); }

    QTemporaryDir m_dir;
    QString m_recorder;
    std::unique_ptr<EnvVar> m_env;
    std::vector<Source> m_sources;
};

TEST_F(WriterTest, VirtualRecordersFollowTheMachinesOwnAndNoneAtAllIsMinus101)
{
    const QString second = m_dir.path() + QStringLiteral("/second");
    QDir().mkpath(second);
    describe(second,
             QStringLiteral("vendor = Plextor\nmodel = PX-716A\nrevision = 1.11\n"
                            "buffer_bytes = 8388608\nburn_proof = no\n"));
    EnvVar env("TONVIK_VIRTUAL_RECORDERS", m_recorder + QLatin1Char(':') + second);
    auto w = createCDWriter(options(1));
    Events events(*w);
    w->scanBuses();
    EXPECT_TRUE(events.errors.empty());
    ASSERT_EQ(w->recorderCount(), 3);
    EXPECT_EQ(w->currentRecorder(), 1);
    EXPECT_EQ(w->driveLetter(), QStringLiteral("/dev/sr7"));
    w->selectRecorder(2);
    EXPECT_EQ(w->driveLetter(), m_recorder);
    EXPECT_EQ(w->driveText(1), QStringLiteral("Tonvik"));
    EXPECT_TRUE(w->burnProof());
    w->selectRecorder(3);
    EXPECT_EQ(w->driveLetter(), second);
    EXPECT_EQ(w->driveText(2), QStringLiteral("PX-716A"));
    EXPECT_EQ(w->driveText(3), QStringLiteral("1.11"));
    EXPECT_EQ(w->bufferSize(), 8388608);
    EXPECT_FALSE(w->burnProof());

    struct Case
    {
        const char *name;
        QString denied;
        int code;
    } cases[] = {
        {"nothing", {}, CDWriter::kNoRecorder},
        {"denied only", QStringLiteral("/dev/sr0: access denied"), CDWriter::kNoCompliantRecorder}};
    EnvVar none("TONVIK_VIRTUAL_RECORDERS", QString());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto empty = createCDWriter(options(0, c.denied));
        Events e(*empty);
        empty->scanBuses();
        EXPECT_EQ(empty->recorderCount(), 0);
        ASSERT_EQ(e.errors.size(), 1u);
        EXPECT_EQ(e.errors[0].first, c.code);
        EXPECT_EQ(empty->deniedDrives(), c.denied);
        empty->refreshDisc();
        EXPECT_EQ(e.errors.back().first, CDWriter::kNoRecorder);
    }
}

TEST_F(WriterTest, EveryDiscStateOfTheDescriptionReadsBack)
{
    struct Case
    {
        const char *name;
        const char *text; // null: no description file
        DiscState want;
    } cases[] = {
        {"no file", nullptr, {0, 0, 3, 0, false, 0, 0, {}}},
        {"no disc", "disc = none\nmedia = CD-R\n", {0, 0, 3, 0, false, 0, 0, {}}},
        {"unrecognised", "disc = unrecognised\n", {2, 0, 3, 0, false, 0, 0, {}}},
        {"blank CD-R without ATIP",
         "media = CD-R\nstatus = blank\n",
         {1, 1, 0, 0, false, 0, 0, {}}},
        {"open CD-R with ATIP",
         "# a comment\nmedia = CD-R\nstatus = open\nused_bytes = 123456\n"
         "atip_capacity = 736966656\nmanufacturer = Taiyo Yuden\ndye = cyanine\n",
         {1, 1, 1, 123456, true, 736966656, 1, QStringLiteral("Taiyo Yuden")}},
        {"closed CD-RW",
         "media = CD-RW\nstatus = closed\nused_bytes = 500\ndye = 2\n",
         {1, 2, 2, 500, false, 0, 2, {}}},
        {"unknown", "media=cd-r\nstatus=unknown\n", {1, 1, 3, 0, false, 0, 0, {}}},
        {"CD-ROM", "media = CD-ROM\nstatus = closed\n", {1, 0, 2, 0, false, 0, 0, {}}},
        {"DVD-ROM", "media = DVD-ROM\nstatus = closed\n", {1, 3, 2, 0, false, 0, 0, {}}},
        {"DVD+R", "media = DVD+R\n", {1, 4, 0, 0, false, 0, 0, {}}},
        {"DVD+RW", "media = DVD+RW\n", {1, 5, 0, 0, false, 0, 0, {}}},
        {"DVD-R", "media = DVD-R\n", {1, 6, 0, 0, false, 0, 0, {}}},
        {"DVD-RW", "media = 7\n", {1, 7, 0, 0, false, 0, 0, {}}},
        {"DVD-RAM", "media = DVD-RAM\r\nstatus = open\r\n", {1, 8, 1, 0, false, 0, 0, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_recorder + QStringLiteral("/recorder.txt"));
        if (c.text)
            describe(m_recorder, QString::fromUtf8(c.text));
        auto w = scanned();
        EXPECT_EQ(w->discPresence(), c.want.presence);
        if (c.want.presence != 1)
            continue;
        EXPECT_EQ(w->mediaType(), c.want.media);
        EXPECT_EQ(w->discStatus(), c.want.status);
        EXPECT_EQ(w->usedBytes(), c.want.usedBytes);
        EXPECT_EQ(w->atipPresent(), c.want.atip);
        EXPECT_EQ(w->atipCapacity(), c.want.atipCapacity);
        EXPECT_EQ(w->dye(), c.want.dye);
        EXPECT_EQ(w->manufacturer(), c.want.manufacturer);
    }
}

TEST_F(WriterTest, TheSpeedScanFindsTheSpeedsTheRecorderAccepts)
{
    describe(m_recorder, QStringLiteral("speeds = 24, 4 16 8x\n"));
    auto w = scanned();
    std::vector<int> found;
    for (int n = 64; n >= 1; --n) {
        w->setSpeed(n);
        if (w->speed() == n)
            found.push_back(n);
    }
    EXPECT_EQ(found, (std::vector<int>{24, 16, 8, 4}));
    w->setSpeed(2);
    EXPECT_EQ(w->speed(), 4); // below every offered speed: the lowest
}

TEST_F(WriterTest, TheListRefusesWhatCannotBeDecodedAndEstimatesTheDisc)
{
    const auto src = sources();
    const QString mpc = m_dir.path() + QStringLiteral("/x.mpc");
    const QString bad = m_dir.path() + QStringLiteral("/bad.wav");
    QFile::copy(src[0].path, mpc);
    QFile f(bad);
    f.open(QIODevice::WriteOnly);
    f.write("not sound at all, just text");
    f.close();

    auto w = scanned();
    Events events(*w);
    for (const Source &s : src)
        w->addTrack(s.path);
    w->addTrack(mpc);
    w->addTrack(bad);
    ASSERT_EQ(events.errors.size(), 2u);
    EXPECT_EQ(events.errors[0].first, -121);
    EXPECT_TRUE(events.errors[0].second.contains(QStringLiteral("x.mpc")));
    EXPECT_EQ(events.errors[1].first, -120);
    EXPECT_TRUE(events.errors[1].second.contains(QStringLiteral("bad.wav")));
    ASSERT_EQ(w->trackCount(), 3);
    EXPECT_EQ(w->currentTrack(), 2);

    qint64 sectors = 0;
    for (const Source &s : src)
        sectors += kPause + qint64((s.pcm.size() / 2 + 587) / 588);
    EXPECT_EQ(w->estimatedBytes(), sectors * kSector);

    // Moving an entry up, as the burner does it: exchanging two paths.
    w->selectTrack(2);
    const QString lower = w->trackPath();
    w->selectTrack(1);
    const QString upper = w->trackPath();
    w->setTrackPath(lower);
    w->selectTrack(2);
    w->setTrackPath(upper);
    w->selectTrack(1);
    EXPECT_EQ(w->trackPath(), src[2].path);
    EXPECT_EQ(w->estimatedBytes(), sectors * kSector);
    w->removeTrack(0);
    EXPECT_EQ(w->trackCount(), 2);
    EXPECT_EQ(w->estimatedBytes(),
              (sectors - kPause - qint64((src[0].pcm.size() / 2 + 587) / 588)) * kSector);
}

TEST_F(WriterTest, EachModeWritesAnImageThatReadsBackBitExact)
{
    const auto src = sources();
    struct Case
    {
        int mode;
        bool finalize;
        const char *status;
    } cases[] = {{0, true, "closed"}, {0, false, "open"}, {1, false, "open"}, {2, false, "closed"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " finalize " << c.finalize);
        QDir(m_recorder).removeRecursively();
        QDir().mkpath(m_recorder);
        describe(m_recorder, QStringLiteral("media = CD-R\nstatus = blank\n"));
        auto w = scanned();
        Events events(*w);
        for (const Source &s : src)
            w->addTrack(s.path);
        w->setWriteMode(c.mode);
        w->setFinalize(c.finalize);
        write(*w, events);
        EXPECT_TRUE(events.errors.empty()) << events.errors.front().second.toStdString();

        // Progress: whole percents that never fall, analysing first, the
        // tracks in order, 100 only at the end and in the closing phase.
        ASSERT_GE(events.progress.size(), 3u);
        EXPECT_EQ(events.progress.front().phase, 0);
        EXPECT_EQ(events.progress.front().operation, 11);
        int last = 0, lastTrack = 0;
        for (const auto &p : events.progress) {
            EXPECT_GE(p.percent, last);
            EXPECT_GE(p.track, p.operation == 11 && p.phase == 0 ? 0 : lastTrack);
            last = p.percent;
            if (p.phase != 0)
                lastTrack = p.track;
        }
        EXPECT_EQ(events.progress.back().operation, 12);
        EXPECT_EQ(std::count_if(events.progress.begin(),
                                events.progress.end(),
                                [](const auto &p) { return p.percent == 100; }),
                  1);
        EXPECT_EQ(w->blocksWritten(), w->estimatedBytes() / kSector);
        EXPECT_EQ(w->blocksEstimated(), w->estimatedBytes() / kSector);

        const auto tracks = readImage(cue());
        ASSERT_EQ(tracks.size(), src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(tracks[i] == expectedTrack(src[i].pcm, i + 1 < src.size()));
        }
        EXPECT_EQ(descriptionValue(m_recorder, QStringLiteral("status")), QLatin1String(c.status));
        w->refreshDisc();
        EXPECT_EQ(w->usedBytes(), w->estimatedBytes());
    }
}

TEST_F(WriterTest, AWriteToAnOpenDiscAddsItsTracksAndResamplesOtherRates)
{
    const auto src = sources();
    const QString mono = m_dir.path() + QStringLiteral("/mono48k.wav");
    writeWav(mono, {48000, 1, 16, 48000}, noise(4));
    describe(m_recorder, QStringLiteral("media = CD-R\n"));
    auto w = scanned();
    Events events(*w);
    w->addTrack(src[0].path);
    w->setFinalize(false);
    write(*w, events);
    const qint64 first = w->estimatedBytes();
    w->removeTrack(0);
    w->addTrack(mono);
    w->addTrack(src[1].path);
    events.progress.clear();
    write(*w, events);
    ASSERT_TRUE(events.errors.empty());
    w->refreshDisc();
    EXPECT_EQ(w->discStatus(), 1);
    EXPECT_EQ(w->usedBytes(), first + w->estimatedBytes());

    const auto tracks = readImage(cue());
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_TRUE(tracks[0] == expectedTrack(src[0].pcm, true));
    EXPECT_TRUE(tracks[2] == expectedTrack(src[1].pcm, false));
    // 48000 frames at 48 kHz are 44100 at the disc's rate, the one channel
    // on both sides.
    const std::size_t perSector = 1176;
    ASSERT_EQ(tracks[1].size(), ((44100 * 2 + perSector - 1) / perSector + kPause) * perSector);
    double energy = 0;
    for (std::size_t i = 0; i < 44100 * 2; i += 2) {
        ASSERT_EQ(tracks[1][i], tracks[1][i + 1]);
        energy += std::abs(tracks[1][i]);
    }
    EXPECT_GT(energy / 44100, 1000);
}

TEST_F(WriterTest, ATestWriteWritesNothing)
{
    describe(m_recorder, QStringLiteral("media = CD-RW\nstatus = blank\n"));
    auto w = scanned();
    Events events(*w);
    w->addTrack(sources()[0].path);
    w->setTestWrite(true);
    write(*w, events);
    EXPECT_TRUE(events.errors.empty());
    w->refreshDisc();
    EXPECT_EQ(w->discStatus(), 0);
    EXPECT_EQ(w->usedBytes(), 0);
    EXPECT_EQ(QDir(m_recorder).entryList(QDir::Files), QStringList{QStringLiteral("recorder.txt")});
}

// A drive error or an abort part-way: the tracks finished before it stay
// on a track-at-once disc, which stays open; a session-at-once disc is
// unreadable. Never a blank disc with data on it.
TEST_F(WriterTest, FailuresPartWayLeaveTheDiscAsARealOneWouldBe)
{
    const auto src = sources();
    const long firstTrack = kPause + long((src[0].pcm.size() / 2 + 587) / 588);
    const long failAt = firstTrack + kPause + 40; // inside the second track's audio
    struct Case
    {
        const char *name;
        int mode;
        bool abort; // else the drive fails at failAt
        int code;
        const char *status;
        int tracksLeft;
    } cases[] = {
        {"TAO drive error", 0, false, -130, "open", 1},
        {"SAO drive error", 1, false, -130, "unknown", 0},
        {"TAO abort", 0, true, CDWriter::kQuiet, "open", 1},
        {"DAO abort", 2, true, CDWriter::kQuiet, "unknown", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_recorder).removeRecursively();
        QDir().mkpath(m_recorder);
        describe(m_recorder,
                 c.abort ? QStringLiteral("media = CD-R\nspeeds = 2\npace = yes\n")
                         : QStringLiteral("media = CD-R\nfail_at_sector = %1\n").arg(failAt));
        auto w = scanned();
        Events events(*w);
        for (const Source &s : src)
            w->addTrack(s.path);
        w->setWriteMode(c.mode);
        if (c.abort)
            events.onProgress = [&](const Events::Progress &p) {
                if (p.track == 1 && p.phase == 2 && w->busy())
                    w->abort();
            };
        write(*w, events);
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].first, c.code);
        if (!c.abort)
            EXPECT_TRUE(events.errors[0].second.contains(QString::number(failAt)))
                << events.errors[0].second.toStdString();
        EXPECT_EQ(events.progress.back().percent, 100);

        w->refreshDisc();
        EXPECT_EQ(descriptionValue(m_recorder, QStringLiteral("status")), QLatin1String(c.status));
        EXPECT_GT(w->usedBytes(), qint64(firstTrack) * kSector);
        if (!c.abort)
            EXPECT_EQ(w->usedBytes(), qint64(failAt) * kSector);
        const auto tracks = readImage(cue());
        ASSERT_EQ(int(tracks.size()), c.tracksLeft);
        if (c.tracksLeft)
            EXPECT_TRUE(tracks[0] == expectedTrack(src[0].pcm, false));
        else
            EXPECT_FALSE(QFile::exists(cue()));
    }
}

TEST_F(WriterTest, AFileThatFailsToDecodeEndsTheWriteNamingIt)
{
    const auto src = sources();
    const QString victim = m_dir.path() + QStringLiteral("/victim.mp3");
    QFile::copy(src[1].path, victim);
    describe(m_recorder, QStringLiteral("media = CD-R\n"));
    auto w = scanned();
    Events events(*w);
    w->addTrack(src[0].path);
    w->addTrack(victim);
    QFile::remove(victim);
    write(*w, events);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].first, -120);
    EXPECT_TRUE(events.errors[0].second.contains(QStringLiteral("victim.mp3")));
    w->refreshDisc();
    EXPECT_EQ(w->discStatus(), 0); // found while analysing: nothing was burned
}

// A file whose sound ends early must not cost a disc: a cut-off Ogg file is
// laid out with the sound that is there, a cut-off FLAC file (which still
// states its whole length) is filled up with silence, and either way the
// disc is finished as a good write leaves it. The user hears of the file by
// name before the write's last report, so it does not pass for a clean
// write.
TEST_F(WriterTest, AFileCutOffIsWrittenWithWhatIsThereAndNamedAfterTheWrite)
{
    const auto src = sources();
    const QString ogg = m_dir.path() + QStringLiteral("/cut.ogg");
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TONVIK_FIXTURES_DIR "/damaged/ogg_truncated_90pct.ogg"), ogg));
    // A FLAC file of 3 s cut off at 60 %: its header still says 3 s.
    const QString flac = m_dir.path() + QStringLiteral("/cut.flac");
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE *sf = sf_open(QFile::encodeName(flac).constData(), SFM_WRITE, &info);
        ASSERT_TRUE(sf);
        std::vector<std::int16_t> samples(3 * 44100 * 2);
        const SampleFunction f = noise(5);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t(std::lrint(f(std::int64_t(i / 2), int(i % 2)) * 32000));
        sf_writef_short(sf, samples.data(), 3 * 44100);
        sf_close(sf);
        QFile file(flac);
        ASSERT_TRUE(file.resize(file.size() * 6 / 10));
    }
    struct Case
    {
        const char *name;
        QString path;
        int mode;
        bool finalize;
        const char *status;
        const char *says;
    } cases[] = {
        {"Ogg TAO", ogg, 0, false, "open", "cut off"},
        {"Ogg DAO", ogg, 2, false, "closed", "cut off"},
        {"FLAC TAO", flac, 0, true, "closed", "the rest of its track is silence"},
        {"FLAC DAO", flac, 2, false, "closed", "the rest of its track is silence"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sf_count_t stated = 0;
        const std::vector<std::int16_t> sound = readFloatsRounded(c.path, &stated);
        ASSERT_GT(sound.size(), 44100u);
        // What the track must hold: the decodable sound, and silence up to
        // the length the file states when it states one.
        std::vector<std::int16_t> track = sound;
        const bool states = c.path == flac;
        if (states) {
            ASSERT_GT(std::size_t(stated) * 2, sound.size() + 44100);
            track.resize(std::size_t(stated) * 2, 0);
        }

        QDir(m_recorder).removeRecursively();
        QDir().mkpath(m_recorder);
        describe(m_recorder,
                 QStringLiteral("media = CD-R\nstatus = blank\natip_capacity = 736966656\n"));
        auto w = scanned();
        Events events(*w);
        bool endedBeforeNote = false;
        QObject::connect(w.get(), &CDWriter::ErrorEx, w.get(), [&] {
            endedBeforeNote = endedBeforeNote || events.ended();
        });
        w->addTrack(src[0].path);
        w->addTrack(c.path);
        ASSERT_TRUE(events.errors.empty()) << events.errors.front().second.toStdString();
        ASSERT_EQ(w->trackCount(), 2);
        const auto sectors = [](std::size_t samples) { return qint64((samples / 2 + 587) / 588); };
        EXPECT_EQ(w->estimatedBytes(),
                  (2 * kPause + sectors(src[0].pcm.size()) + sectors(track.size())) * kSector);
        w->setWriteMode(c.mode);
        w->setFinalize(c.finalize);
        write(*w, events);

        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].first, -122);
        const QString text = events.errors[0].second;
        EXPECT_TRUE(text.contains(QFileInfo(c.path).fileName())) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.says))) << text.toStdString();
        EXPECT_FALSE(text.contains(m_recorder)) << text.toStdString();
        EXPECT_FALSE(endedBeforeNote);
        EXPECT_EQ(events.progress.back().percent, 100);
        EXPECT_EQ(events.progress.back().operation, 12);

        EXPECT_EQ(descriptionValue(m_recorder, QStringLiteral("status")), QLatin1String(c.status));
        w->refreshDisc();
        EXPECT_EQ(w->usedBytes(), w->estimatedBytes());
        const auto tracks = readImage(cue());
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_TRUE(tracks[0] == expectedTrack(src[0].pcm, true));
        EXPECT_TRUE(tracks[1] == expectedTrack(track, false));
    }
}

// Ogg files cut off before any sound, or stating no length, are refused when
// added, by name, instead of being laid out with a length they do not have.
TEST_F(WriterTest, CutOffOggFilesWithoutSoundAreRefusedByName)
{
    auto w = scanned();
    Events events(*w);
    for (const char *name : {"ogg_trunc_opens_empty.ogg", "ogg_truncated_50pct.ogg"}) {
        SCOPED_TRACE(name);
        events.errors.clear();
        w->addTrack(QStringLiteral(TONVIK_FIXTURES_DIR "/damaged/") + QLatin1String(name));
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].first, -120);
        EXPECT_TRUE(events.errors[0].second.contains(QLatin1String(name)));
    }
    EXPECT_EQ(w->trackCount(), 0);
    EXPECT_EQ(w->estimatedBytes(), 0);
}

TEST_F(WriterTest, QuickEraseBlanksACdRwWithProgressTo100)
{
    describe(m_recorder, QStringLiteral("media = CD-RW\n"));
    auto w = scanned();
    Events events(*w);
    w->addTrack(sources()[0].path);
    write(*w, events);
    ASSERT_TRUE(QFile::exists(cue()));
    events.progress.clear();
    w->erase(true);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }));
    EXPECT_TRUE(events.errors.empty());
    EXPECT_GT(events.progress.size(), 2u);
    for (const auto &p : events.progress)
        EXPECT_EQ(p.operation, 1);
    w->refreshDisc();
    EXPECT_EQ(w->discStatus(), 0);
    EXPECT_EQ(w->usedBytes(), 0);
    EXPECT_FALSE(QFile::exists(cue()));
    EXPECT_FALSE(QFile::exists(m_recorder + QStringLiteral("/disc.bin")));

    describe(m_recorder, QStringLiteral("media = CD-R\n"));
    events.progress.clear();
    ASSERT_TRUE(waitFor([&] { return !w->busy(); }));
    w->erase(true);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }));
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].first, -113);
}

TEST_F(WriterTest, EditingTheDescriptionRaisesMediaChange)
{
    describe(m_recorder, QStringLiteral("disc = none\n"));
    auto w = scanned();
    QSignalSpy changes(w.get(), &CDWriter::MediaChange);
    QThread::msleep(20);
    describe(m_recorder, QStringLiteral("disc = present\nmedia = CD-R\nused_bytes = 17\n"));
    ASSERT_TRUE(waitFor([&] { return changes.count() > 0; }, 5000));
    w->refreshDisc();
    EXPECT_EQ(w->discPresence(), 1);
    EXPECT_EQ(w->usedBytes(), 17);
}

} // namespace

namespace {

// The machine's own drives through libburn: on a machine without any the
// virtual recorder is the only one; either way it comes last.
TEST_F(WriterTest, TheMachinesDrivesAreScannedBeforeTheVirtualOnes)
{
    auto w = createCDWriter();
    Events events(*w);
    w->scanBuses();
    ASSERT_GE(w->recorderCount(), 1);
    EXPECT_EQ(w->currentRecorder(), 1);
    w->selectRecorder(w->recorderCount());
    EXPECT_EQ(w->driveLetter(), m_recorder);
    for (const auto &e : events.errors)
        EXPECT_NE(e.first, CDWriter::kNoRecorder);
}

} // namespace
