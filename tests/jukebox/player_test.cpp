// The hub's players on the null sink: the play button, next and previous,
// the monitor's step to the next entry (the first again after the last),
// stop and the position box, the volume slider, a damaged entry, and the
// mini player with its own list.
#include "jukebox/frmMiniPlayer.h"
#include "tests/jukebox/jukebox_fixture.h"
#include "tests/support/wait.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::test;
using Player = audio::AudioPlayAndRecordX;

namespace {

template <typename W> QPushButton *button(W *w, const char *name)
{
    auto *b = w->template findChild<QPushButton *>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

int selectedRow(QListWidget *list)
{
    const auto items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.first());
}

class HubPlayerTest : public ::testing::Test
{
protected:
    // A tone of the given length in seconds.
    QString song(const QString &name, double seconds)
    {
        const QString path = hub.env.workDir() + name;
        EXPECT_TRUE(writeMp3(path,
                             {44100, 2, 128, false, true, std::int64_t(seconds * 44100)},
                             sine(440, 44100, 0.3)));
        return path;
    }
    // The main window with these entries in its playlist view.
    std::unique_ptr<jukebox::frmMain> window(const QStringList &entries)
    {
        auto w = hub.open();
        if (!entries.isEmpty()) {
            const QString list = hub.env.workDir() + QStringLiteral("list.m3u");
            writePlaylistFile(list, entries);
            hub.ui.expectOpenFile(QStringList{list});
            w->command(QStringLiteral("Add - playlist to playlist view"))->trigger();
        }
        EXPECT_EQ(w->playlistItems(), entries);
        return w;
    }
    static void writePlaylistFile(const QString &path, const QStringList &entries)
    {
        QByteArray data;
        for (const QString &e : entries)
            data += e.toUtf8() + "\r\n";
        HubFixture::writeAll(path, data);
    }

    HubFixture hub;
};

TEST_F(HubPlayerTest, PlayStartsTheSelectedEntryOrSelectsTheFirst)
{
    const QStringList songs = {song("a.mp3", 3), song("b.mp3", 3), song("c.mp3", 3)};
    auto w = window(songs);
    QListWidget *list = w->playlistView();

    list->setCurrentRow(1);
    button(w.get(), "cmdPlay")->click();
    EXPECT_EQ(w->player().fileName(), songs[1]);
    EXPECT_EQ(w->player().status(), Player::Playing);
    EXPECT_TRUE(w->monitorTimer()->isActive());
    EXPECT_EQ(w->monitorTimer()->interval(), 1000);

    // The tick shows the position text while the file plays.
    ASSERT_TRUE(waitUntil([&] { return !w->positionBox()->text().isEmpty(); }, 2500));
    EXPECT_TRUE(w->positionBox()->text().endsWith(QStringLiteral(" / 00:03")))
        << w->positionBox()->text().toStdString();
    EXPECT_EQ(w->positionBox()->font().family(), QStringLiteral("Tahoma"));
    EXPECT_DOUBLE_EQ(w->positionBox()->font().pointSizeF(), 9.75);
    EXPECT_TRUE(w->positionBox()->font().bold());

    // Stop empties the box at once, and the next tick leaves it empty.
    button(w.get(), "cmdStop")->click();
    EXPECT_EQ(w->positionBox()->text(), QString());
    EXPECT_FALSE(w->monitorTimer()->isActive());
    EXPECT_EQ(w->player().status(), Player::NoFile);
    QTest::qWait(1200);
    EXPECT_EQ(w->positionBox()->text(), QString());

    list->clearSelection();
    button(w.get(), "cmdPlay")->click();
    EXPECT_EQ(selectedRow(list), 0);
    EXPECT_EQ(w->player().fileName(), songs[0]);
    EXPECT_EQ(w->player().status(), Player::Playing);
    w->close();
}

TEST_F(HubPlayerTest, NextAndPreviousStopAtTheEndsOfTheList)
{
    const QStringList songs = {song("a.mp3", 3), song("b.mp3", 3), song("c.mp3", 3)};
    auto w = window(songs);
    QListWidget *list = w->playlistView();

    // With none selected, next starts the first.
    button(w.get(), "cmdNext")->click();
    EXPECT_EQ(selectedRow(list), 0);
    EXPECT_EQ(w->player().fileName(), songs[0]);
    // Previous on the first does nothing.
    button(w.get(), "cmdPrevious")->click();
    EXPECT_EQ(selectedRow(list), 0);
    EXPECT_EQ(w->player().fileName(), songs[0]);
    EXPECT_EQ(w->player().status(), Player::Playing);

    button(w.get(), "cmdNext")->click();
    button(w.get(), "cmdNext")->click();
    EXPECT_EQ(selectedRow(list), 2);
    EXPECT_EQ(w->player().fileName(), songs[2]);
    // Next on the last does nothing: no wrap, and the entry plays on.
    button(w.get(), "cmdNext")->click();
    EXPECT_EQ(selectedRow(list), 2);
    EXPECT_EQ(w->player().fileName(), songs[2]);
    EXPECT_EQ(w->player().status(), Player::Playing);

    button(w.get(), "cmdPrevious")->click();
    EXPECT_EQ(selectedRow(list), 1);
    EXPECT_EQ(w->player().fileName(), songs[1]);

    // A double click starts that item.
    emit list->itemDoubleClicked(list->item(2));
    EXPECT_EQ(selectedRow(list), 2);
    EXPECT_EQ(w->player().fileName(), songs[2]);
    EXPECT_EQ(w->player().status(), Player::Playing);
    w->close();
}

TEST_F(HubPlayerTest, TheLastEntrysEndStartsTheFirstWithinASecond)
{
    const QStringList songs = {song("a.mp3", 3), song("b.mp3", 3), song("end.mp3", 0.3)};
    auto w = window(songs);
    QListWidget *list = w->playlistView();
    list->setCurrentRow(2);
    button(w.get(), "cmdPlay")->click();
    ASSERT_TRUE(waitUntil([&] { return w->player().status() == Player::Ended; }, 6000));
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    ASSERT_TRUE(waitUntil([&] { return selectedRow(list) == 0; }, 3000));
    EXPECT_LE(sinceEnd.elapsed(), 1200);
    EXPECT_EQ(w->player().fileName(), songs[0]);
    EXPECT_EQ(w->player().status(), Player::Playing);
    EXPECT_TRUE(w->monitorTimer()->isActive());
    w->close();
}

TEST_F(HubPlayerTest, AOneItemListRepeatsItsItem)
{
    const QStringList songs = {song("only.mp3", 0.3)};
    auto w = window(songs);
    button(w.get(), "cmdPlay")->click();
    int starts = 0;
    bool wasEnded = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            const int s = w->player().status();
            if (s == Player::Ended)
                wasEnded = true;
            if (wasEnded && s == Player::Playing) {
                wasEnded = false;
                ++starts;
            }
            return starts == 2;
        },
        15000));
    EXPECT_EQ(selectedRow(w->playlistView()), 0);
    EXPECT_EQ(w->player().fileName(), songs[0]);
    w->close();
}

