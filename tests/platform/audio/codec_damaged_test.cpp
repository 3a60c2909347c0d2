// Damaged and odd inputs met with files from other tools: float samples that
// are not numbers, infinite or far past full scale; WAV headers a writer
// never finished; Ogg files cut short; rates MP3 cannot carry at the asked
// bitrate; and paths that are not regular files or not valid UTF-8.
#include "engine_fixture.h"

#include "platform/audio/codec.h"
#include "shared/native_path.h"

#include <QFile>

#include <sndfile.h>

#include <climits>
#include <cmath>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik::test {
namespace {

QString fixture(const char *name)
{
    return QStringLiteral(TONVIK_FIXTURES_DIR "/damaged/") + QString::fromLatin1(name);
}

struct Samples
{
    SF_INFO info{};
    std::vector<float> floats; // interleaved, unnormalised for float files
    std::vector<int> ints;     // interleaved, full scale = 2^31
    bool ok = false;
};

Samples readSamples(const QString &path)
{
    Samples s;
    SNDFILE *sf = sf_open(nativePath(path).constData(), SFM_READ, &s.info);
    if (!sf)
        return s;
    const auto count = std::size_t(s.info.frames * s.info.channels);
    s.floats.resize(count);
    s.ints.resize(count);
    sf_command(sf, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    s.ok = sf_readf_float(sf, s.floats.data(), s.info.frames) == s.info.frames;
    sf_seek(sf, 0, SEEK_SET);
    s.ok = s.ok && sf_readf_int(sf, s.ints.data(), s.info.frames) == s.info.frames;
    sf_close(sf);
    return s;
}

// The names in a folder, hidden ones included.
std::set<QString> folderNames(const QString &folder)
{
    QStringList names;
    listFolder(folder, names);
    return {names.begin(), names.end()};
}

// Sample rate and bitrate of the first MPEG audio frame of a file (layers
// II and III; no ID3 tag is written in front).
struct MpegHeader
{
    int layer = 0, rate = 0, kbps = 0;
};
MpegHeader firstMpegFrame(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = f.read(4);
    if (head.size() < 4)
        return {};
    const auto *h = reinterpret_cast<const unsigned char *>(head.constData());
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return {};
    static const int rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static const int l3v1[16] = {
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int l2v1[16] = {
        0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int v2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    const int version = (h[1] >> 3) & 3;
    const int layer = 4 - ((h[1] >> 1) & 3);
    MpegHeader out;
    out.layer = layer;
    out.rate = rates[version][(h[2] >> 2) & 3];
    out.kbps = (version != 3 ? v2 : layer == 3 ? l3v1 : l2v1)[h[2] >> 4];
    return out;
}

// Every save format, set the way the editor sets it.
struct SaveCase
{
    const char *name;
    std::function<void(audio::AudioEditor2 &, int rate, int channels)> set;
    bool integer;  // holds integers: clips at full scale
    bool readable; // libsndfile reads it back
};
std::vector<SaveCase> everyFormat()
{
    auto pcm = [](int bits) {
        return [bits](audio::AudioEditor2 &e, int rate, int channels) {
            e.outputFormat().setPcm(rate, channels, bits);
        };
    };
    auto mpeg = [](audio::AudioEditor2 &e, int rate, int channels) {
        audio::Mp3Format f;
        f.sampleRate = rate;
        f.channels = channels;
        e.outputFormat().setMp3(f);
    };
    return {{"pcm8.wav", pcm(8), true, true},
            {"pcm16.wav", pcm(16), true, true},
            {"pcm24.wav", pcm(24), true, true},
            {"float32.wav", pcm(32), false, true},
            {"out.flac", pcm(16), true, true},
            {"out.ogg", pcm(16), false, true},
            {"out.mp3", mpeg, true, false},
            {"out.mp2", mpeg, true, false}};
}

TEST_F(EngineTest, SoundsHoldingNaNInfinityOrHugeSamplesSaveToEveryFormat)
{
    // float_*.wav: a stereo tone whose frame 500 holds the odd value on the
    // left; min_*: a single mono frame; the Ogg decodes to values near 3e8.
    struct Source
    {
        const char *file;
        enum { NaN, Inf, Huge, Other } value;
    };
    const Source sources[] = {{"float_nan.wav", Source::NaN},
                              {"float_inf.wav", Source::Inf},
                              {"float_1e10.wav", Source::Huge},
                              {"min_float_nan_1frame.wav", Source::Other},
                              {"min_float_1e6_1frame.wav", Source::Other},
                              {"ogg_damaged_huge_samples.ogg", Source::Other}};
    for (const Source &src : sources) {
        SCOPED_TRACE(src.file);
        engine->Open(fixture(src.file));
        const int rate = engine->fileInfo().sampleRate();
        const int channels = engine->fileInfo().channels();
        const QString folder = path(QString::fromLatin1(src.file) + QStringLiteral(".out/"));
        ASSERT_TRUE(QDir().mkpath(folder));
        std::set<QString> written;
        for (const SaveCase &c : everyFormat()) {
            SCOPED_TRACE(c.name);
            const QString out = folder + QString::fromLatin1(c.name);
            c.set(*engine, rate, channels);
            ASSERT_NO_THROW(engine->Save(false, out));
            written.insert(QString::fromLatin1(c.name));
            if (src.value == Source::Inf || src.value == Source::Huge) {
                if (c.integer || src.value == Source::Inf)
                    EXPECT_GE(engine->lastSaveClipped(), 1);
            }
            if (!c.readable) {
                auto back = audio::createAudioEditor();
                ASSERT_NO_THROW(back->Open(out));
                EXPECT_GE(back->position().length(), 1);
                continue;
            }
            const Samples s = readSamples(out);
            ASSERT_TRUE(s.ok);
            EXPECT_EQ(std::count_if(s.floats.begin(),
                                    s.floats.end(),
                                    [](float v) { return !std::isfinite(v); }),
                      0);
            if (src.value == Source::Other || QByteArray(c.name).endsWith(".ogg"))
                continue;
            const std::size_t at = 500 * std::size_t(s.info.channels);
            if (src.value == Source::NaN) {
                EXPECT_EQ(s.ints[at], 0) << "NaN saved as silence";
            } else if (c.integer) {
                EXPECT_GT(s.ints[at], 2147483647 - (1 << 24)) << "clipped to full scale";
            } else if (src.value == Source::Huge) {
                EXPECT_FLOAT_EQ(s.floats[at], 1e10f) << "float files keep finite values";
            } else {
                EXPECT_FLOAT_EQ(s.floats[at], 1.0f);
            }
        }
        // Converting the rate on the way: the odd value must not spread over
        // its neighbours (NaN through a resampling filter wipes out a stretch).
        if (src.value != Source::Other) {
            engine->outputFormat().setPcm(22050, channels, 16);
            const QString out = folder + QStringLiteral("half.wav");
            ASSERT_NO_THROW(engine->Save(false, out));
            written.insert(QStringLiteral("half.wav"));
            const Samples s = readSamples(out);
            ASSERT_TRUE(s.ok);
            int silent = 0;
            for (std::size_t i = 100; i < 400; ++i)
                silent += s.ints[i * 2] == 0 ? 1 : 0;
            EXPECT_LT(silent, 5);
        }
        EXPECT_EQ(folderNames(folder), written) << "no temporary file left behind";
    }
}

TEST_F(EngineTest, RefusedSavesLeaveNothingBehind)
{
    openNoise(5000);
    const QString folder = path(QStringLiteral("refused/"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Not a bitrate in any MPEG table, for either encoder; MP3 and Layer II
    // with more than two channels.
    engine->outputFormat().setMp3(44100, 129, 2);
    EXPECT_THROW(engine->Save(false, folder + QStringLiteral("a.mp3")), audio::EngineError);
    EXPECT_THROW(engine->Save(false, folder + QStringLiteral("a.mp2")), audio::EngineError);
    engine->ConvertSampleType(4, 44100);
    engine->outputFormat().setMp3(44100, 128, 4);
    EXPECT_THROW(engine->Save(false, folder + QStringLiteral("b.mp3")), audio::EngineError);
    EXPECT_THROW(engine->Save(false, folder + QStringLiteral("b.mp2")), audio::EngineError);
    EXPECT_TRUE(folderNames(folder).empty());
}

TEST_F(EngineTest, MpegSavesTakeTheNearestRateAndBitrateTheFormatAllows)
{
    struct Case
    {
        int rate;
        const char *name;
        int kbps; // asked
        int fileRate, fileKbps;
    };
    const Case cases[] = {
        // MPEG-2.5 carries at most 64 kbit/s; MPEG-2 128 and more.
        {8000, "a.mp3", 128, 8000, 64},
        {11025, "a.mp3", 128, 11025, 64},
        {12000, "a.mp3", 128, 12000, 64},
        {16000, "a.mp3", 128, 16000, 128},
        {22050, "a.mp3", 128, 22050, 128},
        {24000, "a.mp3", 320, 24000, 160},
        {44100, "a.mp3", 8, 44100, 32},
        // Rates MP3 has not: the nearest one it has.
        {22000, "a.mp3", 128, 22050, 128},
        {96000, "a.mp3", 128, 48000, 128},
        // Layer II has no MPEG-2.5 rates.
        {8000, "a.mp2", 128, 16000, 128},
        {96000, "a.mp2", 128, 48000, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.kbps << " kbit/s " << c.name);
        openNoise(c.rate / 2, 1, c.rate);
        engine->outputFormat().setMp3(c.rate, c.kbps, 1);
        const QString out = path(QString::fromLatin1(c.name));
        ASSERT_NO_THROW(engine->Save(false, out));
        const MpegHeader h = firstMpegFrame(out);
        EXPECT_EQ(h.layer, QByteArray(c.name).endsWith("mp3") ? 3 : 2);
        EXPECT_EQ(h.rate, c.fileRate);
        EXPECT_EQ(h.kbps, c.fileKbps);
        auto back = audio::createAudioEditor();
        back->Open(out);
        // Half a second at the file's rate, give or take the encoder's delay
        // and padding (32 kbit/s frames have no room for the info frame).
        EXPECT_NEAR(double(back->position().length()), c.fileRate / 2.0, 2 * 1152 + 576);
    }

    // The recorder's writer follows the same rule.
    const auto fit = audio::fitMpegSettings(3, 8000, 128, 1);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->sampleRate, 8000);
    EXPECT_EQ(fit->kbps, 64);
    EXPECT_FALSE(audio::fitMpegSettings(3, 44100, 129, 2).has_value());
}

TEST_F(EngineTest, DefaultMp3SaveOfAn8000HzFileWorks)
{
    // What "Save as" does with a name ending in mp3: the sound's own rate and
    // channels at 128 kbit/s.
    engine->Open(fixture("wav8k_mono.wav"));
    audio::Mp3Format f;
    f.sampleRate = engine->fileInfo().sampleRate();
    f.channels = engine->fileInfo().channels();
    f.kbps = 128;
    engine->outputFormat().setMp3(f);
    const QString out = path(QStringLiteral("wav8k.mp3"));
    ASSERT_NO_THROW(engine->Save(false, out));
    engine->Open(out);
    EXPECT_EQ(engine->fileInfo().formatDescription(),
              QStringLiteral("MPEG Layer 3, 64 kbit/s, 8000 Hz, Mono"));
    EXPECT_EQ(engine->position().length(), 4000);

    // And an engine that was never given a format: the source's own rate.
    auto fresh = audio::createAudioEditor();
    fresh->Open(fixture("wav8k_mono.wav"));
    ASSERT_NO_THROW(fresh->Save(false, path(QStringLiteral("default.mp3"))));
    const MpegHeader h = firstMpegFrame(path(QStringLiteral("default.mp3")));
    EXPECT_EQ(h.rate, 8000);
    EXPECT_EQ(h.kbps, 64);
}

TEST_F(EngineTest, AVbrMp3IsSavedByDefaultAtItsAverageBitrateNotItsFirstFrames)
{
    // The -V2 file averages 101 kbit/s; its first frame says 320.
    EXPECT_NEAR(audio::decodeFile(fixture("vbr_v2_101kbps.mp3")).format.kbps, 101, 3);
    EXPECT_EQ(audio::decodeFile(fixture("cbr128.mp3")).format.kbps, 128);
    engine->Open(fixture("vbr_v2_101kbps.mp3"));
    const QString out = path(QStringLiteral("resaved.mp3"));
    ASSERT_NO_THROW(engine->Save(false, out));
    const int kbps = firstMpegFrame(out).kbps;
    EXPECT_TRUE(kbps == 96 || kbps == 112) << kbps;
}

TEST_F(EngineTest, WavHeadersAWriterNeverFinishedOpenWithTheDataThatIsThere)
{
    // Each holds 17,640 stereo 16-bit frames after a 44-byte header; the
    // sizes say 0 (a recorder that died), 0xFFFFFFFF (a stream) or sox's
    // 0x7FFFF000 (written to a pipe).
    for (const char *name : {"rec_died_sizes0.wav", "data_FFFFFFFF.wav", "sox_pipe.wav"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_THROW(engine->Open(fixture(name)));
        EXPECT_EQ(engine->position().length(), 17640);
        EXPECT_EQ(engine->fileInfo().formatDescription(),
                  QStringLiteral("PCM 16 bit, 44100 Hz, Stereo"));
        // The last frame is the file's last four bytes.
        QFile f(fixture(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        f.seek(f.size() - 4);
        const QByteArray tail = f.read(4);
        std::int16_t left;
        std::memcpy(&left, tail.constData(), 2);
        EXPECT_EQ(contents()[0].back(), left);
    }

    // A finished empty WAV followed by other chunks stays empty rather than
    // reading those chunks as sound.
    WavSpec spec;
    spec.frames = 0;
    const QString empty = path(QStringLiteral("empty_data.wav"));
    ASSERT_TRUE(writeWav(empty, spec, sine(440, 44100)));
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const QByteArray list("LIST\x0c\0\0\0INFOICMT\0\0\0\0", 20);
        bytes.append(list);
        const std::uint32_t riff = std::uint32_t(bytes.size() - 8);
        std::memcpy(bytes.data() + 4, &riff, 4);
        f.seek(0);
        f.write(bytes);
    }
    try {
        engine->Open(empty);
        EXPECT_EQ(engine->position().length(), 0);
    } catch (const audio::EngineError &) {
        // refusing an empty sound is as good
    }
}

TEST_F(EngineTest, CutOffOggAndImpossibleRatesAreRefusedWithAReason)
{
    const auto ref = openNoise(3000);
    struct Case
    {
        const char *file;
        const char *says;
    };
    for (const Case c : {Case{"ogg_trunc_opens_empty.ogg", "cut off"},
                         Case{"ogg_truncated_50pct.ogg", "cut off"},
                         Case{"ogg_truncated_90pct.ogg", "cut off"},
                         Case{"rate1.wav", "1 Hz"}}) {
        SCOPED_TRACE(c.file);
        try {
            engine->Open(fixture(c.file));
            ADD_FAILURE() << "opened with " << engine->position().length() << " frames";
        } catch (const audio::EngineError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.what();
        }
        EXPECT_EQ(contents(), ref);
    }

    // A whole Ogg file made here still opens, and a copy of it cut by a few
    // bytes is refused like the others.
    engine->Save(false, path(QStringLiteral("whole.ogg")));
    engine->Open(path(QStringLiteral("whole.ogg")));
    EXPECT_EQ(engine->position().length(), 3000);
    QFile::copy(path(QStringLiteral("whole.ogg")), path(QStringLiteral("cut.ogg")));
    QFile::resize(path(QStringLiteral("cut.ogg")),
                  QFile(path(QStringLiteral("cut.ogg"))).size() - 3);
    EXPECT_THROW(engine->Open(path(QStringLiteral("cut.ogg"))), audio::EngineError);
}

TEST_F(EngineTest, ACallerThatGoesOnGetsWhatDecodesBeforeTheCut)
{
    WavSpec spec;
    spec.frames = 20000;
    const QString wav = path(QStringLiteral("cut.wav"));
    ASSERT_TRUE(writeWav(wav, spec, sine(440, 44100)));
    QFile::resize(wav, 44 + 4 * 5000);
    struct Case
    {
        QString path;
        std::int64_t atLeast, below;
    };
    for (const Case &c :
         {Case{wav, 5000, 5001}, Case{fixture("ogg_truncated_90pct.ogg"), 44100, 1 << 30}}) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_THROW(audio::decodeFile(c.path), audio::EngineError);
        audio::DecodeHooks hooks;
        hooks.keepCutOff = true;
        const audio::Decoded d = audio::decodeFile(c.path, hooks);
        EXPECT_TRUE(d.cutOff);
        EXPECT_GE(d.sound.length(), c.atLeast);
        EXPECT_LT(d.sound.length(), c.below);
    }
    // Nothing before the cut: still refused.
    audio::DecodeHooks hooks;
    hooks.keepCutOff = true;
    for (const char *name : {"ogg_trunc_opens_empty.ogg", "ogg_truncated_50pct.ogg"})
        EXPECT_THROW(audio::decodeFile(fixture(name), hooks), audio::EngineError) << name;
    EXPECT_THROW(audio::decodeFile(fixture("ogg_info_negative_duration.ogg")), audio::EngineError);
    // A whole file is not marked.
    const audio::Decoded whole = audio::decodeFile(fixture("wav8k_mono.wav"), hooks);
    EXPECT_FALSE(whole.cutOff);
}

TEST_F(EngineTest, OnlyRegularFilesOpenAndNamesThatAreNotUtf8Work)
{
    const auto ref = openNoise(3000);
    const QString fifo = path(QStringLiteral("pipe.wav"));
    ASSERT_EQ(::mkfifo(nativePath(fifo).constData(), 0600), 0);
    struct Case
    {
        QString path;
        const char *says;
    };
    for (const Case &c : {Case{fifo, "not a regular file"},
                          Case{path(QStringLiteral("folder.wav/")), "folder"},
                          Case{path(QStringLiteral("missing.wav")), "does not exist"}}) {
        SCOPED_TRACE(c.path.toStdString());
        QDir().mkpath(path(QStringLiteral("folder.wav")));
        try {
            engine->Open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const audio::EngineError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.what();
        }
        EXPECT_THROW(engine->PasteFile(c.path), audio::EngineError);
        EXPECT_EQ(contents(), ref);
    }
    // Saving over a pipe or a folder would replace something that is not a
    // sound file.
    EXPECT_THROW(engine->Save(false, fifo), audio::EngineError);
    EXPECT_THROW(engine->Save(false, path(QStringLiteral("folder.wav"))), audio::EngineError);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(nativePath(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // "café.wav" with the é as the single Latin-1 byte 0xE9.
    for (const char *suffix : {"wav", "mp3"}) {
        SCOPED_TRACE(suffix);
        const QString latin1 = pathFromNative(nativePath(env.workDir()) + "caf\xe9." + suffix);
        ASSERT_TRUE(hasEscapedBytes(latin1));
        engine->Open(path(QStringLiteral("noise.wav")));
        engine->Save(false, latin1);
        ASSERT_EQ(::stat(nativePath(latin1).constData(), &st), 0);
        engine->Open(latin1);
        EXPECT_GE(engine->position().length(), 3000);
        engine->Save(false, latin1); // over itself
        EXPECT_EQ(::stat(nativePath(latin1).constData(), &st), 0);
    }
    for (const QString &name : folderNames(env.workDir()))
        EXPECT_FALSE(name.contains(QChar::ReplacementCharacter)) << name.toStdString();
    EXPECT_EQ(folderNames(env.workDir()).size(), 5u) << "noise, pipe, folder and the two cafés";
    // The temporary folder's own clean-up cannot name these.
    for (const char *suffix : {"wav", "mp3"})
        removeNative(pathFromNative(nativePath(env.workDir()) + "caf\xe9." + suffix));

    // A relative name under a folder whose name is not UTF-8, as a
    // command-line user gives it.
    const QByteArray folder = nativePath(env.workDir()) + "d\xe9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(nativePath(env.workDir()).constData()), 0);
    engine->Open(path(QStringLiteral("noise.wav")));
    EXPECT_NO_THROW(engine->Save(false, pathFromNative("d\xe9/piece.wav")));
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(::stat((folder + "/piece.wav").constData(), &st), 0);
    ::unlink((folder + "/piece.wav").constData());
    ::rmdir(folder.constData());
}

} // namespace
} // namespace tonvik::test
