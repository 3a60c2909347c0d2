// tonvik burn on a virtual recorder: the files become an audio CD image that
// holds their sound; a test write, a bad file and a closed disc
// write nothing.

#include "tests/cli/cli_fixture.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/audio_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tonvik::test {
namespace {

class BurnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder = dir.path() + QStringLiteral("/recorder");
        QDir().mkpath(recorder);
        describe(QStringLiteral("disc = present\nmedia = CD-R\nstatus = blank\n"
                                "atip_capacity = 736966656\n"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TONVIK_VIRTUAL_RECORDERS"), recorder);
        env.insert(QStringLiteral("TONVIK_DISC_IMAGES"), recorder + QStringLiteral("/disc.cue"));
        for (int i = 0; i < 2; ++i) {
            const QString path = dir.path() + QStringLiteral("/s%1.wav").arg(i);
            WavSpec spec;
            spec.frames = 44100 + i * 10000;
            ASSERT_TRUE(writeWav(path, spec, sine(300 + 200 * i, 44100)));
            songs << path;
        }
    }
    void describe(const QString &text)
    {
        QFile f(recorder + QStringLiteral("/recorder.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    QString description() const
    {
        QFile f(recorder + QStringLiteral("/recorder.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir dir;
    QString recorder;
    QStringList songs;
    QProcessEnvironment env;
};

TEST_F(BurnTest, FilesBecomeAnAudioCdImageHoldingTheirSound)
{
    ToolRun r = runTool(QStringList{QStringLiteral("burn"),
                                    QStringLiteral("--recorder"),
                                    QStringLiteral("1"),
                                    QStringLiteral("--mode"),
                                    QStringLiteral("dao")} +
                            songs,
                        env);
    ASSERT_EQ(r.status, 0) << r.err.constData();
    EXPECT_TRUE(description().contains(QStringLiteral("status = closed")));

    // The image holds each file's sound, padded with silence to whole
    // sectors, the second track after its two-second pause.
    QFile bin(recorder + QStringLiteral("/disc.bin"));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    const QByteArray bytes = bin.readAll();
    qsizetype at = 0;
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::int16_t> original = readSamples(songs[i]);
        const qsizetype size = qsizetype(original.size() * 2);
        const qsizetype padded = (size + 2351) / 2352 * 2352;
        if (i == 1) {
            EXPECT_EQ(bytes.mid(at, 150 * 2352), QByteArray(150 * 2352, '\0'));
            at += 150 * 2352;
        }
        EXPECT_EQ(bytes.mid(at, size),
                  QByteArray(reinterpret_cast<const char *>(original.data()), size))
            << i;
        EXPECT_EQ(bytes.mid(at + size, padded - size), QByteArray(padded - size, '\0'));
        at += padded;
    }
    EXPECT_EQ(at, bytes.size());

    // The disc is closed now: nothing more is written.
    r = runTool(
        {QStringLiteral("burn"), QStringLiteral("--recorder"), QStringLiteral("1"), songs[0]}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines().size(), 1);
}

TEST_F(BurnTest, TestWritesBadFilesAndBadUsageLeaveTheDiscBlank)
{
    const QString missing = dir.path() + QStringLiteral("/missing.wav");
    struct Case
    {
        QStringList args;
        int status;
    };
    const QList<Case> cases = {
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("1"), QStringLiteral("--test")} +
             songs,
         0},
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("1"), songs[0], missing}, 1},
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("7")} + songs, 1},
        {QStringList{QStringLiteral("--recorder"),
                     QStringLiteral("1"),
                     QStringLiteral("--mode"),
                     QStringLiteral("fast")} +
             songs,
         2},
        {QStringList{QStringLiteral("--recorder"), QStringLiteral("1")}, 2},
        {songs, 2},
    };
    for (const Case &c : cases) {
        const ToolRun r = runTool(QStringList{QStringLiteral("burn")} + c.args, env);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << r.err.constData();
        if (c.status != 0)
            EXPECT_FALSE(r.errLines().isEmpty());
        if (c.status == 1 && c.args.contains(missing))
            EXPECT_TRUE(r.err.contains(("tonvik: " + missing + ": ").toUtf8()))
                << r.err.constData();
        EXPECT_TRUE(description().contains(QStringLiteral("status = blank")))
            << c.args.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(recorder + QStringLiteral("/disc.cue")));
    }
}

} // namespace
} // namespace tonvik::test
