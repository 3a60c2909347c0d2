// Damaged and hostile files in the formats read through FFmpeg: a cut-off
// M4A, a WMA with a broken header, a file whose container states a length
// far past its sound, a file of hundreds of streams and a video without
// sound. Each reader answers with a clear message naming the file (or, for
// the many streams, decodes the first audio stream), and a conversion
// writes nothing.
#include "engine_fixture.h"

#include "jukebox/core/convert_job.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/codec.h"
#include "platform/audio/ffmpeg_input.h"
#include "platform/audio/stream_decoder.h"
#include "shared/audio_engine.h"

#include <QFile>
#include <QProcess>

#include <random>

namespace tonvik::test {
namespace {

QString codecFixture(const char *name)
{
    return QStringLiteral(TONVIK_FIXTURES_DIR "/codecs/") + QString::fromLatin1(name);
}

bool ffmpeg(const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class FfmpegDamaged : public ::testing::Test
{
protected:
    void SetUp() override { QDir().mkpath(env.workDir()); }
    QString path(const QString &name) const { return env.workDir() + name; }

    // Every reader of the engine refuses the file with a message naming it
    // (the editor's reader says it is damaged), and a conversion of it
    // leaves nothing behind.
    void expectRefusedByEveryReader(const QString &file)
    {
        const QString name = QFileInfo(file).fileName();
        try {
            audio::decodeFile(file);
            ADD_FAILURE() << "the editor opened it";
        } catch (const audio::EngineError &) {
        }
        bool refused = false;
        try {
            const auto stream = audio::StreamDecoder::open(file);
            std::vector<float> buffer(4096 * std::size_t(stream->channels()));
            while (stream->read(buffer.data(), 4096) > 0) {
            }
            refused = stream->damaged();
        } catch (const audio::EngineError &e) {
            refused = true;
            EXPECT_TRUE(e.message().contains(name)) << e.message().toStdString();
        }
        EXPECT_TRUE(refused) << "the player took it whole";

        const QString out = path(QStringLiteral("out/"));
        QDir().mkpath(out);
        jukebox::ConvertJob job;
        job.source = file;
        job.output = out + QStringLiteral("converted.wav");
        job.toMp3 = false;
        auto reader = audio::createAudioFile();
        auto writer = audio::createAudioFile();
        EXPECT_FALSE(jukebox::convertOneFile(*reader, *writer, job, nullptr, nullptr).isEmpty());
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    TempEnv env;
};

TEST_F(FfmpegDamaged, ACutOffM4aIsRefusedOrKeptUpToTheCut)
{
    // With its index in front (as streaming tools write it), then cut: the
    // index promises more than the file holds.
    const QString whole = path(QStringLiteral("whole.m4a"));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), codecFixture("aac.m4a"), QStringLiteral("-c"),
                        QStringLiteral("copy"), QStringLiteral("-movflags"),
                        QStringLiteral("+faststart"), whole}));
    const QByteArray bytes = bytesOf(whole);
    const QString cut = path(QStringLiteral("cut.m4a"));
    ASSERT_TRUE(writeBytes(cut, bytes.left(bytes.size() * 6 / 10)));
    expectRefusedByEveryReader(cut);

    // The editor keeps what is there when asked to.
    audio::DecodeHooks hooks;
    hooks.keepCutOff = true;
    const audio::Decoded d = audio::decodeFile(cut, hooks);
    EXPECT_TRUE(d.cutOff);
    ASSERT_EQ(d.sound.tracks.size(), 2u);
    EXPECT_GT(d.sound.tracks[0]->length(), 0);
    EXPECT_LT(d.sound.tracks[0]->length(), 57344);

    // With its index at the end, cut: nothing to go by.
    const QByteArray plain = bytesOf(codecFixture("aac.m4a"));
    const QString cutPlain = path(QStringLiteral("cut plain.m4a"));
    ASSERT_TRUE(writeBytes(cutPlain, plain.left(plain.size() * 6 / 10)));
    expectRefusedByEveryReader(cutPlain);
}

