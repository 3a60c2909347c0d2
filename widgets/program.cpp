#include "widgets/program.h"

#include "widgets/look.h"
#include "widgets/qt_ui_services.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tonvik::widgets {

namespace {

int g_signalPipe[2] = {-1, -1};
bool g_quitRequested = false;

void onSignal(int)
{
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool quitRequested()
{
    return g_quitRequested;
}

void installQuitSignals()
{
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        g_quitRequested = true;
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            app->closeAllWindows(); // the last window to close ends the event loop
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

int runProgram(int argc, char **argv, const QString &applicationName, MainWindowFactory factory)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(applicationName);
    QApplication::setOrganizationName(QStringLiteral("Tonvik"));
    installQuitSignals();
    // A server that hangs up mid-request is an error of that write, not
    // the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    setSkinEnabled(true);

    QtUiServices ui;
    std::unique_ptr<QWidget> window = factory(ui);
    if (quitRequested()) {
        // Asked to end while the window was being built: it is never shown,
        // but closes the normal way (a hidden window is not closed by
        // closeAllWindows, and close() on one never shown may skip its event).
        QCloseEvent close;
        QCoreApplication::sendEvent(window.get(), &close);
        return 0;
    }
    window->show();
    // A window whose start-up lets events run (a first activation reading
    // drives, say) may have been closed by the signal while it was being
    // shown: the event loop has not run yet, so nothing would end it.
    if (quitRequested() && !window->isVisible())
        return 0;
    return app.exec();
}

} // namespace tonvik::widgets
