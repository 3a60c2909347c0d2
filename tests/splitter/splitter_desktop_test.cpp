// The splitter as a new user meets it: the desktop's own dialogs (file and
// folder dialogs, message boxes) answered by typing and by Escape, on files
// made by sox and lame, with the real engine and no sound server.

#include "platform/audio/audio_editor.h"
#include "splitter/frmDialog.h"
#include "tests/studio/quit_signal.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/dialog_robot.h"
#include "tests/support/temp_env.h"
#include "tests/support/wait.h"
#include "widgets/qt_ui_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tonvik::test {
namespace {

using Robot = DialogRobot;

class SplitterDesktopTest : public ::testing::Test
{
protected:
    SplitterDesktopTest()
    {
        for (const char *name : {"XDG_CACHE_HOME", "PULSE_SERVER"})
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + env.root() + "no-server").toUtf8());
        QDir().mkpath(env.workDir());
    }
    ~SplitterDesktopTest() override
    {
        window.reset();
        for (const auto &s : m_saved) {
            if (s.had)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

    void trigger(const QString &caption)
    {
        for (QAction *a : window->mnuFile->actions()) {
            if (a->text() == caption) {
                a->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << caption.toStdString();
    }
    void addMark(audio::SamplePos at)
    {
        window->engine().position().setSelectionStart(at);
        window->engine().position().setSelectionEnd(at);
        window->cmdAdd->click();
    }

    TempEnv env;
    widgets::QtUiServices ui;
    std::unique_ptr<splitter::frmDialog> window;

private:
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool had;
    };
    QList<Saved> m_saved;
};

TEST_F(SplitterDesktopTest, ANewUserOpensChopsCancelsAndOpensAnotherFile)
{
    const QString wav = env.workDir() + "made by sox.wav";
    const QString mp3 = env.workDir() + "made by lame.mp3";
    if (!runProgram("sox",
             {"-V1",
              "-n",
              "-r",
              "44100",
              "-c",
              "2",
              "-b",
              "16",
              wav,
              "synth",
              "3",
              "sine",
              "440"}) ||
        !runProgram("lame", {"--quiet", "-b", "128", wav, mp3}))
        GTEST_SKIP() << "sox and lame make the fixtures";

    window = std::make_unique<splitter::frmDialog>(ui, audio::createAudioEditor());
    window->show();
    QApplication::setActiveWindow(window.get());
    const QString out = env.workDir() + "pieces";
    QDir().mkpath(out);

    {
        Robot robot;
        robot.then(Robot::escape); // open dialog: nothing happens
        trigger("Open");
        EXPECT_EQ(window->engine().position().length(), 0);

        robot.then(Robot::type(wav));
        trigger("Open");
        EXPECT_EQ(window->engine().position().length(), 3 * 44100);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        addMark(0);
        addMark(44100);
        addMark(2 * 44100);

        robot.then(Robot::escape); // "Please set a target folder", OK by Escape
        window->Command1->click();
        robot.then(Robot::escape); // the folder dialog
        window->btnFolder->click();
        EXPECT_TRUE(window->targetFolder().isEmpty());
        EXPECT_EQ(window->txtFolder->text(), "Select Target folder here >>>");

        robot.then(Robot::type(out));
        window->btnFolder->click();
        EXPECT_EQ(QDir(window->targetFolder()), QDir(out));
        robot.then(Robot::escape); // "File has been chopped!"
        window->Command1->click();
        EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList({"1.wav", "2.wav"}));

        // Again: the pieces are there now, and Escape keeps them.
        const QDateTime written = QFileInfo(out + "/1.wav").lastModified();
        robot.then(Robot::escape);
        window->Command1->click();
        EXPECT_EQ(QFileInfo(out + "/1.wav").lastModified(), written);

        // A second file, made by lame: the first file's marks are gone.
        robot.then(Robot::type(mp3));
        trigger("Open");
        EXPECT_GT(window->engine().position().length(), 3 * 44100 - 2000);
        EXPECT_EQ(window->Cue->topLevelItemCount(), 0);
        EXPECT_EQ(window->udZHend->value(), 100);
        addMark(0);
        addMark(44100);
        window->opCh[1]->click();

        // The folder goes away before the chop.
        const QString gone = env.workDir() + "gone";
        QDir().mkpath(gone);
        robot.then(Robot::type(gone));
        window->btnFolder->click();
        QDir(gone).removeRecursively();
        robot.then(Robot::escape);
        window->Command1->click();

        ASSERT_EQ(robot.texts.size(), 4);
        EXPECT_EQ(robot.texts[0], "ERROR: Please set a target folder.");
        EXPECT_EQ(robot.texts[1], "File has been chopped!");
        EXPECT_TRUE(robot.texts[2].contains("1.wav, 2.wav")) << robot.texts[2].toStdString();
        EXPECT_TRUE(robot.texts[3].startsWith("ERROR: ")) << robot.texts[3].toStdString();
        EXPECT_TRUE(robot.texts[3].contains(gone + "/1.mp3")) << robot.texts[3].toStdString();
        EXPECT_EQ(robot.titles.first(), "Open ...");
    }
    EXPECT_TRUE(window->close()) << "nothing is asked at the end";
}

// SIGTERM while a message box is open, owned by the window or by none: the
// box goes and the program ends as it does with no box open (a second
// signal had been needed, the first only closing the box).
TEST_F(SplitterDesktopTest, SigtermWhileAMessageBoxIsOpenEndsTheProgram)
{
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "a box owned by the window" : "an owner-less box");
        window = std::make_unique<splitter::frmDialog>(ui, audio::createAudioEditor());
        window->show();
        QApplication::setActiveWindow(owned ? window.get() : nullptr);
        // "Chop it!" without a target folder says so in a box.
        const SignalUnderBox seen = sigtermWhileABoxIsOpen([&] { window->Command1->click(); });
        ASSERT_TRUE(seen.boxShown);
        EXPECT_EQ(seen.boxParent, owned ? static_cast<QWidget *>(window.get()) : nullptr);
        EXPECT_EQ(seen.boxesLeftOpen, 0) << "the signal closed the box";
        EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }, 3000))
            << "the program ends with the first signal";
        window.reset();
    }
}

} // namespace
} // namespace tonvik::test