// An Opus or WMA file cut off: FFmpeg reads what is left as a whole, shorter
// file, so the cut is found in the containers' own terms (the Ogg stream's
// last page does not end it; the ASF header states a larger file). A file
// with bytes after its end (a tag some programs append) is whole.
TEST_F(FfmpegDamaged, ACutOffOpusOrWmaIsRefusedOrKeptUpToTheCut)
{
    // Where to cut: the Opus fixture's last page begins at three quarters.
    const std::pair<const char *, int> cases[] = {
        {"opus.opus", 85}, {"wmav2.wma", 60}, {"wmav1.wma", 60}};
    for (const auto &[name, percent] : cases) {
        SCOPED_TRACE(name);
        const QByteArray bytes = bytesOf(codecFixture(name));
        ASSERT_GT(bytes.size(), 10000);
        const std::int64_t whole = audio::ffmpegExactFrames(codecFixture(name));
        const QString cut = path(QStringLiteral("cut ") + QLatin1String(name));
        ASSERT_TRUE(writeBytes(cut, bytes.left(bytes.size() * percent / 100)));
        expectRefusedByEveryReader(cut);

        audio::DecodeHooks hooks;
        hooks.keepCutOff = true;
        const audio::Decoded d = audio::decodeFile(cut, hooks);
        EXPECT_TRUE(d.cutOff);
        ASSERT_FALSE(d.sound.tracks.empty());
        EXPECT_GT(d.sound.tracks[0]->length(), 0);
        EXPECT_LT(d.sound.tracks[0]->length(), whole);

        const QString tagged = path(QStringLiteral("tagged ") + QLatin1String(name));
        ASSERT_TRUE(writeBytes(tagged, bytes + "TAG" + QByteArray(125, ' ')));
        const audio::Decoded t = audio::decodeFile(tagged);
        EXPECT_FALSE(t.cutOff);
        ASSERT_FALSE(t.sound.tracks.empty());
        EXPECT_EQ(t.sound.tracks[0]->length(), whole);
    }
}

// The converter's reader, used for one file after another: a file that
// fails to open tells nothing of the file read before it.
TEST_F(FfmpegDamaged, AFileThatFailsToOpenTellsNothingOfTheOneBefore)
{
    const QByteArray plain = bytesOf(codecFixture("aac.m4a"));
    const QString cut = path(QStringLiteral("cut.m4a"));
    ASSERT_TRUE(writeBytes(cut, plain.left(plain.size() * 6 / 10)));
    const auto reader = audio::createAudioFile();
    reader->openRead(codecFixture("aac.m4a"));
    ASSERT_EQ(reader->status(), 0);
    EXPECT_EQ(reader->sampleRate(), 44100);
    EXPECT_EQ(reader->channels(), 2);
    reader->openRead(cut);
    EXPECT_LT(reader->status(), 0);
    EXPECT_EQ(reader->sampleRate(), 0);
    EXPECT_EQ(reader->channels(), 0);
    EXPECT_EQ(reader->bytesPerFrame(), 0);
    EXPECT_TRUE(reader->read(4410).isEmpty());
}

TEST_F(FfmpegDamaged, AWmaWithABrokenHeaderIsRefusedNamingIt)
{
    QByteArray bytes = bytesOf(codecFixture("wmav2.wma"));
    ASSERT_GT(bytes.size(), 400);
    // The ASF header object's GUID stays; the objects inside it are junk.
    for (int i = 30; i < 400; ++i)
        bytes[i] = char(0xA5 ^ i);
    const QString broken = path(QStringLiteral("broken.wma"));
    ASSERT_TRUE(writeBytes(broken, bytes));
    expectRefusedByEveryReader(broken);
    EXPECT_TRUE(audio::decodesWithFfmpeg(broken));
    try {
        audio::FfmpegInput input(broken);
        ADD_FAILURE() << "opened";
    } catch (const audio::EngineError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("broken.wma: ")) ||
                    e.message().contains(QStringLiteral("/broken.wma: ")))
            << e.message().toStdString();
    }
}

TEST_F(FfmpegDamaged, AContainerThatStatesFarMoreSoundThanItHoldsIsDamaged)
{
    // A WavPack block header states the whole file's length: ten minutes
    // claimed for 1.3 seconds of sound.
    QByteArray bytes = bytesOf(codecFixture("wavpack.wv"));
    ASSERT_TRUE(bytes.startsWith("wvpk"));
    const std::uint32_t tenMinutes = 600 * 44100;
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = char((tenMinutes >> (8 * i)) & 0xFF);
    const QString lying = path(QStringLiteral("lying.wv"));
    ASSERT_TRUE(writeBytes(lying, bytes));
    expectRefusedByEveryReader(lying);
}

