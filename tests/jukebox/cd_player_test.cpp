// The hub's CD class against a scripted device (every method's exact
// command strings and how it reads the replies), and the CD player window
// on the CD audio service with a three-track image and the null sink: play,
// pause and resume, the ten-second skips, stop, no disc, closing; Tools
// "CD Player" in the hub. Without a sound server these tests fail.
#include "jukebox/CDPlayer.h"
#include "jukebox/core/cd_class.h"
#include "tests/jukebox/jukebox_fixture.h"
#include "tests/platform/disc/cd_audio_fixture.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <variant>

using namespace tonvik;
using namespace tonvik::test;
using jukebox::CDClass;
using jukebox::CDPlayer;

namespace {

// Answers from a script and writes down what it was sent: "send: ..." for a
// command sent without a reply buffer, "ask: ..." for one with.
class ScriptedDevice : public disc::CdCommandTarget
{
public:
    int sendString(const QString &command, QString *reply) override
    {
        sent << (reply ? QStringLiteral("ask: ") : QStringLiteral("send: ")) + command;
        if (reply)
            *reply = replies.value(command);
        return codes.value(command, 0);
    }
    QString errorString(int code) const override
    {
        return QStringLiteral("error text %1 ").arg(code) + QString(300, QLatin1Char('.'));
    }

    QStringList sent;
    QHash<QString, QString> replies;
    QHash<QString, int> codes;
};

using Value = std::variant<std::monostate, int, bool, QString>;

} // namespace

