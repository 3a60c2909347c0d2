#include "shared/native_path.h"
#include "tests/support/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tonvik;

TEST(NativePath, EveryByteSequenceSurvivesTheRoundTrip)
{
    const QByteArray cases[] = {
        QByteArray("/music/plain.mp3"),
        QByteArray("/music/caf\xc3\xa9.mp3"),      // valid UTF-8
        QByteArray("/music/caf\xe9.mp3"),          // Latin-1 byte
        QByteArray("/music/\xff\xfe\x80"),         // bytes never valid in UTF-8
        QByteArray("/music/\xc3"),                 // cut sequence at the end
        QByteArray("/music/\xe0\x80\xaf"),         // overlong "/"
        QByteArray("/music/\xed\xb3\xa9"),         // UTF-8 of a surrogate
        QByteArray("/music/\xf0\x9f\x8e\xb5.ogg"), // outside the BMP
    };
    for (const QByteArray &bytes : cases) {
        const QString path = pathFromNative(bytes);
        EXPECT_EQ(nativePath(path), bytes) << bytes.toHex().constData();
        EXPECT_FALSE(displayPath(path).contains(QChar(0xDCE9)));
    }
    EXPECT_EQ(pathFromNative("/music/caf\xc3\xa9.mp3"), QStringLiteral("/music/caf\u00e9.mp3"));
    EXPECT_FALSE(hasEscapedBytes(pathFromNative("/music/caf\xc3\xa9.mp3")));
    EXPECT_TRUE(hasEscapedBytes(pathFromNative("/music/caf\xe9.mp3")));
    EXPECT_EQ(displayPath(pathFromNative("caf\xe9")), QStringLiteral("caf\uFFFD"));
}

TEST(NativePath, FilesWithLatin1NamesAreListedOpenedRenamedAndRemoved)
{
    test::TempEnv env;
    const QByteArray folder = nativePath(env.workDir());
    const QString name = pathFromNative("caf\xe9.wav");
    const QString path = env.workDir() + name;

    QFile out;
    ASSERT_TRUE(openNative(out, path, QIODevice::WriteOnly));
    out.write("RIFF");
    out.close();
    struct stat st {};
    ASSERT_EQ(::stat((folder + "caf\xe9.wav").constData(), &st), 0);

    QStringList names;
    ASSERT_TRUE(listFolder(env.workDir(), names));
    EXPECT_TRUE(names.contains(name));
    EXPECT_EQ(pathKind(path), PathKind::Regular);
    EXPECT_TRUE(unreadableFileReason(path).isEmpty());

    QFile in;
    ASSERT_TRUE(openNative(in, path, QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), QByteArray("RIFF"));
    in.close();

    const QString moved = env.workDir() + pathFromNative("\xe9t\xe9.wav");
    ASSERT_TRUE(renameNative(path, moved));
    EXPECT_EQ(pathKind(path), PathKind::Missing);
    ASSERT_TRUE(removeNative(moved));
    EXPECT_EQ(pathKind(moved), PathKind::Missing);
}

TEST(NativePath, ReasonsNameWhatIsWrong)
{
    test::TempEnv env;
    const QString fifo = env.workDir() + QStringLiteral("pipe");
    ASSERT_EQ(::mkfifo(nativePath(fifo).constData(), 0600), 0);
    EXPECT_EQ(pathKind(fifo), PathKind::Other);
    EXPECT_TRUE(unreadableFileReason(fifo).contains(QStringLiteral("not a regular file")));
    EXPECT_TRUE(unreadableFileReason(env.workDir()).contains(QStringLiteral("folder")));
    EXPECT_TRUE(unreadableFileReason(env.workDir() + QStringLiteral("none.wav"))
                    .contains(QStringLiteral("does not exist")));
}