TEST_F(FfmpegDamaged, OfHundredsOfStreamsTheFirstAudioStreamIsDecoded)
{
    // A picture stream first, then 300 audio streams: the AAC once, then
    // the Opus again and again.
    const QString many = path(QStringLiteral("many.mkv"));
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=size=16x16:rate=1:duration=1"), QStringLiteral("-i"),
                     codecFixture("aac.m4a"), QStringLiteral("-i"), codecFixture("opus.opus"),
                     QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                     QStringLiteral("1:a")};
    for (int i = 0; i < 299; ++i)
        args << QStringLiteral("-map") << QStringLiteral("2:a");
    args << QStringLiteral("-c:v") << QStringLiteral("ffv1") << QStringLiteral("-c:a")
         << QStringLiteral("copy") << many;
    ASSERT_TRUE(ffmpeg(args));
    QByteArray reference;
    ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), many, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                        QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")},
                       &reference));
    const audio::Decoded d = audio::decodeFile(many);
    ASSERT_EQ(d.sound.tracks.size(), 2u);
    EXPECT_EQ(d.sound.rate, 44100);
    EXPECT_EQ(d.sound.tracks[0]->length(), reference.size() / 4);
}

TEST_F(FfmpegDamaged, AVideoWithoutSoundHoldsNoAudio)
{
    const QString video = path(QStringLiteral("silent film.mkv"));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=32x32:rate=5:duration=1"),
                        QStringLiteral("-c:v"), QStringLiteral("ffv1"), video}));
    expectRefusedByEveryReader(video);
    try {
        audio::decodeFile(video);
    } catch (const audio::EngineError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("silent film.mkv")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("holds no audio")))
            << e.message().toStdString();
    }
}

// Files of each format with bytes changed, runs of bytes wiped and tails
// cut, as damage leaves them: every reader either reads them or refuses
// them with a message; none crashes or hangs. (Run under AddressSanitizer
// too, where a read outside a buffer shows.)
TEST_F(FfmpegDamaged, MutatedFilesOfEachFormatAreReadOrRefused)
{
    std::mt19937 random(20261214);
    for (const char *name :
         {"aac.m4a", "alac.m4a", "opus.opus", "wmav2.wma", "wavpack.wv", "musepack.mpc"}) {
        SCOPED_TRACE(name);
        const QByteArray original = bytesOf(codecFixture(name));
        ASSERT_FALSE(original.isEmpty());
        const QString file = path(QStringLiteral("mutated.") + QFileInfo(QString::fromLatin1(name)).suffix());
        for (int round = 0; round < 120; ++round) {
            QByteArray bytes = original;
            const auto at = [&](qsizetype size) {
                return qsizetype(random() % std::uint32_t(std::max<qsizetype>(1, size)));
            };
            switch (round % 4) {
            case 0: // bytes changed here and there, most in the headers
                for (int n = 0; n < 1 + round % 16; ++n)
                    bytes[n % 2 ? at(std::min<qsizetype>(bytes.size(), 1024)) : at(bytes.size())] =
                        char(random());
                break;
            case 1: { // a run of bytes wiped or filled with 0xFF
                const qsizetype from = at(bytes.size());
                const qsizetype length = std::min<qsizetype>(bytes.size() - from, 1 + at(4096));
                std::memset(bytes.data() + from, round % 8 == 1 ? 0 : 0xFF, std::size_t(length));
                break;
            }
            case 2: // cut off anywhere
                bytes.truncate(at(bytes.size()));
                break;
            default: { // a piece repeated, as a bad copy does
                const qsizetype from = at(bytes.size());
                const qsizetype length = std::min<qsizetype>(bytes.size() - from, 1 + at(2048));
                bytes.insert(at(bytes.size()), bytes.mid(from, length));
                break;
            }
            }
            ASSERT_TRUE(writeBytes(file, bytes));
            try {
                audio::decodeFile(file);
            } catch (const audio::EngineError &e) {
                EXPECT_FALSE(e.message().isEmpty());
            }
            try {
                const auto stream = audio::StreamDecoder::open(file);
                std::vector<float> buffer(4096 * std::size_t(stream->channels()));
                while (stream->read(buffer.data(), 4096) > 0) {
                }
            } catch (const audio::EngineError &e) {
                EXPECT_FALSE(e.message().isEmpty());
            }
            auto reader = audio::createAudioFile();
            reader->openRead(file);
            while (reader->status() >= 0 && !reader->read(44100).isEmpty()) {
            }
            reader->close();
        }
    }
}

} // namespace
} // namespace tonvik::test
