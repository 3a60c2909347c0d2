// "Play track" on the real grabber over a disc image with a 20000-sector
// audio track and a data track, and a player double that records what it
// is fed and sends the player's events when the test says so.
#include "grab/frmPlayTrack.h"
#include "platform/disc/cd_grabber.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/scripted_ui.h"
#include "widgets/audio_widgets.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using tonvik::grab::frmPlayTrack;
using namespace tonvik::test;

namespace {

class PlayerDouble : public tonvik::disc::AudioPlayer
{
public:
    void start() override
    {
        ++starts;
        if (!startError.isEmpty())
            throw tonvik::disc::EngineError(startError);
        m_playing = true;
    }
    void stop() override
    {
        ++stops;
        m_playing = false;
    }
    bool playing() const override { return m_playing; }
    void addArray(const QByteArray &audio) override
    {
        if (!audio.isEmpty())
            queue.push_back(audio);
    }
    void clearQueue() override { queue.clear(); }
    int queuedArrays() const override { return int(queue.size()); }
    qint64 framesToMilliseconds(qint64 frames) const override
    {
        return (frames * 1000 + 22050) / 44100;
    }

    // Test side.
    void request() { emit RequestOnLoadArray(); }
    void timer(qint64 frames, int left, int right) { emit Timer(frames, left, right); }
    void endPlay()
    {
        m_playing = false;
        emit EndPlay();
    }

    std::vector<QByteArray> queue;
    int starts = 0, stops = 0;
    QString startError;

private:
    bool m_playing = false;
};

class ImagesEnv
{
public:
    explicit ImagesEnv(const QString &value) : m_old(qgetenv("TONVIK_DISC_IMAGES"))
    {
        qputenv("TONVIK_DISC_IMAGES", value.toUtf8());
    }
    ~ImagesEnv() { qputenv("TONVIK_DISC_IMAGES", m_old); }

private:
    QByteArray m_old;
};

constexpr int kTrackSectors = 20000;

class PreviewDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_image = new DiscImage(makeImage(s_dir->path(),
                                          "preview",
                                          {{ImageTrack::Audio, kTrackSectors, {}, {}, {}},
                                           {ImageTrack::Audio, 60, {}, {}, {}},
                                           {ImageTrack::Mode1, 150, {}, {}, {}}}));
    }
    static void TearDownTestSuite()
    {
        delete s_image;
        delete s_dir;
    }

    void SetUp() override
    {
        ImagesEnv images(s_image->cue);
        tonvik::disc::GrabberOptions o;
        o.listDrives = [] { return QStringList(); };
        o.readFilter = faults.filter();
        grabber = tonvik::disc::createAudioCDGrabber(o);
        grabber->initialize();
        ASSERT_EQ(grabber->driveCount(), 1);
        grabber->selectDrive(1);
        grabber->refresh();
        ASSERT_EQ(grabber->discState(), 1);
        grabber->selectSession(0);
        grabber->selectTrack(0);
        // Options the user chose for grabbing.
        grabber->setReadMode(4);
        grabber->setErrorAction(2);
        grabber->setRetries(7);
    }

    // The generated audio of a track from a sector on.
    static QByteArray sectors(int track, int first, int count)
    {
        const auto &audio = s_image->audio[std::size_t(track)];
        return QByteArray(reinterpret_cast<const char *>(audio.data() + std::size_t(first) * 1176),
                          qsizetype(count) * 2352);
    }

    void expectStopped(frmPlayTrack &w)
    {
        EXPECT_FALSE(w.playing());
        EXPECT_TRUE(w.cmdPlay->isEnabled());
        EXPECT_FALSE(w.cmdStop->isEnabled());
        EXPECT_EQ(w.sldPosition->value(), 0);
        EXPECT_FALSE(w.sldPosition->isEnabled());
        EXPECT_EQ(w.LevelLeft->value(), 0);
        EXPECT_EQ(w.LevelRight->value(), 0);
        EXPECT_EQ(w.lblCurrent->text(), "Current second: 00.000");
        EXPECT_FALSE(player.playing());
        // The reading is over and the options for grabbing are back.
        EXPECT_THROW(grabber->readSectors(1), tonvik::disc::EngineError);
        EXPECT_EQ(grabber->readMode(), 4);
        EXPECT_EQ(grabber->errorAction(), 2);
        EXPECT_EQ(grabber->retries(), 7);
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline DiscImage *s_image = nullptr;
    Faults faults;
    std::unique_ptr<tonvik::disc::AudioCDGrabber> grabber;
    PlayerDouble player;
    ScriptedUi ui;
};

} // namespace

