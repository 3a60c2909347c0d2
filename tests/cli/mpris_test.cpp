// The hub's player driven over the session bus as the desktop's media keys
// drive it: playerctl plays, skips and pauses, and reads the playing file's
// metadata. Run under dbus-run-session, on the sound server's null sink.

#include "jukebox/frmMiniPlayer.h"
#include "shared/native_path.h"
#include "tests/jukebox/jukebox_fixture.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QProcess>
#include <QSlider>
#include <QThread>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::test;
using Player = audio::AudioPlayAndRecordX;

namespace {

// Runs playerctl on the hub's player while the hub answers the bus.
QString playerctl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=tonvik")} + args);
    EXPECT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000))
        << args.join(' ').toStdString();
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << " "
                               << p.readAllStandardError().constData();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(MprisTest, PlayerctlPlaysSkipsAndPausesTheHubsPlayerAndReadsItsMetadata)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run under dbus-run-session";
    HubFixture hub;
    QStringList songs;
    const QList<Id3v2> tags = {
        {QStringLiteral("First Song"), QStringLiteral("The Band"), QStringLiteral("The Album")},
        {QStringLiteral("Second Song"), QStringLiteral("Other Band"), QStringLiteral("B Sides")}};
    for (int i = 0; i < 2; ++i) {
        const QString path = hub.env.workDir() + QStringLiteral("song%1.mp3").arg(i);
        QDir().mkpath(hub.env.workDir());
        ASSERT_TRUE(writeMp3(path, {44100, 2, 128, false, true, 3 * 44100}, sine(440, 44100, 0.3)));
        ASSERT_TRUE(prependId3v2(path, tags[i]));
        songs << path;
    }
    auto w = hub.open();
    const QString list = hub.env.workDir() + QStringLiteral("list.m3u");
    HubFixture::writeAll(list,
                         (songs.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    hub.ui.expectOpenFile(QStringList{list});
    w->command(QStringLiteral("Add - playlist to playlist view"))->trigger();
    ASSERT_EQ(w->playlistItems(), songs);
    w->show();

    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
    playerctl({QStringLiteral("play")});
    ASSERT_TRUE(waitUntil([&] { return w->player().status() == Player::Playing; }, 5000));
    EXPECT_EQ(w->player().fileName(), songs[0]);
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    const QStringList format = {QStringLiteral("metadata"),
                                QStringLiteral("--format"),
                                QStringLiteral("{{title}}|{{artist}}|{{album}}|{{mpris:length}}")};
    EXPECT_EQ(playerctl(format), QStringLiteral("First Song|The Band|The Album|3000000"));

    playerctl({QStringLiteral("next")});
    ASSERT_TRUE(waitUntil([&] { return w->player().fileName() == songs[1]; }, 5000));
    EXPECT_EQ(w->player().status(), Player::Playing);
    EXPECT_EQ(w->playlistView()->currentRow(), 1);
    EXPECT_EQ(playerctl(format), QStringLiteral("Second Song|Other Band|B Sides|3000000"));

    playerctl({QStringLiteral("pause")});
    ASSERT_TRUE(waitUntil([&] { return w->player().status() == Player::Paused; }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));
    // Play carries on with the paused file; previous goes back a row.
    playerctl({QStringLiteral("play")});
    ASSERT_TRUE(waitUntil([&] { return w->player().status() == Player::Playing; }, 5000));
    EXPECT_EQ(w->player().fileName(), songs[1]);
    playerctl({QStringLiteral("previous")});
    ASSERT_TRUE(waitUntil([&] { return w->player().fileName() == songs[0]; }, 5000));

    // The volume goes through the hub's slider.
    playerctl({QStringLiteral("volume"), QStringLiteral("0.5")});
    auto *slider = w->findChild<QSlider *>(QStringLiteral("sldrVolume"));
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(waitUntil([&] { return slider->value() == 500; }, 5000)) << slider->value();
    EXPECT_EQ(w->player().getVolume(), 500);
    EXPECT_EQ(playerctl({QStringLiteral("volume")}).left(4), QStringLiteral("0.50"));

    playerctl({QStringLiteral("stop")});
    ASSERT_TRUE(waitUntil([&] { return w->player().status() != Player::Playing; }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
    w->close();

    // The name goes with the window: the next hub takes it again.
    w.reset();
    auto again = hub.open();
    QProcess players;
    players.start(QStringLiteral("playerctl"), {QStringLiteral("--list-all")});
    ASSERT_TRUE(waitUntil([&] { return players.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(QString::fromUtf8(players.readAllStandardOutput()).trimmed(),
              QStringLiteral("tonvik"));
    again->close();
}

// In mini-player mode the bus drives the mini player, the one showing: the
// media keys never start the hidden main window's player beside it, and the
// status is the mini player's. The URL of a file whose name is not UTF-8
// holds the name's bytes, percent-encoded.
TEST(MprisTest, InMiniPlayerModeTheMediaKeysDriveTheMiniPlayer)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run under dbus-run-session";
    HubFixture hub;
    QDir().mkpath(hub.env.workDir());
    const QString first = hub.env.workDir() + QStringLiteral("first.mp3");
    // "caf\xe9.mp3" in Latin-1, as a file copied from an old disc.
    const QString latin = hub.env.workDir() + pathFromNative(QByteArray("caf\xe9 2.mp3"));
    const QString made = hub.env.workDir() + QStringLiteral("made.mp3");
    for (const QString &path : {first, made})
        ASSERT_TRUE(writeMp3(path, {44100, 2, 128, false, true, 3 * 44100}, sine(440, 44100, 0.3)));
    ASSERT_TRUE(renameNative(made, latin));
    auto w = hub.open();
    w->show();
    w->openFiles({first, latin});
    ASSERT_TRUE(waitUntil([&] { return w->player().status() == Player::Playing; }, 5000));
    w->command(QStringLiteral("Mini player mode"))->trigger();
    jukebox::frmMiniPlayer *mini = w->miniPlayer();
    ASSERT_NE(mini, nullptr);
    ASSERT_TRUE(mini->isVisible());
    ASSERT_FALSE(w->isVisible());
    EXPECT_NE(w->player().status(), Player::Playing); // stopped by the switch
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));

    playerctl({QStringLiteral("play")});
    ASSERT_TRUE(waitUntil([&] { return mini->player().status() == Player::Playing; }, 5000));
    EXPECT_EQ(mini->player().fileName(), first);
    EXPECT_NE(w->player().status(), Player::Playing);
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));

    playerctl({QStringLiteral("next")});
    ASSERT_TRUE(waitUntil([&] { return mini->player().fileName() == latin; }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}),
              QStringLiteral("file://") +
                  QString::fromLatin1(nativePath(hub.env.workDir()).toPercentEncoding("/")) +
                  QStringLiteral("caf%E9%202.mp3"));
    EXPECT_NE(w->player().status(), Player::Playing);

    playerctl({QStringLiteral("play-pause")});
    ASSERT_TRUE(waitUntil([&] { return mini->player().status() == Player::Paused; }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));
    EXPECT_NE(w->player().status(), Player::Playing);

    // Back in the main window, the bus drives its player again.
    mini->close();
    ASSERT_TRUE(waitUntil([&] { return w->miniPlayer() == nullptr && w->isVisible(); }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
    playerctl({QStringLiteral("play")});
    ASSERT_TRUE(waitUntil([&] { return w->player().status() == Player::Playing; }, 5000));
    playerctl({QStringLiteral("stop")});
    w->close();
}

// "Open with" and the command line: the program given a file name (relative
// to where it starts, after a Qt option and its value) adds the file to its
// playlist view and plays it; a name that is no file is passed over.
TEST(MprisTest, TheHubGivenFilesOnItsCommandLinePlaysTheFirst)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run under dbus-run-session";
    HubFixture hub;
    QDir().mkpath(hub.env.workDir());
    const QString path = hub.env.workDir() + QStringLiteral("opened.mp3");
    ASSERT_TRUE(writeMp3(path, {44100, 2, 128, false, true, 3 * 44100}, sine(440, 44100, 0.3)));
    ASSERT_TRUE(prependId3v2(
        path,
        {QStringLiteral("Opened Song"), QStringLiteral("The Band"), QStringLiteral("The Album")}));

    const QString set = qEnvironmentVariable("TONVIK_BIN_DIR");
    const QString bin =
        (set.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin") : set);
    QProcess process;
    process.setProgram(bin + QStringLiteral("/Tonvik_Jukebox"));
    process.setArguments({QStringLiteral("-platform"),
                          QStringLiteral("offscreen"),
                          QStringLiteral("no-such-file.mp3"),
                          QStringLiteral("opened.mp3")});
    process.setWorkingDirectory(hub.env.workDir());
    process.start();
    ASSERT_TRUE(process.waitForStarted(5000));
    const QStringList format = {QStringLiteral("metadata"),
                                QStringLiteral("--format"),
                                QStringLiteral("{{title}}|{{xesam:url}}")};
    QString status;
    const bool playing = waitUntil(
        [&] {
            QProcess p;
            p.start(QStringLiteral("playerctl"),
                    {QStringLiteral("--player=tonvik"), QStringLiteral("status")});
            p.waitForFinished(5000);
            status = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
            return status == QStringLiteral("Playing");
        },
        20000);
    EXPECT_TRUE(playing) << status.toStdString();
    if (playing)
        EXPECT_TRUE(playerctl(format).startsWith(QStringLiteral("Opened Song|")));
    process.terminate();
    if (!process.waitForFinished(20000))
        process.kill();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
}

} // namespace