TEST(CDClassTest, EveryMethodSendsItsStringsAndReadsTheReplyByItsRule)
{
    const QString open = QStringLiteral("send: open cdaudio alias cd wait shareable");
    const QString tracks = QStringLiteral("status cd number of tracks");
    const QString current = QStringLiteral("status cd current track");
    const QString position = QStringLiteral("status cd position");
    const QString length = QStringLiteral("status cd length");
    const QString mode = QStringLiteral("status cd mode");
    const QString tmsf = QStringLiteral("send: set cd time format tmsf");
    const QString msf = QStringLiteral("send: set cd time format msf");
    const QString ms = QStringLiteral("send: set cd time format ms");
    const auto ask = [](const QString &c) { return QStringLiteral("ask: ") + c; };

    struct Case
    {
        const char *name;
        std::function<Value(CDClass &)> call;
        QHash<QString, QString> replies;
        QStringList sent;
        Value result;
    };
    const auto none = [](void (CDClass::*m)()) {
        return [m](CDClass &cd) -> Value {
            (cd.*m)();
            return {};
        };
    };
    const Case cases[] = {
        {"startCD", none(&CDClass::startCD), {}, {open}, {}},
        {"playCD", none(&CDClass::playCD), {}, {"send: play cd"}, {}},
        {"resumeCD", none(&CDClass::resumeCD), {}, {"send: play cd"}, {}},
        {"pauseCD", none(&CDClass::pauseCD), {}, {"send: pause cd"}, {}},
        {"stopCD", none(&CDClass::stopCD), {}, {"send: stop cd"}, {}},
        {"closeAll", none(&CDClass::closeAll), {}, {"send: close all"}, {}},
        {"seekToBeginning", none(&CDClass::seekToBeginning), {}, {"send: seek cd to start"}, {}},
        {"seekToEnd", none(&CDClass::seekToEnd), {}, {"send: seek cd to end"}, {}},
        {"setDoorOpen", none(&CDClass::setDoorOpen), {}, {"send: set cd door open"}, {}},
        {"setDoorClosed", none(&CDClass::setDoorClosed), {}, {"send: set cd door closed"}, {}},
        {"setAudioOn", none(&CDClass::setAudioOn), {}, {"send: set cd audio all on"}, {}},
        {"setAudioOff", none(&CDClass::setAudioOff), {}, {"send: set cd audio all off"}, {}},
        {"setTrack",
         [](CDClass &cd) -> Value {
             cd.setTrack(12);
             return {};
         },
         {},
         {"send: play cd from 12"},
         {}},
        // The number of tracks: the trimmed reply must be a number.
        {"getNumberTracks", &CDClass::getNumberTracks, {{tracks, " 12 "}}, {ask(tracks)}, 12},
        {"getNumberTracks text",
         &CDClass::getNumberTracks,
         {{tracks, "7 tracks"}},
         {ask(tracks)},
         0},
        {"getNumberTracks empty", &CDClass::getNumberTracks, {{tracks, ""}}, {ask(tracks)}, 0},
        {"getNumberTracks half", &CDClass::getNumberTracks, {{tracks, "2.5"}}, {ask(tracks)}, 2},
        // The leading number, rounded half to even.
        {"getCurrentTrack",
         &CDClass::getCurrentTrack,
         {{current, "03:01:12:40"}},
         {ask(current)},
         3},
        {"getCurrentTrack none",
         &CDClass::getCurrentTrack,
         {{current, "track 3"}},
         {ask(current)},
         0},
        {"getCurrentTrack half", &CDClass::getCurrentTrack, {{current, "3.5"}}, {ask(current)}, 4},
        {"checkForCD",
         &CDClass::checkForCD,
         {{"status cd media present", "true"}},
         {"ask: status cd media present"},
         true},
        {"checkForCD false",
         &CDClass::checkForCD,
         {{"status cd media present", "false"}},
         {"ask: status cd media present"},
         false},
        // Playing: the first seven characters.
        {"isPlaying", &CDClass::isPlaying, {{mode, "playing"}}, {ask(mode)}, true},
        {"isPlaying longer", &CDClass::isPlaying, {{mode, "playing on"}}, {ask(mode)}, true},
        {"isPlaying paused", &CDClass::isPlaying, {{mode, "paused"}}, {ask(mode)}, false},
        {"isPlaying short", &CDClass::isPlaying, {{mode, "playin"}}, {ask(mode)}, false},
        {"getTimeFormat",
         &CDClass::getTimeFormat,
         {{"status cd time format", "tmsf"}},
         {"ask: status cd time format"},
         QStringLiteral("tmsf")},
        {"getPositionTMSF",
         &CDClass::getPositionTMSF,
         {{position, "03:01:12:40"}},
         {tmsf, ask(position)},
         QStringLiteral("03:01:12:40")},
        {"getPositionMSF",
         &CDClass::getPositionMSF,
         {{position, "01:12:40"}},
         {msf, ask(position)},
         QStringLiteral("01:12:40")},
        {"getPositionMS",
         &CDClass::getPositionMS,
         {{position, "73533"}},
         {ms, ask(position)},
         73533},
        {"getPositionMS none", &CDClass::getPositionMS, {{position, ""}}, {ms, ask(position)}, 0},
        {"getPositionMS half",
         &CDClass::getPositionMS,
         {{position, "12.5"}},
         {ms, ask(position)},
         12},
        // Seconds: milliseconds / 1000 rounded half to even.
        {"getPositionSeconds",
         &CDClass::getPositionSeconds,
         {{position, "2500"}},
         {ms, ask(position)},
         2},
        {"getPositionSeconds odd",
         &CDClass::getPositionSeconds,
         {{position, "3500"}},
         {ms, ask(position)},
         4},
        {"getPositionSeconds up",
         &CDClass::getPositionSeconds,
         {{position, "2501"}},
         {ms, ask(position)},
         3},
        // Frames: the characters at places 7 and 8.
        {"getPositionFrames",
         &CDClass::getPositionFrames,
         {{position, "01:12:40"}},
         {msf, ask(position)},
         40},
        {"getPositionFrames short",
         &CDClass::getPositionFrames,
         {{position, "01:12"}},
         {msf, ask(position)},
         0},
        {"getPositionFrames one",
         &CDClass::getPositionFrames,
         {{position, "01:12:07"}},
         {msf, ask(position)},
         7},
        {"cdLengthMSF",
         &CDClass::cdLengthMSF,
         {{length, "47:10:05"}},
         {msf, ask(length)},
         QStringLiteral("47:10:05")},
        {"cdLengthMS", &CDClass::cdLengthMS, {{length, "2830066"}}, {ms, ask(length)}, 2830066},
        {"cdLengthSeconds", &CDClass::cdLengthSeconds, {{length, "4500"}}, {ms, ask(length)}, 4},
        {"trackLengthMSF",
         [](CDClass &cd) -> Value { return cd.trackLengthMSF(2); },
         {{"status cd length track 2", "03:10:05"}},
         {msf, "ask: status cd length track 2"},
         QStringLiteral("03:10:05")},
        {"trackLengthMS",
         [](CDClass &cd) -> Value { return cd.trackLengthMS(12); },
         {{"status cd length track 12", "190066"}},
         {ms, "ask: status cd length track 12"},
         190066},
        {"trackLengthSeconds",
         [](CDClass &cd) -> Value { return cd.trackLengthSeconds(3); },
         {{"status cd length track 3", "5500"}},
         {ms, "ask: status cd length track 3"},
         6},
        // Next and previous track, inside the disc and at both ends.
        {"nextTrack",
         none(&CDClass::nextTrack),
         {{current, "2"}, {tracks, "3"}},
         {ask(current), ask(tracks), "send: play cd from 3"},
         {}},
        {"nextTrack last",
         none(&CDClass::nextTrack),
         {{current, "3"}, {tracks, "3"}},
         {ask(current), ask(tracks)},
         {}},
        {"prevTrack",
         none(&CDClass::prevTrack),
         {{current, "2"}, {tracks, "3"}},
         {ask(current), ask(tracks), "send: play cd from 1"},
         {}},
        {"prevTrack first",
         none(&CDClass::prevTrack),
         {{current, "1"}, {tracks, "3"}},
         {ask(current), ask(tracks)},
         {}},
        // Skips: play from the new place while playing, else seek there.
        {"fastForward playing",
         [](CDClass &cd) -> Value {
             cd.fastForward(10);
             return {};
         },
         {{position, "73533"}, {mode, "playing"}},
         {ms, ask(position), ask(mode), "send: play cd from 83533"},
         {}},
        {"fastForward paused",
         [](CDClass &cd) -> Value {
             cd.fastForward(10);
             return {};
         },
         {{position, "73533"}, {mode, "paused"}},
         {ms, ask(position), ask(mode), "send: seek cd to 83533"},
         {}},
        {"fastRewind at the start",
         [](CDClass &cd) -> Value {
             cd.fastRewind(10);
             return {};
         },
         {{position, "2000"}, {mode, "playing"}},
         {ms, ask(position), ask(mode), "send: play cd from -8000"},
         {}},
        {"fastRewind rounds",
         [](CDClass &cd) -> Value {
             cd.fastRewind(5);
             return {};
         },
         {{position, "12500.5"}, {mode, "stopped"}},
         {ms, ask(position), ask(mode), "send: seek cd to 7500"},
         {}},
    };
    for (const Case &c : cases) {
        ScriptedDevice device;
        device.replies = c.replies;
        CDClass cd(device);
        const Value result = c.call(cd);
        EXPECT_EQ(device.sent, c.sent) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(cd.lastResult(), 0) << c.name;
    }
}

