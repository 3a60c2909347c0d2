// The write dialog over a scripted writer: the speed scan, the drive write
// methods, the captions and phases of each write mode, the closing step,
// cancelling, errors and the dialog's state between uses.

#include "burner_fake_writer.h"
#include "jukebox/frmWrite.h"
#include "widgets/look.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::test;
using jukebox::frmMainCDBurner;
using jukebox::frmWrite;

namespace {

class WriteDialog : public ::testing::Test, public BurnerFixture
{
protected:
    // A burner with two tracks on a blank CD-R; the write dialog open.
    frmWrite &openDialog(const WriterSetup &setup = {})
    {
        window = openWithTracks({"/music/one.wav", "/music/two.mp3"}, setup);
        window->WriteDisc();
        EXPECT_TRUE(window->writeDialog() && window->writeDialog()->isVisible());
        return *window->writeDialog();
    }

    QStringList fields(const frmWrite &d) const
    {
        return {d.windowTitle(),
                d.operationField()->text(),
                d.phaseField()->text(),
                d.statusLine()->text(),
                QString::number(d.progressBar()->value())};
    }

    std::unique_ptr<frmMainCDBurner> window;
};

} // namespace

TEST_F(WriteDialog, TheSpeedScanListsTheAcceptedSpeedsHighestFirst)
{
    frmWrite *dialog = nullptr;
    QStringList blinks;
    window = openWithTracks({"/a.wav"}, [](FakeWriter &f) {
        f.recorders[0].speeds = {4, 8, 16, 24};
    });
    window->WriteDisc();
    dialog = window->writeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->speeds(), (QList<int>{24, 16, 8, 4}));
    EXPECT_EQ(dialog->speedList()->currentText(), "24");
    EXPECT_EQ(fake->speed(), 24);
    QList<int> asked;
    for (int n = 64; n >= 1; --n)
        asked << n;
    asked << 24; // choosing the first entry sets it
    EXPECT_EQ(fake->speedsAsked, asked);
    EXPECT_FALSE(dialog->speedBar()->isVisible());
    EXPECT_EQ(dialog->speedBar()->value(), 0);
    EXPECT_EQ(dialog->statusLine()->text(), "");
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
    EXPECT_TRUE(dialog->writeButton()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Each opening scans again and blinks its notice while it does.
    QObject::connect(dialog, &frmWrite::blinked, [&](const QString &t) { blinks << t; });
    dialog->cancelButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    fake->speedsAsked.clear();
    window->WriteDisc();
    EXPECT_EQ(fake->speedsAsked.size(), 65);
    EXPECT_EQ(blinks.value(0), "Detecting CD write speed set. Wait, please...");
}

TEST_F(WriteDialog, ARecorderWithoutSpeedsWritesAtFour)
{
    frmWrite &d = openDialog([](FakeWriter &f) { f.recorders[0].speeds = {}; });
    EXPECT_TRUE(d.speeds().isEmpty());
    d.writeButton()->click();
    EXPECT_EQ(fake->speedsAsked.last(), 4);
}

TEST_F(WriteDialog, EachOpeningStartsAtAutoAndManualNeedsTrackAtOnce)
{
    frmWrite &d = openDialog();
    EXPECT_EQ(d.advancedButton()->text(), "Advanced >>");
    const int height = d.height();
    d.advancedButton()->click();
    EXPECT_EQ(d.advancedButton()->text(), "<< Advanced");
    // The frame's height and 30 twips more.
    EXPECT_EQ(d.height(), height + widgets::twips(2100 + 30));
    EXPECT_LE(d.advancedFrame()->geometry().bottom(), d.height());
    EXPECT_TRUE(d.autoChoice()->isChecked());
    EXPECT_FALSE(d.methodList()->isEnabled());
    d.manualChoice()->click();
    EXPECT_TRUE(d.methodList()->isEnabled());
    d.methodList()->setCurrentIndex(1);
    EXPECT_EQ(fake->writeMethod(), 2);
    d.cancelButton()->click();
    window->WriteDisc();
    EXPECT_TRUE(d.autoChoice()->isChecked());
    EXPECT_FALSE(d.methodList()->isEnabled());
    EXPECT_EQ(fake->writeMethod(), 0);
    d.advancedButton()->click();
    EXPECT_EQ(d.height(), height);

    fake->setWriteMode(1);
    hub.ui.expectMessage(
        MsgAnswer::Ok,
        "Manual drive write methods available only for Track-At-Once cd writing method!");
    d.manualChoice()->click();
    EXPECT_EQ(hub.ui.pending(), 0u);
    EXPECT_TRUE(d.autoChoice()->isChecked());
    EXPECT_FALSE(d.methodList()->isEnabled());
    EXPECT_EQ(fake->writeMethod(), 0);
}

