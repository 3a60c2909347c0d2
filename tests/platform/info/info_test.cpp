// Audio information: durations exact for every kind of MPEG stream (checked
// against a full decode scan by mpg123), WAV lengths, tags, and damaged or
// foreign input answered with an error instead of a guess or a crash.
#include "platform/info/audio_information.h"
#include "platform/info/mpeg_scan.h"
#include "tests/support/audio_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <mpg123.h>

using namespace tonvik;
using namespace tonvik::info;

namespace {

// Samples per channel that mpg123 decodes from the whole stream (it
// honours a LAME tag's delay and padding, like the scanner).
std::int64_t mpg123Samples(const QString &path, long *rate)
{
    mpg123_init();
    int err = 0;
    mpg123_handle *h = mpg123_new(nullptr, &err);
    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    if (mpg123_open(h, QFile::encodeName(path).constData()) != MPG123_OK)
        return -1;
    mpg123_scan(h);
    const off_t length = mpg123_length(h);
    int channels = 0, encoding = 0;
    mpg123_getformat(h, rate, &channels, &encoding);
    mpg123_close(h);
    mpg123_delete(h);
    return length;
}

struct MpegCase
{
    const char *name;
    test::Mp3Spec spec;
    bool id3v2;
    bool id3v1;
};

class MpegDuration : public ::testing::TestWithParam<MpegCase>
{
};

TEST_P(MpegDuration, MatchesAFullDecodeScan)
{
    const MpegCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.mp3"));
    ASSERT_TRUE(test::writeMp3(path, c.spec, test::sine(440, c.spec.rate)));
    if (c.id3v2)
        ASSERT_TRUE(test::prependId3v2(path, {QStringLiteral("T"), QStringLiteral("A")}));
    if (c.id3v1)
        ASSERT_TRUE(test::appendId3v1(path, {"Title", "Artist", "Album"}));

    long rate = 0;
    const std::int64_t expected = mpg123Samples(path, &rate);
    ASSERT_GT(expected, 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const MpegScan scan =
        scanMpeg(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
    ASSERT_TRUE(scan.valid);
    EXPECT_EQ(scan.sampleRate, rate);
    EXPECT_EQ(scan.samples, expected);

    const auto ms = AudioInformation::durationMs(path);
    ASSERT_TRUE(ms.has_value());
    EXPECT_EQ(*ms, expected * 1000 / rate);
    if (c.spec.infoTag) // the LAME tag gives the exact written length
        EXPECT_EQ(*ms, c.spec.frames * 1000 / c.spec.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Streams,
    MpegDuration,
    ::testing::Values(
        MpegCase{"CbrWithInfoFrame", {44100, 2, 128, false, true, 88200}, false, false},
        MpegCase{"VbrWithXing", {44100, 2, 128, true, true, 66150}, false, true},
        MpegCase{"VbrWithoutXing", {44100, 2, 128, true, false, 66150}, false, false},
        MpegCase{"VbrWithoutXingBothTags", {44100, 2, 128, true, false, 66150}, true, true},
        MpegCase{"Mpeg2MonoCbr", {22050, 1, 32, false, false, 22050}, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AudioInformation, VbrWithoutXingIsNotEstimatedFromTheFirstFrame)
{
    // A loud passage after near silence: the first frames are small, so a
    // first-frame estimate would come out far too long.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.mp3"));
    test::Mp3Spec spec{44100, 2, 128, true, false, 88200};
    ASSERT_TRUE(test::writeMp3(path, spec, [](std::int64_t f, int) {
        if (f < 22050)
            return 0.0;
        return (QRandomGenerator::global()->generateDouble() - 0.5) * 1.6;
    }));
    long rate = 0;
    const std::int64_t expected = mpg123Samples(path, &rate);
    const auto ms = AudioInformation::durationMs(path);
    ASSERT_TRUE(ms.has_value());
    EXPECT_EQ(*ms, expected * 1000 / rate);
    EXPECT_NEAR(double(*ms), 2000.0, 60.0);
}

TEST(AudioInformation, OpenReadsTagsAndTechnicalData)
{
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("t.mp3"));
    ASSERT_TRUE(test::writeMp3(mp3, {44100, 2, 128, false, true, 44100}, test::sine(440, 44100)));
    ASSERT_TRUE(test::appendId3v1(mp3, {"Song", "Abba", "Gold", "1992", "", 0, 8}));
    AudioInformation info;
    ASSERT_TRUE(info.open(mp3)) << info.errorString().toStdString();
    EXPECT_EQ(info.tags().artist, QStringLiteral("Abba"));
    EXPECT_EQ(info.tags().title, QStringLiteral("Song"));
    EXPECT_EQ(info.tags().year, QStringLiteral("1992"));
    EXPECT_EQ(info.properties().sampleRate, 44100);
    EXPECT_EQ(info.properties().channels, 2);
    EXPECT_EQ(info.properties().durationMs, 1000);
    EXPECT_EQ(info.properties().format, QStringLiteral("MPEG 1 Layer 3"));
    EXPECT_NEAR(info.properties().bitrateKbps, 128, 2);

    const QString wav = dir.filePath(QStringLiteral("t.wav"));
    ASSERT_TRUE(test::writeWav(wav, {48000, 1, 16, 72000}, test::sine(440, 48000)));
    ASSERT_TRUE(info.open(wav));
    EXPECT_EQ(info.properties().format, QStringLiteral("WAV"));
    EXPECT_EQ(info.properties().durationMs, 1500);
    EXPECT_EQ(info.properties().bitsPerSample, 16);
    EXPECT_EQ(info.properties().samples, 72000);
}

TEST(AudioInformation, WritesTagsTheOtherReaderSees)
{
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("w.mp3"));
    ASSERT_TRUE(test::writeMp3(mp3, {44100, 2, 128, false, true, 44100}, test::sine(440, 44100)));
    AudioTags tags;
    tags.title = QStringLiteral("Título");
    tags.artist = QStringLiteral("Artist");
    tags.year = QStringLiteral("2001");
    tags.track = 3;
    ASSERT_TRUE(AudioInformation::writeTags(mp3, tags));
    AudioInformation info;
    ASSERT_TRUE(info.open(mp3));
    EXPECT_EQ(info.tags().title, tags.title);
    EXPECT_EQ(info.tags().track, 3);
    EXPECT_EQ(info.properties().durationMs, 1000);
}

TEST(AudioInformation, ForeignMissingAndDamagedFilesAreErrors)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4000, 'x'));
    f.close();
    QString error;
    EXPECT_FALSE(AudioInformation::durationMs(text, &error).has_value());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(AudioInformation::durationMs(dir.filePath(QStringLiteral("none.mp3"))));
    AudioInformation info;
    EXPECT_FALSE(info.open(text));

    // Random bytes and truncated streams never read outside the data.
    QRandomGenerator random(7);
    for (int round = 0; round < 200; ++round) {
        QByteArray junk(int(random.bounded(1, 5000)), '\0');
        for (char &c : junk)
            c = char(random.bounded(256));
        if (round % 2)
            junk.prepend(QByteArray::fromHex("FFFB9064"));
        scanMpeg(reinterpret_cast<const unsigned char *>(junk.constData()), junk.size());
    }
    const QString mp3 = dir.filePath(QStringLiteral("cut.mp3"));
    ASSERT_TRUE(test::writeMp3(mp3, {44100, 2, 128, false, false, 44100}, test::sine(440, 44100)));
    QFile cut(mp3);
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    const QByteArray whole = cut.readAll();
    for (qsizetype n : {qsizetype(3), qsizetype(417), whole.size() / 2, whole.size() - 1}) {
        const MpegScan scan =
            scanMpeg(reinterpret_cast<const unsigned char *>(whole.constData()), n);
        EXPECT_LE(scan.audioBytes, n);
    }
}

} // namespace

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool made(const QStringList &command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The Ogg page checksum (polynomial 0x04C11DB7, no reflection), over the
// page with its checksum field as zeros.
void fixOggCrc(QByteArray &bytes, qsizetype page)
{
    const int segments = quint8(bytes[page + 26]);
    qsizetype length = 27 + segments;
    for (int i = 0; i < segments; ++i)
        length += quint8(bytes[page + 27 + i]);
    for (int i = 22; i < 26; ++i)
        bytes[page + i] = 0;
    quint32 crc = 0;
    for (qsizetype i = 0; i < length; ++i) {
        crc ^= quint32(quint8(bytes[page + i])) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        bytes[page + 22 + i] = char(crc >> (8 * i));
}

void putLe(QByteArray &bytes, qsizetype at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

void putBe(QByteArray &bytes, qsizetype at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * (size - 1 - i)));
}

} // namespace