TEST_F(HubPlayerTest, TheSlidersValueReachesThePlayerBeforeAnythingPlays)
{
    auto w = window({song("a.mp3", 3)});
    QSlider *slider = w->volumeSlider();
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 999);
    EXPECT_EQ(slider->value(), 700);
    EXPECT_EQ(w->player().getVolume(), 700);
    // A click on the handle, the value unchanged, passes it again.
    w->player().setVolume(100);
    emit slider->sliderReleased();
    EXPECT_EQ(w->player().getVolume(), 700);
    slider->setValue(420);
    EXPECT_EQ(w->player().getVolume(), 420);
    // Play reads the player's volume back into the slider.
    button(w.get(), "cmdPlay")->click();
    EXPECT_EQ(slider->value(), 420);
    w->close();
}

TEST_F(HubPlayerTest, ADamagedEntryIsPassedOverAndAllDamagedStopsTheMonitor)
{
    const QString damaged = hub.env.workDir() + QStringLiteral("damaged.mp3");
    HubFixture::writeAll(damaged, QByteArray(4000, '\x55'));
    const QString missing = hub.env.workDir() + QStringLiteral("gone.wav");
    const QString good = song("good.mp3", 3);
    {
        auto w = window({damaged, missing, good});
        button(w.get(), "cmdPlay")->click(); // no message, no hang
        EXPECT_EQ(w->player().status(), Player::Failed);
        ASSERT_TRUE(waitUntil([&] { return w->player().fileName() == good; }, 3500));
        EXPECT_EQ(w->player().status(), Player::Playing);
        EXPECT_EQ(selectedRow(w->playlistView()), 2);
        w->close();
    }
    auto w = window({damaged, missing});
    button(w.get(), "cmdPlay")->click();
    ASSERT_TRUE(waitUntil([&] { return !w->monitorTimer()->isActive(); }, 3500));
    QTest::qWait(1200);
    EXPECT_FALSE(w->monitorTimer()->isActive());
    EXPECT_TRUE(w->positionBox()->text().isEmpty());
    // The window still answers.
    EXPECT_TRUE(w->command(QStringLiteral("Mini player mode"))->isEnabled());
    w->close();
}

