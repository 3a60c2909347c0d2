// The formats read through FFmpeg's libraries (AAC and ALAC in MP4, Opus,
// WMA, WavPack, Musepack): every reader of the engine gives exactly the
// samples `ffmpeg -i FILE -f s16le -` gives, encoder delay and padding
// included, and the lossless ones give their source back. The fixtures were
// made by ffmpeg and mpcenc (tests/fixtures/codecs/README).
#include "engine_fixture.h"

#include "jukebox/core/convert_job.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/codec.h"
#include "platform/audio/ffmpeg_input.h"
#include "platform/audio/sound_block.h"
#include "platform/audio/stream_decoder.h"
#include "shared/audio_engine.h"

#include <QFile>

#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

namespace tonvik::test {
namespace {

QString codecFixture(const QString &name)
{
    return QStringLiteral(TONVIK_FIXTURES_DIR "/codecs/") + name;
}


std::vector<std::int16_t> interleaved(const audio::SoundData &sound)
{
    const std::size_t channels = sound.tracks.size();
    const std::int64_t frames = channels ? sound.tracks[0]->length() : 0;
    std::vector<std::int16_t> out(std::size_t(frames) * channels);
    std::vector<std::int16_t> one(static_cast<std::size_t>(frames));
    for (std::size_t c = 0; c < channels; ++c) {
        sound.tracks[c]->readInt16(0, frames, one.data());
        for (std::size_t i = 0; i < one.size(); ++i)
            out[i * channels + c] = one[i];
    }
    return out;
}

struct Format
{
    const char *file;
    int rate;
    int channels;
    bool lossless;
};

const Format kFormats[] = {
    {"aac.m4a", 44100, 2, false},      // AAC in MP4, 1024 frames of encoder delay
    {"alac.m4a", 44100, 2, true},      // Apple Lossless in MP4
    {"opus.opus", 48000, 2, false},    // Ogg Opus with its pre-skip
    {"wmav2.wma", 44100, 2, false},    // Windows Media Audio 2 in ASF
    {"wavpack.wv", 44100, 2, true},    // WavPack
    {"musepack.mpc", 44100, 2, false}, // Musepack SV8
    {"wmav1.wma", 44100, 2, false},    // Windows Media Audio 1
    {"tta.tta", 44100, 2, true},       // True Audio
};

class FfmpegCodecs : public ::testing::TestWithParam<Format>
{
protected:
    QString file() const { return codecFixture(QString::fromLatin1(GetParam().file)); }
};

TEST_P(FfmpegCodecs, EveryReaderGivesFfmpegsSamples)
{
    const Format &f = GetParam();
    const std::vector<std::int16_t> reference = ffmpegSamples(file());
    ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode " << f.file;
    const std::size_t frames = reference.size() / std::size_t(f.channels);

    EXPECT_TRUE(audio::decodesWithFfmpeg(file()));

    // The editor's reader.
    const audio::Decoded d = audio::decodeFile(file());
    EXPECT_EQ(d.sound.rate, f.rate);
    ASSERT_EQ(d.sound.tracks.size(), std::size_t(f.channels));
    EXPECT_FALSE(d.cutOff);
    const std::vector<std::int16_t> editor = interleaved(d.sound);
    EXPECT_EQ(editor.size(), reference.size());
    EXPECT_TRUE(editor == reference) << f.file << ": the editor's samples differ";

    // The player's and the CD writer's piecewise reader.
    const auto stream = audio::StreamDecoder::open(file());
    EXPECT_EQ(stream->sampleRate(), f.rate);
    ASSERT_EQ(stream->channels(), f.channels);
    std::vector<float> chunk(1000 * std::size_t(f.channels));
    std::vector<std::int16_t> played;
    while (const std::size_t n = stream->read(chunk.data(), 1000))
        for (std::size_t i = 0; i < n * std::size_t(f.channels); ++i)
            played.push_back(audio::floatToInt16(chunk[i]));
    EXPECT_FALSE(stream->damaged());
    EXPECT_TRUE(played == reference) << f.file << ": the player's samples differ";

    // The converter's 16-bit reader.
    const auto reader = audio::createAudioFile();
    reader->openRead(file());
    ASSERT_GE(reader->status(), 0) << reader->errorText().toStdString();
    EXPECT_EQ(reader->sampleRate(), f.rate);
    QByteArray bytes;
    for (QByteArray piece; !(piece = reader->read(4410)).isEmpty();)
        bytes += piece;
    EXPECT_GE(reader->status(), 0) << reader->errorText().toStdString();
    EXPECT_EQ(std::size_t(bytes.size()), reference.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.constData(), reference.data(),
                          std::min(std::size_t(bytes.size()), reference.size() * 2)),
              0)
        << f.file << ": the converter's samples differ";

