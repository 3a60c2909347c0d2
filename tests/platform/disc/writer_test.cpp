// The CD writer on virtual recorders: the recorder list, every disc state a
// description gives, writes of WAV, MP3 and Ogg files in each mode read back
// bit-exact through the grabber, test writes, aborts and injected drive
// errors with the disc they leave, erasing, and a description edited by
// hand; and files FFmpeg reads (Musepack, WMA, AAC, ...) written as FFmpeg
// decodes them.
#include "platform/disc/cd_grabber.h"
#include "platform/disc/burn_source.h"
#include "platform/disc/cd_writer.h"
#include "platform/disc/virtual_recorder.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
        // Values the recorder does not know: the disc is unknown, never a
        // guess such as a blank CD-R.
        {"unknown status", "media = CD-R\nstatus = bogus\n", {1, 1, 3, 0, false, 0, 0, {}}},
        {"unknown media", "media = floppy\nstatus = blank\n", {1, -1, 3, 0, false, 0, 0, {}}},
        {"media out of range", "media = 99\n", {1, -1, 3, 0, false, 0, 0, {}}},
        {"unknown presence", "disc = maybe\nmedia = CD-R\n", {1, 1, 3, 0, false, 0, 0, {}}},
        {"used bytes not a number",
         "media = CD-R\nstatus = open\nused_bytes = lots\n",
         {1, 1, 3, 0, false, 0, 0, {}}},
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
    // A Musepack file whose stream is junk after its signature.
    const QString mpc = m_dir.path() + QStringLiteral("/x.mpc");
    const QString bad = m_dir.path() + QStringLiteral("/bad.wav");
    QFile m(mpc);
    m.open(QIODevice::WriteOnly);
    m.write("MPCK" + QByteArray(4000, '\x5a'));
    m.close();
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
    EXPECT_EQ(events.errors[0].first, -120);
    EXPECT_TRUE(events.errors[0].second.contains(QStringLiteral("x.mpc")));
    // Named once, though the decoder's own reason opens with the name too.
    EXPECT_EQ(events.errors[0].second.count(QStringLiteral("x.mpc")), 1)
        << events.errors[0].second.toStdString();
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
    // A file is what it holds, whatever its name: a WAV named .WMA burns
    // as the WAV it is.
    const QString wma = m_dir.path() + QStringLiteral("/y.WMA");
    QFile::copy(src[0].path, wma);
    events.errors.clear();
    w->addTrack(wma);
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(w->trackCount(), 4);
    w->removeTrack(3);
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


