// The copy into artist and album folders on the hub's core, the one copy the
// hub's "Copy" commands and `tonvik copy-library` both run: what each row
// gives when the target is free, already holds the same bytes or another
// file, holds a file of the source's own name, cannot be made, or the run is
// stopped.
#include "jukebox/core/library_logic.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

using namespace tonvik;
using namespace tonvik::jukebox;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

TEST(CopyRules, EachRowAsTheTargetFindsIt)
{
    struct Case
    {
        const char *name;
        // What is at the target (title - artist - album.mp3) before the copy:
        // nothing, the source's bytes, or other bytes.
        std::optional<QByteArray> atTarget;
        bool sameNameThere; // a file of the source's own name in the album folder
        bool goOn;
        CopyOutcome want;
        QByteArray targetAfter;
        const char *failure;
    };
    const QByteArray song = "the song's bytes";
    const Case cases[] = {
        {"free", std::nullopt, false, true, CopyOutcome::Copied, song, ""},
        {"an earlier run's copy", song, false, true, CopyOutcome::Copied, song, ""},
        {"someone else's file", QByteArray("theirs"), false, true, CopyOutcome::Failed, "theirs",
         "a different file of that name is already there and was left as it is"},
        {"the source's own name", std::nullopt, true, true, CopyOutcome::Failed, "(missing)",
         "a file of the same name is already in"},
        {"stopped", std::nullopt, false, false, CopyOutcome::Stopped, "(missing)", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        const QString source = env.workDir() + QStringLiteral("in/track01.mp3");
        ASSERT_TRUE(QDir().mkpath(env.workDir() + QStringLiteral("in")));
        write(source, song);
        const QString root = env.workDir() + QStringLiteral("stick/");
        const QString album = root + QStringLiteral("Artist/Album/");
        const QString target = album + QStringLiteral("Title - Artist - Album.mp3");
        if (c.atTarget || c.sameNameThere)
            ASSERT_TRUE(QDir().mkpath(album));
        if (c.atTarget)
            write(target, *c.atTarget);
        if (c.sameNameThere)
            write(album + QStringLiteral("track01.mp3"), "an older copy");

        QStringList failedFolders;
        QString destination, failure;
        const CopyOutcome got = copyIntoFolders(
            root, source, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Title"),
            [&](const QString &folder) { failedFolders << folder; },
            [&] { return c.goOn; }, &destination, &failure);
        EXPECT_EQ(int(got), int(c.want));
        EXPECT_EQ(read(target), c.targetAfter);
        EXPECT_TRUE(failedFolders.isEmpty());
        if (*c.failure)
            EXPECT_TRUE(failure.startsWith(QString::fromLatin1(c.failure))) << failure.toStdString();
        else
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_EQ(read(source), song);
        if (c.want != CopyOutcome::Stopped)
            EXPECT_EQ(destination, target);
        // Nothing but the copy is left in the album folder.
        if (c.want == CopyOutcome::Copied && !c.atTarget)
            EXPECT_EQ(QDir(album).entryList(QDir::Files | QDir::Hidden),
                      QStringList{"Title - Artist - Album.mp3"});
    }
}

TEST(CopyRules, AFolderThatCannotBeMadeIsToldAndTheRowFails)
{
    test::TempEnv env;
    ASSERT_TRUE(QDir().mkpath(env.workDir()));
    const QString source = env.workDir() + QStringLiteral("a.mp3");
    write(source, "bytes");
    // The root's place is taken by a file: no level below it can be made.
    write(env.workDir() + QStringLiteral("stick"), "a file, not a folder");
    const QString root = env.workDir() + QStringLiteral("stick/Music/");
    QStringList failedFolders;
    QString failure;
    EXPECT_EQ(copyIntoFolders(root, source, QStringLiteral("A"), QStringLiteral("B"),
                              QStringLiteral("C"),
                              [&](const QString &folder) { failedFolders << folder; },
                              [] { return true; }, nullptr, &failure),
              CopyOutcome::Failed);
    EXPECT_EQ(failedFolders, (QStringList{root.chopped(1), root + "A", root + "A/B"}));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("the folder "))) << failure.toStdString();
}

} // namespace
