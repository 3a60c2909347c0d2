#pragma once
// SIGTERM sent to the test's own process while one of the desktop's own
// message boxes is open, in the application's event loop, as a session
// ending or `kill` does to a running program.

#include "widgets/program.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

namespace tonvik::test {

struct SignalUnderBox
{
    bool boxShown = false;
    QWidget *boxParent = nullptr; // the box's owner, null for an owner-less box
    int boxesLeftOpen = 0;        // boxes the signal did not close (closed by hand)
};

// Runs openBox, which opens a message box and returns once it is closed.
// While the box shows, the program's quit signals are installed and SIGTERM
// is raised. A box still open 3 s later is closed by hand (and counted), so
// a program that ignores the signal fails instead of hanging.
inline SignalUnderBox sigtermWhileABoxIsOpen(const std::function<void()> &openBox)
{
    widgets::installQuitSignals();
    SignalUnderBox seen;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&seen] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || seen.boxShown)
            return;
        seen.boxShown = true;
        seen.boxParent = box->parentWidget();
        ::kill(::getpid(), SIGTERM);
    });
    QTimer rescue;
    rescue.setInterval(3000);
    QObject::connect(&rescue, &QTimer::timeout, [&seen] {
        if (auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            ++seen.boxesLeftOpen;
            box->reject();
        }
    });
    watch.start();
    rescue.start();
    openBox();
    watch.stop();
    rescue.stop();
    return seen;
}

} // namespace tonvik::test