TEST_F(WriteDialog, MethodTwoWritesTrackByTrackAndClosesTheDisc)
{
    frmWrite &d = openDialog();
    d.manualChoice()->click();
    d.methodList()->setCurrentIndex(1);
    d.testBox()->setChecked(true);
    d.writeButton()->click();
    EXPECT_EQ(fake->calls.last(), "writeTracks speed 24 method 2 test 1 finalize 1");
    EXPECT_TRUE(d.busy);
    EXPECT_FALSE(d.cancelButton()->isEnabled());
    EXPECT_FALSE(d.writeButton()->isEnabled());
    EXPECT_FALSE(d.speedList()->isEnabled());
    EXPECT_EQ(d.statusLine()->text(), "Start writing CD...");
    const QString caption = QStringLiteral("Write (current drive write method set to METHOD 2)");

    struct Step
    {
        int operation, phase, track, percent;
        QStringList fields; // caption, operation, phase, status, bar
        bool cancel;
    } steps[] = {
        {11, 0, 0, 0, {caption, "Write CD", "Track 01", "Analysing: /music/one.wav", "0"}, false},
        {11, 1, 0, 5, {caption, "Write CD", "Track 01", "Reading: /music/one.wav", "5"}, false},
        {11, 2, 0, 1, {caption, "Write CD", "Track 01", "Writing: /music/one.wav", "1"}, false},
        {11, 2, 0, 2, {caption, "Write CD", "Track 01", "Writing: /music/one.wav", "2"}, true},
        {11, 3, 0, 50, {caption, "Write CD", "Track 01", "Closing: Track 01", "50"}, true},
        {11, 2, 1, 70, {caption, "Write CD", "Track 02", "Writing: /music/two.mp3", "70"}, true},
        {12,
         0,
         1,
         90,
         {caption, "Finalize CD", "Lead-Out", "Closing the CD disc...", "100"},
         false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.fields.join(QStringLiteral(" | ")).toStdString());
        fake->progress(s.operation, s.phase, s.track, s.percent);
        EXPECT_EQ(fields(d), s.fields);
        EXPECT_EQ(d.cancelButton()->isEnabled(), s.cancel);
    }
    EXPECT_EQ(d.blocksEstimatedField()->text(), "1000");
    EXPECT_EQ(d.blocksWrittenField()->text(), "900");
    EXPECT_EQ(d.bufferField()->text(), "87");
    EXPECT_NE(QApplication::overrideCursor(), nullptr);

    fake->recorders[0].disc.status = 2;
    fake->progress(12, 0, 1, 100);
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.busy);
    EXPECT_EQ(fields(d), (QStringList{"Write", "Idle", "", "", "0"}));
    EXPECT_EQ(d.timeField()->text(), "00:00:00");
    EXPECT_EQ(d.blocksWrittenField()->text(), "0");
    EXPECT_EQ(window->panelText(2), "Closed");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WriteDialog, CaptionsAndPhasesOfEachWriteMode)
{
    struct Case
    {
        int mode;
        bool finalize;
        QString caption, phase, reading, writing, closing;
    } cases[] = {
        {0,
         true,
         "Write (current drive write method set to AUTO)",
         "Track 02",
         "Reading: /music/two.mp3",
         "Writing: /music/two.mp3",
         "Closing the CD disc..."},
        {1,
         false,
         "Write (Session-At-Once)",
         "Session 01",
         "Caching files to the memory",
         "Writing: Audio session",
         "Closing the session..."},
        {2,
         true,
         "Write (Disc-At-Once)",
         "Session 01",
         "Caching files to the memory",
         "Writing: Audio session",
         "Closing the CD disc..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        frmWrite &d = openDialog([&](FakeWriter &f) {
            f.setWriteMode(c.mode);
            f.setFinalize(c.finalize);
        });
        EXPECT_EQ(d.finalizeBox()->isChecked(), c.finalize);
        d.writeButton()->click();
        fake->progress(11, 1, 1, 10);
        EXPECT_EQ(fields(d), (QStringList{c.caption, "Write CD", c.phase, c.reading, "10"}));
        fake->progress(11, 2, 1, 40);
        EXPECT_EQ(d.statusLine()->text(), c.writing);
        fake->progress(12, 0, 1, 99);
        EXPECT_EQ(d.statusLine()->text(), c.closing);
        fake->progress(12, 0, 1, 100);
        EXPECT_FALSE(d.isVisible());
    }
}

TEST_F(WriteDialog, FinalizeBoxFollowsTheWriter)
{
    frmWrite &d = openDialog([](FakeWriter &f) { f.setFinalize(false); });
    EXPECT_FALSE(d.finalizeBox()->isChecked());
    d.finalizeBox()->click();
    EXPECT_TRUE(fake->finalize());
    EXPECT_TRUE(d.finalizeBox()->isChecked());
}