// Musepack (also under its old .mp+ name) and WMA, as the burner's add
// dialog offers them, and the other formats FFmpeg reads: each track of the
// disc holds what FFmpeg decodes the file to.
TEST_F(WriterTest, FilesFfmpegReadsAreWrittenAsFfmpegDecodesThem)
{
    const QString fixtures = QStringLiteral(TONVIK_FIXTURES_DIR "/codecs/");
    QStringList files;
    for (const char *name :
         {"musepack.mpc", "wmav2.wma", "aac.m4a", "alac.m4a", "wavpack.wv", "opus.opus"})
        files << fixtures + QString::fromLatin1(name);
    const QString mpPlus = m_dir.path() + QStringLiteral("/old name.mp+");
    ASSERT_TRUE(QFile::copy(fixtures + QStringLiteral("musepack.mpc"), mpPlus));
    files.insert(1, mpPlus);

    describe(m_recorder, QStringLiteral("media = CD-R\nstatus = blank\n"));
    auto w = scanned();
    Events events(*w);
    for (const QString &file : files)
        w->addTrack(file);
    ASSERT_TRUE(events.errors.empty()) << events.errors.front().second.toStdString();
    ASSERT_EQ(w->trackCount(), files.size());
    write(*w, events);
    ASSERT_TRUE(events.errors.empty()) << events.errors.front().second.toStdString();

    const auto tracks = readImage(cue());
    ASSERT_EQ(tracks.size(), std::size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const bool last = i + 1 == files.size();
        const std::vector<std::int16_t> decoded = ffmpegSamples(files[i]);
        ASSERT_FALSE(decoded.empty());
        if (!files[i].endsWith(QLatin1String(".opus"))) {
            EXPECT_TRUE(tracks[std::size_t(i)] == expectedTrack(decoded, !last));
            continue;
        }
        // Opus is 48000 Hz: resampled, its length scaled to the disc's rate.
        const std::size_t frames = std::size_t(std::llround(double(decoded.size() / 2) * 44100 / 48000));
        EXPECT_EQ(tracks[std::size_t(i)].size(), expectedTrack(std::vector<std::int16_t>(frames * 2), false).size());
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

// Stopped or failed part-way, on a blank disc or one holding a track: the
// image holds the tracks finished before (the old ones, and on a
// track-at-once write those of this list that were closed) and nothing
// after them, its sheet and description agree with the BIN, and the next
// write adds to it cleanly. Also when the sheet cannot be written at the
// end of a track or the session (the folder turned read-only): the BIN is
// taken back to what the sheet on disk names.
TEST_F(WriterTest, AStoppedOrFailedWriteLeavesFinishedTracksAndNothingAfterThem)
{
    const auto src = sources();
    const auto sectorsOf = [](const Source &s) { return long((s.pcm.size() / 2 + 587) / 588); };
    enum How { Abort, DriveError, SheetUnwritable };
    struct Case
    {
        const char *name;
        bool open; // the disc holds one track already
        int mode;
        How how;
        int stopTrack; // the list's track during which it stops
        int keptNew;   // tracks of the list the image keeps
        const char *status;
    } cases[] = {
        {"open, TAO, aborted", true, 0, Abort, 1, 1, "open"},
        {"open, TAO, drive error", true, 0, DriveError, 1, 1, "open"},
        {"open, TAO, sheet unwritable", true, 0, SheetUnwritable, 1, 1, "open"},
        {"open, SAO, drive error", true, 1, DriveError, 1, 0, "unknown"},
        {"open, SAO, sheet unwritable", true, 1, SheetUnwritable, 2, 0, "unknown"},
        {"blank, TAO, aborted in the first track", false, 0, Abort, 0, 0, "open"},
        {"blank, TAO, sheet unwritable", false, 0, SheetUnwritable, 1, 1, "open"},
    };
    const QString bin = m_recorder + QStringLiteral("/disc.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_recorder).removeRecursively();
        QDir().mkpath(m_recorder);
        describe(m_recorder, QStringLiteral("media = CD-R\nspeeds = 8\n"));
        long oldSectors = 0; // in the BIN
        long used = 0;       // on the disc
        if (c.open) {
            auto first = scanned();
            Events events(*first);
            first->addTrack(src[2].path);
            first->setFinalize(false);
            write(*first, events);
            ASSERT_TRUE(events.errors.empty());
            oldSectors = sectorsOf(src[2]);
            used = kPause + oldSectors;
        }
        // Paced, so the test acts while the stop track is being written.
        QString setup = QStringLiteral("pace = %1\n").arg(c.how == DriveError ? "no" : "yes");
        // The list's stop track starts after its pause, 40 sectors in.
        long failAt = used;
        for (int t = 0; t <= c.stopTrack; ++t)
            failAt += kPause + (t < c.stopTrack ? sectorsOf(src[std::size_t(t)]) : 40);
        if (c.how == DriveError)
            setup += QStringLiteral("fail_at_sector = %1\n").arg(failAt);
        {
            QFile f(m_recorder + QStringLiteral("/recorder.txt"));
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(setup.toUtf8());
        }
        auto w = scanned();
        Events events(*w);
        for (const Source &s : src)
            w->addTrack(s.path);
        w->setWriteMode(c.mode);
        w->setFinalize(false);
        QString savedSheet;
        bool stopped = false;
        events.onProgress = [&](const Events::Progress &p) {
            if (stopped || p.track != c.stopTrack || p.phase != 2 || !w->busy())
                return;
            stopped = true;
            if (c.how == Abort) {
                w->abort();
            } else if (c.how == SheetUnwritable) {
                // The sheet's name now belongs to a folder: writing it fails.
                QFile sheet(cue());
                if (sheet.open(QIODevice::ReadOnly))
                    savedSheet = QString::fromUtf8(sheet.readAll());
                sheet.close();
                QFile::remove(cue());
                QDir().mkdir(cue());
            }
        };
        write(*w, events);
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].first, c.how == Abort ? CDWriter::kQuiet : -130)
            << events.errors[0].second.toStdString();
        if (c.how == SheetUnwritable) {
            // The folder is writable again; the sheet is as it was.
            QDir().rmdir(cue());
            if (!savedSheet.isEmpty()) {
                QFile sheet(cue());
                ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
                sheet.write(savedSheet.toUtf8());
            }
        }

        long kept = oldSectors;
        for (int t = 0; t < c.keptNew; ++t)
            kept += (t > 0 || c.open ? kPause : 0) + sectorsOf(src[std::size_t(t)]);
        const int tracks = (c.open ? 1 : 0) + c.keptNew;
        EXPECT_EQ(descriptionValue(m_recorder, QStringLiteral("status")), QLatin1String(c.status));
        if (tracks == 0) {
            EXPECT_FALSE(QFile::exists(bin));
            EXPECT_FALSE(QFile::exists(cue()));
            EXPECT_TRUE(descriptionValue(m_recorder, QStringLiteral("image")).isEmpty());
        } else {
            EXPECT_EQ(QFileInfo(bin).size(), qint64(kept) * kSector);
            EXPECT_EQ(descriptionValue(m_recorder, QStringLiteral("image")), "disc.cue");
            EXPECT_EQ(descriptionValue(m_recorder, QStringLiteral("image_sectors")),
                      QString::number(kept));
            EXPECT_EQ(int(readImage(cue()).size()), tracks);
        }
        EXPECT_FALSE(QFile::exists(m_recorder + QStringLiteral("/disc-2.cue")));
        if (QLatin1String(c.status) != QLatin1String("open"))
            continue;

        // The next write adds its track after the kept ones, to the same
        // image, and every track reads back whole.
        describe(m_recorder,
                 QStringLiteral("media = CD-R\nstatus = open\nused_bytes = %1\nimage = %2\n%3")
                     .arg(descriptionValue(m_recorder, QStringLiteral("used_bytes")),
                          descriptionValue(m_recorder, QStringLiteral("image")),
                          tracks ? QStringLiteral("image_sectors = %1\n").arg(kept)
                                 : QString()));
        auto next = scanned();
        Events more(*next);
        next->addTrack(src[1].path);
        write(*next, more);
        ASSERT_TRUE(more.errors.empty()) << more.errors.front().second.toStdString();
        const auto image = readImage(cue());
        ASSERT_EQ(int(image.size()), tracks + 1);
        if (c.open)
            EXPECT_TRUE(image[0] == expectedTrack(src[2].pcm, true));
        if (c.keptNew)
            EXPECT_TRUE(image[c.open ? 1 : 0] == expectedTrack(src[0].pcm, true));
        EXPECT_TRUE(image.back() == expectedTrack(src[1].pcm, false));
    }
}

