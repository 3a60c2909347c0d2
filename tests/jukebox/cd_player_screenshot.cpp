// Writes a picture of the CD player opened from the hub's Tools menu, with a
// disc image standing at track 3, 1 minute 12 seconds 40 frames, to the path
// given as the first argument (docs/jukebox_cdplayer.png). Not a test: run by
// hand, offscreen.
#include "jukebox/CDPlayer.h"
#include "jukebox/frmMain.h"
#include "platform/disc/cd_audio_service.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"
#include "widgets/look.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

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
    QDir().mkpath(env.workDir());
    widgets::setSkinEnabled(true);
    // Three tracks, the last one long enough to stand at 1:12.
    const test::DiscImage image = test::makeImage(env.workDir(),
                                                  QStringLiteral("disc"),
                                                  {{test::ImageTrack::Audio, 1500},
                                                   {test::ImageTrack::Audio, 1130},
                                                   {test::ImageTrack::Audio, 90 * 75}});
    qputenv("TONVIK_DISC_IMAGES", image.cue.toLocal8Bit());

    test::ScriptedUi ui;
    jukebox::frmMain window(ui);
    window.show();
    window.command(QStringLiteral("CD Player"))->trigger();
    auto *player = window.findChild<jukebox::CDPlayer *>();
    if (!player)
        return 1;
    auto &service = disc::CdAudioService::instance();
    service.sendString(QStringLiteral("set cd time format tmsf"), nullptr);
    service.sendString(QStringLiteral("seek cd to 3:1:12:40"), nullptr);
    player->timer()->start();
    QTest::qWait(1200);
    const bool ok = player->grab().save(QString::fromLocal8Bit(argv[1]));
    player->close();
    window.close();
    return ok ? 0 : 1;
}
