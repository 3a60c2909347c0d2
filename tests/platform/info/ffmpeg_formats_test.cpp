// Audio information on the formats the engine decodes through FFmpeg (AAC
// and ALAC in MP4, Opus, WMA, WavPack, Musepack): the length is the exact
// number of samples `ffmpeg -i FILE -f s16le -` gives, before anything is
// decoded elsewhere, and the tags of MP4, ASF and APE files are shown.
#include "platform/info/audio_information.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::info;

namespace {

QString codecFixture(const char *name)
{
    return QStringLiteral(TONVIK_FIXTURES_DIR "/codecs/") + QString::fromLatin1(name);
}

bool runFfmpeg(const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// Frames FFmpeg's own program decodes from the file.
std::int64_t ffmpegFrames(const QString &file, int channels)
{
    QByteArray pcm;
    if (!runFfmpeg({QStringLiteral("-i"), file, QStringLiteral("-f"), QStringLiteral("s16le"),
                    QStringLiteral("-")},
                   &pcm))
        return -1;
    return pcm.size() / 2 / channels;
}

TEST(FfmpegFormatsInformation, LengthsAreTheSamplesDecodingGives)
{
    const struct
    {
        const char *file;
        int rate;
        int bits; // 0 for lossy codecs
    } cases[] = {{"aac.m4a", 44100, 0},
                 {"alac.m4a", 44100, 16},
                 {"opus.opus", 48000, 0},
                 {"wmav2.wma", 44100, 0},
                 {"wavpack.wv", 44100, 16},
                 {"musepack.mpc", 44100, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = codecFixture(c.file);
        AudioInformation info;
        ASSERT_TRUE(info.open(file)) << info.errorString().toStdString();
        const AudioProperties &p = info.properties();
        EXPECT_EQ(p.sampleRate, c.rate);
        EXPECT_EQ(p.channels, 2);
        EXPECT_EQ(p.bitsPerSample, c.bits);
        EXPECT_FALSE(p.format.isEmpty());
        EXPECT_GT(p.bitrateKbps, 0);
        const std::int64_t frames = ffmpegFrames(file, 2);
        EXPECT_EQ(p.samples, frames);
        EXPECT_EQ(p.durationMs, frames * 1000 / c.rate);
        EXPECT_EQ(AudioInformation::durationMs(file), frames * 1000 / c.rate);
    }
}

TEST(FfmpegFormatsInformation, Mp4AsfAndApeTagsAreShown)
{
    QTemporaryDir dir;
    const struct
    {
        const char *source;
        const char *target; // MP4 atoms, ASF attributes, an APEv2 tag
    } cases[] = {{"aac.m4a", "tagged.m4a"}, {"wmav2.wma", "tagged.wma"}, {"wavpack.wv", "tagged.wv"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const QString target = dir.filePath(QString::fromLatin1(c.target));
        ASSERT_TRUE(runFfmpeg({QStringLiteral("-i"), codecFixture(c.source), QStringLiteral("-c"),
                               QStringLiteral("copy"), QStringLiteral("-metadata"),
                               QStringLiteral("title=Blåbær"), QStringLiteral("-metadata"),
                               QStringLiteral("artist=Artist"), QStringLiteral("-metadata"),
                               QStringLiteral("album=Album"), QStringLiteral("-metadata"),
                               QStringLiteral("track=7"), target}));
        AudioInformation info;
        ASSERT_TRUE(info.open(target)) << info.errorString().toStdString();
        EXPECT_EQ(info.tags().title, QStringLiteral("Blåbær"));
        EXPECT_EQ(info.tags().artist, QStringLiteral("Artist"));
        EXPECT_EQ(info.tags().album, QStringLiteral("Album"));
        EXPECT_EQ(info.tags().track, 7);
        EXPECT_EQ(info.properties().samples, ffmpegFrames(target, 2));
    }
}

// An ADTS AAC file with an ID3v2 tag in front (as taggers and FFmpeg write
// it): a type TagLib has no name for, read through FFmpeg, its ID3 fields
// shown.
TEST(FfmpegFormatsInformation, TheId3TagOfAnAdtsAacIsShown)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("tagged.aac"));
    ASSERT_TRUE(runFfmpeg({QStringLiteral("-i"), codecFixture("source.flac"), QStringLiteral("-c:a"),
                           QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("adts"),
                           QStringLiteral("-write_id3v2"), QStringLiteral("1"),
                           QStringLiteral("-metadata"), QStringLiteral("title=Blåbær"),
                           QStringLiteral("-metadata"), QStringLiteral("artist=Artist"),
                           QStringLiteral("-metadata"), QStringLiteral("album=Album"),
                           QStringLiteral("-metadata"), QStringLiteral("track=7"), target}));
    AudioInformation info;
    ASSERT_TRUE(info.open(target)) << info.errorString().toStdString();
    EXPECT_EQ(info.properties().samples, ffmpegFrames(target, 2));
    EXPECT_EQ(info.tags().title, QStringLiteral("Blåbær"));
    EXPECT_EQ(info.tags().artist, QStringLiteral("Artist"));
    EXPECT_EQ(info.tags().album, QStringLiteral("Album"));
    EXPECT_EQ(info.tags().track, 7);
}

} // namespace