// A write that never ended, its program killed: the BIN holds audio after
// the last track its sheet names, or the disc's first image was begun and
// has no sheet. The recorder takes the BIN back before anything else.
TEST_F(WriterTest, AWriteWhoseProgramWasKilledIsTakenBackAtTheNextUse)
{
    const auto src = sources();
    const long first = long((src[2].pcm.size() / 2 + 587) / 588);
    describe(m_recorder, QStringLiteral("media = CD-R\n"));
    {
        auto w = scanned();
        Events events(*w);
        w->addTrack(src[2].path);
        w->setFinalize(false);
        write(*w, events);
        ASSERT_TRUE(events.errors.empty());
    }
    const QString bin = m_recorder + QStringLiteral("/disc.bin");
    ASSERT_EQ(descriptionValue(m_recorder, QStringLiteral("image_sectors")),
              QString::number(first));
    {
        QFile f(bin);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(300 * kSector, '\x55'));
    }
    auto w = scanned(); // reading the disc puts it in order
    EXPECT_EQ(QFileInfo(bin).size(), qint64(first) * kSector);
    EXPECT_EQ(w->discStatus(), 1);
    const auto tracks = readImage(cue());
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(tracks[0] == expectedTrack(src[2].pcm, false));

    // A blank disc whose first write was killed before it closed a track.
    QDir(m_recorder).removeRecursively();
    QDir().mkpath(m_recorder);
    describe(m_recorder, QStringLiteral("media = CD-R\nimage = disc.cue\nimage_sectors = 0\n"));
    {
        QFile f(bin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(30 * kSector, '\x55'));
    }
    auto again = scanned();
    EXPECT_FALSE(QFile::exists(bin));
    EXPECT_TRUE(descriptionValue(m_recorder, QStringLiteral("image")).isEmpty());
    Events events(*again);
    again->addTrack(src[0].path);
    write(*again, events);
    ASSERT_TRUE(events.errors.empty());
    EXPECT_EQ(QDir(m_recorder).entryList(QDir::Files),
              (QStringList{"disc.bin", "disc.cue", "recorder.txt"}));
}