    // The exact length, as the burner and the file information show it.
    EXPECT_EQ(audio::ffmpegExactFrames(file()), std::int64_t(frames));
}

INSTANTIATE_TEST_SUITE_P(Formats,
                         FfmpegCodecs,
                         ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format> &info) {
                             std::string name = info.param.file;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// An M4A without an edit list states its encoder delay in iTunes' own way,
// an "iTunSMPB" item (as iTunes and many encoders write it): the delay is
// left out, as FFmpeg's program leaves it out.
TEST(FfmpegGapless, TheITunSmpbDelayOfAnM4aIsLeftOut)
{
    TempEnv env;
    QDir().mkpath(env.workDir());
    const QString plain = env.workDir() + QStringLiteral("no edit list.m4a");
    ASSERT_TRUE(runProgram(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                            codecFixture(QStringLiteral("source.flac")), QStringLiteral("-c:a"),
                            QStringLiteral("aac"), QStringLiteral("-use_editlist"),
                            QStringLiteral("0"), plain}));
    const std::int64_t withDelay = audio::decodeFile(plain).sound.tracks[0]->length();
    EXPECT_EQ(std::size_t(withDelay) * 2, ffmpegSamples(plain).size());

    const QString tagged = env.workDir() + QStringLiteral("itunsmpb.m4a");
    ASSERT_TRUE(QFile::copy(plain, tagged));
    {
        // Delay 1024 frames (0x400), 57330 frames of sound (0xDFF2).
        TagLib::MP4::File file(QFile::encodeName(tagged).constData());
        ASSERT_TRUE(file.isValid());
        file.tag()->setItem("----:com.apple.iTunes:iTunSMPB",
                            TagLib::MP4::Item(TagLib::StringList(TagLib::String(
                                " 00000000 00000400 0000000E 000000000000DFF2 00000000 00000000 "
                                "00000000 00000000 00000000 00000000 00000000 00000000"))));
        ASSERT_TRUE(file.save());
    }
    const std::vector<std::int16_t> reference = ffmpegSamples(tagged);
    const audio::Decoded d = audio::decodeFile(tagged);
    EXPECT_EQ(d.sound.tracks[0]->length(), withDelay - 1024);
    EXPECT_TRUE(interleaved(d.sound) == reference);
    EXPECT_EQ(audio::ffmpegExactFrames(tagged), withDelay - 1024);
}

TEST(FfmpegLossless, FormatsGiveTheirSourceBack)
{
    const audio::Decoded source = audio::decodeFile(codecFixture(QStringLiteral("source.flac")));
    for (const Format &f : kFormats) {
        if (!f.lossless)
            continue;
        const audio::Decoded d = audio::decodeFile(codecFixture(QString::fromLatin1(f.file)));
        EXPECT_TRUE(interleaved(d.sound) == interleaved(source.sound)) << f.file;
        EXPECT_EQ(d.format.bits, 16) << f.file;
    }
}

// The converter (window and tool) takes them too: to MP3 by default, under
// the name with that ending, and to 16-bit WAV exactly as FFmpeg writes one.
TEST(FfmpegConversion, EachFormatConvertsToMp3AndWav)
{
    TempEnv env;
    const QString out = env.workDir();
    QDir().mkpath(out);
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.file);
        const QString source = codecFixture(QString::fromLatin1(f.file));
        const QString base = QString::fromLatin1(f.file).section(QLatin1Char('.'), 0, 0);
        auto reader = audio::createAudioFile();
        auto writer = audio::createAudioFile();

        jukebox::ConvertJob job = jukebox::convertJobFor(source, out, 44100, 2, 128);
        ASSERT_EQ(job.source, source);
        EXPECT_TRUE(job.toMp3);
        EXPECT_EQ(job.output, out + base + QStringLiteral(".mp3"));
        EXPECT_EQ(jukebox::convertOneFile(*reader, *writer, job, nullptr, nullptr), QString());
        const audio::Decoded mp3 = audio::decodeFile(job.output);
        EXPECT_EQ(mp3.format.kind, audio::SourceFormat::Mpeg);
        EXPECT_EQ(mp3.sound.rate, 44100);

        job.toMp3 = false;
        job.rate = f.rate == 44100 ? 44100 : 22050;
        job.output = out + base + QStringLiteral(".wav");
        EXPECT_EQ(jukebox::convertOneFile(*reader, *writer, job, nullptr, nullptr), QString());
        const audio::Decoded wav = audio::decodeFile(job.output);
        const std::vector<std::int16_t> reference = ffmpegSamples(source);
        if (f.rate == 44100) {
            EXPECT_TRUE(interleaved(wav.sound) == reference);
        } else {
            // Converted to another rate: as long as the sound at that rate.
            EXPECT_NEAR(double(wav.sound.tracks[0]->length()),
                        double(reference.size() / 2) * job.rate / f.rate, 2.0);
        }
    }
}