TEST(PreviewTexts, MetersAndTheCurrentSecond)
{
    // level -> meter: round(max(level - 40, 1) / 0.6)
    for (auto [level, meter] :
         {std::pair{0, 2}, {40, 2}, {41, 2}, {42, 3}, {43, 5}, {70, 50}, {100, 100}}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(frmPlayTrack::meterValue(level), meter);
    }
    for (auto [ms, text] : {std::pair<qint64, const char *>{0, "Current second: 00.000"},
                            {5500, "Current second: 05.500"},
                            {59999, "Current second: 59.999"},
                            {133333, "Current second: 133.333"}}) {
        EXPECT_EQ(frmPlayTrack::currentSecondText(ms), QString::fromLatin1(text));
    }
}

TEST_F(PreviewDialogTest, OnlyAnAudioTrackOpensTheWindow)
{
    grabber->selectTrack(2);
    ui.expectMessage(tonvik::MsgAnswer::Ok, "Selected track type is not AUDIO!");
    frmPlayTrack::openFor(*grabber, player, ui, nullptr);
    EXPECT_EQ(ui.messageTexts(), QStringList{"Selected track type is not AUDIO!"});

    grabber->selectTrack(1);
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto *w = qobject_cast<frmPlayTrack *>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        opened = true;
        EXPECT_EQ(w->windowTitle(), "Play track");
        EXPECT_TRUE(w->isModal());
        w->close();
    });
    frmPlayTrack::openFor(*grabber, player, ui, nullptr);
    EXPECT_TRUE(opened);
    EXPECT_EQ(ui.prompts.size(), 1);
}

TEST_F(PreviewDialogTest, PlaysInChunksOf26SectorsAndSeeksFromTheSlider)
{
    frmPlayTrack w(*grabber, player, ui);
    expectStopped(w);
    w.cmdPlay->click();
    ASSERT_TRUE(w.playing());
    EXPECT_EQ(player.starts, 1);
    EXPECT_FALSE(w.cmdPlay->isEnabled());
    EXPECT_TRUE(w.cmdStop->isEnabled());
    EXPECT_TRUE(w.sldPosition->isEnabled());
    EXPECT_EQ(w.totalSamples(), 20000LL * 2352 / 4);
    // Plain reading while playing.
    EXPECT_EQ(grabber->readMode(), 0);
    EXPECT_EQ(grabber->errorAction(), 0);
    EXPECT_EQ(grabber->retries(), 0);

    player.request();
    player.request();
    ASSERT_EQ(player.queue.size(), 2u);
    EXPECT_TRUE(player.queue[0] == sectors(0, 0, 26));
    EXPECT_TRUE(player.queue[1] == sectors(0, 26, 26));

    // Held: the player's requests are not answered and its position does
    // not move the slider.
    w.on_sldPosition_MouseDown();
    w.sldPosition->setValue(50);
    player.request();
    player.timer(26 * 588, 90, 90);
    EXPECT_EQ(player.queue.size(), 2u);
    EXPECT_EQ(w.sldPosition->value(), 50);

    // Released at 50: sector 10000, positions counted from frame 5880000.
    w.on_sldPosition_MouseUp();
    EXPECT_FALSE(w.dragging());
    EXPECT_EQ(w.startOffset(), 5880000);
    ASSERT_EQ(player.queue.size(), 2u);
    EXPECT_TRUE(player.queue[0] == sectors(0, 10000, 26));
    EXPECT_TRUE(player.queue[1] == sectors(0, 10026, 26));
    EXPECT_TRUE(player.playing());

    // The player counts from the seek.
    player.timer(0, 40, 40);
    EXPECT_EQ(w.lblCurrent->text(), "Current second: 133.333");
    EXPECT_EQ(w.sldPosition->value(), 50);
    EXPECT_EQ(w.LevelLeft->value(), 2);
    EXPECT_EQ(w.LevelRight->value(), 2);
    player.timer(44100, 100, 70);
    EXPECT_EQ(w.lblCurrent->text(), "Current second: 134.333");
    EXPECT_EQ(w.LevelLeft->value(), 100);
    EXPECT_EQ(w.LevelRight->value(), 50);
    // 100 at most, also beyond the track's length.
    player.timer(6000000, 0, 0);
    EXPECT_EQ(w.sldPosition->value(), 100);

    w.cmdStop->click();
    expectStopped(w);

    // Playing again starts at the track's beginning with nothing stale queued.
    w.cmdPlay->click();
    EXPECT_EQ(w.startOffset(), 0);
    EXPECT_TRUE(player.queue.empty());
    player.request();
    ASSERT_EQ(player.queue.size(), 1u);
    EXPECT_TRUE(player.queue[0] == sectors(0, 0, 26));
    w.cmdStop->click();
}

TEST_F(PreviewDialogTest, ReleasingTheSliderWhileStoppedDoesNothing)
{
    frmPlayTrack w(*grabber, player, ui);
    w.on_sldPosition_MouseDown();
    EXPECT_TRUE(w.dragging());
    w.on_sldPosition_MouseUp();
    EXPECT_FALSE(w.dragging());
    EXPECT_EQ(player.starts, 0);
    expectStopped(w);
}

