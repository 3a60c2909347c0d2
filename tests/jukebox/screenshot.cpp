// Writes a picture of the hub with a loaded library to the path given as
// the first argument (docs/jukebox.png). Not a test: run by hand, offscreen.
#include "jukebox/frmMain.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"
#include "widgets/look.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTableView>
#include <QTest>

using namespace tonvik;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    test::TempEnv env;
    QDir().mkpath(env.dataDir());
    widgets::setSkinEnabled(true);
    const QString folder = env.root() + QStringLiteral("Music/");
    QDir().mkpath(folder);
    const struct
    {
        const char *artist, *album, *title;
        int genre;
        int seconds;
    } songs[] = {
        {"The Harbour Lights", "Northern Shore", "Low Tide", 17, 3},
        {"The Harbour Lights", "Northern Shore", "Lantern Walk", 17, 4},
        {"Mira Solvang", "Glass Rooms", "Paper Boats", 13, 5},
        {"Mira Solvang", "Glass Rooms", "Quiet Hours", 13, 3},
        {"Kettle Drum Club", "Brass Weather", "Monday Swing", 83, 4},
        {"Kettle Drum Club", "Brass Weather", "Rain on Tin", 83, 2},
        {"Oskar Lind Trio", "Late Set", "Blue Corner", 8, 6},
        {"Oskar Lind Trio", "Late Set", "Slow Steps", 8, 3},
    };
    QStringList library;
    for (const auto &s : songs) {
        const QString path = folder + QLatin1String(s.title) + QStringLiteral(".mp3");
        test::writeMp3(
            path, {44100, 2, 128, false, true, 44100LL * s.seconds}, test::sine(440, 44100));
        test::appendId3v1(path, {s.title, s.artist, s.album, "", "", 0, s.genre});
        library << path;
    }
    QFile file(env.dataDir() + QStringLiteral("library.m3u"));
    file.open(QIODevice::WriteOnly);
    for (const QString &p : library)
        file.write(p.toUtf8() + "\r\n");
    file.close();

    test::ScriptedUi ui;
    jukebox::frmMain window(ui);
    window.playlistView()->addItems({library[2], library[6]});
    window.show();
    window.selectRows(3, 3);
    QTest::qWait(200);
    const bool ok = window.grab().save(QString::fromLocal8Bit(argv[1]));
    window.close();
    return ok ? 0 : 1;
}
