// The batch converter's rules on the hub's core, the one copy the converter
// window and `tonvik convert` both run: the job a listed file gives, what
// refuses a job, the MP3 bitrates a rate allows, which jobs may convert side
// by side, and one file's conversion through real audio file objects.
#include "jukebox/core/convert_job.h"
#include "platform/audio/audio_file.h"
#include "shared/native_path.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::jukebox;

namespace {

TEST(ConvertJobFor, TheEndingDecidesTheWayAndTheOutputTakesTheOtherEnding)
{
    struct Case
    {
        const char *source;
        bool passedOver, toMp3;
        const char *output;
    };
    const Case cases[] = {
        {"/in/a.wav", false, true, "/out/a.mp3"},
        {"/in/B.WAV", false, true, "/out/B.mp3"},
        {"/in/c.Mp3", false, false, "/out/c.wav"},
        {"/in/ name .wav", false, true, "/out/ name .mp3"},
        {"/in/d.ogg", true, false, ""},
        {"/in/f.flac", true, false, ""},
        {"/in/e.mp3.txt", true, false, ""},
    };
    for (const Case &c : cases) {
        const ConvertJob job =
            convertJobFor(QString::fromUtf8(c.source), QStringLiteral("/out/"), 22050, 1, 96);
        if (c.passedOver) {
            EXPECT_TRUE(job.source.isEmpty()) << c.source;
            continue;
        }
        EXPECT_EQ(job.source, QString::fromUtf8(c.source));
        EXPECT_EQ(job.toMp3, c.toMp3) << c.source;
        EXPECT_EQ(job.output, QString::fromUtf8(c.output));
        EXPECT_EQ(job.rate, 22050);
        EXPECT_EQ(job.channels, 1);
        EXPECT_EQ(job.kbps, 96);
        EXPECT_FALSE(job.keepExisting);
    }
}

TEST(Mp3Bitrates, EachRateTakesTheBitratesItsMpegVersionCarries)
{
    struct Case
    {
        int rate, lowest, highest;
    };
    for (const Case &c : {Case{44100, 32, 320}, Case{32000, 32, 320}, Case{24000, 8, 160},
                          Case{16000, 8, 160}, Case{12000, 8, 64}, Case{8000, 8, 64}}) {
        const Mp3BitrateRange range = mp3BitrateRange(c.rate);
        EXPECT_EQ(range.lowest, c.lowest) << c.rate;
        EXPECT_EQ(range.highest, c.highest) << c.rate;
        EXPECT_EQ(mp3BitrateFor(c.rate, c.lowest), c.lowest);
        EXPECT_EQ(mp3BitrateFor(c.rate, c.highest), c.highest);
    }
    EXPECT_EQ(mp3BitrateFor(22050, 192), 160);
    EXPECT_EQ(mp3BitrateFor(8000, 128), 64);
    EXPECT_EQ(mp3BitrateFor(44100, 8), 32);
    EXPECT_EQ(mp3BitrateRangeText(22050), QStringLiteral("MP3 files at 22050 Hz take 8 to 160 kbit/s"));
}

class ConvertCore : public ::testing::Test
{
protected:
    test::TempEnv env;
    QString in() const { return env.workDir() + QStringLiteral("in/"); }
    QString out() const { return env.workDir() + QStringLiteral("out/"); }
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(in()));
        ASSERT_TRUE(QDir().mkpath(out()));
    }
    QString wav(const QString &path, int rate = 44100, int channels = 2)
    {
        test::WavSpec spec;
        spec.rate = rate;
        spec.channels = channels;
        spec.frames = rate / 4;
        EXPECT_TRUE(test::writeWav(path, spec, test::sine(440, rate)));
        return path;
    }
};