// A sound opened from a format no encoder here writes is not saved as WAV
// data under its own name (the opened M4A stays as it was); saved under a
// name of a written format it is that format.
TEST_F(EngineTest, ASoundFromAnM4aIsNotWrittenOverItAsWav)
{
    QDir().mkpath(env.workDir());
    const QString song = path(QStringLiteral("song.m4a"));
    ASSERT_TRUE(QFile::copy(codecFixture(QStringLiteral("aac.m4a")), song));
    QFile before(song);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray original = before.readAll();
    before.close();
    engine->Open(song);
    EXPECT_THROW(engine->Save(false, song), audio::EngineError);
    QFile after(song);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), original);

    const QString wav = path(QStringLiteral("song.wav"));
    engine->Save(false, wav);
    const audio::Decoded saved = audio::decodeFile(wav);
    EXPECT_EQ(saved.format.kind, audio::SourceFormat::Pcm);
    EXPECT_TRUE(interleaved(saved.sound) == ffmpegSamples(song));
}

// The formats the field's own readers take stay theirs, so every figure
// measured with them stays as it was.
TEST(FfmpegRule, OwnReadersKeepTheirFormats)
{
    TempEnv env;
    QDir().mkpath(env.workDir());
    const QString wav = env.workDir() + QStringLiteral("a.wav");
    WavSpec spec;
    spec.frames = 4410;
    ASSERT_TRUE(writeWav(wav, spec, sine(440, 44100)));
    const QString mp3 = env.workDir() + QStringLiteral("a.mp3");
    Mp3Spec mp3Spec;
    ASSERT_TRUE(writeMp3(mp3, mp3Spec, sine(440, 44100)));
    EXPECT_FALSE(audio::decodesWithFfmpeg(wav));
    EXPECT_FALSE(audio::decodesWithFfmpeg(mp3));
    EXPECT_FALSE(audio::decodesWithFfmpeg(codecFixture(QStringLiteral("source.flac"))));
    // A text file is no sound for anyone.
    const QString text = env.workDir() + QStringLiteral("notes.txt");
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("just words, no sound\n");
    t.close();
    EXPECT_FALSE(audio::decodesWithFfmpeg(text));
    EXPECT_THROW(audio::decodeFile(text), audio::EngineError);
}

// Taggers put an ID3v2 tag in front of ADTS AAC, WavPack, TTA and Musepack
// files too (and of APE files, which nothing here can make). What follows
// the tag decides the reader: such a file reads as FFmpeg reads it, through
// every reader, while an MP3 behind the same tag stays MPEG.
QByteArray id3v2Tag(int padding, bool footer)
{
    QByteArray body("TIT2");
    // Frame size 6 (an encoding byte and "Title"), no flags.
    body += QByteArray("\0\0\0\x06\0\0\0Title", 12);
    body += QByteArray(padding, '\0');
    const int n = int(body.size());
    QByteArray tag("ID3");
    tag += char(footer ? 4 : 3);
    tag += char(0);
    tag += char(footer ? 0x10 : 0);
    for (int shift : {21, 14, 7, 0})
        tag += char((n >> shift) & 0x7F);
    tag += body;
    if (footer) {
        QByteArray foot = tag.left(10);
        foot[0] = '3';
        foot[1] = 'D';
        foot[2] = 'I';
        tag += foot;
    }
    return tag;
}

