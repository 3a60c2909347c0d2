// Audio information on damaged and odd files met in practice (recorders that
// died, stream and pipe writers, damaged headers) and on paths that are no
// regular files: every value is one the file's bytes can hold, a file opens
// here exactly when the audio engine opens it, and nothing blocks.
#include "platform/info/audio_information.h"
#include "shared/native_path.h"
#include "tests/support/audio_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonvik;
using namespace tonvik::info;

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(TONVIK_FIXTURES_DIR "/damaged/") + QLatin1String(name);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f;
    if (!openNative(f, path, QIODevice::WriteOnly))
        return false;
    return f.write(bytes) == bytes.size();
}

void putLe32(QByteArray &bytes, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((v >> (8 * i)) & 0xFF);
}

struct FixtureCase
{
    const char *file;
    const char *format;
    int sampleRate;
    int channels;
    std::int64_t samples;
    std::int64_t durationMs;
    int bitrateKbps;
    int bitsPerSample;
};

// What a decoder gets out of each file (sox and the engine agree on the
// sample counts), and the bitrate ffprobe and mediainfo show: the rounded
// average, for Ogg Vorbis the nominal rate its header states.
const FixtureCase kFixtures[] = {
    // Bitrates are rounded, not cut: 127.9 kbit/s is 128.
    {"cbr128.mp3", "MPEG 1 Layer 3", 44100, 2, 132300, 3000, 128, 0},
    // A -V2 file: its average, not its first frame's 320.
    {"vbr_v2_101kbps.mp3", "MPEG 1 Layer 3", 44100, 2, 132300, 3000, 101, 0},
    // Unfinished WAV headers: the sound that is there.
    {"data_FFFFFFFF.wav", "WAV", 44100, 2, 17640, 400, 1411, 16},
    {"rec_died_sizes0.wav", "WAV", 44100, 2, 17640, 400, 1411, 16},
    {"sox_pipe.wav", "WAV", 44100, 2, 17640, 400, 1411, 16},
    {"wav8k_mono.wav", "WAV", 8000, 1, 4000, 500, 128, 16},
    // STREAMINFO claims 25,769,821,416 samples (6 days) and 7 bits in 13 KB:
    // the frames say 17,640 samples of 16 bits.
    {"flac_info_duration_6days.flac", "FLAC", 44100, 2, 17640, 400, 267, 16},
    // The only audio page has a damaged granule position and checksum: no
    // sound decodes, and the length is 0, not negative.
    {"ogg_info_negative_duration.ogg", "Ogg Vorbis", 44100, 2, 0, 0, 112, 0},
    {"ogg_damaged_huge_samples.ogg", "Ogg Vorbis", 44100, 2, 17640, 400, 112, 0},
    // Cut off: the pages that are whole.
    {"ogg_truncated_90pct.ogg", "Ogg Vorbis", 44100, 2, 112320, 2546, 112, 0},
    {"ogg_trunc_opens_empty.ogg", "Ogg Vorbis", 44100, 2, 0, 0, 112, 0},
};

void PrintTo(const FixtureCase &c, std::ostream *os)
{
    *os << c.file;
}

class DamagedFixture : public ::testing::TestWithParam<FixtureCase>
{
};

