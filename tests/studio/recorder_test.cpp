// The recorder pane without a sound server: its controls and first state,
// a machine with no recording device, the clock's text, and starts that
// cannot record (a folder that is gone, no server) told and undone.

#include "studio/recorder_pane.h"
#include "tests/studio/studio_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace tonvik::test {
namespace {

using studio::RealTimeRecorder;

class RecorderTest : public StudioTest
{
protected:
    RecorderTest()
        : m_old(qgetenv("PULSE_SERVER")), m_had(qEnvironmentVariableIsSet("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + env.root() + "no-server").toUtf8());
    }
    ~RecorderTest() override
    {
        window.reset();
        if (m_had)
            qputenv("PULSE_SERVER", m_old);
        else
            qunsetenv("PULSE_SERVER");
    }

    RealTimeRecorder &pane()
    {
        open();
        window->show();
        QTest::mouseClick(window->Button11, Qt::LeftButton);
        return *window->Recorder;
    }

private:
    QByteArray m_old;
    bool m_had;
};

TEST_F(RecorderTest, ControlsAndFirstState)
{
    RealTimeRecorder &r = pane();
    EXPECT_TRUE(window->RecorderPane->isVisibleTo(window.get()));
    EXPECT_FALSE(window->EditorPane->isVisibleTo(window.get()));
    EXPECT_EQ(r.cmbDevInput->toolTip(), QStringLiteral("Recording source"));
    EXPECT_EQ(r.sldrVolumeInp->toolTip(), QStringLiteral("Recording device volume setting"));
    EXPECT_EQ(r.AV1->toolTip(), QStringLiteral("Wave form display"));
    EXPECT_EQ(r.Button14->text(), QStringLiteral("Save Folder"));
    EXPECT_TRUE(r.Text4->text().isEmpty());
    EXPECT_EQ(r.Text3->text(), QStringLiteral("MyRecording"));
    EXPECT_TRUE(r.Label5->text().isEmpty());
    EXPECT_TRUE(r.Option1->isChecked());
    EXPECT_TRUE(r.P2->isChecked());
    EXPECT_TRUE(r.F[6]->isChecked());
    EXPECT_EQ(r.F[4]->text(), QStringLiteral("11025 "));
    EXPECT_TRUE(r.Display[2]->isChecked());
    EXPECT_EQ(r.AV1->displayType(), 2);
    const QStringList looks = {"Analog", "Linear", "Normal", "Fire", "Glass", "Kryptonite"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.Display[i]->text(), looks[i]);
        r.Display[i]->click();
        EXPECT_EQ(r.AV1->displayType(), i);
    }
    // The window's balloon tips reach the pane's buttons.
    window->activateWindow();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window.get(), &activate);
    EXPECT_EQ(r.Button13->property("balloonTitle").toString(), QStringLiteral("Record - Stop"));
    EXPECT_EQ(r.Button14->property("balloonTitle").toString(), QStringLiteral("Save Folder"));

    // Rates and channels act at once.
    for (int i = 0; i < 8; ++i) {
        r.F[i]->click();
        EXPECT_EQ(r.sampleRate(), RealTimeRecorder::kRates[i]);
        EXPECT_EQ(r.F[i]->text().trimmed().toInt(), RealTimeRecorder::kRates[i]);
    }
    r.P1->click();
    EXPECT_EQ(r.channelCount(), 1);

    // "Save Folder": the chosen folder goes into the box; a cancel keeps it.
    ui.expectFolder(env.workDir());
    QTest::mouseClick(r.Button14, Qt::LeftButton);
    EXPECT_EQ(r.Text4->text(), env.workDir());
    ui.expectFolder(std::nullopt);
    QTest::mouseClick(r.Button14, Qt::LeftButton);
    EXPECT_EQ(r.Text4->text(), env.workDir());
}

TEST_F(RecorderTest, NoRecordingDeviceLeavesTheListsEmptyAndTheChoicesAsTheyWere)
{
    RealTimeRecorder &r = pane();
    EXPECT_EQ(r.cmbDevInput->count(), 0);
    EXPECT_EQ(r.cmbSrcInput->count(), 0);
    r.Option2->click();
    r.P1->click();
    r.F[0]->click();
    QTest::mouseClick(window->Button11, Qt::LeftButton); // opened again
    EXPECT_EQ(r.cmbDevInput->count(), 0);
    EXPECT_EQ(r.cmbSrcInput->count(), 0);
    EXPECT_TRUE(r.Option2->isChecked());
    EXPECT_TRUE(r.P1->isChecked());
    EXPECT_TRUE(r.F[0]->isChecked());
    EXPECT_EQ(r.sampleRate(), 8000);
    EXPECT_EQ(r.channelCount(), 1);
}

