#pragma once
// Start-up shared by every program: the application object, the skin, the
// desktop UI services, the end-of-session signals, then the main window.

#include "shared/ui_services.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tonvik::widgets {

// SIGTERM, SIGINT and SIGHUP close every top-level window the normal way, so
// each window runs its shut-down steps, then the event loop ends. Safe to
// call once the application object exists.
void installQuitSignals();

// True once one of those signals has arrived. A long pass that runs while
// its window is being built (before it is shown) stops on it; runProgram
// then runs the window's shut-down steps without showing it.
bool quitRequested();

using MainWindowFactory = std::function<std::unique_ptr<QWidget>(UiServices &)>;

// Runs a program: makes the application, applies the skin, installs the
// signal handling, builds and shows the main window, and runs the event loop.
int runProgram(int argc, char **argv, const QString &applicationName, MainWindowFactory factory);

} // namespace tonvik::widgets