TEST_F(ConvertCore, AJobIsRefusedWhenItsOutputIsASourceOrAnEarlierOutput)
{
    const QString a = wav(in() + QStringLiteral("a.wav"));
    const QString b = wav(in() + QStringLiteral("b.wav"));
    // b.mp3 is listed too: converting b.wav would write over a file to convert.
    wav(in() + QStringLiteral("b.mp3"));
    const QStringList sources{a, b, in() + QStringLiteral("b.mp3")};

    // Into the sources' own folder: a.wav gives a.mp3, which is fine.
    const ConvertJob toSelfFolder = convertJobFor(a, in(), 44100, 2, 128);
    EXPECT_TRUE(convertJobRefusal(toSelfFolder, sources, {}).isEmpty());

    const ConvertJob overSource = convertJobFor(b, in(), 44100, 2, 128);
    EXPECT_EQ(convertJobRefusal(overSource, sources, {}),
              QStringLiteral("its output %1 is one of the files to convert")
                  .arg(displayPath(in() + QStringLiteral("b.mp3"))));

    const ConvertJob first = convertJobFor(a, out(), 44100, 2, 128);
    EXPECT_TRUE(convertJobRefusal(first, sources, {}).isEmpty());
    ConvertJob second = first;
    second.source = b;
    EXPECT_EQ(convertJobRefusal(second, sources, {first.output}),
              QStringLiteral("another file given converts to %1 too").arg(displayPath(first.output)));

    ConvertJob self = first;
    self.output = a;
    EXPECT_EQ(convertJobRefusal(self, sources, {}),
              QStringLiteral("the output would be the file itself, which is left as it is"));
}

TEST_F(ConvertCore, JobsThatShareAFileNeverConvertSideBySide)
{
    const ConvertJob a = convertJobFor(in() + QStringLiteral("a.wav"), out(), 44100, 2, 128);
    const ConvertJob b = convertJobFor(in() + QStringLiteral("b.wav"), out(), 44100, 2, 128);
    EXPECT_FALSE(convertJobsShareFile(a, b));
    ConvertJob sameOutput = b;
    sameOutput.output = out() + QStringLiteral("A.MP3"); // one file on a folded file system
    EXPECT_TRUE(convertJobsShareFile(a, sameOutput));
    ASSERT_TRUE(QDir().mkpath(out() + QStringLiteral("sub")));
    ConvertJob readsTheOutput = b;
    readsTheOutput.source = out() + QStringLiteral("sub/../a.mp3");
    EXPECT_TRUE(convertJobsShareFile(a, readsTheOutput));
}

TEST_F(ConvertCore, OneFileConvertsBothWaysAndAFailureLeavesNoOutput)
{
    const QString source = wav(in() + QStringLiteral("tone.wav"), 22050, 1);
    auto reader = audio::createAudioFile();
    auto writer = audio::createAudioFile();
    std::atomic<int> progress{-1};

    ConvertJob toMp3 = convertJobFor(source, out(), 44100, 2, 128);
    EXPECT_EQ(convertOneFile(*reader, *writer, toMp3, &progress, nullptr), QString());
    EXPECT_EQ(progress.load(), 1000);
    ASSERT_TRUE(QFile::exists(out() + QStringLiteral("tone.mp3")));

    ConvertJob toWav = convertJobFor(out() + QStringLiteral("tone.mp3"), out(), 8000, 1, 128);
    EXPECT_EQ(convertOneFile(*reader, *writer, toWav, nullptr, nullptr), QString());
    reader->openRead(out() + QStringLiteral("tone.wav"));
    ASSERT_EQ(reader->status(), 0);
    EXPECT_EQ(reader->sampleRate(), 8000);
    EXPECT_EQ(reader->channels(), 1);
    reader->close();

    // A source that is no sound: the reason comes back and nothing is written.
    QFile junk(in() + QStringLiteral("junk.wav"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a sound at all");
    junk.close();
    const ConvertJob bad = convertJobFor(junk.fileName(), out(), 44100, 2, 128);
    EXPECT_FALSE(convertOneFile(*reader, *writer, bad, nullptr, nullptr).isEmpty());
    EXPECT_FALSE(QFile::exists(out() + QStringLiteral("junk.mp3")));

    // A file that appeared where a job planned on an empty place is kept.
    QFile taken(out() + QStringLiteral("late.mp3"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("someone else's");
    taken.close();
    ConvertJob late = convertJobFor(source, out(), 44100, 2, 128);
    late.output = taken.fileName();
    late.keepExisting = true;
    EXPECT_FALSE(convertOneFile(*reader, *writer, late, nullptr, nullptr).isEmpty());
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("someone else's"));
}

} // namespace