TEST(FfmpegRule, AFileBehindAnId3v2TagIsReadByWhatFollowsTheTag)
{
    TempEnv env;
    QDir().mkpath(env.workDir());
    const QString source = codecFixture(QStringLiteral("source.flac"));
    const QString adts = env.workDir() + QStringLiteral("plain.aac");
    ASSERT_TRUE(runProgram(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                            source,
                            QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"),
                            QStringLiteral("adts"), adts}));

    struct Case
    {
        QString body;
        const char *name;
        int padding;
        bool footer;
    };
    const Case cases[] = {
        {adts, "tagged.aac", 3000, false},
        {adts, "footer.aac", 0, true},
        {codecFixture(QStringLiteral("wavpack.wv")), "tagged.wv", 200000, false},
        {codecFixture(QStringLiteral("tta.tta")), "tagged.tta", 64, false},
        {codecFixture(QStringLiteral("musepack.mpc")), "tagged.mpc", 64, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile in(c.body);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QString file = env.workDir() + QString::fromLatin1(c.name);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(id3v2Tag(c.padding, c.footer) + in.readAll());
        out.close();
        const std::vector<std::int16_t> reference = ffmpegSamples(file);
        ASSERT_FALSE(reference.empty());

        EXPECT_FALSE(audio::isMpegFile(file));
        EXPECT_TRUE(audio::decodesWithFfmpeg(file));
        const audio::Decoded d = audio::decodeFile(file);
        EXPECT_TRUE(interleaved(d.sound) == reference) << "the editor's samples differ";

        const auto stream = audio::StreamDecoder::open(file);
        ASSERT_EQ(stream->channels(), 2);
        std::vector<float> chunk(2000);
        std::size_t played = 0;
        while (const std::size_t n = stream->read(chunk.data(), 1000))
            played += n * 2;
        EXPECT_EQ(played, reference.size());

        const auto reader = audio::createAudioFile();
        reader->openRead(file);
        ASSERT_GE(reader->status(), 0) << reader->errorText().toStdString();
        QByteArray bytes;
        for (QByteArray piece; !(piece = reader->read(4410)).isEmpty();)
            bytes += piece;
        ASSERT_EQ(std::size_t(bytes.size()), reference.size() * 2);
        EXPECT_EQ(std::memcmp(bytes.constData(), reference.data(), std::size_t(bytes.size())), 0)
            << "the converter's samples differ";
    }

    // An APE file (which nothing here can make) is told by its signature
    // after the tag.
    const QString ape = env.workDir() + QStringLiteral("tagged.ape");
    QFile apeFile(ape);
    ASSERT_TRUE(apeFile.open(QIODevice::WriteOnly));
    apeFile.write(id3v2Tag(64, false) + "MAC " + QByteArray(200, '\0'));
    apeFile.close();
    EXPECT_FALSE(audio::isMpegFile(ape));

    // An MP3 behind the tag, with the tag's padding or junk before its
    // first frame, stays with the MPEG decoder.
    const QString mp3 = env.workDir() + QStringLiteral("plain.mp3");
    Mp3Spec mp3Spec;
    ASSERT_TRUE(writeMp3(mp3, mp3Spec, sine(440, 44100)));
    QFile plain(mp3);
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    const QByteArray frames = plain.readAll();
    for (const QByteArray &between : {QByteArray(), QByteArray(700, '\0'), QByteArray("junk")}) {
        const QString file = env.workDir() + QStringLiteral("tagged.dat");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(id3v2Tag(100, false) + between + frames);
        out.close();
        EXPECT_TRUE(audio::isMpegFile(file)) << between.size() << " bytes between";
        EXPECT_FALSE(audio::decodesWithFfmpeg(file));
    }
}

// A file is what it holds, whatever its name: an M4A, WMA, WavPack,
// Musepack, TTA or ADTS AAC file named .mp3 (as download tools and hand
// renaming leave them) reads through FFmpeg, not refused by the MPEG
// decoder.
TEST(FfmpegRule, AFileNamedMp3IsReadByWhatItHolds)
{
    TempEnv env;
    QDir().mkpath(env.workDir());
    const QString adts = env.workDir() + QStringLiteral("plain.aac");
    ASSERT_TRUE(runProgram(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                            codecFixture(QStringLiteral("source.flac")), QStringLiteral("-c:a"),
                            QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("adts"),
                            adts}));
    const QString sources[] = {codecFixture(QStringLiteral("aac.m4a")),
                               codecFixture(QStringLiteral("alac.m4a")),
                               codecFixture(QStringLiteral("wmav2.wma")),
                               codecFixture(QStringLiteral("wavpack.wv")),
                               codecFixture(QStringLiteral("musepack.mpc")),
                               codecFixture(QStringLiteral("tta.tta")),
                               adts};
    for (const QString &source : sources) {
        SCOPED_TRACE(QFileInfo(source).fileName().toStdString());
        const QString file =
            env.workDir() + QFileInfo(source).completeBaseName() + QStringLiteral(".mp3");
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(source, file));
        const std::vector<std::int16_t> reference = ffmpegSamples(file);
        ASSERT_FALSE(reference.empty());

        EXPECT_FALSE(audio::isMpegFile(file));
        EXPECT_TRUE(audio::decodesWithFfmpeg(file));
        const audio::Decoded d = audio::decodeFile(file);
        EXPECT_TRUE(interleaved(d.sound) == reference) << "the editor's samples differ";

        const auto reader = audio::createAudioFile();
        reader->openRead(file);
        ASSERT_GE(reader->status(), 0) << reader->errorText().toStdString();
        QByteArray bytes;
        for (QByteArray piece; !(piece = reader->read(4410)).isEmpty();)
            bytes += piece;
        ASSERT_EQ(std::size_t(bytes.size()), reference.size() * 2);
        EXPECT_EQ(std::memcmp(bytes.constData(), reference.data(), std::size_t(bytes.size())), 0)
            << "the converter's samples differ";
    }
}

} // namespace
} // namespace tonvik::test