TEST(CDClassTest, TheLastCommandsCodeIsKeptAndReadAsText)
{
    ScriptedDevice device;
    CDClass cd(device);
    device.codes[QStringLiteral("status cd position")] = 277;
    // Of two commands, the second one's code counts.
    EXPECT_EQ(cd.getPositionTMSF(), QString());
    EXPECT_EQ(cd.lastResult(), 277);
    // The text fills a buffer of 255 characters, terminator included.
    EXPECT_TRUE(cd.checkError().startsWith(QStringLiteral("error text 277 ")));
    EXPECT_EQ(cd.checkError().size(), 254);
    EXPECT_EQ(device.sent.size(), 2); // checkError sends nothing
    device.codes[QStringLiteral("set cd time format tmsf")] = 5;
    device.codes.remove(QStringLiteral("status cd position"));
    cd.getPositionTMSF();
    EXPECT_EQ(cd.lastResult(), 0);
    cd.playCD();
    EXPECT_EQ(cd.lastResult(), 0);

    // A reply fills a buffer of 128 characters: longer ones are cut, and a
    // zero ends one.
    device.replies[QStringLiteral("status cd time format")] = QString(200, QLatin1Char('x'));
    EXPECT_EQ(cd.getTimeFormat(), QString(127, QLatin1Char('x')));
    device.replies[QStringLiteral("status cd time format")] =
        QStringLiteral("msf") + QChar(0) + QStringLiteral("junk");
    EXPECT_EQ(cd.getTimeFormat(), QStringLiteral("msf"));
}

