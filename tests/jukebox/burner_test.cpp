// The burner's main window over a scripted writer: the status bar and the
// space bars for each kind of disc, the track list commands, the hub's
// burn list, the start-up without recorders, the disc check, the disc
// tools and closing (also while a write runs).

#include "burner_fake_writer.h"
#include "jukebox/frmChooseRecorder.h"
#include "jukebox/frmDiscInfo.h"
#include "jukebox/frmErase.h"
#include "jukebox/frmMain.h"
#include "jukebox/frmWarning.h"
#include "jukebox/frmWrite.h"
#include "shared/playlist_file.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::test;
using jukebox::frmMainCDBurner;

namespace {

constexpr qint64 MB = 1048576;

QStringList rows(const frmMainCDBurner &w)
{
    QStringList list;
    for (int i = 0; i < w.trackList()->topLevelItemCount(); ++i)
        list << w.trackList()->topLevelItem(i)->text(0) + QLatin1Char(' ') +
                    w.trackList()->topLevelItem(i)->text(1);
    return list;
}

int selectedRow(const frmMainCDBurner &w)
{
    QTreeWidgetItem *item = w.trackList()->currentItem();
    return item && item->isSelected() ? w.trackList()->indexOfTopLevelItem(item) : -1;
}

QStringList panels(const frmMainCDBurner &w)
{
    QStringList list;
    for (int n = 1; n <= 5; ++n)
        list << w.panelText(n);
    return list;
}

QPushButton *button(const QWidget &w, const char *name)
{
    return w.findChild<QPushButton *>(QString::fromLatin1(name));
}

class Burner : public ::testing::Test, public BurnerFixture
{
};

} // namespace

