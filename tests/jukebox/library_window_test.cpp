// The hub's main window driven offscreen: start-up and its settings, the
// library file, the details pass, the library and playlist commands.
#include "jukebox/frmMain.h"
#include "jukebox/frmMainCDBurner.h"
#include "jukebox/frmProcessing.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "tests/jukebox/jukebox_fixture.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QProgressBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::jukebox;
using tonvik::test::HubFixture;

namespace {

void set(const char *key, const char *value)
{
    SetRegString(kAppName, kConfigSection, QLatin1String(key), QLatin1String(value));
}

QString get(const char *key)
{
    return GetRegString(kAppName, kConfigSection, QLatin1String(key));
}

QStringList column(const frmMain &w, int c)
{
    QStringList out;
    for (int r = 1; r <= w.libraryModel()->fileCount(); ++r)
        out << w.libraryModel()->cell(r, c);
    return out;
}

TEST(HubWindow, FirstStartHasAnEmptyLibraryAndTheBuiltInLook)
{
    HubFixture hub;
    auto w = hub.open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Tonvik Audio v2.7"));
    EXPECT_EQ(w->libraryModel()->rowCount(), 1); // the blank row only
    EXPECT_EQ(w->listBackColor(), 0x804000u);
    EXPECT_EQ(w->listForeColor(), 0xFFFFFFu);
    EXPECT_DOUBLE_EQ(w->listFontSize(), 6.75);
    EXPECT_EQ(w->playlistView()->font().family(), QStringLiteral("Times New Roman"));
    EXPECT_EQ(w->libraryView()->palette().color(QPalette::Base), QColor(0, 0x40, 0x80));
    QStringList captions;
    for (int c = 0; c < 7; ++c)
        captions << w->libraryModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(captions,
              (QStringList{"File and Path", "Artist", "Album", "Title", "Genre", "Duration", ""}));
    // Column widths are the shares 30/15/15/20/10/9/1 of the list's width.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const int width = w->libraryView()->viewport()->width();
    EXPECT_NEAR(w->libraryView()->columnWidth(0), width * 0.30, 1.0);
    EXPECT_NEAR(w->libraryView()->columnWidth(5), width * 0.09, 1.0);
    // The burner and the CD player open from Tools.
    for (const char *text : {"CD Burner", "CD Player"})
        EXPECT_TRUE(w->command(QLatin1String(text))->isEnabled()) << text;

    EXPECT_TRUE(w->close()); // no message for an empty playlist and no hand-over file
    EXPECT_EQ(get("BackColor"), QStringLiteral("8404992"));
    EXPECT_EQ(get("ForeColor"), QStringLiteral("16777215"));
    EXPECT_EQ(get("FontSize"), QStringLiteral("6.75"));
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), QByteArray());
}

TEST(HubWindow, SettingsRestoreAndOneBadValueSkipsTheRest)
{
    {
        HubFixture hub;
        set("BackColor", "dark blue");
        set("ForeColor", "255");
        set("FontSize", "9");
        auto w = hub.open();
        EXPECT_EQ(w->listBackColor(), 0x804000u);
        EXPECT_EQ(w->listForeColor(), 0xFFFFFFu);
        EXPECT_DOUBLE_EQ(w->listFontSize(), 6.75);
    }
    {
        HubFixture hub;
        set("BackColor", "255");
        set("ForeColor", "65280");
        set("FontSize", "6.75");
        auto w = hub.open();
        EXPECT_EQ(w->listBackColor(), 0x0000FFu);
        EXPECT_EQ(w->listForeColor(), 0x00FF00u);
        EXPECT_EQ(w->libraryView()->palette().color(QPalette::Base), QColor(255, 0, 0));
        EXPECT_DOUBLE_EQ(w->playlistView()->font().pointSizeF(), 6.75);
        EXPECT_DOUBLE_EQ(w->libraryView()->font().pointSizeF(), 6.75);
    }
}