// The window on the service with the image, heard on the null sink.
class CDPlayerTest : public ::testing::Test
{
protected:
    CDPlayerTest() : service(CdImage::noDrives()) {}

    std::unique_ptr<CDPlayer> window()
    {
        auto w = std::make_unique<CDPlayer>(nullptr, &service);
        w->show();
        return w;
    }
    static QPushButton *button(CDPlayer *w, const char *name)
    {
        auto *b = w->findChild<QPushButton *>(QLatin1String(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    QString ask(const QString &command)
    {
        QString reply;
        service.sendString(command, &reply);
        return reply;
    }
    long positionMs()
    {
        ask(QStringLiteral("set cd time format ms"));
        return ask(QStringLiteral("status cd position")).toLong();
    }
    QString mode() { return ask(QStringLiteral("status cd mode")); }

    CdImage disc;
    disc::CdAudioService service;
};

TEST_F(CDPlayerTest, TheWindowsLook)
{
    auto w = window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("CD Player"));
    EXPECT_EQ(w->size(), QSize(257, 86));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QLabel *label = w->timeLabel();
    EXPECT_EQ(label->text(), QStringLiteral("Time"));
    EXPECT_EQ(label->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 9.75);
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("color: white")));
    EXPECT_EQ(w->timer()->interval(), 1000);
    EXPECT_EQ(w->pauseState(), QStringLiteral("Pause"));
    EXPECT_NE(w->findChild<QLabel *>(QStringLiteral("imgLogo")), nullptr);
    for (const char *name : {"cmdRewind", "cmdForward"})
        EXPECT_EQ(button(w.get(), name)->text(),
                  QLatin1String(name) == QLatin1String("cmdRewind") ? QStringLiteral("<<")
                                                                    : QStringLiteral(">>"));
    // Loading opened the device.
    EXPECT_EQ(mode(), QStringLiteral("stopped"));
}