TEST_P(DamagedFixture, ShowsWhatTheBytesHold)
{
    const FixtureCase &c = GetParam();
    const QString path = fixture(c.file);
    AudioInformation info;
    ASSERT_TRUE(info.open(path)) << info.errorString().toStdString();
    const AudioProperties &p = info.properties();
    EXPECT_EQ(p.format, QLatin1String(c.format));
    EXPECT_EQ(p.sampleRate, c.sampleRate);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.samples, c.samples);
    EXPECT_EQ(p.durationMs, c.durationMs);
    EXPECT_EQ(p.bitrateKbps, c.bitrateKbps);
    EXPECT_EQ(p.bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(p.fileSize, QFileInfo(path).size());

    QString error;
    const auto ms = AudioInformation::durationMs(path, &error);
    ASSERT_TRUE(ms.has_value()) << error.toStdString();
    EXPECT_EQ(*ms, c.durationMs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         DamagedFixture,
                         ::testing::ValuesIn(kFixtures),
                         [](const auto &info) {
                             std::string name = info.param.file;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(DamagedFiles, RateOfOneHertzIsRefusedLikeInTheEngine)
{
    AudioInformation info;
    EXPECT_FALSE(info.open(fixture("rate1.wav")));
    EXPECT_TRUE(info.errorString().contains(QStringLiteral("1 Hz")))
        << info.errorString().toStdString();
    EXPECT_FALSE(AudioInformation::durationMs(fixture("rate1.wav")).has_value());
}

TEST(DamagedFiles, SoundFormatBoundsAreTheEngines)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base.wav"));
    ASSERT_TRUE(test::writeWav(base, {8000, 1, 16, 800}, test::sine(440, 8000)));
    const QByteArray bytes = readAll(base);
    struct Case
    {
        std::uint32_t rate;
        int channels;
        bool opens;
    };
    const Case cases[] = {{999, 1, false},
                          {1000, 1, true},
                          {384000, 1, true},
                          {384001, 1, false},
                          {8000, 0, false},
                          {8000, 8, true},
                          {8000, 9, false}};
    for (const Case &c : cases) {
        QByteArray wav = bytes;
        wav[22] = char(c.channels);
        wav[23] = 0;
        putLe32(wav, 24, c.rate);
        const QString path = dir.filePath(QStringLiteral("r%1c%2.wav").arg(c.rate).arg(c.channels));
        ASSERT_TRUE(writeAll(path, wav));
        AudioInformation info;
        EXPECT_EQ(info.open(path), c.opens) << c.rate << " Hz, " << c.channels << " channels";
    }
}

TEST(DamagedFiles, WavSizesThatCannotBeTrueReadTheSoundPresent)
{
    // 1000 frames of 16-bit stereo: 4000 bytes of data at offset 44.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base.wav"));
    ASSERT_TRUE(test::writeWav(base, {44100, 2, 16, 1000}, test::sine(440, 44100)));
    const QByteArray bytes = readAll(base);
    ASSERT_EQ(bytes.size(), 44 + 4000);
    struct Case
    {
        std::uint32_t riffSize;
        std::uint32_t dataSize;
        std::int64_t samples;
    };
    const Case cases[] = {
        {4036, 4000, 1000},             // as written
        {4036, 2000, 500},              // a data chunk shorter than the file: as stated
        {0, 0, 1000},                   // a recorder that died before fixing its header
        {4036, 0, 0},                   // a finished header saying no sound
        {0xFFFFFFFF, 0xFFFFFFFF, 1000}, // a stream writer
        {0x7FFFF024, 0x7FFFF000, 1000}, // a pipe writer's placeholder
        {4036, 40000, 1000},            // cut off: what is there
    };
    for (const Case &c : cases) {
        QByteArray wav = bytes;
        putLe32(wav, 4, c.riffSize);
        putLe32(wav, 40, c.dataSize);
        const QString path = dir.filePath(QStringLiteral("%1.wav").arg(c.dataSize));
        ASSERT_TRUE(writeAll(path, wav));
        AudioInformation info;
        ASSERT_TRUE(info.open(path)) << info.errorString().toStdString();
        EXPECT_EQ(info.properties().samples, c.samples) << "data size " << c.dataSize;
    }
}

TEST(DamagedFiles, FlacStreamInfoLengthIsCheckedAgainstTheFrames)
{
    // The damaged fixture with its STREAMINFO mended (16 bits, 17,640
    // samples), then with the total set to values the bytes cannot hold or
    // to 0 (unknown): the length always comes out as the frames hold it.
    QByteArray flac = readAll(fixture("flac_info_duration_6days.flac"));
    ASSERT_EQ(flac.size(), 13470);
    // Bytes 21 to 25: 4 bits of bits-per-sample, 36 bits of total samples.
    auto setTotal = [&](std::uint64_t total) {
        QByteArray b = flac;
        b[21] = char(0xF0 | ((total >> 32) & 0x0F));
        b[22] = char((total >> 24) & 0xFF);
        b[23] = char((total >> 16) & 0xFF);
        b[24] = char((total >> 8) & 0xFF);
        b[25] = char(total & 0xFF);
        return b;
    };
    QTemporaryDir dir;
    for (std::uint64_t total : {17640ull, 0ull, 10ull, 1000ull, 50000000ull, 68719476735ull}) {
        const QString path = dir.filePath(QStringLiteral("%1.flac").arg(total));
        ASSERT_TRUE(writeAll(path, setTotal(total)));
        AudioInformation info;
        ASSERT_TRUE(info.open(path)) << info.errorString().toStdString();
        EXPECT_EQ(info.properties().samples, 17640) << "STREAMINFO total " << total;
        EXPECT_EQ(info.properties().durationMs, 400);
        EXPECT_EQ(info.properties().bitsPerSample, 16);
    }
    // Cut inside its last frame: a STREAMINFO that the bytes can hold keeps
    // its length; with none stated, the frames before the cut count.
    struct Cut
    {
        std::uint64_t total;
        std::int64_t samples;
    };
    for (const Cut &c : {Cut{17640, 17640}, Cut{0, 4 * 4096}}) {
        const QString path = dir.filePath(QStringLiteral("cut%1.flac").arg(c.total));
        ASSERT_TRUE(writeAll(path, setTotal(c.total).left(flac.size() - 100)));
        AudioInformation info;
        ASSERT_TRUE(info.open(path)) << info.errorString().toStdString();
        EXPECT_EQ(info.properties().samples, c.samples) << "STREAMINFO total " << c.total;
    }
}

TEST(DamagedFiles, AiffFrameCountIsBoundByTheBytes)
{
    // 44100 frames of 16-bit stereo silence (1 s); then the same file whose
    // COMM chunk claims 4,294,967,280 frames (27 hours).
    auto aiff = [](std::uint32_t frames) {
        const int dataBytes = 44100 * 4;
        QByteArray b;
        auto be32 = [&](std::uint32_t v) {
            for (int i = 3; i >= 0; --i)
                b.append(char((v >> (8 * i)) & 0xFF));
        };
        b.append("FORM");
        be32(4 + 26 + 16 + dataBytes);
        b.append("AIFFCOMM");
        be32(18);
        b.append(QByteArray::fromHex("0002"));
        be32(frames);
        b.append(QByteArray::fromHex("0010400EAC44000000000000")); // 16 bits, 44100 Hz
        b.append("SSND");
        be32(8 + dataBytes);
        be32(0);
        be32(0);
        b.append(QByteArray(dataBytes, '\0'));
        return b;
    };
    QTemporaryDir dir;
    for (std::uint32_t frames : {44100u, 0xFFFFFFF0u}) {
        const QString path = dir.filePath(QStringLiteral("%1.aiff").arg(frames));
        ASSERT_TRUE(writeAll(path, aiff(frames)));
        AudioInformation info;
        ASSERT_TRUE(info.open(path)) << info.errorString().toStdString();
        EXPECT_EQ(info.properties().format, QStringLiteral("AIFF"));
        EXPECT_NEAR(double(info.properties().durationMs), 1000.0, 5.0) << frames << " frames";
        EXPECT_EQ(info.properties().bitrateKbps, 1411);
    }
}

TEST(DamagedFiles, ChanceFrameHeadersInOtherDataAreNoStream)
{
    // A program or picture holds runs of bytes that parse as MPEG frames (a
    // run of five Layer I headers here, 680 bytes in 20 KB): no audio file
    // of 80 ms. The same frames as the file's content are one.
    QByteArray frame(136, '\x11');
    frame.replace(0, 4, QByteArray::fromHex("FFFF40C0")); // MPEG 1 Layer I, 128 kbit/s, 44.1 kHz
    QByteArray run;
    for (int i = 0; i < 5; ++i)
        run += frame;
    QByteArray program(20000, '\x01');
    program.replace(8000, run.size(), run);
    QTemporaryDir dir;
    const QString inProgram = dir.filePath(QStringLiteral("program.mp3"));
    const QString alone = dir.filePath(QStringLiteral("alone.mp3"));
    ASSERT_TRUE(writeAll(inProgram, program));
    ASSERT_TRUE(writeAll(alone, run));
    QString error;
    EXPECT_FALSE(AudioInformation::durationMs(inProgram, &error).has_value());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Not an audio file"))) << error.toStdString();
    EXPECT_EQ(AudioInformation::durationMs(alone).value_or(-1), 5 * 384 * 1000 / 44100);

    // Junk before a real stream (a damaged tag, say) does not hide it.
    const QByteArray mp3 = readAll(fixture("cbr128.mp3"));
    const QString prefixed = dir.filePath(QStringLiteral("prefixed.mp3"));
    ASSERT_TRUE(writeAll(prefixed, QByteArray(60000, '\0') + mp3));
    EXPECT_EQ(AudioInformation::durationMs(prefixed).value_or(-1), 3000);
}

// An Ogg page with the given packets (each ending on this page).
QByteArray
oggPage(std::uint32_t seq, std::int64_t granule, int type, const QList<QByteArray> &packets)
{
    QByteArray lacing, body;
    for (const QByteArray &packet : packets) {
        qsizetype n = packet.size();
        for (; n >= 255; n -= 255)
            lacing.append(char(255));
        lacing.append(char(n));
        body += packet;
    }
    QByteArray page("OggS");
    page.append(char(0)).append(char(type));
    for (int i = 0; i < 8; ++i)
        page.append(char((std::uint64_t(granule) >> (8 * i)) & 0xFF));
    page.append(QByteArray::fromHex("78563412")); // serial
    QByteArray number(4, '\0');
    putLe32(number, 0, seq);
    page += number;
    page += QByteArray(4, '\0'); // checksum, set below
    page.append(char(lacing.size()));
    page += lacing + body;
    std::uint32_t crc = 0; // CRC-32, polynomial 0x04C11DB7, not reflected
    for (const char c : page) {
        crc ^= std::uint32_t(static_cast<unsigned char>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    putLe32(page, 22, crc);
    return page;
}

struct OggCase
{
    const char *what;
    bool opus;
    std::vector<std::int64_t> granules; // of the audio pages
    int damagedPage;                    // audio page whose checksum is broken, -1 for none
    std::int64_t samples;
};

TEST(DamagedFiles, OggLengthComesFromIntactPlausibleGranules)
{
    // 40 packets of 100 bytes per audio page. Vorbis with long blocks of
    // 2048 samples: a packet adds at most 1024 samples. Opus: at most 5760,
    // and the 312 samples of pre-skip do not count.
    const OggCase cases[] = {
        {"vorbis", false, {30000, 60000, 90000}, -1, 90000},
        {"vorbis, last page damaged", false, {30000, 60000, 90000}, 2, 60000},
        {"vorbis, last granule beyond what its packets hold (intact page)",
         false,
         {30000, 60000, 9000000000},
         -1,
         60000},
        {"vorbis, granule going back", false, {30000, 60000, 50000}, -1, 60000},
        {"vorbis, damaged granule in the middle", false, {30000, -5, 90000}, -1, 90000},
        {"vorbis cut out of a longer stream",
         false,
         {1000000000, 1000030000, 1000060000},
         -1,
         60000},
        {"opus", true, {48000, 96000, 144000}, -1, 144000 - 312},
        {"opus, last page damaged", true, {48000, 96000, 144000}, 2, 96000 - 312},
    };
    QTemporaryDir dir;
    for (const OggCase &c : cases) {
        QByteArray file;
        if (c.opus) {
            QByteArray head("OpusHead");
            head += QByteArray::fromHex("0102380144AC0000000000"); // 2 ch, pre-skip 312
            file += oggPage(0, 0, 2, {head});
            file += oggPage(1, 0, 0, {QByteArray("OpusTags") + QByteArray(8, '\0')});
        } else {
            QByteArray id("\x01vorbis");
            id += QByteArray::fromHex("0000000002"
                                      "44AC0000"
                                      "00000000"
                                      "00F40100"
                                      "00000000"
                                      "B801");
            file += oggPage(0, 0, 2, {id});
            file += oggPage(1,
                            0,
                            0,
                            {QByteArray("\x03vorbis") + QByteArray(8, '\0'),
                             QByteArray("\x05vorbis") + QByteArray(40, '\x7F')});
        }
        for (std::size_t i = 0; i < c.granules.size(); ++i) {
            QList<QByteArray> packets(40, QByteArray(100, '\x2A'));
            QByteArray page = oggPage(
                std::uint32_t(2 + i), c.granules[i], i + 1 == c.granules.size() ? 4 : 0, packets);
            if (int(i) == c.damagedPage)
                page[page.size() - 1] = char(page[page.size() - 1] ^ 0x40);
            file += page;
        }
        const QString path = dir.filePath(QStringLiteral("a.ogg"));
        ASSERT_TRUE(writeAll(path, file));
        AudioInformation info;
        ASSERT_TRUE(info.open(path)) << c.what << ": " << info.errorString().toStdString();
        const int rate = c.opus ? 48000 : 44100;
        EXPECT_EQ(info.properties().format,
                  c.opus ? QStringLiteral("Ogg Opus") : QStringLiteral("Ogg Vorbis"));
        EXPECT_EQ(info.properties().sampleRate, rate) << c.what;
        EXPECT_EQ(info.properties().channels, 2) << c.what;
        EXPECT_EQ(info.properties().samples, c.samples) << c.what;
        EXPECT_EQ(info.properties().durationMs, c.samples * 1000 / rate) << c.what;
    }
}

TEST(DamagedFiles, MutatedFilesNeverGiveImpossibleValues)
{
    // Every fixture with bytes overwritten at many places: whatever opens has
    // a length and a bitrate the file's bytes can hold.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m"));
    int opened = 0;
    for (const FixtureCase &c : kFixtures) {
        const QByteArray original = readAll(fixture(c.file));
        ASSERT_FALSE(original.isEmpty()) << c.file;
        for (int round = 0; round < 40; ++round) {
            QByteArray bytes = original;
            const int step = std::max<int>(1, bytes.size() / 97);
            const int at = (round * 131) % std::min<int>(bytes.size(), 200 + round * step);
            for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = char(bytes[at + i] ^ (0x5A + round * 7 + i));
            ASSERT_TRUE(writeAll(path, bytes));
            AudioInformation info;
            if (!info.open(path))
                continue;
            ++opened;
            const AudioProperties &p = info.properties();
            EXPECT_GE(p.samples, 0) << c.file << " round " << round;
            EXPECT_GE(p.durationMs, 0) << c.file << " round " << round;
            EXPECT_GE(p.bitrateKbps, 0) << c.file << " round " << round;
            // No codec here keeps up less than 1 kbit/s over a whole file.
            EXPECT_LE(p.durationMs, p.fileSize * 8) << c.file << " round " << round;
        }
    }
    EXPECT_GT(opened, 0);
}

// ---------------------------------------------------------------- paths

TEST(InformationPaths, FifoIsRefusedWithoutWaitingForAWriter)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto attempt = std::async(std::launch::async, [&] {
        AudioInformation info;
        const bool opened = info.open(fifo);
        QString durationError, tagError;
        const bool timed = AudioInformation::durationMs(fifo, &durationError).has_value();
        const bool tagged = AudioInformation::writeTags(fifo, {}, &tagError);
        return std::make_tuple(opened, info.errorString(), timed, durationError, tagged, tagError);
    });
    if (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A reader that opened the pipe for reading and writing waits for
        // data for ever; nothing can release it, so end here with the fault.
        std::fprintf(stderr, "FAILED: reading a FIFO waited for a writer\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    const auto [opened, openError, timed, durationError, tagged, tagError] = attempt.get();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(timed);
    EXPECT_FALSE(tagged);
    for (const QString &e : {openError, durationError, tagError})
        EXPECT_TRUE(e.contains(QStringLiteral("not a regular file"))) << e.toStdString();
}

TEST(InformationPaths, MessagesSayWhatIsWrong)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("album.mp3"));
    ASSERT_TRUE(QDir().mkdir(folder));
    AudioInformation info;
    EXPECT_FALSE(info.open(folder));
    EXPECT_TRUE(info.errorString().contains(QStringLiteral("folder")))
        << info.errorString().toStdString();
    QString error;
    EXPECT_FALSE(AudioInformation::writeTags(folder, {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("folder"))) << error.toStdString();

    EXPECT_FALSE(info.open(dir.filePath(QStringLiteral("gone.mp3"))));
    EXPECT_TRUE(info.errorString().contains(QStringLiteral("does not exist")))
        << info.errorString().toStdString();
}

TEST(InformationPaths, NamesThatAreNotUtf8OpenByTheirBytes)
{
    QTemporaryDir dir;
    // "Café.wav" in Latin-1: the byte E9 is not valid UTF-8.
    const QString name = pathFromNative(QFile::encodeName(dir.path()) + QByteArray("/Caf\xE9.wav"));
    ASSERT_TRUE(hasEscapedBytes(name));
    ASSERT_TRUE(writeAll(name, readAll(fixture("wav8k_mono.wav"))));
    AudioInformation info;
    ASSERT_TRUE(info.open(name)) << info.errorString().toStdString();
    EXPECT_EQ(info.properties().durationMs, 500);
    EXPECT_EQ(AudioInformation::durationMs(name).value_or(-1), 500);

    // Tags are written into that same file, and read back from it.
    const QString mp3 =
        pathFromNative(QFile::encodeName(dir.path()) + QByteArray("/Gr\xFC\xDF.mp3"));
    ASSERT_TRUE(writeAll(mp3, readAll(fixture("cbr128.mp3"))));
    AudioTags tags;
    tags.title = QStringLiteral("Song");
    QString error;
    ASSERT_TRUE(AudioInformation::writeTags(mp3, tags, &error)) << error.toStdString();
    ASSERT_TRUE(info.open(mp3)) << info.errorString().toStdString();
    EXPECT_EQ(info.tags().title, QStringLiteral("Song"));
    EXPECT_EQ(info.properties().durationMs, 3000);
    // QTemporaryDir cannot remove what it cannot name.
    EXPECT_TRUE(removeNative(name));
    EXPECT_TRUE(removeNative(mp3));
}

} // namespace
