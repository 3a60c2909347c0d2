// The hub and its converter as a new user meets them: the desktop's own
// dialogs and message boxes, answered by typing, Return and Escape, on files
// made by sox and lame and a playlist written by another program.

#include "jukebox/frmBrowse2.h"
#include "jukebox/frmMain.h"
#include "jukebox/frmWme2.h"
#include "jukebox/core/library_model.h"
#include "tests/jukebox/jukebox_fixture.h"
#include "tests/support/dialog_robot.h"
#include "tests/support/temp_env.h"
#include "tests/support/wait.h"
#include "widgets/qt_ui_services.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tonvik::test {
namespace {

using Robot = DialogRobot;

TEST(HubDesktop, ANewUserAddsAPlaylistFromElsewhereAndConvertsTwice)
{
    TempEnv env;
    const QString src = env.workDir() + QStringLiteral("from others/");
    const QString out = env.workDir() + QStringLiteral("converted");
    QDir().mkpath(src);
    QDir().mkpath(out);
    const QString wav = src + QStringLiteral("made by sox.wav");
    const QString mp3 = src + QStringLiteral("made by lame.mp3");
    if (!runProgram(QStringLiteral("sox"),
             {QStringLiteral("-V1"), QStringLiteral("-n"), QStringLiteral("-r"),
              QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
              QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
              QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("440")}) ||
        !runProgram(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                      QStringLiteral("128"), wav, mp3}))
        GTEST_SKIP() << "sox and lame make the fixtures";
    // Written by another player: a header, track notes, LF line ends and
    // names relative to the playlist's folder.
    const QString list = src + QStringLiteral("mix.m3u");
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#EXTM3U\n#EXTINF:3,Sox - Tone\nmade by sox.wav\n\n"
                "#EXTINF:3,Lame - Tone\nmade by lame.mp3\n");
    }

    widgets::QtUiServices ui;
    jukebox::frmMain hub(ui);
    hub.show();
    QApplication::setActiveWindow(&hub);

    {
        Robot robot;
        robot.then(Robot::escape); // the open dialog: nothing is added
        hub.command(QStringLiteral("Add - playlist to library"))->trigger();
        EXPECT_EQ(hub.libraryModel()->fileCount(), 0);
    }
    {
        Robot robot;
        robot.then(Robot::type(list));
        hub.command(QStringLiteral("Add - playlist to library"))->trigger();
        EXPECT_EQ(libraryPaths(hub), (QStringList{wav, mp3}));
        EXPECT_EQ(hub.libraryModel()->cell(1, 5), QStringLiteral("00:03"));
        EXPECT_EQ(hub.libraryModel()->cell(2, 5), QStringLiteral("00:03"));
    }

    hub.command(QStringLiteral("WAV / MP3 Converter"))->trigger();
    auto *w = hub.findChild<jukebox::frmWme2 *>();
    ASSERT_NE(w, nullptr);
    w->activateWindow();
    {
        // Convert with nothing set up: a warning, dismissed by Escape; then
        // "..." dismissed by Escape keeps the empty path.
        Robot robot;
        robot.then(Robot::escape).then(Robot::escape);
        w->convertButton()->click();
        w->pathButton()->click();
        EXPECT_TRUE(w->outputPath().isEmpty());
        ASSERT_EQ(robot.texts.size(), 1);
        EXPECT_TRUE(robot.texts[0].contains(QStringLiteral("folder")));
    }
    {
        Robot robot;
        robot.then(Robot::type(out));
        w->pathButton()->click();
        EXPECT_EQ(w->outputPath(), out + QLatin1Char('/'));
    }
    w->setBrowseFolder(src);
    {
        // The WAV file through the browser, then Convert at 320 kbit/s.
        Robot robot;
        robot.then([](QWidget *d) {
            auto *b = qobject_cast<jukebox::frmBrowse2 *>(d);
            ASSERT_NE(b, nullptr);
            b->fileList()->selectAll();
            b->okButton()->click();
        });
        w->addButton()->click();
        EXPECT_EQ(w->listItems(), QStringList{wav});
        w->bitrateSlider()->setValue(14);
        robot.then(Robot::enter); // "Conversion(s) complete!"
        w->convertButton()->click();
        ASSERT_EQ(robot.texts.size(), 1);
        EXPECT_EQ(robot.texts[0], QStringLiteral("Conversion(s) complete!"));
        EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/made by sox.mp3")));
    }
    const QByteArray firstMp3 = [&] {
        QFile f(out + QStringLiteral("/made by sox.mp3"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    {
        // A second file, the MP3 one; Convert again: the first output is
        // there, and Escape on "Replace them?" keeps it.
        Robot robot;
        robot.then([](QWidget *d) {
            auto *b = qobject_cast<jukebox::frmBrowse2 *>(d);
            ASSERT_NE(b, nullptr);
            b->optMp3()->click();
            b->fileList()->selectAll();
            b->okButton()->click();
        });
        w->addButton()->click();
        EXPECT_EQ(w->listItems(), (QStringList{wav, mp3}));
        robot.then(Robot::escape).then(Robot::enter);
        w->convertButton()->click();
        ASSERT_EQ(robot.texts.size(), 2);
        EXPECT_TRUE(robot.texts[0].contains(QStringLiteral("Replace them?")));
        EXPECT_TRUE(robot.texts[1].startsWith(QStringLiteral("Conversion(s) complete!")));
        EXPECT_TRUE(robot.texts[1].contains(QStringLiteral("left as it is")));
        EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/made by lame.wav")));
        QFile f(out + QStringLiteral("/made by sox.mp3"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), firstMp3);
    }
    {
        // The output folder is gone (a stick pulled out): nothing is written,
        // and the closing message names both files with a reason.
        ASSERT_TRUE(QDir(out).removeRecursively());
        Robot robot;
        robot.then(Robot::enter);
        w->convertButton()->click();
        ASSERT_EQ(robot.texts.size(), 1);
        EXPECT_TRUE(robot.texts[0].contains(QStringLiteral("These files were not converted:")));
        EXPECT_TRUE(robot.texts[0].contains(QStringLiteral("made by sox.wav: ")));
        EXPECT_TRUE(robot.texts[0].contains(QStringLiteral("made by lame.mp3: ")));
        EXPECT_EQ(w->failures().size(), 2);
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    w->close();
    hub.close();
}

} // namespace
} // namespace tonvik::test