TEST_F(CDPlayerTest, PlayPauseSkipAndStop)
{
    Monitor monitor;
    ASSERT_TRUE(monitor.ok());
    auto w = window();
    CDClass &cd = w->cd();

    // Play starts at track 1 and the label follows once a second.
    button(w.get(), "cmdPlay")->click();
    EXPECT_TRUE(w->timer()->isActive());
    EXPECT_EQ(mode(), QStringLiteral("playing"));
    ASSERT_TRUE(waitUntil(
        [&] { return w->timeLabel()->text().startsWith(QStringLiteral("01:00:0")); }, 2500))
        << w->timeLabel()->text().toStdString();
    // The sink's monitor may lag behind at first.
    std::optional<Heard> heard;
    ASSERT_TRUE(waitUntil(
        [&] {
            heard = locate(disc.image, monitor.last(8820));
            return heard.has_value();
        },
        5000));
    EXPECT_EQ(heard->track, 1);
    EXPECT_EQ(heard->mismatches, 0);
    // The tick leaves the device in "tmsf".
    EXPECT_EQ(ask(QStringLiteral("status cd time format")), QStringLiteral("tmsf"));

    // "<<" in the first ten seconds changes nothing and keeps the device's
    // complaint.
    const long before = positionMs();
    button(w.get(), "cmdRewind")->click();
    EXPECT_EQ(cd.lastResult(), disc::kCdOutOfRange);
    EXPECT_TRUE(cd.checkError().contains(QStringLiteral("outside the disc")));
    EXPECT_EQ(mode(), QStringLiteral("playing"));
    EXPECT_NEAR(double(positionMs()), double(before), 300.0);

    // ">>" while playing goes on from ten seconds later.
    const long playingAt = positionMs();
    button(w.get(), "cmdForward")->click();
    EXPECT_EQ(cd.lastResult(), 0);
    EXPECT_EQ(mode(), QStringLiteral("playing"));
    EXPECT_NEAR(double(positionMs()), double(playingAt + 10000), 300.0);
    std::optional<Heard> later;
    ASSERT_TRUE(waitUntil(
        [&] {
            later = locate(disc.image, monitor.last(4410));
            return later.has_value() && later->frame > 44100 * 10;
        },
        3000));
    EXPECT_EQ(later->track, 1);

    // Pause and resume alternate.
    button(w.get(), "cmdPause")->click();
    EXPECT_EQ(w->pauseState(), QStringLiteral("Resume"));
    EXPECT_EQ(mode(), QStringLiteral("paused"));
    // ">>" while paused moves by ten seconds and plays nothing.
    const long pausedAt = positionMs();
    button(w.get(), "cmdForward")->click();
    EXPECT_EQ(cd.lastResult(), 0);
    EXPECT_NE(mode(), QStringLiteral("playing"));
    EXPECT_EQ(positionMs(), pausedAt + 10000);
    EXPECT_TRUE(waitUntil([&] { return peak(monitor.last(4410)) < 3; }, 3000));
    EXPECT_EQ(positionMs(), pausedAt + 10000);
    button(w.get(), "cmdPause")->click();
    EXPECT_EQ(w->pauseState(), QStringLiteral("Pause"));
    EXPECT_EQ(mode(), QStringLiteral("playing"));
    EXPECT_GE(positionMs(), pausedAt + 10000);
    button(w.get(), "cmdPause")->click();
    EXPECT_EQ(mode(), QStringLiteral("paused"));
    EXPECT_EQ(w->pauseState(), QStringLiteral("Resume"));

    // Stop empties the label and ends the ticks; the pause state stays, so
    // the next pause press resumes.
    button(w.get(), "cmdStop")->click();
    EXPECT_EQ(w->timeLabel()->text(), QString());
    EXPECT_FALSE(w->timer()->isActive());
    EXPECT_EQ(mode(), QStringLiteral("stopped"));
    pause(1200);
    EXPECT_EQ(w->timeLabel()->text(), QString());
    button(w.get(), "cmdPause")->click();
    EXPECT_EQ(w->pauseState(), QStringLiteral("Pause"));
    EXPECT_EQ(mode(), QStringLiteral("playing"));

    // Closing the window stops the disc and closes the device.
    w->close();
    EXPECT_EQ(service.sendString(QStringLiteral("status cd mode"), nullptr), disc::kCdNotOpen);
    EXPECT_TRUE(waitUntil([&] { return peak(monitor.last(4410)) < 3; }, 3000));
}

