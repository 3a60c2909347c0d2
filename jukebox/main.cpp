#include "jukebox/frmMain.h"
#include "shared/native_path.h"
#include "widgets/program.h"

#include <QPointer>
#include <QTimer>

#include <climits>
#include <unistd.h>

int main(int argc, char **argv)
{
    // Files handed over by the desktop ("Open with", the .desktop entry's
    // %F) or typed after the program's name, taken as the bytes they are
    // before the application object sees them. Options are Qt's own.
    static const QByteArrayList qtOptionsWithValue = {"-platform",
                                                      "-platformpluginpath",
                                                      "-platformtheme",
                                                      "-plugin",
                                                      "-style",
                                                      "-stylesheet",
                                                      "-display",
                                                      "-geometry",
                                                      "-session",
                                                      "-name",
                                                      "-title",
                                                      "-qwindowgeometry",
                                                      "-qwindowtitle",
                                                      "-qwindowicon"};
    QStringList files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.startsWith('-')) {
            if (qtOptionsWithValue.contains(arg))
                ++i; // the option's value
        } else if (arg.startsWith('/')) {
            files << tonvik::pathFromNative(arg);
        } else {
            // Relative to where the program was started, kept as bytes.
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd))
                files << tonvik::pathFromNative(QByteArray(cwd) + '/' + arg);
        }
    }
    return tonvik::widgets::runProgram(
        argc, argv, QStringLiteral("Tonvik_Jukebox"), [files](tonvik::UiServices &ui) {
            auto window = std::make_unique<tonvik::jukebox::frmMain>(ui);
            if (!files.isEmpty()) {
                // Once the window is shown and its start-up has run.
                QPointer<tonvik::jukebox::frmMain> w = window.get();
                QTimer::singleShot(0, w, [w, files] {
                    if (w)
                        w->openFiles(files);
                });
            }
            return window;
        });
}
