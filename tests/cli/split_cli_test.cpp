// tonvik split stopped by a signal: the chop ends after the piece under way,
// which is then complete, names the pieces it did not write and leaves no
// temporary file in the output folder, nor a spill file of the sound.

#include "tests/cli/cli_fixture.h"
#include "tests/support/audio_fixtures.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace tonvik::test {
namespace {

TEST(CliSplit, ASignalEndsTheChopAfterThePieceUnderWayAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    const QString source = root + QStringLiteral("live.wav");
    WavSpec spec;
    spec.frames = 44100 * 240;
    // 8-bit samples are decoded into a spill file, not read where they lie.
    spec.bits = 8;
    ASSERT_TRUE(writeWav(source, spec, sine(440, 44100)));
    const QString out = root + QStringLiteral("pieces");
    ASSERT_TRUE(QDir().mkpath(out));

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        for (const QString &name : QDir(out).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(out + QLatin1Char('/') + name);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("cache"));
        p.setProcessEnvironment(env);
        p.start(toolPath(),
                {QStringLiteral("split"),
                 source,
                 QStringLiteral("--marks"),
                 QStringLiteral("0,1,120s,240s"),
                 QStringLiteral("--format"),
                 QStringLiteral("mp3"),
                 QStringLiteral("--out"),
                 out});
        ASSERT_TRUE(p.waitForStarted());
        // Piece 1 is one frame; the signal comes while piece 2 (two
        // minutes of MP3) is written. (The printed names may wait in the
        // output's buffer: the folder tells when piece 1 is there.)
        while (!QFile::exists(out + QStringLiteral("/1.mp3")) && p.state() == QProcess::Running)
            p.waitForFinished(20);
        ASSERT_TRUE(QFile::exists(out + QStringLiteral("/1.mp3")));
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(120000));
        const QByteArray said = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        // It ends as the signal asks.
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << err.constData();
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  QStringList({QStringLiteral("1.mp3"), QStringLiteral("2.mp3")}))
            << err.constData();
        EXPECT_TRUE(said.contains("2.mp3\n"));
        EXPECT_TRUE(err.contains("stopped; pieces 3 to 3 were not written")) << err.constData();
        const QDir spill(root + QStringLiteral("cache/tonvik/temp"));
        EXPECT_TRUE(spill.exists());
        EXPECT_EQ(spill.entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

} // namespace
} // namespace tonvik::test
