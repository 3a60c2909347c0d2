// The audio file object read frame by frame, and written through the
// converter's path: another rate and channel count than the source, a
// temporary name renamed into place, nothing left behind on failure.

#include "platform/audio/audio_file.h"
#include "tests/support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using tonvik::audio::AudioFile;
using tonvik::audio::createAudioFile;
using namespace tonvik::test;

namespace {

struct Read
{
    int rate = 0, channels = 0, bytesPerFrame = 0;
    std::int64_t total = 0, frames = 0;
    int status = 0;
    std::vector<std::int16_t> samples;
};

// Reads a whole file in chunks of `chunk` frames, as the converter does.
Read readAll(const QString &path, int chunk = 1000)
{
    Read r;
    auto f = createAudioFile();
    f->openRead(path);
    r.status = f->status();
    if (r.status < 0)
        return r;
    r.rate = f->sampleRate();
    r.channels = f->channels();
    r.bytesPerFrame = f->bytesPerFrame();
    r.total = f->totalFrames();
    for (;;) {
        const QByteArray bytes = f->read(chunk);
        if (bytes.isEmpty())
            break;
        EXPECT_EQ(bytes.size() % r.bytesPerFrame, 0);
        const std::size_t n = std::size_t(bytes.size()) / 2;
        const std::size_t at = r.samples.size();
        r.samples.resize(at + n);
        std::memcpy(r.samples.data() + at, bytes.constData(), std::size_t(bytes.size()));
    }
    EXPECT_TRUE(f->read(chunk).isEmpty()); // none after the end
    r.frames = std::int64_t(r.samples.size()) / std::max(1, r.channels);
    r.status = f->status();
    f->close();
    return r;
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

class AudioFileRead : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString at(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

TEST_F(AudioFileRead, WavAndMp3GiveTheirFormatLengthAndSamples)
{
    const WavSpec spec{22050, 1, 16, 10000};
    ASSERT_TRUE(writeWav(at("mono.wav"), spec, sine(440, 22050)));
    const Read wav = readAll(at("mono.wav"), 3000); // the last chunk is short
    EXPECT_EQ(wav.status, 0);
    EXPECT_EQ(wav.rate, 22050);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bytesPerFrame, 2);
    EXPECT_EQ(wav.total, 10000);
    EXPECT_EQ(wav.samples, renderPcm16(spec, sine(440, 22050)));

    // A 24-bit stereo file comes out as 16-bit frames.
    ASSERT_TRUE(writeWav(at("deep.wav"), {48000, 2, 24, 4800}, sine(1000, 48000)));
    const Read deep = readAll(at("deep.wav"));
    EXPECT_EQ(deep.status, 0);
    EXPECT_EQ(deep.bytesPerFrame, 4);
    EXPECT_EQ(deep.frames, 4800);

    // MPEG: the decoder's delay and padding are not counted, with or without
    // the info frame that states them.
    for (bool info : {true, false}) {
        SCOPED_TRACE(info);
        ASSERT_TRUE(
            writeMp3(at("tone.mp3"), {44100, 2, 128, false, info, 44100}, sine(440, 44100)));
        const Read mp3 = readAll(at("tone.mp3"), 44100);
        EXPECT_EQ(mp3.status, 0);
        EXPECT_EQ(mp3.rate, 44100);
        EXPECT_EQ(mp3.channels, 2);
        EXPECT_EQ(mp3.bytesPerFrame, 4);
        EXPECT_EQ(mp3.frames, mp3.total);
        if (info)
            EXPECT_EQ(mp3.total, 44100);
        else
            EXPECT_NEAR(double(mp3.total), 44100.0, 2400.0);
    }
}

TEST_F(AudioFileRead, DamagedFilesFailAndAreNeverTakenForComplete)
{
    // Not sound at all, whatever the name says.
    for (const char *name : {"noise.mp3", "noise.wav"}) {
        QFile f(at(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
        f.close();
        EXPECT_LT(readAll(at(name)).status, 0) << name;
    }
    QFile(at("empty.wav")).open(QIODevice::WriteOnly);
    EXPECT_LT(readAll(at("empty.wav")).status, 0);
    EXPECT_LT(readAll(at("missing.wav")).status, 0);
    EXPECT_LT(readAll(QString::fromUtf8(TONVIK_FIXTURES_DIR "/damaged/rate1.wav")).status, 0);

    // Streamed files state no length, and a recorder that died left its
    // sizes at 0: none is damaged, each reads to the end of its data, as in
    // the editor.
    for (const char *name : {"sox_pipe.wav", "data_FFFFFFFF.wav", "rec_died_sizes0.wav"}) {
        const Read r = readAll(QString::fromUtf8(TONVIK_FIXTURES_DIR "/damaged/") + name);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_GT(r.frames, 0) << name;
        if (QByteArray(name) == "rec_died_sizes0.wav")
            EXPECT_EQ(r.frames, 17640);
    }

    // A WAV file cut off in its sound data: what is there reads, then the
    // status says the file is damaged.
    ASSERT_TRUE(writeWav(at("cut.wav"), {44100, 2, 16, 44100}, sine(440, 44100)));
    QFile cut(at("cut.wav"));
    ASSERT_TRUE(cut.resize(44 + 20000 * 4));
    const Read r = readAll(at("cut.wav"));
    EXPECT_LT(r.status, 0);
    EXPECT_LE(r.frames, 20000);

    // An MP3 whose second half is overwritten with junk.
    ASSERT_TRUE(writeMp3(at("junk.mp3"), {44100, 2, 128, false, true, 441000}, sine(440, 44100)));
    QFile junk(at("junk.mp3"));
    ASSERT_TRUE(junk.open(QIODevice::ReadWrite));
    const qint64 size = junk.size();
    junk.seek(size / 2);
    junk.write(QByteArray(int(size - size / 2), '\0'));
    junk.close();
    const Read j = readAll(at("junk.mp3"), 44100);
    EXPECT_TRUE(j.status < 0 || j.frames < j.total) << j.frames << " of " << j.total;
}

TEST_F(AudioFileRead, FilesDamagedAtRandomReadWithinTheirStatedLength)
{
    // Bytes changed, runs overwritten, files cut short: in the headers and
    // in the sound. Every one opens or fails cleanly, and reads a bounded
    // number of frames.
    ASSERT_TRUE(writeWav(at("seed.wav"), {22050, 2, 16, 3000}, sine(440, 22050)));
    ASSERT_TRUE(writeMp3(at("seed.mp3"), {22050, 1, 64, false, true, 6000}, sine(440, 22050)));
    QRandomGenerator random(20261214);
    for (const char *seed : {"seed.wav", "seed.mp3"}) {
        QFile f(at(seed));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray original = f.readAll();
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = original;
            const int kind = round % 3;
            const int at0 = int(random.bounded(round < 75 ? 64 : bytes.size()));
            if (kind == 0) {
                for (int k = 0; k < 4; ++k)
                    bytes[int(random.bounded(bytes.size()))] = char(random.bounded(256));
                bytes[at0] = char(random.bounded(256));
            } else if (kind == 1) {
                for (int k = at0; k < std::min<int>(bytes.size(), at0 + 16); ++k)
                    bytes[k] = char(0xFF);
            } else {
                bytes.truncate(at0);
            }
            const QString path =
                at(QStringLiteral("m%1%2").arg(round).arg(QString::fromLatin1(seed)));
            QFile m(path);
            ASSERT_TRUE(m.open(QIODevice::WriteOnly));
            m.write(bytes);
            m.close();
            const Read r = readAll(path, 1000);
            // A WAV file reads no more than it states; damaged MPEG frames
            // may decode to noise of another layout, but not without bound.
            if (r.status == 0 && QByteArray(seed).endsWith(".wav"))
                EXPECT_LE(r.frames, r.total) << path.toStdString();
            EXPECT_LE(r.frames, 4 * 6000) << path.toStdString();
            QFile::remove(path);
        }
    }
}

class AudioFileConvert : public AudioFileRead
{
};

// The channels handed out can differ from the file's: a stereo file read as
// mono is mixed, and a floating-point one is mixed before it is clipped, so
// one channel above full scale mixes clean (clipped first, 1.5 and 0 had
// given 0.5 instead of 0.75, and a distorted wave); a mono file read as
// stereo is copied to both sides. The conversion then takes the mix as its
// source, as the converter does.
TEST_F(AudioFileConvert, ReadChannelsMixBeforeClipping)
{
    const auto loudLeft = [](std::int64_t f, int c) {
        return c == 0 ? 1.5 * std::sin(2 * M_PI * 440 * double(f) / 44100) : 0.0;
    };
    const auto twoTones = [](std::int64_t f, int c) {
        return 0.4 * std::sin(2 * M_PI * (c == 0 ? 440 : 660) * double(f) / 44100);
    };
    ASSERT_TRUE(writeWav(at("loud.wav"), {44100, 2, 32, 4410}, loudLeft));
    ASSERT_TRUE(writeWav(at("pcm.wav"), {44100, 2, 16, 4410}, twoTones));
    ASSERT_TRUE(writeWav(at("mono.wav"), {44100, 1, 16, 4410}, twoTones));
    const auto mixOf = [](const SampleFunction &signal) {
        return [signal](std::int64_t f, int) { return (signal(f, 0) + signal(f, 1)) / 2; };
    };
    const std::vector<std::int16_t> pcm = renderPcm16({44100, 2, 16, 4410}, twoTones);
    std::vector<std::int16_t> pcmMix(4410), monoBoth(4410 * 2);
    const std::vector<std::int16_t> mono = renderPcm16({44100, 1, 16, 4410}, twoTones);
    for (std::size_t f = 0; f < 4410; ++f) {
        pcmMix[f] = std::int16_t((int(pcm[2 * f]) + int(pcm[2 * f + 1])) / 2);
        monoBoth[2 * f] = monoBoth[2 * f + 1] = mono[f];
    }
    struct Case
    {
        const char *file;
        int channels;
        std::vector<std::int16_t> want;
        int tolerance; // float files: rounding of the scale
    };
    const Case cases[] = {
        {"loud.wav", 1, renderPcm16({44100, 1, 16, 4410}, mixOf(loudLeft)), 1},
        {"pcm.wav", 1, pcmMix, 0},
        {"mono.wav", 2, monoBoth, 0},
        {"pcm.wav", 0, pcm, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 as %2").arg(c.file).arg(c.channels).toStdString());
        auto r = createAudioFile();
        r->openRead(at(c.file));
        ASSERT_EQ(r->status(), 0);
        r->setReadChannels(c.channels);
        const int channels = c.channels ? c.channels : 2;
        EXPECT_EQ(r->channels(), channels);
        EXPECT_EQ(r->bytesPerFrame(), 2 * channels);
        std::vector<std::int16_t> got;
        for (QByteArray b; !(b = r->read(1000)).isEmpty();) {
            const auto *s = reinterpret_cast<const std::int16_t *>(b.constData());
            got.insert(got.end(), s, s + b.size() / 2);
        }
        ASSERT_EQ(got.size(), c.want.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(int(got[i]) - int(c.want[i])));
        EXPECT_LE(worst, c.tolerance);

        // Through the writer, as the converter converts: to a mono WAV.
        if (c.channels != 1)
            continue;
        r->openRead(at(c.file));
        r->setReadChannels(1);
        auto w = createAudioFile();
        w->setPcmFormat(44100, 1, 16);
        w->create(at("mixed.wav"), AudioFile::kReplaceWhenDone);
        w->setSourceFormat(r->sampleRate(), r->channels());
        for (QByteArray b; !(b = r->read(44100)).isEmpty();)
            w->appendBlock(reinterpret_cast<const std::int16_t *>(b.constData()),
                           std::size_t(b.size()) / 2);
        w->close();
        ASSERT_EQ(w->status(), 0) << w->errorText().toStdString();
        const Read back = readAll(at("mixed.wav"));
        ASSERT_EQ(back.samples.size(), c.want.size());
        worst = 0;
        for (std::size_t i = 0; i < back.samples.size(); ++i)
            worst = std::max(worst, std::abs(int(back.samples[i]) - int(c.want[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(AudioFileConvert, RateAndChannelsAreConvertedFromTheSourceFormat)
{
    ASSERT_TRUE(writeWav(at("src.wav"), {48000, 2, 16, 96000}, sine(440, 48000)));
    struct Case
    {
        bool mp3;
        int rate, channels;
    } cases[] = {{true, 22050, 1}, {true, 44100, 2}, {false, 8000, 1}, {false, 44100, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2 %3").arg(c.mp3).arg(c.rate).arg(c.channels).toStdString());
        const QString out = at(c.mp3 ? "out.mp3" : "out.wav");
        auto r = createAudioFile();
        auto w = createAudioFile();
        r->openRead(at("src.wav"));
        ASSERT_EQ(r->status(), 0);
        if (c.mp3)
            w->setMp3Format(c.rate, 128, c.channels);
        else
            w->setPcmFormat(c.rate, c.channels, 16);
        w->create(out, AudioFile::kReplaceWhenDone);
        w->setSourceFormat(r->sampleRate(), r->channels());
        ASSERT_EQ(w->status(), 0) << w->errorText().toStdString();
        for (QByteArray b; !(b = r->read(r->sampleRate())).isEmpty();)
            w->appendBlock(reinterpret_cast<const std::int16_t *>(b.constData()),
                           std::size_t(b.size()) / 2);
        w->close();
        r->close();
        ASSERT_EQ(w->status(), 0) << w->errorText().toStdString();
        EXPECT_EQ(w->kbps(), c.mp3 ? 128 : 0);

        const Read back = readAll(out);
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.rate, c.rate);
        EXPECT_EQ(back.channels, c.channels);
        // Two seconds of sound, whatever the rate.
        EXPECT_NEAR(double(back.frames), 2.0 * c.rate, c.rate * 0.01);
        // The tone survives: not silence.
        int peak = 0;
        for (std::int16_t s : back.samples)
            peak = std::max(peak, std::abs(int(s)));
        EXPECT_GT(peak, 10000);
        EXPECT_EQ(namesIn(dir.path()).filter(QStringLiteral(".part")), QStringList());
    }
}

TEST_F(AudioFileConvert, AnExistingFileIsReplacedOnlyByACompleteOne)
{
    const QString target = at("keep.wav");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the old file");
    }
    const std::vector<std::int16_t> block(2000, 1234);

    // While writing, the target is untouched; abandoning leaves it so and
    // removes the temporary file.
    auto w = createAudioFile();
    w->setPcmFormat(44100, 2, 16);
    w->create(target, AudioFile::kReplaceWhenDone);
    ASSERT_EQ(w->status(), 0);
    w->appendBlock(block);
    EXPECT_EQ(namesIn(dir.path()).size(), 2);
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("the old file"));
    }
    w->abandon();
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("keep.wav")});
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("the old file"));
    }

    // kKeepExisting with kReplaceWhenDone: the finished file is not put
    // over the existing one, and the failure is told at once, before any
    // work (a rip of a whole track) is done for nothing.
    w->create(target, AudioFile::kReplaceWhenDone | AudioFile::kKeepExisting);
    EXPECT_LT(w->status(), 0);
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("keep.wav")});
    w->appendBlock(block);
    w->close();
    EXPECT_LT(w->status(), 0);
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("keep.wav")});

    // Completed: the new file is in place and nothing else is left.
    w->create(target, AudioFile::kReplaceWhenDone);
    w->appendBlock(block);
    w->close();
    EXPECT_EQ(w->status(), 0);
    EXPECT_EQ(readAll(target).frames, 1000);
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("keep.wav")});

    // A folder that cannot be written: create fails, nothing appears.
    w->create(at("no/such/folder.wav"), AudioFile::kReplaceWhenDone);
    EXPECT_LT(w->status(), 0);
}

} // namespace
