// tonvik scan and copy-library on names a playlist line cannot hold: a file
// named "x<LF>secret.txt<LF>y.mp3" is left out of the playlist scan --m3u
// writes, with a message naming it, so copy-library of that playlist never
// copies secret.txt, a file nobody listed.

#include "tests/cli/cli_fixture.h"
#include "tests/support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tonvik::test {
namespace {

TEST(CliPlaylists, ANameWithALineBreakIsLeftOutOfTheWrittenPlaylist)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("music"));
    const QString plain = root + QStringLiteral("music/plain.mp3");
    const QString broken = root + QStringLiteral("music/x\nsecret.txt\ny.mp3");
    for (const QString &path : {plain, broken})
        ASSERT_TRUE(writeMp3(path, Mp3Spec{}, sine(440, 44100)));
    QFile secret(root + QStringLiteral("music/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not for the stick");
    secret.close();

    const QString m3u = root + QStringLiteral("list.m3u");
    const ToolRun scan = runTool(
        {QStringLiteral("scan"), QStringLiteral("--m3u"), m3u, root + QStringLiteral("music")});
    EXPECT_EQ(scan.status, 1) << scan.err.constData();
    // The one message names the left-out file with its line breaks
    // escaped, on one line.
    EXPECT_TRUE(scan.out.contains("plain.mp3"));
    ASSERT_EQ(scan.errLines().size(), 1) << scan.err.constData();
    EXPECT_TRUE(scan.errLines().first().contains(QStringLiteral("x\\x0asecret.txt\\x0ay.mp3")))
        << scan.err.constData();
    EXPECT_TRUE(scan.errLines().first().contains(QStringLiteral("left out of")));
    QFile list(m3u);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), (plain + "\r\n").toUtf8());

    const QString stick = root + QStringLiteral("stick");
    const ToolRun copy =
        runTool({QStringLiteral("copy-library"), m3u, QStringLiteral("--to"), stick});
    EXPECT_EQ(copy.status, 0) << copy.err.constData();
    EXPECT_EQ(copy.outLines().size(), 1);
    EXPECT_FALSE(copy.out.contains("secret.txt"));
    EXPECT_FALSE(QFile::exists(stick + QStringLiteral("/Unknown/Unknown/secret.txt")));
}

} // namespace
} // namespace tonvik::test