TEST(HubWindow, ViewMenuLookIsSavedAndTheListHeightIsNot)
{
    HubFixture hub;
    int builtInHeight = 0;
    {
        auto w = hub.open();
        builtInHeight = w->playlistView()->height();
        hub.ui.expectColor(std::nullopt); // cancel changes nothing
        test::runCommand(*w, "Select background color");
        EXPECT_EQ(w->listBackColor(), 0x804000u);
        hub.ui.expectColor(0x123456u);
        test::runCommand(*w, "Select text forecolor");
        EXPECT_EQ(w->listForeColor(), 0x123456u);
        test::runCommand(*w, "Large");
        EXPECT_DOUBLE_EQ(w->playlistView()->font().pointSizeF(), 11.0);
        EXPECT_NE(w->playlistView()->height(), builtInHeight);
        w->close();
    }
    auto again = hub.open();
    EXPECT_DOUBLE_EQ(again->playlistView()->font().pointSizeF(), 11.0);
    EXPECT_DOUBLE_EQ(again->libraryView()->font().pointSizeF(), 11.0);
    EXPECT_EQ(again->listForeColor(), 0x123456u);
    EXPECT_EQ(again->playlistView()->height(), builtInHeight);
}

TEST(HubWindow, LibraryFileLoadsAndIsWrittenBackByteForByte)
{
    HubFixture hub;
    const QString a =
        hub.mp3(QStringLiteral("a.mp3"), test::Id3v1{"Song", "Abba", "Gold", "", "", 0, 8});
    const QString b = hub.mp3(QStringLiteral("b.mp3"));
    const QString c = hub.mp3(QStringLiteral("dir with blanks/c.mp3"));
    const QByteArray bytes = (a + "\r\n" + b + "\r\n" + c + "\r\n").toUtf8();
    HubFixture::writeAll(hub.libraryFile(), bytes);
    auto w = hub.open();
    EXPECT_EQ(w->libraryModel()->fileCount(), 3);
    EXPECT_EQ(column(*w, 0), (QStringList{a, b, c}));
    EXPECT_EQ(column(*w, 1), (QStringList{"Abba", "Unknown", "Unknown"}));
    EXPECT_EQ(column(*w, 4), (QStringList{"Jazz+Funk", "Unknown", "Unknown"}));
    EXPECT_EQ(column(*w, 5), (QStringList{"00:00", "00:00", "00:00"}));
    w->close();
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), bytes);
}

TEST(HubWindow, DetailsPassStopsAtAnEntryThatIsNoFile)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("a.mp3"), test::Id3v1{"T1", "A1", "B1"});
    const QString b = hub.mp3(QStringLiteral("b.mp3"), test::Id3v1{"T2", "A2", "B2"});
    const QString gone = hub.env.workDir() + QStringLiteral("gone.mp3");
    const QString list = hub.env.workDir() + QStringLiteral("in.m3u");
    HubFixture::writeAll(list, ("#EXTM3U\r\n" + gone + "\r\n" + a + "\r\n").toUtf8());
    auto w = hub.openWith({b});
    EXPECT_EQ(column(*w, 1), QStringList{"A2"});
    hub.ui.expectOpenFile(QStringList{list});
    test::runCommand(*w, "Add - playlist to library");
    EXPECT_EQ(column(*w, 0), (QStringList{b, gone, a}));
    EXPECT_EQ(column(*w, 1), (QStringList{"A2", "", ""})); // the pass ended at gone.mp3
    // The library is on disk at once, not only at close.
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()),
              (b + "\r\n" + gone + "\r\n" + a + "\r\n").toUtf8());
}