TEST_F(RecorderTest, ClockText)
{
    const struct
    {
        int minutes, seconds;
        const char *text;
    } cases[] = {
        {0, 1, "0:01"}, {0, 5, "0:05"}, {0, 59, "0:59"}, {1, 0, "1:00"}, {12, 34, "12:34"}};
    for (const auto &c : cases)
        EXPECT_EQ(RealTimeRecorder::clockText(c.minutes, c.seconds), QLatin1String(c.text));

    // The clock itself: a tick a second, minutes after 59 seconds.
    RealTimeRecorder &r = pane();
    for (int i = 0; i < 60; ++i)
        r.on_Timer7_Timer();
    EXPECT_EQ(r.Label5->text(), QStringLiteral("1:00"));
    r.on_Timer7_Timer();
    EXPECT_EQ(r.Label5->text(), QStringLiteral("1:01"));
    QTest::mouseClick(r.Button13, Qt::LeftButton);
    EXPECT_TRUE(r.Label5->text().isEmpty());
}

TEST_F(RecorderTest, StartsThatCannotRecordAreToldAndUndone)
{
    RealTimeRecorder &r = pane();

    // No folder: Start does nothing.
    QTest::mouseClick(r.Button12, Qt::LeftButton);
    EXPECT_FALSE(r.isRecording());
    EXPECT_TRUE(r.Button12->isEnabled());

    // A folder that is gone: the file cannot be made.
    const QString gone = env.workDir() + QStringLiteral("gone");
    ASSERT_TRUE(QDir().mkpath(gone));
    ui.expectFolder(gone);
    QTest::mouseClick(r.Button14, Qt::LeftButton);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("could not start"));
    QTest::mouseClick(r.Button12, Qt::LeftButton);
    EXPECT_FALSE(r.isRecording());
    EXPECT_FALSE(window->flgRecord);
    EXPECT_TRUE(r.Button12->isEnabled());
    EXPECT_TRUE(r.Text3->isEnabled());
    EXPECT_TRUE(r.Label5->text().isEmpty());

    // A folder that is there but no sound server: the recorder cannot start,
    // and the empty file made for it goes again; a file of the same name
    // that was there before stays.
    const QString folder = env.workDir() + QStringLiteral("takes");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile before(folder + QStringLiteral("/MyRecording_1.wav"));
    ASSERT_TRUE(before.open(QIODevice::WriteOnly));
    before.write("an earlier take");
    before.close();
    ui.expectFolder(folder);
    QTest::mouseClick(r.Button14, Qt::LeftButton);
    // The editor's stored recording dynamics go to the recorder at the start.
    audio::Dynamics &stored = engine->dynamics();
    stored.setAgcEnabled(true);
    stored.setAgcLowLevel(20);
    stored.setAgcHighLevel(80);
    stored.setAgcAttackTime(150);
    stored.setAccuEnabled(true);
    stored.setAccuReleaseLevel(44);
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("could not start"));
    QTest::mouseClick(r.Button12, Qt::LeftButton);
    audio::Dynamics &used = r.audioRecord()->dynamics();
    EXPECT_TRUE(used.agcEnabled());
    EXPECT_EQ(used.agcLowLevel(), 20);
    EXPECT_EQ(used.agcHighLevel(), 80);
    EXPECT_EQ(used.agcAttackTime(), 150);
    EXPECT_TRUE(used.accuEnabled());
    EXPECT_EQ(used.accuReleaseLevel(), 44);
    EXPECT_EQ(used.accuAttackTime(), stored.accuAttackTime());
    EXPECT_FALSE(r.isRecording());
    EXPECT_EQ(r.FileName(), folder + QStringLiteral("/MyRecording_2.wav"));
    EXPECT_FALSE(QFile::exists(r.FileName()));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    EXPECT_EQ(before.readAll(), QByteArray("an earlier take"));
    EXPECT_EQ(r.the_track(), 0);
}

// A prefix that makes a name longer than the system allows ends the start
// with the "could not start" message and the reason; the take-number search
// had counted such a name as taken and tried the next number for ever.
TEST_F(RecorderTest, APrefixTooLongForAFileNameEndsTheStartWithAMessage)
{
    RealTimeRecorder &r = pane();
    const QString folder = env.workDir() + QStringLiteral("long");
    ASSERT_TRUE(QDir().mkpath(folder));
    ui.expectFolder(folder);
    QTest::mouseClick(r.Button14, Qt::LeftButton);
    const QString prefixes[] = {QString(250, QLatin1Char('x')), QString(84, QChar(0x65E5))};
    for (const QString &prefix : prefixes) {
        SCOPED_TRACE(prefix.toStdString());
        r.Text3->setText(prefix);
        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("could not start"));
        QTest::mouseClick(r.Button12, Qt::LeftButton);
        EXPECT_TRUE(ui.messageTexts().last().contains(QStringLiteral("too long")))
            << ui.messageTexts().last().toStdString();
        EXPECT_FALSE(r.isRecording());
        EXPECT_FALSE(window->flgRecord);
        EXPECT_TRUE(r.Button12->isEnabled());
        EXPECT_TRUE(r.Text3->isEnabled());
        EXPECT_EQ(r.the_track(), 0);
        EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

} // namespace
} // namespace tonvik::test
