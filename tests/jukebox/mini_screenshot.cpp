// Writes a picture of the mini player with a list taken from the hub's
// playlist view to the path given as the first argument
// (docs/jukebox_mini.png). Not a test: run by hand, offscreen.
#include "jukebox/frmMain.h"
#include "jukebox/frmMiniPlayer.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"
#include "widgets/look.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QListWidgetItem>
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
    QStringList songs;
    for (const char *title :
         {"Low Tide", "Lantern Walk", "Paper Boats", "Quiet Hours", "Blue Corner"}) {
        const QString path = folder + QLatin1String(title) + QStringLiteral(".mp3");
        test::writeMp3(path, {44100, 2, 128, false, true, 4410}, test::sine(440, 44100));
        songs << path;
    }

    test::ScriptedUi ui;
    jukebox::frmMain window(ui);
    for (const QString &path : songs) {
        auto *item = new QListWidgetItem(path);
        item->setData(Qt::UserRole, path);
        window.playlistView()->addItem(item);
    }
    window.show();
    window.command(QStringLiteral("Mini player mode"))->trigger();
    jukebox::frmMiniPlayer *mini = window.miniPlayer();
    if (!mini)
        return 1;
    mini->list()->setCurrentRow(1);
    QTest::qWait(200);
    const bool ok = mini->grab().save(QString::fromLocal8Bit(argv[1]));
    mini->close();
    window.close();
    return ok ? 0 : 1;
}