TEST(HubWindow, DetailsForShortFilesTagMarkersAndDurations)
{
    HubFixture hub;
    const QString tiny = hub.env.workDir() + QStringLiteral("tiny.mp3");
    HubFixture::writeAll(tiny, test::id3v1Bytes({"T", "A", "B"})); // exactly 128 bytes
    const QString lower =
        hub.mp3(QStringLiteral("lower.mp3"), test::Id3v1{"T", "A", "B", "", "", 0, 8, "tag"});
    const QString noGenre =
        hub.mp3(QStringLiteral("g.mp3"), test::Id3v1{"T", "A", "B", "", "", 0, 255});
    const QString wav = hub.env.workDir() + QStringLiteral("long.wav");
    ASSERT_TRUE(test::writeWav(wav, {8000, 1, 8, 8000 * 90}, test::sine(440, 8000)));
    // Readable files without decodable sound do not stop the pass: 129 bytes
    // of which the last 128 are a tag, and a file of zeros named .mp3, show
    // their tag columns and no time, and the rows below them are filled.
    const QString onlyTag = hub.env.workDir() + QStringLiteral("only_tag.mp3");
    HubFixture::writeAll(onlyTag, "x" + test::id3v1Bytes({"T", "Abba", "B", "", "", 0, 8}));
    const QString zeros = hub.env.workDir() + QStringLiteral("zeros.mp3");
    HubFixture::writeAll(zeros, QByteArray(64 * 1024, '\0'));
    const QString last = hub.mp3(QStringLiteral("last.mp3"), test::Id3v1{"T", "Last", "B"});
    auto w = hub.openWith({tiny, lower, noGenre, wav, onlyTag, zeros, last});
    EXPECT_EQ(column(*w, 1),
              (QStringList{"", "Unknown", "A", "Unknown", "Abba", "Unknown", "Last"}));
    EXPECT_EQ(column(*w, 4),
              (QStringList{"", "Unknown", "", "Unknown", "Jazz+Funk", "Unknown", ""}));
    EXPECT_EQ(column(*w, 5),
              (QStringList{"", "00:00", "00:00", "01:30", "00:00", "00:00", "00:00"}));
}

TEST(HubWindow, RemoveSendAndDoubleClickActOnTheSelection)
{
    HubFixture hub;
    QStringList files;
    for (const char *n : {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"})
        files << hub.mp3(QLatin1String(n));
    auto w = hub.openWith(files);

    w->selectRows(0, 3); // from the blank row down to the third file
    test::runCommand(*w, "Remove - selected file(s)");
    EXPECT_EQ(column(*w, 0), (QStringList{files[3], files[4]}));
    EXPECT_EQ(w->libraryModel()->rowCount(), 3); // the blank row stays
    for (const QString &f : files)
        EXPECT_TRUE(QFileInfo::exists(f)); // the files are untouched

    w->selectRows(2, 1); // selected bottom-up: still list order
    emit w->libraryView()->doubleClicked(w->libraryModel()->index(1, 0));
    EXPECT_EQ(w->playlistItems(), (QStringList{files[3], files[4]}));
    EXPECT_EQ(w->libraryModel()->fileCount(), 2); // rows stay on double click

    w->selectRows(1, 2);
    test::runCommand(*w, "Send - selected file(s) to playlist");
    EXPECT_EQ(w->playlistItems(), (QStringList{files[3], files[4], files[3], files[4]}));
    EXPECT_EQ(w->libraryModel()->fileCount(), 0);
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), QByteArray());
}

TEST(HubWindow, DeleteAsksAndDeletesFromTheDisk)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("a.mp3"));
    const QString b = hub.mp3(QStringLiteral("b.mp3"));
    auto w = hub.openWith({a, b});
    // The question comes first, also with no file row selected.
    hub.ui.expectMessage(MsgAnswer::Yes, QStringLiteral("Are you sure"));
    test::runCommand(*w, "Delete - selected file(s)");
    EXPECT_EQ(column(*w, 0), (QStringList{a, b}));
    w->selectRows(1, 1);
    hub.ui.expectMessage(MsgAnswer::No, QStringLiteral("Are you sure"));
    test::runCommand(*w, "Delete - selected file(s)");
    EXPECT_TRUE(QFileInfo::exists(a));
    // Escape or the close box keeps the files.
    hub.ui.expectDismissed(QStringLiteral("Are you sure"));
    test::runCommand(*w, "Delete - selected file(s)");
    EXPECT_TRUE(QFileInfo::exists(a));
    hub.ui.expectMessage(MsgAnswer::Yes);
    test::runCommand(*w, "Delete - selected file(s)");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(column(*w, 0), QStringList{b});
    const auto &prompt = hub.ui.prompts.last().message;
    EXPECT_EQ(prompt.title, QStringLiteral("Confirm deletion"));
    EXPECT_EQ(prompt.icon, MsgIcon::Critical);
    EXPECT_EQ(prompt.buttons, MsgButtons::YesNo);

}

