// Playlists between the hub and other programs: a playlist written elsewhere
// (a header, track notes, blank lines, names relative to its own folder) is
// read the same way by every command that reads one, and a file name that a
// playlist line cannot hold (a line break) is kept out of every playlist the
// hub writes, with a message naming it.
#include "jukebox/frmMain.h"
#include "jukebox/frmMainCDBurner.h"
#include "jukebox/frmMiniPlayer.h"
#include "jukebox/core/library_model.h"
#include "shared/native_path.h"
#include "shared/playlist_file.h"
#include "tests/jukebox/jukebox_fixture.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::jukebox;
using tonvik::test::HubFixture;
using tonvik::test::libraryPaths;

namespace {

// Runs the test from another folder, as the hub started from a menu or a
// terminal is: that folder holds a file of the same name as a playlist's
// relative entry.
class FromAnotherFolder : public ::testing::Test
{
protected:
    FromAnotherFolder()
    {
        m_was = QDir::currentPath();
        const QString cwd = hub.env.workDir() + QStringLiteral("started_here/");
        QDir().mkpath(cwd);
        decoy = cwd + QStringLiteral("song.mp3");
        HubFixture::writeAll(decoy, "the other song.mp3");
        QDir::setCurrent(cwd);

        folder = hub.env.workDir() + QStringLiteral("elsewhere/");
        song = hub.mp3(QStringLiteral("elsewhere/song.mp3"));
        inner = hub.mp3(QStringLiteral("elsewhere/cd 2/two.mp3"));
        full = hub.mp3(QStringLiteral("full.mp3"));
        list = folder + QStringLiteral("mix.m3u");
        HubFixture::writeAll(list,
                             ("#EXTM3U\r\n#EXTINF:1,Band - Song\r\nsong.mp3\r\n\r\n"
                              "#EXTINF:1,Band - Two\r\ncd 2/two.mp3\r\n  \r\n" +
                              full + "\r\n")
                                 .toUtf8());
    }
    ~FromAnotherFolder() override { QDir::setCurrent(m_was); }

