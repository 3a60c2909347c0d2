// The fixture writers are what every audio test stands on: check that what
// they write is what they say.
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>

using namespace tonvik;

TEST(Fixtures, WavFilesHaveTheAskedFormat)
{
    test::TempEnv env;
    for (int bits : {8, 16, 24, 32}) {
        for (int channels : {1, 2}) {
            const QString path = env.workDir() + QStringLiteral("t%1_%2.wav").arg(bits).arg(channels);
            const test::WavSpec spec{22050, channels, bits, 1000};
            ASSERT_TRUE(test::writeWav(path, spec, test::sine(440, 22050)));
            SF_INFO info{};
            SNDFILE *f = sf_open(path.toUtf8().constData(), SFM_READ, &info);
            ASSERT_TRUE(f);
            EXPECT_EQ(info.samplerate, 22050);
            EXPECT_EQ(info.channels, channels);
            EXPECT_EQ(info.frames, 1000);
            if (bits == 16) {
                std::vector<short> samples(std::size_t(1000 * channels));
                sf_readf_short(f, samples.data(), 1000);
                const auto expected = test::renderPcm16(spec, test::sine(440, 22050));
                EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin()));
            }
            sf_close(f);
        }
    }
}

TEST(Fixtures, Mp3FilesDecodeToTheAskedLengthAndFormat)
{
    test::TempEnv env;
    mpg123_init();
    struct Case
    {
        test::Mp3Spec spec;
    };
    for (const test::Mp3Spec &spec : {test::Mp3Spec{44100, 2, 128, false, true, 44100},
                                      test::Mp3Spec{22050, 1, 64, false, true, 22050},
                                      test::Mp3Spec{44100, 2, 0, true, false, 44100}}) {
        const QString path = env.workDir() + QStringLiteral("t.mp3");
        ASSERT_TRUE(test::writeMp3(path, spec, test::sine(440, spec.rate)));
        mpg123_handle *h = mpg123_new(nullptr, nullptr);
        ASSERT_EQ(mpg123_open(h, path.toUtf8().constData()), MPG123_OK);
        long rate;
        int channels, encoding;
        ASSERT_EQ(mpg123_getformat(h, &rate, &channels, &encoding), MPG123_OK);
        EXPECT_EQ(rate, spec.rate);
        EXPECT_EQ(channels, spec.channels);
        mpg123_scan(h);
        const off_t frames = mpg123_length(h);
        if (spec.infoTag)
            EXPECT_EQ(frames, spec.frames) << "gapless length from the info frame";
        else
            EXPECT_NEAR(double(frames), double(spec.frames), 3000.0);
        mpg123_close(h);
        mpg123_delete(h);
    }
}

TEST(Fixtures, Id3TagsHaveTheirLayout)
{
    test::TempEnv env;
    const QByteArray v1 = test::id3v1Bytes({"Title", "Abba", "Gold", "1992", "c", 7, 8});
    ASSERT_EQ(v1.size(), 128);
    EXPECT_EQ(v1.left(3), QByteArray("TAG"));
    EXPECT_EQ(v1.mid(33, 4), QByteArray("Abba"));
    EXPECT_EQ(v1[37], '\0');
    EXPECT_EQ(v1.mid(93, 4), QByteArray("1992"));
    EXPECT_EQ(int(v1[126]), 7);
    EXPECT_EQ(int(quint8(v1[127])), 8);
    EXPECT_EQ(test::id3v1Bytes({"T"}, ' ').mid(4, 29), QByteArray(29, ' '));

    const QString path = env.workDir() + QStringLiteral("v2.mp3");
    ASSERT_TRUE(test::writeMp3(path, {}, test::sine(440, 44100)));
    const qint64 before = QFile(path).size();
    ASSERT_TRUE(test::prependId3v2(path, {QStringLiteral("T"), QStringLiteral("A")}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(10);
    EXPECT_EQ(head.left(3), QByteArray("ID3"));
    const int size = (head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9];
    EXPECT_EQ(file.size(), before + 10 + size);
}