TEST(HubWindow, SavingPlaylistsAppendsTheExtensionUnlessExactlyM3u)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("a.mp3"));
    auto w = hub.open();
    test::runCommand(*w, "Save - playlist to file"); // an empty view asks nothing

    hub.ui.expectOpenFile(QStringList{a});
    test::runCommand(*w, "Add - file to playlist view");
    for (const char *name : {"party", "party.M3U"}) {
        const QString chosen = hub.env.workDir() + QLatin1String(name);
        const QString written = chosen + QStringLiteral(".m3u");
        hub.ui.expectSaveFile(chosen);
        hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Playlist saved as: ") + written);
        test::runCommand(*w, "Save - playlist to file");
        EXPECT_EQ(HubFixture::readAll(written), (a + "\r\n").toUtf8()) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(hub.env.workDir() + QStringLiteral("party.M3U")));

    // The library variant: no message, the same naming rule.
    hub.ui.expectSaveFile(hub.env.workDir() + QStringLiteral("lib"));
    test::runCommand(*w, "Save - library as playlist file");
    EXPECT_TRUE(QFileInfo::exists(hub.env.workDir() + QStringLiteral("lib.m3u")));
    // Cancelling writes nothing.
    hub.ui.expectSaveFile(std::nullopt);
    test::runCommand(*w, "Save - library as playlist file");
}

TEST(HubWindow, BurnHandsThePlaylistOverOrSaysThereIsNone)
{
    HubFixture hub;
    const QString handOver = hub.env.dataDir() + QStringLiteral("burn_temp.m3u");
    HubFixture::writeAll(handOver, "old\r\n");
    auto w = hub.open();
    burnListFlag() = false;
    int requested = 0;
    QObject::connect(w.get(), &frmMain::burnRequested, [&] { ++requested; });
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("ERROR: There is no playlist to burn!"));
    test::runCommand(*w, "Burn - current playlist to CD");
    EXPECT_EQ(HubFixture::readAll(handOver), QByteArray("old\r\n"));
    EXPECT_FALSE(burnListFlag());

    const QString a = hub.mp3(QStringLiteral("a.mp3"));
    const QString b = hub.mp3(QStringLiteral("b.mp3"));
    hub.ui.expectOpenFile(QStringList{a});
    test::runCommand(*w, "Add - file to playlist view");
    hub.ui.expectOpenFile(QStringList{b});
    test::runCommand(*w, "Add - file to playlist view");
    test::runCommand(*w, "Burn current playlist");
    EXPECT_EQ(HubFixture::readAll(handOver), (a + "\r\n" + b + "\r\n").toUtf8());
    EXPECT_TRUE(burnListFlag());
    EXPECT_EQ(requested, 1);
    // The burner shows in the hub's place (and reads the list when it
    // is first activated).
    auto *burner = frmMainCDBurner::current();
    ASSERT_NE(burner, nullptr);
    EXPECT_TRUE(burner->isVisible());
    EXPECT_FALSE(w->isVisible());
    w->close();
    EXPECT_FALSE(QFileInfo::exists(handOver));
    burnListFlag() = false;
}

TEST(HubWindow, PrintWritesTheListAndOpensItInTheEditor)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("a.mp3"));
    const QString b = hub.mp3(QStringLiteral("b.mp3"));
    auto w = hub.openWith({a, b});
    const QString printed = hub.env.dataDir() + QStringLiteral("Playlist_Contents.txt");
    test::runCommand(*w, "Print - library list items selected"); // nothing selected: nothing
    test::runCommand(*w, "Print - play list");                   // empty view: nothing
    EXPECT_FALSE(QFileInfo::exists(printed));
    w->selectRows(2, 2);
    test::runCommand(*w, "Print - library list items selected");
    EXPECT_EQ(HubFixture::readAll(printed), (b + "\r\n").toUtf8());
    EXPECT_EQ(hub.ui.openedDocuments, QStringList{printed});
}

