// The CD audio service on a three-track image and the null sink: replies in
// every time format match the image's table of contents, errors leave
// distinct codes with their texts, and playback sends the image's own
// samples to the sink while the position follows what was heard. Without a
// sound server the playback tests fail.
#include "tests/platform/disc/cd_audio_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::disc;
using namespace tonvik::test;

namespace {

QString ms(long sectors)
{
    return QString::number(qint64(sectors) * 1000 / 75);
}

struct Service
{
    explicit Service(CdAudioOptions options = CdImage::noDrives()) : service(std::move(options)) {}

    // The reply; the test fails when the code is not 0.
    QString ask(const QString &command)
    {
        QString reply;
        const int code = service.sendString(command, &reply);
        EXPECT_EQ(code, 0) << command.toStdString() << ": "
                           << service.errorString(code).toStdString();
        return reply;
    }
    int code(const QString &command)
    {
        QString reply = QStringLiteral("untouched");
        const int result = service.sendString(command, &reply);
        if (result != 0)
            EXPECT_EQ(reply, QString()) << command.toStdString();
        return result;
    }
    long positionMs() { return ask(QStringLiteral("status cd position")).toLong(); }

    CdAudioService service;
};

} // namespace

TEST(CdAudioService, RepliesFollowTheTableOfContentsInEveryTimeFormat)
{
    CdImage disc;
    Service s;
    EXPECT_EQ(s.code(QStringLiteral("open cdaudio alias cd wait shareable")), 0);
    const long t1 = disc.start(1), t2 = disc.start(2), t3 = disc.start(3);
    const long end = disc.leadOut();

    struct Case
    {
        const char *command;
        QString reply;
    };
    const Case cases[] = {
        {"status cd media present", QStringLiteral("true")},
        {"status cd ready", QStringLiteral("true")},
        {"status cd mode", QStringLiteral("stopped")},
        {"status cd number of tracks", QStringLiteral("3")},
        // A device opens in "msf", at the start of the first track.
        {"status cd time format", QStringLiteral("msf")},
        {"status cd position", QStringLiteral("00:02:00")},
        {"status cd current track", QStringLiteral("1")},
        {"status cd length", msf(end - t1)},
        {"status cd length track 2", msf(1130)},
        {"set cd time format ms", {}},
        {"status cd time format", QStringLiteral("milliseconds")},
        {"status cd position", QStringLiteral("2000")},
        {"status cd length", ms(end - t1)},
        {"status cd length track 3", ms(940)},
        {"set cd time format tmsf", {}},
        {"status cd time format", QStringLiteral("tmsf")},
        {"status cd position", QStringLiteral("01:00:00:00")},
        // Lengths come in "msf" form in "tmsf".
        {"status cd length track 2", QStringLiteral("00:15:05")},
        {"status cd length track 3", QStringLiteral("00:12:40")},
        // Places inside a track, given in part or in full.
        {"seek cd to 2", {}},
        {"status cd position", QStringLiteral("02:00:00:00")},
        {"status cd current track", QStringLiteral("2")},
        {"seek cd to 3:0:5:10", {}},
        {"status cd position", QStringLiteral("03:00:05:10")},
        {"set cd time format msf", {}},
        {"status cd position", msf(t3 + 5 * 75 + 10)},
        {"seek cd to 0:3", {}},
        {"status cd position", QStringLiteral("00:03:00")},
        {"set cd time format ms", {}},
        {"seek cd to 22000", {}},
        {"status cd position", ms(t2)},
        {"status cd current track", QStringLiteral("2")},
        {"seek cd to end", {}},
        {"status cd position", ms(end)},
        {"seek cd to start", {}},
        {"status cd position", QStringLiteral("2000")},
        // Case and the extra words do not matter.
        {"STATUS CD Number Of Tracks Wait", QStringLiteral("3")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(s.ask(QString::fromLatin1(c.command)), c.reply) << c.command;
    EXPECT_EQ(ms(t2), QStringLiteral("22000"));
}

TEST(CdAudioService, EveryFailureHasItsOwnCodeAndAReadableText)
{
    CdImage disc;
    Service s;
    EXPECT_EQ(s.code(QStringLiteral("status cd mode")), kCdNotOpen);
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd wait shareable")), 0);

    struct Case
    {
        const char *command;
        int code;
    };
    const Case cases[] = {
        {"open cdaudio alias cd wait shareable", kCdAliasInUse},
        {"open waveaudio alias w", kCdNoDevice},
        {"frobnicate cd", kCdUnknownCommand},
        {"", kCdUnknownCommand},
        {"play", kCdBadArgument},
        {"play dvd", kCdNotOpen},
        {"status cd", kCdBadArgument},
        {"status cd colour", kCdBadArgument},
        {"status cd length track two", kCdBadArgument},
        {"status cd length track 4", kCdOutOfRange},
        {"status cd length track 0", kCdOutOfRange},
        {"set cd time format hms", kCdBadArgument},
        {"set cd door open", kCdUnsupported},
        {"set cd time format msf", kCdOk},
        {"seek cd to 1:00:00", kCdOutOfRange}, // past the lead-out
        {"seek cd to 0:1:74", kCdOutOfRange},  // before the first track
        {"seek cd to 0:2:75", kCdOutOfRange},  // no frame 75
        {"seek cd to 0:2:xx", kCdBadArgument},
        {"seek cd", kCdBadArgument},
        {"play cd from", kCdBadArgument},
        {"set cd time format tmsf", kCdOk},
        {"play cd from 4", kCdOutOfRange},
        {"play cd from 1:1:00", kCdOutOfRange},
        {"set cd time format ms", kCdOk},
        {"play cd from -3000", kCdOutOfRange},
        {"seek cd to 1990", kCdOutOfRange},
        {"play cd from 99999999999999999999", kCdBadArgument},
        {"play cd to 2000", kCdOutOfRange},
    };
    for (const Case &c : cases)
        EXPECT_EQ(s.code(QString::fromLatin1(c.command)), c.code) << c.command;
    // Nothing of it moved the device.
    EXPECT_EQ(s.ask(QStringLiteral("status cd position")), QStringLiteral("2000"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));

    QStringList texts;
    for (int code = 0; code <= kCdDataTrack; ++code) {
        const QString text = s.service.errorString(code);
        EXPECT_GT(text.size(), 15) << code;
        EXPECT_FALSE(texts.contains(text)) << code;
        texts << text;
    }
    EXPECT_TRUE(s.service.errorString(kCdOutOfRange).contains(QStringLiteral("outside the disc")));

    EXPECT_EQ(s.code(QStringLiteral("close all")), 0);
    EXPECT_EQ(s.code(QStringLiteral("status cd mode")), kCdNotOpen);
    EXPECT_EQ(s.code(QStringLiteral("close all")), 0);
}

TEST(CdAudioService, WithoutADiscOrADrive)
{
    {
        // No optical drive and no image: no device to open.
        CdImage disc;
        qputenv("TONVIK_DISC_IMAGES", "");
        Service s;
        EXPECT_EQ(s.code(QStringLiteral("open cdaudio alias cd wait shareable")), kCdNoDevice);
        EXPECT_EQ(s.code(QStringLiteral("play cd")), kCdNotOpen);
    }
    // An image drive whose image is gone: a drive without a disc.
    CdImage disc;
    qputenv("TONVIK_DISC_IMAGES", (disc.dir() + QStringLiteral("/gone.cue")).toLocal8Bit());
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd wait shareable")), 0);
    EXPECT_EQ(s.ask(QStringLiteral("status cd media present")), QStringLiteral("false"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("not ready"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd time format")), QStringLiteral("msf"));
    for (const char *command : {"play cd",
                                "pause cd",
                                "stop cd",
                                "seek cd to start",
                                "status cd position",
                                "status cd number of tracks",
                                "status cd current track",
                                "status cd length"})
        EXPECT_EQ(s.code(QString::fromLatin1(command)), kCdNoDisc) << command;
}

TEST(CdAudioService, ADiscThatCannotBeReadAnyMoreIsNoDiscToPlay)
{
    CdImage disc;
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd")), 0);
    // The sheet stays, the sound it names goes.
    ASSERT_TRUE(QFile::remove(disc.image.bin));
    EXPECT_EQ(s.code(QStringLiteral("play cd")), kCdNoDisc);
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd position")), QStringLiteral("00:02:00"));
}

// The image's BIN ends 200 sectors into the second track: the disc is there
// with its three tracks, the first plays, and a play runs only up to where
// the data ends; the third track cannot be played.
TEST(CdAudioService, AnImageCutShortPlaysItsReadableTracks)
{
    CdImage disc;
    ASSERT_TRUE(QFile::resize(disc.image.bin, qint64(disc.image.starts[1] + 200) * 2352));
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd")), 0);
    EXPECT_EQ(s.ask(QStringLiteral("status cd media present")), QStringLiteral("true"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd number of tracks")), QStringLiteral("3"));
    s.ask(QStringLiteral("set cd time format tmsf"));
    EXPECT_EQ(s.code(QStringLiteral("play cd from 3")), kCdUnreadable);
    EXPECT_EQ(s.code(QStringLiteral("play cd from 2:0:1")), 0);
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("playing"));
    // Played out to the end of the data (under 3 s), it stops there.
    waitUntil([&] { return s.ask(QStringLiteral("status cd mode")) == QStringLiteral("stopped"); },
              10000);
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd position")), QStringLiteral("02:00:02:50"));
    EXPECT_FALSE(s.service.errorString(kCdUnreadable).isEmpty());
}

TEST(CdAudioService, TheDefaultDeviceIsTheFirstDriveWithAnAudioDisc)
{
    // A data disc first, then an audio one: the audio disc is the device.
    CdImage audio;
    CdImage data({{ImageTrack::Mode1, 300}});
    qputenv("TONVIK_DISC_IMAGES",
            (data.image.cue + QLatin1Char(':') + audio.image.cue).toLocal8Bit());
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd")), 0);
    EXPECT_EQ(s.ask(QStringLiteral("status cd number of tracks")), QStringLiteral("3"));
    s.code(QStringLiteral("close all"));
    // The data disc alone is still the device; it plays nothing.
    qputenv("TONVIK_DISC_IMAGES", data.image.cue.toLocal8Bit());
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd")), 0);
    EXPECT_EQ(s.ask(QStringLiteral("status cd number of tracks")), QStringLiteral("1"));
    EXPECT_EQ(s.code(QStringLiteral("play cd")), kCdDataTrack);
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
}

TEST(CdAudioService, PlaysTheDiscsSamplesAndCountsWhatWasHeard)
{
    CdImage disc;
    Monitor monitor;
    ASSERT_TRUE(monitor.ok());
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd wait shareable")), 0);
    s.ask(QStringLiteral("set cd time format ms"));

    // Play starts at the first track. The position counts what the server
    // has played, not what it was handed: nothing yet at the start, and
    // never more than the time that passed.
    QElapsedTimer clock;
    s.ask(QStringLiteral("play cd"));
    clock.start();
    EXPECT_LT(s.positionMs(), 2000 + 100);
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("playing"));
    std::optional<Heard> heard;
    ASSERT_TRUE(waitUntil(
        [&] {
            heard = locate(disc.image, monitor.last(11025));
            return heard.has_value() && heard->frame > 44100;
        },
        8000));
    EXPECT_EQ(heard->track, 1);
    EXPECT_EQ(heard->mismatches, 0);
    const long elapsed = long(clock.elapsed());
    const long at = s.positionMs() - 2000;
    EXPECT_LE(at, elapsed + 50);
    // What was heard last ends where the position is (give or take the
    // monitor's own block).
    const long heardEnd = (heard->frame + 11025) * 1000 / 44100;
    EXPECT_LE(heardEnd, at + 100);
    EXPECT_GE(heardEnd, at - 350);
    EXPECT_EQ(s.ask(QStringLiteral("status cd current track")), QStringLiteral("1"));

    // Pause holds the position and the sound; play goes on from there.
    s.ask(QStringLiteral("pause cd"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("paused"));
    const long paused = s.positionMs();
    EXPECT_TRUE(waitUntil([&] { return peak(monitor.last(4410)) < 3; }, 3000));
    EXPECT_EQ(s.positionMs(), paused);
    s.ask(QStringLiteral("play cd"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("playing"));
    pause(700);
    EXPECT_GT(s.positionMs(), paused + 300);
    EXPECT_LT(s.positionMs(), paused + 1500);

    // Track 3 from its start, in "tmsf".
    s.ask(QStringLiteral("set cd time format tmsf"));
    s.ask(QStringLiteral("play cd from 3"));
    pause(1200);
    EXPECT_TRUE(s.ask(QStringLiteral("status cd position")).startsWith(QStringLiteral("03:00:0")));
    EXPECT_EQ(s.ask(QStringLiteral("status cd current track")), QStringLiteral("3"));
    std::optional<Heard> third;
    ASSERT_TRUE(waitUntil(
        [&] {
            third = locate(disc.image, monitor.last(11025));
            return third.has_value() && third->track == 3;
        },
        5000));
    EXPECT_EQ(third->mismatches, 0);

    // Audio off silences the output while the disc runs on.
    s.ask(QStringLiteral("set cd audio all off"));
    s.ask(QStringLiteral("set cd time format ms"));
    const long quietFrom = s.positionMs();
    EXPECT_TRUE(waitUntil([&] { return peak(monitor.last(8820)) < 3; }, 3000));
    EXPECT_GT(s.positionMs(), quietFrom + 100);
    s.ask(QStringLiteral("set cd audio all on"));
    EXPECT_TRUE(waitUntil([&] { return peak(monitor.last(4410)) > 1000; }, 3000));

    // Stop ends the sound and keeps the place.
    s.ask(QStringLiteral("stop cd"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
    const long stopped = s.positionMs();
    EXPECT_GT(stopped, disc.start(3) * 1000 / 75);
    EXPECT_TRUE(waitUntil([&] { return peak(monitor.last(4410)) < 3; }, 3000));
    EXPECT_EQ(s.positionMs(), stopped);
}

// Skips forward and back (as the player's ">>" and "<<" send them while
// playing), then pause and resume, again and again: while paused the
// position stands still, after resume it runs again from there.
TEST(CdAudioService, ThePositionIsWhatWasPlayedPausedOrNotAfterEverySkip)
{
    CdImage disc;
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd")), 0);
    s.ask(QStringLiteral("set cd time format ms"));
    s.ask(QStringLiteral("play cd"));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return s.positionMs() > 2100; }, 3000));
        const long at = s.positionMs();
        const long to = round % 2 ? at - 1000 : at + 4000;
        ASSERT_EQ(s.code(QStringLiteral("play cd from %1").arg(to)), 0);
        pause(300);
        s.ask(QStringLiteral("pause cd"));
        EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("paused"));
        const long paused = s.positionMs();
        EXPECT_GE(paused, to);
        EXPECT_LT(paused, to + 1500);
        pause(1200);
        EXPECT_LE(std::abs(s.positionMs() - paused), 40) << "the clock ran while paused";
        s.ask(QStringLiteral("play cd"));
        EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("playing"));
        EXPECT_TRUE(waitUntil([&] { return s.positionMs() > paused + 500; }, 3000))
            << "the clock stood still after resume";
        EXPECT_LT(s.positionMs(), paused + 3000);
    }
    s.ask(QStringLiteral("stop cd"));
}

TEST(CdAudioService, SeekWhilePlayingStopsAndAPlayRunsToTheEndOfTheDisc)
{
    CdImage disc;
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd")), 0);
    s.ask(QStringLiteral("set cd time format ms"));
    s.ask(QStringLiteral("play cd"));
    s.ask(QStringLiteral("seek cd to 12000"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("stopped"));
    EXPECT_EQ(s.positionMs(), 12000);

    // One second before the lead-out: the play ends by itself there.
    const long last = (disc.leadOut() - 75) * 1000 / 75;
    s.ask(QStringLiteral("play cd from ") + QString::number(last));
    EXPECT_EQ(s.ask(QStringLiteral("status cd current track")), QStringLiteral("3"));
    ASSERT_TRUE(waitUntil(
        [&] { return s.ask(QStringLiteral("status cd mode")) == QLatin1String("stopped"); }, 5000));
    EXPECT_EQ(s.positionMs(), disc.leadOut() * 1000 / 75);
    // Play at the end starts over from the first track.
    s.ask(QStringLiteral("play cd"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd current track")), QStringLiteral("1"));
    EXPECT_EQ(s.ask(QStringLiteral("status cd mode")), QStringLiteral("playing"));
    // "to" ends a play early.
    s.ask(QStringLiteral("play cd from 22000 to 22500"));
    ASSERT_TRUE(waitUntil(
        [&] { return s.ask(QStringLiteral("status cd mode")) == QLatin1String("stopped"); }, 3000));
    EXPECT_NEAR(double(s.positionMs()), 22500.0, 20.0);
    // A play cut short by "to" carries on from there.
    s.ask(QStringLiteral("play cd"));
    EXPECT_GE(s.positionMs(), 22480);
    EXPECT_EQ(s.ask(QStringLiteral("status cd current track")), QStringLiteral("2"));
    s.ask(QStringLiteral("close cd"));
    EXPECT_EQ(s.code(QStringLiteral("status cd mode")), kCdNotOpen);
}

TEST(CdAudioService, MangledCommandsGetACodeAndChangeNothingWhenRefused)
{
    CdImage disc;
    Service s;
    ASSERT_EQ(s.code(QStringLiteral("open cdaudio alias cd")), 0);
    const QStringList bases{QStringLiteral("status cd position"),
                            QStringLiteral("status cd length track 2"),
                            QStringLiteral("seek cd to 3:0:5:10"),
                            QStringLiteral("seek cd to 00:04:12"),
                            QStringLiteral("seek cd to 22000"),
                            QStringLiteral("set cd time format tmsf"),
                            QStringLiteral("set cd time format ms"),
                            QStringLiteral("set cd audio all off"),
                            QStringLiteral("status cd current track")};
    const QStringList pieces{QStringLiteral(":"),
                             QStringLiteral("-"),
                             QStringLiteral(" "),
                             QStringLiteral("99999999999"),
                             QStringLiteral("to"),
                             QStringLiteral("from"),
                             QStringLiteral("\u00e9"),
                             QString(QChar(0)),
                             QStringLiteral("track"),
                             QStringLiteral("0")};
    std::uint32_t x = 12345;
    const auto next = [&x](std::uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    for (int i = 0; i < 3000; ++i) {
        QString command = bases[int(next(std::uint32_t(bases.size())))];
        for (std::uint32_t k = 0, edits = 1 + next(3); k < edits; ++k) {
            const int at = int(next(std::uint32_t(command.size() + 1)));
            if (next(2) && !command.isEmpty())
                command.remove(at, 1 + int(next(3)));
            else
                command.insert(at, pieces[int(next(std::uint32_t(pieces.size())))]);
        }
        const QString before = s.ask(QStringLiteral("status cd position"));
        QString reply = QStringLiteral("untouched");
        const int code = s.service.sendString(command, &reply);
        EXPECT_GE(code, 0) << command.toStdString();
        EXPECT_LE(code, int(kCdDataTrack)) << command.toStdString();
        if (code != 0) {
            EXPECT_EQ(reply, QString()) << command.toStdString();
            EXPECT_EQ(s.ask(QStringLiteral("status cd position")), before) << command.toStdString();
        }
    }
}
