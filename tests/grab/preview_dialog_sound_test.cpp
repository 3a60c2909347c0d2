// "Play track" with the real CD audio player through the null sink of the
// test command's private sound server: a track plays to its end and the
// window stops by itself; after a seek the position counts from the new
// place. Without a sound server these tests fail.
#include "grab/frmPlayTrack.h"
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cd_player.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/scripted_ui.h"
#include "widgets/audio_widgets.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tonvik::grab::frmPlayTrack;
using namespace tonvik::test;

namespace {

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The seconds the label shows.
double shownSeconds(const frmPlayTrack &w)
{
    return w.lblCurrent->text().mid(QStringLiteral("Current second: ").size()).toDouble();
}

class PreviewSoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        image =
            makeImage(dir.path(),
                      "sound",
                      {{ImageTrack::Audio, 3000, {}, {}, {}}, {ImageTrack::Audio, 90, {}, {}, {}}});
        const QByteArray old = qgetenv("TONVIK_DISC_IMAGES");
        qputenv("TONVIK_DISC_IMAGES", image.cue.toUtf8());
        tonvik::disc::GrabberOptions o;
        o.listDrives = [] { return QStringList(); };
        grabber = tonvik::disc::createAudioCDGrabber(o);
        grabber->initialize();
        qputenv("TONVIK_DISC_IMAGES", old);
        grabber->selectDrive(1);
        grabber->refresh();
        grabber->selectSession(0);
        player = tonvik::disc::createAudioPlayer();
    }

    QTemporaryDir dir;
    DiscImage image;
    std::unique_ptr<tonvik::disc::AudioCDGrabber> grabber;
    std::unique_ptr<tonvik::disc::AudioPlayer> player;
    ScriptedUi ui;
};

} // namespace

TEST_F(PreviewSoundTest, AShortTrackPlaysToItsEndAndTheWindowStops)
{
    grabber->selectTrack(1); // 90 sectors: 1.2 s
    frmPlayTrack w(*grabber, *player, ui);
    w.show();
    int loudest = 0;
    QObject::connect(player.get(), &tonvik::disc::AudioPlayer::Timer, &w, [&] {
        loudest = std::max(loudest, w.LevelLeft->value());
    });
    w.cmdPlay->click();
    ASSERT_TRUE(w.playing());
    ASSERT_TRUE(waitFor([&] { return !w.playing(); }, 15000));
    // Noise at half scale: about -6 dB, a meter near 90.
    EXPECT_GE(loudest, 80);
    EXPECT_TRUE(w.cmdPlay->isEnabled());
    EXPECT_EQ(w.lblCurrent->text(), "Current second: 00.000");
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(ui.prompts.size(), 0);
}

TEST_F(PreviewSoundTest, AfterASeekThePositionCountsFromTheNewPlace)
{
    grabber->selectTrack(0); // 3000 sectors: 40 s
    frmPlayTrack w(*grabber, *player, ui);
    w.show();
    w.cmdPlay->click();
    ASSERT_TRUE(waitFor([&] { return shownSeconds(w) > 2.0; }, 10000));
    EXPECT_LT(shownSeconds(w), 5.0);

    w.on_sldPosition_MouseDown();
    w.sldPosition->setValue(50);
    w.on_sldPosition_MouseUp();
    EXPECT_EQ(w.startOffset(), 1500 * 588);
    // 20 s and what was heard since the seek; the two seconds played before
    // it are not counted on top.
    int reports = 0;
    QObject::connect(player.get(), &tonvik::disc::AudioPlayer::Timer, &w, [&] { ++reports; });
    ASSERT_TRUE(waitFor([&] { return reports >= 10; }, 10000));
    EXPECT_GE(shownSeconds(w), 20.0);
    EXPECT_LT(shownSeconds(w), 21.5);
    EXPECT_NEAR(w.sldPosition->value(), 51, 1);

    // Closing while it plays stops the player.
    w.close();
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(w.playing());
}