    HubFixture hub;
    QString decoy, folder, song, inner, full, list;

private:
    QString m_was;
};

TEST_F(FromAnotherFolder, EveryPlaylistReaderTakesRelativeNamesFromThePlaylistsFolder)
{
    const QStringList expected = {song, inner, full};
    auto w = hub.open();

    hub.ui.expectOpenFile(QStringList{list});
    test::runCommand(*w, "Add - playlist to library");
    EXPECT_EQ(libraryPaths(*w), expected);

    hub.ui.expectOpenFile(QStringList{list});
    test::runCommand(*w, "Add - playlist to playlist view");
    EXPECT_EQ(w->playlistItems(), expected);

    // The mini player's "Playlists", answered Yes (clear, then load).
    test::runCommand(*w, "Mini player mode");
    frmMiniPlayer *mini = w->miniPlayer();
    ASSERT_NE(mini, nullptr);
    mini->takeList({QStringLiteral("/old/entry.mp3")});
    hub.ui.expectOpenFile(QStringList{list});
    hub.ui.expectMessage(MsgAnswer::Yes, QStringLiteral("YES = Clear list then load new."));
    mini->findChild<QPushButton *>(QStringLiteral("cmdPlaylists"))->click();
    EXPECT_EQ(mini->items(), expected);
    mini->close();

    // Deleting the first row deletes the playlist's song, not the file of
    // that name in the folder the hub was started from.
    w->selectRows(1, 1);
    hub.ui.expectMessage(MsgAnswer::Yes, QStringLiteral("Are you sure"));
    test::runCommand(*w, "Delete - selected file(s)");
    EXPECT_FALSE(QFileInfo::exists(song));
    EXPECT_EQ(HubFixture::readAll(decoy), QByteArray("the other song.mp3"));
    EXPECT_EQ(libraryPaths(*w), (QStringList{inner, full}));
}

// Shapes of playlists other programs write, read by the one reader every
// command uses.
TEST(PlaylistFromElsewhere, HeadersNotesBlankLinesAndRelativeNames)
{
    HubFixture hub;
    const QString folder = hub.env.workDir() + QStringLiteral("lists/");
    QDir().mkpath(folder);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QStringList entries; // relative ones under folder
    };
    const QList<Case> cases = {
        {"CR LF with a header and notes",
         "#EXTM3U\r\n#EXTINF:3,A - B\r\na.mp3\r\n\r\nsub/b.wav\r\n",
         {"a.mp3", "sub/b.wav"}},
        {"LF only, no final line end", "#EXTM3U\na.mp3\n/full/c.mp3", {"a.mp3", "/full/c.mp3"}},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:3,\xC3\xA9\r\n\xC3\xA9.mp3\r\n",
         {QStringLiteral("\u00e9.mp3")}},
        {"blank lines of spaces", "  \r\na.mp3\r\n\t\r\n", {"a.mp3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QStringLiteral("list.m3u");
        HubFixture::writeAll(path, c.bytes);
        QStringList got;
        EXPECT_TRUE(readPlaylistFiles(path, got));
        QStringList expected;
        for (const QString &e : c.entries)
            expected << (e.startsWith(QLatin1Char('/')) ? e : folder + e);
        EXPECT_EQ(got, expected);
    }
}

// A music file named "x<LF>secret.txt<LF>y.mp3" would be three playlist
// lines, the middle one naming a file the user never listed.
class LineBreakName : public ::testing::Test
{
protected:
    LineBreakName()
    {
        folder = hub.env.workDir() + QStringLiteral("music/");
        plain = hub.mp3(QStringLiteral("music/plain.mp3"));
        broken = hub.mp3(QStringLiteral("music/x\nsecret.txt\ny.mp3"));
        HubFixture::writeAll(folder + QStringLiteral("secret.txt"), "not for the stick");
    }
    HubFixture hub;
    QString folder, plain, broken;
};

TEST_F(LineBreakName, IsLeftOutOfTheLibraryWithAMessageNamingIt)
{
    auto w = hub.open();
    hub.ui.expectFolder(folder);
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("x\\nsecret.txt\\ny.mp3"));
    test::runCommand(*w, "Add - folder of tracks to library");
    EXPECT_EQ(hub.ui.pending(), 0u);
    EXPECT_TRUE(hub.ui.messageTexts().last().contains(QStringLiteral("left out of the library")));
    EXPECT_EQ(libraryPaths(*w), QStringList{plain});
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), (plain + "\r\n").toUtf8());
    // Said once: the next save has nothing to say.
    test::runCommand(*w, "Clear - library list");
    EXPECT_EQ(hub.ui.pending(), 0u);
}

TEST_F(LineBreakName, IsLeftOutOfEveryPlaylistTheHubWrites)
{
    auto w = hub.open();
    for (const QString &path : {plain, broken}) {
        hub.ui.expectOpenFile(QStringList{path});
        test::runCommand(*w, "Add - file to playlist view");
    }
    ASSERT_EQ(w->playlistItems(), (QStringList{plain, broken}));
    const QByteArray onlyPlain = (plain + "\r\n").toUtf8();

    // Saved as a playlist: the message naming the file, then the usual one.
    const QString saved = hub.env.workDir() + QStringLiteral("party.m3u");
    hub.ui.expectSaveFile(saved);
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("x\\nsecret.txt\\ny.mp3"));
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Playlist saved as: "));
    test::runCommand(*w, "Save - playlist to file");
    EXPECT_EQ(HubFixture::readAll(saved), onlyPlain);

    // Handed to the burner.
    burnListFlag() = false;
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("x\\nsecret.txt\\ny.mp3"));
    test::runCommand(*w, "Burn - current playlist to CD");
    EXPECT_EQ(hub.ui.pending(), 0u);
    EXPECT_EQ(HubFixture::readAll(frmMain::burnListFile()), onlyPlain);
    if (frmMainCDBurner *burner = frmMainCDBurner::current())
        burner->close();
    burnListFlag() = false;
    w->close();
}

} // namespace