TEST_F(WriteDialog, CancelAbortsAWriteAndEscapeDoesNot)
{
    frmWrite &d = openDialog();
    d.writeButton()->click();
    fake->progress(11, 2, 0, 30);
    d.reject(); // Escape
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.busy);
    d.cancelButton()->click();
    EXPECT_EQ(fake->calls.last(), "abort");
    EXPECT_FALSE(d.busy);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(fields(d), (QStringList{"Write", "Idle", "", "", "0"}));
    EXPECT_TRUE(d.writeButton()->isEnabled());
    // A late report of the aborted write changes nothing.
    fake->progress(11, 2, 0, 31);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.operationField()->text(), "Idle");
    d.cancelButton()->click(); // idle: hides
    EXPECT_FALSE(d.isVisible());
}

TEST_F(WriteDialog, AnErrorReturnsTheDialogToIdle)
{
    frmWrite &d = openDialog();
    // At the start: the write never begins.
    fake->writeError = -140;
    hub.ui.expectMessage(MsgAnswer::Ok, "Error: -140. Write failed");
    d.writeButton()->click();
    EXPECT_FALSE(d.busy);
    EXPECT_TRUE(d.writeButton()->isEnabled());
    EXPECT_FALSE(window->errOperation);

    // During the write: the next report resets the dialog.
    fake->writeError = 0;
    d.writeButton()->click();
    fake->progress(11, 2, 0, 20);
    hub.ui.expectMessage(MsgAnswer::Ok, "Error: -141. Drive error");
    fake->fail(-141, QStringLiteral("Drive error"));
    fake->progress(11, 2, 0, 21);
    EXPECT_FALSE(d.busy);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(fields(d), (QStringList{"Write", "Idle", "", "", "0"}));
    EXPECT_FALSE(window->errOperation);
    EXPECT_EQ(hub.ui.pending(), 0u);
}

TEST_F(WriteDialog, FixedDialogWithoutACloseBoxAndItsTexts)
{
    frmWrite &d = openDialog();
    EXPECT_TRUE(d.isModal());
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    QStringList texts;
    for (const char *name : {"lblOperationCaption",
                             "lblPhaseCaption",
                             "lblTimeCaption",
                             "lblEstimatedCaption",
                             "lblWrittenCaption",
                             "lblBufferCaption"})
        texts << d.findChild<QLabel *>(QString::fromLatin1(name))->text();
    EXPECT_EQ(texts,
              (QStringList{"Operation:",
                           "Operation phase:",
                           "Write time:",
                           "Blocks estimated:",
                           "Blocks  written:",
                           "Buffer usage (%):"}));
    EXPECT_EQ(d.finalizeBox()->text(), "Finalize the CD (closed after write)");
    EXPECT_EQ(d.testBox()->text(), "Perform write test");
    QStringList methods;
    for (int i = 0; i < d.methodList()->count(); ++i)
        methods << d.methodList()->itemText(i);
    EXPECT_EQ(methods,
              (QStringList{"Method 1: simple raw writing",
                           "Method 2: forcing unit access",
                           "Method 3: synchronizing cash",
                           "Method 4: switching off OPC (i.e. some Lite-Ons)"}));
    EXPECT_EQ(d.speedList()->property("balloonText").toString(), "Burn Speed");
    EXPECT_EQ(d.writeButton()->property("balloonText").toString(), "Start write process...");
    EXPECT_EQ(d.advancedButton()->property("balloonText").toString(),
              "View / toggle advanced options");
    EXPECT_EQ(d.cancelButton()->property("balloonText").toString(), "Cancel actions");
}

// With the desktop's font at its usual size and a larger one, the burner's
// button captions ("Add Playlist" the widest) and the advanced frame's note
// show whole in their fixed room.
TEST_F(WriteDialog, CaptionsAndTheAdvancedNoteFitWithALargeFont)
{
    const QFont before = QApplication::font();
    for (const double points : {9.0, 11.0, 13.0}) {
        QFont font = before;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        frmWrite &d = openDialog();
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (b->window() == window.get())
                EXPECT_LE(b->sizeHint().width(), b->width()) << qPrintable(b->text()) << points;
        }
        auto *note = d.advancedFrame()->findChild<QLabel *>(QStringLiteral("lblNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->text().startsWith(QLatin1String("(It is strongly")));
        EXPECT_LE(note->heightForWidth(note->width()), note->height()) << points;
        EXPECT_LE(note->geometry().bottom(), d.autoChoice()->geometry().top()) << points;
        d.cancelButton()->click();
        window.reset();
    }
    QApplication::setFont(before);
}
