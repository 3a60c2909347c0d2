// The editor ended by SIGTERM while a message box is open, owned by the main
// window or by none: the box goes and the program ends as it does when no
// box is open, through the main window's exit steps (a second signal had
// been needed, the first only closing the box).

#include "platform/audio/audio_editor.h"
#include "studio/frmDialog.h"
#include "tests/studio/quit_signal.h"
#include "tests/support/temp_env.h"
#include "tests/support/wait.h"
#include "widgets/qt_ui_services.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

namespace tonvik::test {
namespace {

TEST(StudioQuitSignal, SigtermWhileAMessageBoxIsOpenEndsTheProgramThroughItsExitSteps)
{
    TempEnv env;
    const QByteArray oldServer = qgetenv("PULSE_SERVER");
    const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + env.root() + "no-server").toUtf8());
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "a box owned by the main window" : "an owner-less box");
        QDir(env.configDir()).removeRecursively();
        widgets::QtUiServices ui;
        studio::frmDialog window(ui, audio::createAudioEditor());
        window.show();
        QApplication::setActiveWindow(owned ? &window : nullptr);
        // "&Clear" asks "Really?" with OK and Cancel.
        const SignalUnderBox seen = sigtermWhileABoxIsOpen([&] { window.BtnEnh4->click(); });
        ASSERT_TRUE(seen.boxShown);
        EXPECT_EQ(seen.boxParent, owned ? static_cast<QWidget *>(&window) : nullptr);
        EXPECT_EQ(seen.boxesLeftOpen, 0) << "the signal closed the box";
        EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }, 3000))
            << "the program ends with the first signal";
        // The exit steps ran: the settings were written back.
        EXPECT_TRUE(QDirIterator(env.configDir(), QDir::Files, QDirIterator::Subdirectories).hasNext());
    }
    if (hadServer)
        qputenv("PULSE_SERVER", oldServer);
    else
        qunsetenv("PULSE_SERVER");
}

} // namespace
} // namespace tonvik::test