// Numbers a file can carry that no sound has: lengths, rates and positions
// near the ends of their ranges give an unknown length or a refusal, never
// a wrapped-around product (run under UndefinedBehaviorSanitizer these were
// signed overflows).
TEST(AudioInformation, HostileNumbersGiveAnUnknownLengthOrARefusal)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("src.wav"));
    const QString ogg = dir.filePath(QStringLiteral("src.ogg"));
    const QString aiff = dir.filePath(QStringLiteral("src.aiff"));
    test::WavSpec spec;
    spec.frames = 44100 * 3;
    ASSERT_TRUE(test::writeWav(wav, spec, test::sine(440, 44100)));
    if (!made({QStringLiteral("oggenc"), QStringLiteral("-Q"), wav, QStringLiteral("-o"), ogg}) ||
        !made({QStringLiteral("sox"), wav, aiff}))
        GTEST_SKIP() << "oggenc and sox make the files";

    // Ogg: the first page of sound claims a negative position (not -1). The
    // length is what the intact pages after it show, as without it.
    AudioInformation plain;
    ASSERT_TRUE(plain.open(ogg));
    QByteArray bytes = fileBytes(ogg);
    QList<qsizetype> pages;
    for (qsizetype at = bytes.indexOf("OggS"); at >= 0; at = bytes.indexOf("OggS", at + 4))
        pages << at;
    ASSERT_GE(pages.size(), 4);
    qsizetype firstSound = -1;
    for (qsizetype page : pages) {
        if (bytes.mid(page + 6, 8) != QByteArray(8, '\0')) {
            firstSound = page;
            break;
        }
    }
    ASSERT_GT(firstSound, 0);
    struct OggCase
    {
        const char *name;
        quint64 granule;
    };
    const OggCase oggCases[] = {
        {"most negative", 0x8000000000000000ull},
        {"negative", 0x8000000000000001ull},
        {"-2", 0xFFFFFFFFFFFFFFFEull},
    };
    for (const OggCase &c : oggCases) {
        SCOPED_TRACE(c.name);
        QByteArray hostile = bytes;
        putLe(hostile, firstSound + 6, c.granule, 8);
        fixOggCrc(hostile, firstSound);
        const QString path = dir.filePath(QStringLiteral("hostile.ogg"));
        ASSERT_TRUE(putFile(path, hostile));
        AudioInformation info;
        ASSERT_TRUE(info.open(path)) << info.errorString().toStdString();
        EXPECT_EQ(info.properties().samples, plain.properties().samples);
        EXPECT_EQ(info.properties().durationMs, plain.properties().durationMs);
    }
    // The last page claims the largest position: far beyond what its
    // packets can make, so the pages before it give the length.
    {
        QByteArray hostile = bytes;
        putLe(hostile, pages.last() + 6, 0x7FFFFFFFFFFFFFFFull, 8);
        fixOggCrc(hostile, pages.last());
        const QString path = dir.filePath(QStringLiteral("last.ogg"));
        ASSERT_TRUE(putFile(path, hostile));
        AudioInformation info;
        ASSERT_TRUE(info.open(path));
        EXPECT_GE(info.properties().durationMs, 0);
        EXPECT_LE(info.properties().durationMs, plain.properties().durationMs);
    }

    // AIFF: the COMM chunk's channels, sample frames, sample size and rate
    // at the ends of their ranges.
    const QByteArray aiffBytes = fileBytes(aiff);
    const qsizetype comm = aiffBytes.indexOf("COMM");
    ASSERT_GT(comm, 0);
    struct AiffCase
    {
        const char *name;
        int channels;
        quint32 frames;
        int bits;
        int rateExponent; // of the 80-bit rate: 2^(e - 16383) for mantissa 1.0
    };
    const AiffCase aiffCases[] = {
        {"all at their largest", 32767, 0xFFFFFFFFu, 32767, 16383 + 30},
        {"many channels, slow rate", 32767, 0xFFFFFFFFu, 32767, 16383 + 10},
        {"eight channels, wide samples", 8, 0xFFFFFFFFu, 32767, 16383 + 10},
    };
    for (const AiffCase &c : aiffCases) {
        SCOPED_TRACE(c.name);
        QByteArray hostile = aiffBytes;
        putBe(hostile, comm + 8, quint64(c.channels), 2);
        putBe(hostile, comm + 10, c.frames, 4);
        putBe(hostile, comm + 14, quint64(c.bits), 2);
        putBe(hostile, comm + 16, quint64(c.rateExponent), 2);
        putBe(hostile, comm + 18, 0x8000000000000000ull, 8);
        const QString path = dir.filePath(QStringLiteral("hostile.aiff"));
        ASSERT_TRUE(putFile(path, hostile));
        AudioInformation info;
        if (info.open(path)) {
            EXPECT_GE(info.properties().durationMs, 0);
            EXPECT_GE(info.properties().samples, 0);
        } else {
            EXPECT_FALSE(info.errorString().isEmpty());
        }
    }
}