TEST(HubWindow, FolderOfTracksAddsAllMp3BeforeAllWav)
{
    HubFixture hub;
    const QString root = hub.env.workDir() + QStringLiteral("tree/");
    hub.mp3(QStringLiteral("tree/b.mp3"));
    hub.mp3(QStringLiteral("tree/sub/c.mp3"));
    ASSERT_TRUE(
        test::writeWav(root + QStringLiteral("a.wav"), {8000, 1, 16, 800}, test::sine(440, 8000)));
    ASSERT_TRUE(test::writeWav(
        root + QStringLiteral("sub/d.wav"), {8000, 1, 16, 800}, test::sine(440, 8000)));
    auto w = hub.open();
    hub.ui.expectFolder(std::nullopt);
    test::runCommand(*w, "Add - folder of tracks to library");
    EXPECT_EQ(w->libraryModel()->fileCount(), 0);
    hub.ui.expectFolder(hub.env.workDir() + QStringLiteral("tree"));
    test::runCommand(*w, "Add - folder of tracks to library");
    QStringList relative;
    for (const QString &p : column(*w, 0))
        relative << p.mid(root.size());
    EXPECT_EQ(relative, (QStringList{"b.mp3", "sub/c.mp3", "a.wav", "sub/d.wav"}));
    EXPECT_EQ(column(*w, 5), (QStringList{"00:00", "00:00", "00:00", "00:00"}));
}

TEST(HubWindow, HeaderClickSortsTheWholeLibraryKeepingTheBlankRow)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("a.mp3"), test::Id3v1{"T", "beta", "B"});
    const QString b = hub.mp3(QStringLiteral("b.mp3"), test::Id3v1{"T", "Alpha", "B"});
    const QString c = hub.mp3(QStringLiteral("c.mp3"), test::Id3v1{"T", "alpha", "B"});
    auto w = hub.openWith({a, b, c});
    emit w->libraryView()->horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(column(*w, 1), (QStringList{"Alpha", "alpha", "beta"})); // case-sensitive
    EXPECT_EQ(w->libraryModel()->path(0), QString());
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()),
              (b + "\r\n" + c + "\r\n" + a + "\r\n").toUtf8());
}

TEST(HubWindow, ProgramsStartFromTheProgramFolderOrNotAtAll)
{
    HubFixture hub;
    SetRegString(kAppName,
                 kConfigSection,
                 QStringLiteral("VendorAddress"),
                 QStringLiteral("https://music.example/"));
    auto w = hub.open();
    // No Tonvik_Grab beside the test executable: nothing happens, no message.
    test::runCommand(*w, "Tonvik Grab");
    test::runCommand(*w, "MP3 Splitter");
    EXPECT_TRUE(hub.ui.startedPrograms.isEmpty());
    test::runCommand(*w, "Get FREE Music!");
    EXPECT_EQ(hub.ui.openedUrls, QStringList{"https://music.example/"});
}

} // namespace

TEST(ProgressText, PercentOfNPlusOne)
{
    EXPECT_EQ(progressPercentText(3, 3), QStringLiteral("75"));
    EXPECT_EQ(progressPercentText(1, 1), QStringLiteral("50"));
    EXPECT_EQ(progressPercentText(1, 2), QStringLiteral("33"));
    EXPECT_EQ(progressPercentText(2, 2), QStringLiteral("67"));
    EXPECT_EQ(progressPercentText(1, 1000), QString());
    frmProcessing window;
    window.setProgress(3, 3);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Processing"));
    EXPECT_EQ(window.labelText(), QStringLiteral("Overall Operation Completed: 75%"));
    EXPECT_EQ(window.ProgressBarXP->maximum(), 3);
    EXPECT_EQ(window.ProgressBarXP->value(), 3);
}