// One write or erase holds a recorder at a time, whichever writer (or
// program) asks: the second one is told "busy" and touches nothing, and
// the first one's disc is whole.
TEST_F(WriterTest, ARecorderIsHeldByOneWriteOrEraseAtATime)
{
    const auto src = sources();
    describe(m_recorder, QStringLiteral("media = CD-RW\nspeeds = 4\npace = yes\n"));
    auto first = scanned();
    auto second = scanned();
    Events one(*first), two(*second);
    for (const Source &s : src)
        first->addTrack(s.path);
    second->addTrack(src[0].path);
    first->writeTracks();
    ASSERT_TRUE(waitFor([&] { return !one.progress.empty() && one.progress.back().phase == 2; }));
    second->writeTracks();
    ASSERT_TRUE(waitFor([&] { return two.ended(); }));
    ASSERT_EQ(two.errors.size(), 1u);
    EXPECT_EQ(two.errors[0].first, -140) << two.errors[0].second.toStdString();
    ASSERT_TRUE(waitFor([&] { return !second->busy(); }));
    two.progress.clear();
    two.errors.clear();
    second->erase(true);
    ASSERT_TRUE(waitFor([&] { return two.ended(); }));
    ASSERT_EQ(two.errors.size(), 1u);
    EXPECT_EQ(two.errors[0].first, -140);

    ASSERT_TRUE(waitFor([&] { return one.ended(); }));
    EXPECT_TRUE(one.errors.empty());
    EXPECT_EQ(QDir(m_recorder).entryList(QDir::Files),
              (QStringList{"disc.bin", "disc.cue", "recorder.txt"}));
    EXPECT_EQ(descriptionValue(m_recorder, QStringLiteral("image")), "disc.cue");
    const auto tracks = readImage(cue());
    ASSERT_EQ(tracks.size(), src.size());
    for (std::size_t i = 0; i < src.size(); ++i)
        EXPECT_TRUE(tracks[i] == expectedTrack(src[i].pcm, i + 1 < src.size())) << i;
}

// Whether a list goes on the disc is one check, made when the write is
// asked for and before anything is written: sectors against the ATIP
// capacity (2048-byte sectors as drives count them, one for each 2352-byte
// audio sector), the longest CD (99:59:74) on a disc without ATIP, and 99
// tracks at most.
TEST_F(WriterTest, WhetherAListFitsIsAskedBeforeAnythingIsWritten)
{
    const auto wavOf = [&](long sectors) {
        const QString path = m_dir.path() + QStringLiteral("/s%1.wav").arg(sectors);
        if (!QFile::exists(path))
            writeWav(path, {44100, 2, 16, int(sectors * 588)}, noise(5));
        return path;
    };
    const long longest = 450000; // sectors 00:00:00 to 99:59:74
    struct Case
    {
        const char *name;
        QString description;
        int files;
        long sectors; // of each file's audio
        bool fits;
    } cases[] = {
        {"ATIP: 950 of 1000 sectors, more than 1000 x 2048 bytes",
         QStringLiteral("atip_capacity = %1\n").arg(1000 * 2048),
         1,
         800,
         true},
        {"ATIP: 1001 of 1000 sectors",
         QStringLiteral("atip_capacity = %1\n").arg(1000 * 2048),
         1,
         851,
         false},
        {"no ATIP: to the end of the longest CD",
         QStringLiteral("status = open\nused_bytes = %1\n").arg(qint64(longest - 1000) * kSector),
         1,
         850,
         true},
        {"no ATIP: past the longest CD",
         QStringLiteral("status = open\nused_bytes = %1\n").arg(qint64(longest - 1000) * kSector),
         1,
         851,
         false},
        {"99 tracks", QString(), 99, 1, true},
        {"100 tracks", QString(), 100, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_recorder).removeRecursively();
        QDir().mkpath(m_recorder);
        const QString text = QStringLiteral("media = CD-R\n") + c.description;
        describe(m_recorder, text);
        auto w = scanned();
        Events events(*w);
        const QString file = wavOf(c.sectors);
        for (int i = 0; i < c.files; ++i)
            w->addTrack(file);
        ASSERT_EQ(w->trackCount(), c.files);
        if (!c.fits) {
            w->writeTracks();
            // Refused at once, nothing started, nothing written.
            ASSERT_EQ(events.errors.size(), 1u);
            EXPECT_EQ(events.errors[0].first, -112);
            EXPECT_FALSE(w->busy());
            EXPECT_EQ(QDir(m_recorder).entryList(QDir::Files),
                      QStringList{QStringLiteral("recorder.txt")});
            QFile f(m_recorder + QStringLiteral("/recorder.txt"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(f.readAll()), text);
            continue;
        }
        write(*w, events);
        EXPECT_TRUE(events.errors.empty()) << events.errors.front().second.toStdString();
        EXPECT_TRUE(QFile::exists(cue()));
    }
}

// A description with a value the recorder does not know: the disc is
// unknown and a write is refused with a message naming the key and its
// line; nothing is written.
TEST_F(WriterTest, AnUnknownValueRefusesTheWriteNamingItsKeyAndLine)
{
    struct Case
    {
        const char *text;
        const char *named;
    } cases[] = {
        {"media = CD-R\nstatus = bogus\n", "Line 2 of recorder.txt: \"status = bogus\""},
        {"media = floppy\n", "Line 1 of recorder.txt: \"media = floppy\""},
        {"# mine\nmedia = 99\n", "Line 2 of recorder.txt: \"media = 99\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        describe(m_recorder, QString::fromUtf8(c.text));
        auto w = scanned();
        Events events(*w);
        EXPECT_EQ(w->discStatus(), 3);
        w->addTrack(sources()[0].path);
        write(*w, events);
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].first, -111);
        EXPECT_TRUE(events.errors[0].second.contains(QString::fromUtf8(c.named)))
            << events.errors[0].second.toStdString();
        EXPECT_EQ(QDir(m_recorder).entryList(QDir::Files),
                  QStringList{QStringLiteral("recorder.txt")});
    }
}