// The status bar and the bars for each kind of disc: W is the disc bar's
// width, every bar width a share of it.
TEST_F(Burner, StatusPanelsAndBarsFollowTheDisc)
{
    const qint64 atip80 = 736960512; // 702.8203125 MB, drawn against 703
    struct Case
    {
        const char *name;
        FakeDisc disc;
        int tracks; // 10 MB each
        QStringList panels;
        double usedShare; // of W; -1: ends at the disc bar's right edge
        double estimateShare;
    } cases[] = {
        {"blank CD-R without ATIP",
         {1, 1, 0, 0, false, 0},
         2,
         {"CD-R", "Blank", "0.000 MB", "20.000 MB", "000.00Mb"},
         0.0,
         20.0 / 702},
        {"open CD-RW with ATIP",
         {1, 2, 1, 100 * MB, true, atip80, 1, "Maker"},
         3,
         {"CD-RW", "Open", "100.000 MB", "30.000 MB", "702.82Mb"},
         100.0 / 703,
         30.0 / 703},
        {"more used than the disc holds, a list past it",
         {1, 1, 1, 800 * MB, false, 0},
         100,
         {"CD-R", "Open", "800.000 MB", "1000.000 MB", "000.00Mb"},
         -1,
         1000.0 / 702},
        {"status unknown",
         {1, 1, 3, 100 * MB, true, atip80},
         2,
         {"CD-R", "Unknown", "0", "0", "000.00Mb"},
         0.0,
         0.0},
        {"closed DVD+RW: no disc size shown",
         {1, 5, 2, 4 * MB, true, atip80},
         1,
         {"DVD+RW", "Closed", "4.000 MB", "10.000 MB", "000.00Mb"},
         4.0 / 703,
         10.0 / 703},
        {"no disc",
         {0, 1, 0, 0, false, 0},
         1,
         {"No disc", "", "0.000 MB", "10.000 MB", "000.00Mb"},
         0.0,
         10.0 / 702},
        {"unrecognised disc",
         {2, 0, 3, 0, false, 0},
         0,
         {"Unrecognized disc", "", "0.000 MB", "0.000 MB", "000.00Mb"},
         0.0,
         0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList paths;
        for (int i = 0; i < c.tracks; ++i)
            paths << QStringLiteral("/music/%1.wav").arg(i);
        auto w = openWithTracks(paths, [&](FakeWriter &f) { f.recorders[0].disc = c.disc; });
        w->RefreshDiscInfo();
        QStringList expected;
        for (const QString &p : c.panels)
            expected << p;
        EXPECT_EQ(panels(*w), expected);
        const QRect disc = w->discBar()->geometry();
        ASSERT_GT(disc.width(), 100);
        const int used = w->usedBar()->width() * int(w->usedBar()->isVisible());
        const int estimate = w->estimateBar()->width() * int(w->estimateBar()->isVisible());
        EXPECT_EQ(w->usedBar()->x(), disc.x());
        if (c.usedShare < 0)
            EXPECT_EQ(w->usedBar()->geometry().right(), disc.right());
        else
            EXPECT_EQ(used, jukebox::roundHalfEven(disc.width() * c.usedShare));
        EXPECT_EQ(estimate, jukebox::roundHalfEven(disc.width() * c.estimateShare));
        if (c.estimateShare > 1.0)
            EXPECT_GT(w->estimateBar()->geometry().right(), disc.right());
    }
}

TEST_F(Burner, BarsRoundHalvesToEvenAndKeepTheirWidthsForATinyDisc)
{
    auto w = open();
    const int width = w->discBar()->width();
    // W x 5 / 2W = 2.5 -> 2; W x 7 / 2W = 3.5 -> 4.
    w->DrawCDSpaceInfo(7 * MB, 5 * MB, 2 * width);
    EXPECT_EQ(w->usedBar()->width(), 2);
    EXPECT_EQ(w->estimateBar()->width(), 4);
    w->DrawCDSpaceInfo(700 * MB, 700 * MB, 1);
    EXPECT_EQ(w->usedBar()->width(), 2);
    EXPECT_EQ(w->estimateBar()->width(), 4);
}

TEST_F(Burner, AddFileAndAddPlaylistTakeTheFilesAPlaylistNames)
{
    auto w = open();
    hub.ui.expectOpenFile(QStringList{QStringLiteral("/music/one.wav")});
    hub.ui.expectOpenFile(std::nullopt); // cancelled: nothing added
    w->on_cmdAddFile_clicked();
    w->on_cmdAddFile_clicked();
    ASSERT_EQ(hub.ui.prompts.size(), 2);
    EXPECT_EQ(hub.ui.prompts[0].file.title, "Open audio file");
    EXPECT_EQ(hub.ui.prompts[0].file.fileName, "");
    EXPECT_EQ(hub.ui.prompts[0].file.filter,
              "Wav files (*.wav)|*.wav|MPEG files (*.mp3;*.mp2;*.mp1;*.mpeg)|*.mp3;*.mp2;*.mp1;"
              "*.mpeg|Ogg Vorbis files (*.ogg)|*.ogg|MPPlus files (*.mpc;*.mp+)|*.mpc;*.mp+|WMA "
              "files (*.wma)|*.wma");

    // A playlist from elsewhere: its header, track notes and blank lines
    // name no file; names relative to it are taken from its own folder
    // (not the working folder); full paths stay exactly as written.
    const QString folder = hub.env.workDir() + QStringLiteral("lists/");
    const QString list = folder + QStringLiteral("party.m3u");
    QDir().mkpath(folder);
    HubFixture::writeAll(list,
                         "#EXTM3U\r\n#EXTINF:123,Band - Two\r\n/music/two.mp3\r\n\r\n"
                         "  \r\n  /music/three.ogg \r\n#EXTINF:5,Four\r\nsub/four.wav\r\n"
                         "five.mp3\n");
    hub.ui.expectOpenFile(QStringList{list});
    w->on_cmdAddPlaylist_clicked();
    EXPECT_EQ(hub.ui.prompts.last().file.defaultExt, "m3u");
    EXPECT_EQ(hub.ui.prompts.last().file.filter, "MU3 Playlist (*.m3u) |*.m3u|");
    const QStringList added{"/music/one.wav",
                            "/music/two.mp3",
                            "  /music/three.ogg ",
                            folder + "sub/four.wav",
                            folder + "five.mp3"};
    EXPECT_EQ(fake->paths(), added);
    QStringList numbered;
    for (int i = 0; i < added.size(); ++i)
        numbered << QString::number(i + 1) + QLatin1Char(' ') + added[i];
    EXPECT_EQ(rows(*w), numbered);
    EXPECT_EQ(selectedRow(*w), 4); // the writer's current entry, the last added
    EXPECT_EQ(w->panelText(4), "50.000 MB");
    EXPECT_EQ(hub.ui.messageTexts(), QStringList());

    // A playlist that cannot be read adds nothing and says nothing.
    hub.ui.expectOpenFile(QStringList{hub.env.workDir() + QStringLiteral("missing.m3u")});
    w->on_cmdAddPlaylist_clicked();
    EXPECT_EQ(fake->trackCount(), 5);
    EXPECT_EQ(hub.ui.messageTexts(), QStringList());
}

TEST_F(Burner, ListCommandsMoveDeleteAndClear)
{
    auto w = openWithTracks({"/a.wav", "/b.wav", "/c.wav"});
    const auto select = [&](int row) {
        w->trackList()->setCurrentItem(w->trackList()->topLevelItem(row));
    };
    struct Step
    {
        const char *what;
        int select; // -2: leave the selection, -1: none
        void (frmMainCDBurner::*command)();
        QStringList paths;
        int selectedAfter;
    } steps[] = {
        {"Up on the first row",
         0,
         &frmMainCDBurner::on_cmdUp_clicked,
         {"/a.wav", "/b.wav", "/c.wav"},
         0},
        {"Down on the last row",
         2,
         &frmMainCDBurner::on_cmdDown_clicked,
         {"/a.wav", "/b.wav", "/c.wav"},
         2},
        {"Up on the last row",
         2,
         &frmMainCDBurner::on_cmdUp_clicked,
         {"/a.wav", "/c.wav", "/b.wav"},
         1},
        {"Down on the first row",
         0,
         &frmMainCDBurner::on_cmdDown_clicked,
         {"/c.wav", "/a.wav", "/b.wav"},
         1},
        {"Delete with no row selected",
         -1,
         &frmMainCDBurner::on_cmdDelete_clicked,
         {"/c.wav", "/a.wav", "/b.wav"},
         -1},
        {"Delete the middle row",
         1,
         &frmMainCDBurner::on_cmdDelete_clicked,
         {"/c.wav", "/b.wav"},
         1},
        {"Clear List with no row selected", -1, &frmMainCDBurner::on_cmdClearList_clicked, {}, -1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.select >= 0)
            select(s.select);
        else if (s.select == -1)
            w->trackList()->clearSelection();
        (w.get()->*s.command)();
        EXPECT_EQ(fake->paths(), s.paths);
        EXPECT_EQ(w->trackPaths(), s.paths);
        EXPECT_EQ(selectedRow(*w), s.selectedAfter);
        EXPECT_EQ(w->panelText(4), jukebox::formatUsedMB(10 * MB * s.paths.size()));
    }
    EXPECT_EQ(hub.ui.messageTexts(), QStringList());
}

TEST_F(Burner, TheHubsBurnListIsTakenOnceAndTheFlagCleared)
{
    const QStringList lines{"/music/one.wav", "#not a comment", "/music/two.mp3"};
    ASSERT_TRUE(writePlaylist(jukebox::frmMain::burnListFile(), lines));
    jukebox::burnListFlag() = true;
    auto w = open();
    EXPECT_FALSE(jukebox::burnListFlag());
    EXPECT_EQ(fake->paths(), lines);
    EXPECT_EQ(rows(*w).size(), 3);
    w->Form_Activate();
    w->hide();
    w->show();
    QCoreApplication::processEvents();
    w->Form_Activate();
    EXPECT_EQ(fake->paths(), lines);
    EXPECT_EQ(fake->calls.count(QStringLiteral("scanBuses")), 1);
}

TEST_F(Burner, StartingWithoutARecorderOrWithDeniedDrives)
{
    struct Case
    {
        const char *name;
        int code;
        QString denied;
        QStringList messages;
    } cases[] = {
        {"nothing found",
         -101,
         {},
         {"Compliant CD-RW recorders not found! (Some old recorders not supported)"}},
        {"none compliant",
         -103,
         {},
         {"Error: -103. No recorder",
          "Compliant CD-RW recorders not found! (Some old recorders not supported)"}},
        {"drives denied", -101, QStringLiteral("/dev/sr0: Permission denied"), {}},
        {"a quiet failure", -104, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &m : c.messages)
            hub.ui.expectMessage(MsgAnswer::Ok, m);
        const int before = int(hub.ui.prompts.size());
        auto w = open([&](FakeWriter &f) {
            f.scanError = c.code;
            f.denied = c.denied;
        });
        QStringList shown;
        for (int i = before; i < hub.ui.prompts.size(); ++i)
            shown << hub.ui.prompts[i].message.text;
        EXPECT_EQ(shown, c.messages);
        if (c.code == -101 && c.denied.isEmpty())
            EXPECT_EQ(hub.ui.prompts.last().message.title, "Scanning buses errOperation");
        EXPECT_FALSE(w->errOperation);
        ASSERT_EQ(w->warningWindow() != nullptr, !c.denied.isEmpty());
        if (w->warningWindow()) {
            EXPECT_TRUE(w->warningWindow()->isVisible());
            EXPECT_EQ(w->warningWindow()->windowTitle(), "Access to CD/DVD drives is denied");
            EXPECT_EQ(w->warningWindow()->drivesLabel()->text(), c.denied);
            // The advice is this system's: group membership, programs holding the drive.
            const QString advice = w->warningWindow()->texts().join(QLatin1Char('\n'));
            EXPECT_TRUE(advice.contains("Solution:"));
            EXPECT_TRUE(advice.contains("usermod -aG"));
            EXPECT_TRUE(advice.contains("fuser -v /dev/sr0"));
            EXPECT_FALSE(advice.contains("Control Panel"));
            w->warningWindow()->okButton()->click();
            EXPECT_FALSE(w->warningWindow()->isVisible());
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // The list stays usable without a recorder.
        hub.ui.expectOpenFile(QStringList{QStringLiteral("/music/x.wav")});
        w->on_cmdAddFile_clicked();
        EXPECT_EQ(rows(*w), QStringList{"1 /music/x.wav"});
    }
}

TEST_F(Burner, WriterErrorsAreShownExceptTheQuietCodes)
{
    auto w = open();
    hub.ui.expectMessage(MsgAnswer::Ok);
    fake->fail(-130, QStringLiteral("Medium error"));
    EXPECT_EQ(hub.ui.messageTexts().value(0), "Error: -130. Medium error");
    EXPECT_EQ(hub.ui.prompts.value(0).message.buttons, MsgButtons::Ok);
    EXPECT_EQ(hub.ui.prompts.value(0).message.icon, MsgIcon::None);
    EXPECT_TRUE(w->errOperation);
    EXPECT_EQ(w->errCode, -130);
    fake->fail(-104, QStringLiteral("quiet"));
    fake->fail(-101, QStringLiteral("quiet"));
    EXPECT_EQ(hub.ui.messageTexts().size(), 1);
    EXPECT_EQ(w->errCode, -101);
}

TEST_F(Burner, WriteChecksTheDiscFirst)
{
    struct Case
    {
        const char *name;
        FakeDisc disc;
        QString message; // empty: the write dialog opens
    } cases[] = {
        {"empty drive",
         {0},
         "There is no disc in the drive! Please insert the CD-R or CD-RW disc."},
        {"DVD-ROM",
         {1, 3, 2},
         "Disc is not writable by this control! Please insert the CD-R or CD-RW disc."},
        {"closed CD-R",
         {1, 1, 2},
         "Disc is closed or not writable! Please insert the writable CD-R or CD-RW disc."},
        {"unknown CD-RW",
         {1, 2, 3},
         "Disc is closed or not writable! Please insert the writable CD-R or CD-RW disc."},
        {"open CD-RW", {1, 2, 1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = openWithTracks({"/a.wav"}, [&](FakeWriter &f) { f.recorders[0].disc = c.disc; });
        if (!c.message.isEmpty())
            hub.ui.expectMessage(MsgAnswer::Ok, c.message);
        button(*w, "cmdWrite")->click();
        EXPECT_EQ(hub.ui.pending(), 0u);
        EXPECT_EQ(w->writeDialog() && w->writeDialog()->isVisible(), c.message.isEmpty());
    }
}

TEST_F(Burner, MenusButtonsAndTips)
{
    auto w = open();
    const auto texts = [](QMenu *menu) {
        QStringList list;
        for (QAction *a : menu->actions())
            list << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return list;
    };
    EXPECT_EQ(texts(w->recorderMenu()),
              (QStringList{"Choose Recorder ...",
                           "-",
                           "Close Drive Tray ",
                           "Lock Drive Tray",
                           "Unlock Drive Tray"}));
    EXPECT_EQ(texts(w->cdMenu()),
              (QStringList{"Refresh", "Eject", "Disc Info ...", "Erase CD-RW ..."}));
    EXPECT_EQ(texts(w->fileMenu()), (QStringList{"Add ...", "Exit"}));
    EXPECT_EQ(texts(w->writeMenu()), (QStringList{"Start Write ..."}));
    EXPECT_EQ(w->command("Add ...")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Insert));
    EXPECT_EQ(w->command("Exit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
    EXPECT_EQ(w->windowTitle(), "Audio CD Burner");
    EXPECT_EQ(w->trackList()->headerItem()->text(0), "Track");
    EXPECT_EQ(w->trackList()->headerItem()->text(1), "File Name - ID Tag");

    QStringList captions, tips;
    for (const char *name : {"cmdCD",
                             "cmdRecorder",
                             "cmdAddFile",
                             "cmdAddPlaylist",
                             "cmdDelete",
                             "cmdClearList",
                             "cmdDown",
                             "cmdUp",
                             "cmdWrite"}) {
        captions << button(*w, name)->text();
        tips << button(*w, name)->property("balloonText").toString();
    }
    EXPECT_EQ(captions,
              (QStringList{"&CD",
                           "&Recorder",
                           "Add File",
                           "Add Playlist",
                           "Delete",
                           "Clear List",
                           "Down",
                           "Up",
                           "Write"}));
    EXPECT_EQ(tips,
              (QStringList{"CD options...",
                           "Set drive",
                           "Add file to list",
                           "",
                           "Remove file from list",
                           "Clear list",
                           "Move file down in order",
                           "Move file up in order",
                           "Start the writing process..."}));
    // The buttons run down the left side in that order.
    EXPECT_LT(button(*w, "cmdCD")->y(), button(*w, "cmdWrite")->y());
    QStringList panelTips;
    for (int n = 1; n <= 5; ++n)
        panelTips << w->panel(n)->property("balloonText").toString();
    EXPECT_EQ(panelTips,
              (QStringList{"Disc Type",
                           "Disk Status",
                           "Used Space",
                           "Estimated Used Space",
                           "Disc total size (ATIP)"}));
    EXPECT_EQ(w->trackList()->property("balloonText").toString(), "Track To Burn List");
    EXPECT_EQ(w->findChild<QWidget *>("fraSpace")->property("balloonText").toString(),
              "Estimated Write Size On 650Mb or 700m disc");

    // The tray commands and Eject go to the writer; Eject reads the disc again.
    for (const char *item : {"Close Drive Tray ", "Lock Drive Tray", "Unlock Drive Tray", "Eject"})
        w->command(item)->trigger();
    EXPECT_EQ(fake->calls.mid(fake->calls.size() - 4),
              (QStringList{"closeTray", "lockTray", "unlockTray", "eject"}));
    EXPECT_EQ(w->panelText(1), "No disc");
}

TEST_F(Burner, MediaChangeReadsTheDiscAgain)
{
    auto w = open();
    EXPECT_EQ(w->panelText(2), "Blank");
    fake->recorders[0].disc.status = 1;
    emit fake->MediaChange();
    EXPECT_EQ(w->panelText(2), "Open");
}

TEST_F(Burner, ClosingReleasesTheWriterAndShowsTheHub)
{
    auto w = open();
    QSignalSpy unloaded(w.get(), &frmMainCDBurner::unloaded);
    FakeWriter *writer = fake;
    QStringList calls;
    QObject::connect(writer, &QObject::destroyed, [&] { calls << QStringLiteral("destroyed"); });
    w->close();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_EQ(w->writer(), nullptr);
    EXPECT_EQ(calls, QStringList{"destroyed"});
}

// Closing while a write or an erase runs asks first; Escape and No keep the
// operation and the window; Yes stops the operation before the writer goes.
TEST_F(Burner, ClosingDuringAWriteOrEraseAsksAndWaitsForTheAbort)
{
    for (const bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erase" : "write");
        auto w = openWithTracks({"/a.wav"}, [](FakeWriter &f) { f.recorders[0].disc.media = 2; });
        if (erase) {
            w->EraseDisc();
            w->eraseDialog()->eraseButton()->click();
        } else {
            w->WriteDisc();
            w->writeDialog()->writeButton()->click();
        }
        ASSERT_TRUE(fake->busy());
        QSignalSpy unloaded(w.get(), &frmMainCDBurner::unloaded);
        hub.ui.expectDismissed(erase ? "erased" : "written");
        hub.ui.expectMessage(MsgAnswer::No);
        EXPECT_FALSE(w->close());
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(fake->busy());
        EXPECT_FALSE(fake->calls.contains("close"));
        EXPECT_EQ(hub.ui.prompts.last().message.buttons, MsgButtons::YesNo);

        hub.ui.expectMessage(MsgAnswer::Yes);
        EXPECT_TRUE(w->close());
        EXPECT_EQ(journal.mid(journal.size() - 2), (QStringList{"abort", "close"}));
        EXPECT_EQ(unloaded.count(), 1);
    }
}

TEST_F(Burner, DiscInfoShowsTheDiscAndItsAtip)
{
    struct Case
    {
        const char *name;
        FakeDisc disc;
        QStringList fields; // type, status, used, total, manufacturer, dye
        bool eject, erase;
    } cases[] = {
        {"empty drive", {0, 1, 0}, {"No disc", "N/A", "0", "N/A", "N/A", "N/A"}, false, false},
        {"CD-R without ATIP",
         {1, 1, 1, 3 * MB / 2},
         {"CD-R", "Open", "1.500 MB", "N/A", "N/A", "N/A"},
         true,
         false},
        {"CD-RW, cyanine",
         {1, 2, 0, 0, true, 736960512, 1, "Ritek"},
         {"CD-RW", "Blank", "0.000 MB", "702.82 MB", "Ritek", "Cyanine"},
         true,
         true},
        {"CD-R, phthalocyanine",
         {1, 1, 2, 10 * MB, true, 681574400, 2, "Taiyo Yuden"},
         {"CD-R", "Closed", "10.000 MB", "650.00 MB", "Taiyo Yuden", "Phtalocyanine"},
         true,
         false},
        {"dye code 3",
         {1, 1, 0, 0, true, 681574400, 3, "X"},
         {"CD-R", "Blank", "0.000 MB", "650.00 MB", "X", "N/A"},
         true,
         false},
        {"unrecognised",
         {2, 0, 3},
         {"Unrecognized disc", "N/A", "0", "N/A", "N/A", "N/A"},
         true,
         false},
    };
    auto w = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->recorders[0].disc = c.disc;
        w->RefreshDiscInfo();
        w->on_mnuDiscInfo_triggered();
        auto *info = w->discInfoDialog();
        ASSERT_TRUE(info && info->isVisible());
        EXPECT_EQ((QStringList{info->typeField()->text(),
                               info->statusField()->text(),
                               info->usedField()->text(),
                               info->totalField()->text(),
                               info->manufacturerField()->text(),
                               info->dyeField()->text()}),
                  c.fields);
        EXPECT_EQ(info->ejectButton()->isEnabled(), c.eject);
        EXPECT_EQ(info->eraseButton()->isEnabled(), c.erase);
        info->okButton()->click();
        EXPECT_FALSE(info->isVisible());
    }
}

TEST_F(Burner, ChooseRecorderListsEveryRecorderAndKeepsTheCurrentOne)
{
    auto w = open([](FakeWriter &f) {
        f.recorders = {FakeRecorder{}, FakeRecorder{}, FakeRecorder{}};
        for (int i = 0; i < 3; ++i) {
            auto &r = f.recorders[std::size_t(i)];
            r.device = QStringLiteral("/dev/sr%1").arg(i);
            r.vendor = QStringLiteral("V%1").arg(i + 1);
            r.model = QStringLiteral("Model %1").arg(i + 1);
            r.revision = QStringLiteral("R%1").arg(i + 1);
            r.buffer = (i + 1) * MB;
            r.burnProof = i != 1;
            r.disc.status = i; // blank, open, closed
        }
    });
    fake->selectRecorder(2);
    w->on_mnuChooseRecorder_triggered();
    auto *choose = w->chooseRecorderDialog();
    ASSERT_TRUE(choose && choose->isVisible());
    QStringList entries;
    for (int i = 0; i < choose->recorderList()->count(); ++i)
        entries << choose->recorderList()->itemText(i);
    EXPECT_EQ(entries, (QStringList{" V1  Model 1  R1", " V2  Model 2  R2", " V3  Model 3  R3"}));
    EXPECT_EQ(fake->currentRecorder(), 2);
    EXPECT_EQ(choose->recorderList()->currentIndex(), 1);
    EXPECT_EQ(choose->driveBox()->text(), "/dev/sr1");
    EXPECT_EQ(choose->bufferField()->text(), "2.0 MB");
    EXPECT_EQ(choose->burnProofField()->text(), "No");
    EXPECT_EQ(choose->recorderList()->property("balloonText").toString(), "Drive Name");

    choose->recorderList()->setCurrentIndex(2);
    EXPECT_EQ(fake->currentRecorder(), 3);
    EXPECT_EQ(choose->driveBox()->text(), "/dev/sr2");
    EXPECT_EQ(choose->burnProofField()->text(), "Yes");
    EXPECT_EQ(w->panelText(2), "Closed");
    choose->okButton()->click();
    EXPECT_FALSE(choose->isVisible());
}

TEST_F(Burner, EraseBlanksACdRwAndRefusesOtherDiscs)
{
    auto w = open();
    hub.ui.expectMessage(MsgAnswer::Ok,
                         "Disc is not erasable by this control! Please insert the CD-RW disc.");
    w->command("Erase CD-RW ...")->trigger();
    EXPECT_EQ(w->eraseDialog(), nullptr);

    fake->recorders[0].disc = {1, 2, 2, 300 * MB, true, 736960512};
    w->RefreshDiscInfo();
    EXPECT_EQ(w->panelText(2), "Closed");
    w->command("Erase CD-RW ...")->trigger();
    auto *erase = w->eraseDialog();
    ASSERT_TRUE(erase && erase->isVisible());
    EXPECT_EQ(erase->quickChoice()->text(), "Quick erase (up to  2 min)");
    EXPECT_EQ(erase->fullChoice()->text(), "Full erase     (up to 20 min)");
    EXPECT_TRUE(erase->quickChoice()->isChecked());
    EXPECT_FALSE(erase->timeLabel()->isVisible());
    erase->fullChoice()->click();
    erase->eraseButton()->click();
    EXPECT_EQ(fake->calls.last(), "erase full");
    EXPECT_FALSE(erase->eraseButton()->isEnabled());
    EXPECT_TRUE(erase->timeLabel()->isVisible());
    EXPECT_EQ(erase->statusBox()->text(), "Start erasing CD-RW. Wait, please ...");
    erase->reject(); // Escape does not hide a running erase
    EXPECT_TRUE(erase->isVisible());
    fake->progress(1, 0, 0, 40);
    EXPECT_EQ(erase->timeLabel()->text(), "00:00:00");
    EXPECT_EQ(erase->statusBox()->text(), ""); // the first blink blanks the line
    hub.ui.expectMessage(MsgAnswer::Ok, "Erasing is completed!");
    fake->progress(1, 0, 0, 100);
    EXPECT_EQ(hub.ui.pending(), 0u);
    EXPECT_FALSE(erase->isVisible());
    EXPECT_TRUE(erase->eraseButton()->isEnabled());
    EXPECT_EQ(panels(*w), (QStringList{"CD-RW", "Blank", "0.000 MB", "0.000 MB", "702.82Mb"}));

    // An error during the erase: the next progress resets and hides.
    w->command("Erase CD-RW ...")->trigger();
    erase->eraseButton()->click();
    hub.ui.expectMessage(MsgAnswer::Ok, "Error: -150. Erase failed");
    fake->fail(-150, QStringLiteral("Erase failed"));
    fake->progress(1, 0, 0, 100);
    EXPECT_FALSE(erase->isVisible());
    EXPECT_FALSE(w->errOperation);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Burner, DiscInfoEraseAndEjectActOnTheDisc)
{
    auto w = open([](FakeWriter &f) { f.recorders[0].disc = {1, 2, 1, 5 * MB}; });
    w->on_mnuDiscInfo_triggered();
    auto *info = w->discInfoDialog();
    info->eraseButton()->click();
    ASSERT_TRUE(w->eraseDialog() && w->eraseDialog()->isVisible());
    w->eraseDialog()->eraseButton()->click();
    hub.ui.expectMessage(MsgAnswer::Ok, "Erasing is completed!");
    fake->progress(1, 0, 0, 100);
    EXPECT_EQ(info->statusField()->text(), "Blank");
    EXPECT_EQ(info->usedField()->text(), "0.000 MB");
    info->ejectButton()->click();
    EXPECT_EQ(info->typeField()->text(), "No disc");
    EXPECT_EQ(w->panelText(1), "No disc");
}