// Files of every container damaged at random: headers, page and frame
// headers, sizes and positions. Opening never crashes, never reads outside
// the file and never gives a negative length.
TEST(AudioInformation, MutatedContainersNeverCrash)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("src.wav"));
    test::WavSpec spec;
    spec.frames = 44100;
    ASSERT_TRUE(test::writeWav(wav, spec, test::sine(440, 44100)));
    QStringList sources{wav};
    const QList<QStringList> makers = {
        {QStringLiteral("oggenc"), QStringLiteral("-Q"), wav, QStringLiteral("-o"), dir.filePath("s.ogg")},
        {QStringLiteral("flac"), QStringLiteral("-s"), wav, QStringLiteral("-o"), dir.filePath("s.flac")},
        {QStringLiteral("sox"), wav, dir.filePath("s.aiff")},
        {QStringLiteral("lame"), QStringLiteral("--quiet"), wav, dir.filePath("s.mp3")},
    };
    for (const QStringList &m : makers) {
        if (made(m))
            sources << m.last();
    }
    QRandomGenerator random(31);
    for (const QString &source : sources) {
        SCOPED_TRACE(source.toStdString());
        const QByteArray good = fileBytes(source);
        const QString path = dir.filePath(QStringLiteral("m.") + QFileInfo(source).suffix());
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = good;
            const int flips = 1 + int(random.bounded(8));
            for (int i = 0; i < flips; ++i) {
                const qint64 at = random.bounded(3) == 0 ? random.bounded(bytes.size())
                                                         : random.bounded(qMin<qint64>(bytes.size(), 160));
                bytes[at] = char(random.bounded(256));
            }
            if (round % 7 == 0)
                bytes.truncate(random.bounded(bytes.size()));
            ASSERT_TRUE(putFile(path, bytes));
            AudioInformation info;
            if (info.open(path)) {
                EXPECT_GE(info.properties().durationMs, 0) << round;
                EXPECT_GE(info.properties().samples, 0) << round;
            }
            AudioInformation::durationMs(path);
        }
    }
}