// Moving an entry exchanges two paths; neither file is read again, so one
// that has gone from the disk since it was added keeps its place (and is
// reported when the list is written) instead of being lost or doubled.
TEST_F(WriterTest, MovingAnEntryNeverReadsItAgainNorDropsOne)
{
    const auto src = sources();
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << m_dir.path() + QStringLiteral("/x%1.%2").arg(i + 1).arg(
                     QFileInfo(src[std::size_t(i)].path).suffix());
        QFile::remove(files.last());
        ASSERT_TRUE(QFile::copy(src[std::size_t(i)].path, files.last()));
    }
    describe(m_recorder, QStringLiteral("media = CD-R\n"));
    auto w = scanned();
    Events events(*w);
    for (const QString &f : files)
        w->addTrack(f);
    const qint64 estimate = w->estimatedBytes();
    QFile::remove(files[1]);
    const auto exchange = [&](int a, int b) { // as the burner's Up and Down do
        w->selectTrack(a);
        const QString moved = w->trackPath();
        w->selectTrack(b);
        const QString other = w->trackPath();
        w->setTrackPath(moved);
        w->selectTrack(a);
        w->setTrackPath(other);
    };
    const auto paths = [&] {
        QStringList list;
        for (int i = 0; i < w->trackCount(); ++i) {
            w->selectTrack(i);
            list << w->trackPath();
        }
        return list;
    };
    exchange(2, 1); // Up on the third row
    EXPECT_TRUE(events.errors.empty()) << events.errors.front().second.toStdString();
    EXPECT_EQ(paths(), (QStringList{files[0], files[2], files[1]}));
    exchange(1, 2); // and Down again
    EXPECT_EQ(paths(), files);
    EXPECT_EQ(w->estimatedBytes(), estimate);
    EXPECT_TRUE(events.errors.empty());

    write(*w, events);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].first, -120);
    EXPECT_TRUE(events.errors[0].second.contains(QStringLiteral("x2."))) << events.errors[0].second.toStdString();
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
// A cut-off Opus file (FFmpeg's reader calls it damaged) is taken up to the
// cut, as a cut-off Ogg Vorbis file is; the write names it afterwards.
TEST_F(WriterTest, ACutOffOpusFileIsTakenUpToTheCut)
{
    QFile whole(QStringLiteral(TONVIK_FIXTURES_DIR "/codecs/opus.opus"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString cut = m_dir.path() + QStringLiteral("/cut.opus");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Inside its last page, which begins at three quarters.
    out.write(bytes.left(bytes.size() * 85 / 100));
    out.close();
    bool cutOff = false;
    const std::int64_t frames = analyseTrack(cut, &cutOff);
    EXPECT_TRUE(cutOff);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, analyseTrack(whole.fileName()));
}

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