// ">>" while playing, then pause and resume, several times: the clock
// stands still while paused and runs again after resume.
TEST_F(CDPlayerTest, TheClockStopsWhilePausedAfterASkip)
{
    auto w = window();
    button(w.get(), "cmdPlay")->click();
    ASSERT_TRUE(waitUntil(
        [&] { return w->timeLabel()->text().startsWith(QStringLiteral("01:00:0")); }, 2500));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        button(w.get(), "cmdForward")->click();
        pause(300);
        button(w.get(), "cmdPause")->click();
        ASSERT_EQ(w->pauseState(), QStringLiteral("Resume"));
        pause(1100); // at least one tick
        const QString paused = w->timeLabel()->text();
        pause(2100); // two more
        EXPECT_EQ(w->timeLabel()->text(), paused) << "the clock ran while paused";
        button(w.get(), "cmdPause")->click();
        ASSERT_EQ(w->pauseState(), QStringLiteral("Pause"));
        EXPECT_TRUE(waitUntil([&] { return w->timeLabel()->text() != paused; }, 2500))
            << "the clock stood still after resume";
    }
    button(w.get(), "cmdStop")->click();
}

TEST_F(CDPlayerTest, NextAndPreviousTrackStopAtTheEnds)
{
    auto w = window();
    CDClass &cd = w->cd();
    cd.getPositionTMSF(); // the tick's format, which both rely on
    cd.setTrack(1);
    cd.prevTrack();
    EXPECT_EQ(cd.getCurrentTrack(), 1);
    cd.nextTrack();
    EXPECT_EQ(cd.getCurrentTrack(), 2);
    EXPECT_TRUE(cd.isPlaying());
    cd.nextTrack();
    EXPECT_EQ(cd.getCurrentTrack(), 3);
    cd.nextTrack();
    EXPECT_EQ(cd.getCurrentTrack(), 3);
    EXPECT_TRUE(cd.isPlaying());
    cd.prevTrack();
    EXPECT_EQ(cd.getCurrentTrack(), 2);
    EXPECT_EQ(cd.getNumberTracks(), 3);
    EXPECT_EQ(cd.trackLengthSeconds(1), 20);
    EXPECT_EQ(cd.trackLengthMSF(3), QStringLiteral("00:12:40"));
    EXPECT_TRUE(cd.checkForCD());
    w->close();
}

TEST_F(CDPlayerTest, WithoutADiscNothingChangesAndNothingShows)
{
    qputenv("TONVIK_DISC_IMAGES", (disc.dir() + QStringLiteral("/none.cue")).toLocal8Bit());
    auto w = window();
    const auto visibleWindows = [] {
        int n = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            n += top->isVisible() ? 1 : 0;
        return n;
    };
    const int windows = visibleWindows();
    for (const char *name :
         {"cmdPlay", "cmdPause", "cmdRewind", "cmdForward", "cmdPause", "cmdStop", "cmdPlay"}) {
        button(w.get(), name)->click();
        EXPECT_EQ(mode(), QStringLiteral("not ready")) << name;
        EXPECT_NE(w->cd().lastResult(), 0) << name;
        EXPECT_EQ(visibleWindows(), windows) << name;
    }
    // The tick shows the device's reply: nothing.
    pause(1200);
    EXPECT_EQ(w->timeLabel()->text(), QString());
    EXPECT_EQ(visibleWindows(), windows);
}

TEST(CDPlayerHubTest, ToolsCDPlayerOpensOnePlayerBesideTheHub)
{
    HubFixture hub;
    CdImage disc;
    auto main = hub.open();
    main->show();
    QAction *item = main->command(QStringLiteral("CD Player"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    auto *player = main->findChild<CDPlayer *>();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->isVisible());
    EXPECT_TRUE(main->isVisible());
    item->trigger();
    EXPECT_EQ(main->findChildren<CDPlayer *>().size(), 1);
    player->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(main->findChild<CDPlayer *>(), nullptr);
    auto &service = disc::CdAudioService::instance();
    EXPECT_EQ(service.sendString(QStringLiteral("status cd mode"), nullptr), disc::kCdNotOpen);

    // A player still open when the hub goes closes the device with it.
    item->trigger();
    EXPECT_EQ(service.sendString(QStringLiteral("status cd mode"), nullptr), 0);
    main->close();
    main.reset();
    EXPECT_EQ(service.sendString(QStringLiteral("status cd mode"), nullptr), disc::kCdNotOpen);
}