TEST_F(HubPlayerTest, MiniPlayerTakesACopyOfThePlaylistViewAndHandsTheWindowBack)
{
    const QStringList songs = {song("a.mp3", 3), song("b.mp3", 3)};
    auto w = window(songs);
    w->show();
    button(w.get(), "cmdPlay")->click();
    ASSERT_EQ(w->player().status(), Player::Playing);
    QAction *toolsItem = w->toolsMenu()->findChild<QAction *>(QStringLiteral("mnuMiniPlayerTools"));
    ASSERT_NE(toolsItem, nullptr);
    ASSERT_TRUE(toolsItem->isEnabled());
    toolsItem->trigger();

    QPointer<jukebox::frmMiniPlayer> mini = w->miniPlayer();
    ASSERT_TRUE(mini);
    EXPECT_EQ(mini->windowTitle(), QStringLiteral("Mini-Player"));
    EXPECT_TRUE(mini->isVisible());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(mini->items(), songs);
    EXPECT_EQ(w->player().status(), Player::NoFile); // stopped as by its stop button
    EXPECT_FALSE(w->monitorTimer()->isActive());
    EXPECT_TRUE(w->positionBox()->text().isEmpty());
    EXPECT_EQ(mini->size(), QSize(219, 90));

    // Its own player: play selects and starts the first.
    button(mini.data(), "cmdPlay")->click();
    EXPECT_EQ(mini->player().fileName(), songs[0]);
    EXPECT_EQ(mini->player().status(), Player::Playing);
    EXPECT_TRUE(mini->monitorTimer()->isActive());
    button(mini.data(), "cmdNext")->click();
    EXPECT_EQ(mini->player().fileName(), songs[1]);
    button(mini.data(), "cmdStop")->click();
    EXPECT_EQ(mini->player().status(), Player::NoFile);
    EXPECT_FALSE(mini->monitorTimer()->isActive());

    // Closing unloads it and shows the main window again.
    mini->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(mini);
    EXPECT_TRUE(w->isVisible());

    // With an empty playlist view, the mini player starts empty.
    w->command(QStringLiteral("Clear - current playlist"))->trigger();
    ASSERT_TRUE(w->playlistItems().isEmpty());
    w->viewMenu()->findChild<QAction *>(QStringLiteral("mnuMiniPlayer"))->trigger();
    ASSERT_TRUE(w->miniPlayer());
    EXPECT_TRUE(w->miniPlayer()->items().isEmpty());
    w->close();
}

TEST_F(HubPlayerTest, MiniPlayerPlaylistsAskWhetherToClearOrAdd)
{
    const QStringList songs = {song("a.mp3", 1), song("b.mp3", 1)};
    const QString other = song("c.mp3", 1);
    const QString list = hub.env.workDir() + QStringLiteral("other.m3u");
    writePlaylistFile(list, {other});
    auto w = window(songs);
    w->command(QStringLiteral("Mini player mode"))->trigger();
    jukebox::frmMiniPlayer *mini = w->miniPlayer();
    ASSERT_NE(mini, nullptr);

    struct Case
    {
        const char *what;
        std::function<void()> script;
        QStringList expected;
    };
    const Case cases[] = {
        {"Escape is Cancel: unchanged", [&] { hub.ui.expectDismissed(); }, songs},
        {"Cancel: unchanged", [&] { hub.ui.expectMessage(MsgAnswer::Cancel); }, songs},
        {"No adds", [&] { hub.ui.expectMessage(MsgAnswer::No); }, songs + QStringList{other}},
        {"Yes replaces", [&] { hub.ui.expectMessage(MsgAnswer::Yes); }, {other}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mini->takeList(songs);
        hub.ui.expectOpenFile(QStringList{list});
        c.script();
        button(mini, "cmdPlaylists")->click();
        EXPECT_EQ(mini->items(), c.expected);
        const auto &prompt = hub.ui.prompts.last();
        EXPECT_EQ(
            prompt.message.text,
            QStringLiteral("YES = Clear list then load new.\r\nNO = Add new list to current.  "));
        EXPECT_EQ(prompt.message.title, QStringLiteral("Clear or add to list?"));
        EXPECT_EQ(prompt.message.buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(prompt.message.icon, MsgIcon::Question);
        EXPECT_EQ(prompt.message.defaultButton, 2);
    }
    // Cancelling the file dialog ends the command before the question.
    hub.ui.expectOpenFile(std::nullopt);
    button(mini, "cmdPlaylists")->click();
    EXPECT_EQ(mini->items(), QStringList{other});

    hub.ui.expectOpenFile(QStringList{songs[0]});
    button(mini, "cmdAddFile")->click();
    EXPECT_EQ(mini->items(), (QStringList{other, songs[0]}));
    button(mini, "cmdClear")->click();
    EXPECT_TRUE(mini->items().isEmpty());
    // Play on an empty list does nothing.
    button(mini, "cmdPlay")->click();
    EXPECT_EQ(mini->player().status(), Player::NoFile);
    w->close();
}

} // namespace