TEST_F(PreviewDialogTest, TheMouseAndTheKeysOnTheSliderHoldAndSeek)
{
    frmPlayTrack w(*grabber, player, ui);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.cmdPlay->click();
    auto expectPlaysFromSlider = [&] {
        EXPECT_FALSE(w.dragging());
        ASSERT_FALSE(player.queue.empty());
        const int at = w.sldPosition->value() * kTrackSectors / 100;
        EXPECT_TRUE(player.queue[0] == sectors(0, at, 26));
        EXPECT_EQ(w.startOffset(), qint64(at) * 588);
    };

    QTest::mousePress(w.sldPosition, Qt::LeftButton, {}, w.sldPosition->rect().center());
    EXPECT_TRUE(w.dragging());
    w.sldPosition->setValue(25);
    QTest::mouseRelease(w.sldPosition, Qt::LeftButton, {}, w.sldPosition->rect().center());
    expectPlaysFromSlider();
    EXPECT_EQ(w.sldPosition->value(), 25);

    // A key that moves the slider seeks when it is let go.
    w.sldPosition->setFocus();
    QTest::keyPress(w.sldPosition, Qt::Key_PageUp);
    EXPECT_TRUE(w.dragging());
    QTest::keyRelease(w.sldPosition, Qt::Key_PageUp);
    EXPECT_EQ(w.sldPosition->value(), 35);
    expectPlaysFromSlider();

    w.close();
    expectStopped(w);
}

TEST_F(PreviewDialogTest, TheEndOfTheTrackStopsUnlessTheSliderIsHeld)
{
    grabber->selectTrack(1); // 60 sectors
    frmPlayTrack w(*grabber, player, ui);
    w.cmdPlay->click();
    for (int i = 0; i < 4; ++i)
        player.request();
    // Three chunks: 26 + 26 + 8 sectors, then nothing more.
    ASSERT_EQ(player.queue.size(), 3u);
    EXPECT_TRUE(player.queue[2] == sectors(1, 52, 8));

    // Run dry while the user holds the slider: the release plays on.
    w.on_sldPosition_MouseDown();
    player.endPlay();
    EXPECT_TRUE(w.playing());
    w.sldPosition->setValue(0);
    w.on_sldPosition_MouseUp();
    EXPECT_TRUE(player.playing());
    EXPECT_TRUE(player.queue[0] == sectors(1, 0, 26));

    player.endPlay();
    expectStopped(w);
}

TEST_F(PreviewDialogTest, ClosingWhilePlayingStopsThePlayerAndTheReading)
{
    // close box, Escape, the owner destroying the window
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        auto w = std::make_unique<frmPlayTrack>(*grabber, player, ui);
        w->show();
        w->cmdPlay->click();
        player.request();
        ASSERT_TRUE(player.playing());
        if (way == 0)
            w->close();
        else if (way == 1)
            QTest::keyClick(w.get(), Qt::Key_Escape);
        else
            w.reset();
        EXPECT_FALSE(player.playing());
        EXPECT_THROW(grabber->readSectors(1), tonvik::disc::EngineError);
        EXPECT_EQ(grabber->readMode(), 4);
        EXPECT_EQ(grabber->retries(), 7);
        if (w)
            expectStopped(*w);
    }
}

TEST_F(PreviewDialogTest, FailuresAreToldAndStopPlayback)
{
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        std::function<void(frmPlayTrack &)> act;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"the player cannot start",
         [&] { player.startError = "No sound output can be opened"; },
         [](frmPlayTrack &w) { w.cmdPlay->click(); },
         "Error during start playing the track! No sound output can be opened"},
        {"a sector never reads (plain reading stops at it)",
         [&] { faults.fail(30); },
         [&](frmPlayTrack &w) {
             w.cmdPlay->click();
             player.request();
             player.request();
         },
         "Error during playing the track! "},
        {"a sector never reads after a seek",
         [&] { faults.fail(15000); },
         [&](frmPlayTrack &w) {
             w.cmdPlay->click();
             w.on_sldPosition_MouseDown();
             w.sldPosition->setValue(75);
             w.on_sldPosition_MouseUp();
         },
         "Error during playing the track! "},
        {"the disc was read again under the preview, then a seek",
         [] {},
         [&](frmPlayTrack &w) {
             w.cmdPlay->click();
             player.request();
             grabber->refresh();
             w.on_sldPosition_MouseDown();
             w.sldPosition->setValue(30);
             w.on_sldPosition_MouseUp();
         },
         "Error during seeking the track! "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        player.startError.clear();
        c.arrange();
        ui.expectMessage(tonvik::MsgAnswer::Ok, c.message);
        frmPlayTrack w(*grabber, player, ui);
        c.act(w);
        EXPECT_EQ(ui.pending(), 0u);
        EXPECT_TRUE(w.errorText().size() > 0);
        expectStopped(w);
    }
}
