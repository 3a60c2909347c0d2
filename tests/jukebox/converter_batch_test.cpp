// The batch converter's choices for a whole batch: what the window shows at
// "Convert" is what every job uses (also after a real question box and a
// window switch, in the application's event loop), choices made without a
// click, an MP3 bitrate the rate cannot take, and entries bound for one
// output, refused before anything is written.

#include "jukebox/frmWme2.h"
#include "jukebox_fixture.h"
#include "platform/audio/audio_file.h"
#include "shared/native_path.h"
#include "tests/support/dialog_robot.h"
#include "tests/support/wait.h"
#include "widgets/qt_ui_services.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace tonvik;
using namespace tonvik::test;
using jukebox::frmWme2;

namespace {

struct Sound
{
    int status = -1, rate = 0, channels = 0;
    std::int64_t frames = 0;
};

Sound readBack(const QString &path)
{
    Sound s;
    auto f = audio::createAudioFile();
    f->openRead(path);
    s.status = f->status();
    if (s.status < 0)
        return s;
    s.rate = f->sampleRate();
    s.channels = f->channels();
    for (QByteArray bytes; !(bytes = f->read(s.rate)).isEmpty();)
        s.frames += bytes.size() / f->bytesPerFrame();
    return s;
}

// kbit/s of an MP3 file of known length, from its size.
double kbpsOf(const QString &path, double seconds)
{
    return double(QFileInfo(path).size()) * 8 / 1000 / seconds;
}

class ConverterBatch : public ::testing::Test
{
protected:
    ConverterBatch()
    {
        QDir().mkpath(src());
        QDir().mkpath(out());
    }
    QString src() const { return hub.env.workDir() + QStringLiteral("src/"); }
    QString out() const { return hub.env.workDir() + QStringLiteral("out/"); }

    // seconds of tone at 44.1 kHz stereo.
    QString wav(const QString &name, int seconds = 2)
    {
        const QString path = src() + name;
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(writeWav(path, {44100, 2, 16, 44100 * seconds}, sine(440, 44100)));
        return path;
    }

    HubFixture hub;
};

using Robot = DialogRobot;

// The user chooses 320 kbit/s and presses Convert; the output folder holds
// one of the outputs, so the real "Replace them?" box comes, and closing it
// activates the window again (which puts the slider back to 128 between
// batches; the offscreen platform has no window manager, so the test
// activates it as one would). During the batch the user switches to another window and back.
// Every output is written at 320 kbit/s all the same, and the slider shows
// 320 until the batch's closing box.
TEST_F(ConverterBatch, TheBitrateShownAtConvertIsUsedThroughAQuestionAndAWindowSwitch)
{
    QStringList sources;
    for (const char *name : {"Song.wav", "Two.wav", "Three.wav", "Four.wav"})
        sources << wav(QLatin1String(name), 4);
    HubFixture::writeAll(out() + QStringLiteral("Song.mp3"), "an older file");

    widgets::QtUiServices ui;
    frmWme2 w(ui);
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(200, 100);
    other.show();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.setOutputPath(out());
    for (const QString &s : sources)
        w.addListItem(s);
    w.bitrateSlider()->setValue(14);
    ASSERT_EQ(w.bitrateBox()->text(), QStringLiteral("320"));

    int activations = 0;
    QStringList shownDuringBatch;
    QObject watch;
    struct Filter : QObject
    {
        std::function<void()> onActivate;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::WindowActivate && onActivate)
                onActivate();
            return false;
        }
    } filter;
    QStringList activatedAt; // what the window showed then
    filter.onActivate = [&] {
        if (w.converting()) {
            ++activations;
            activatedAt << QString::number(w.listBar()->value()) + QStringLiteral(":") + w.bitrateBox()->text();
        }
    };
    w.installEventFilter(&filter);
    QObject::connect(&w, &frmWme2::listBarSet, &watch, [&](int bar) {
        shownDuringBatch << w.bitrateBox()->text();
        if (bar == 1) {
            // Another window, then back to the converter.
            other.activateWindow();
            waitUntil([&] { return other.isActiveWindow(); }, 2000);
            w.activateWindow();
            waitUntil([&] { return w.isActiveWindow(); }, 2000);
        }
    });

    Robot robot;
    robot.then(Robot::pressAndReturnTo(QMessageBox::Ok, &w)); // "Replace them?": OK
    robot.then(Robot::press(QMessageBox::Ok)); // "Conversion(s) complete!"
    bool finished = false;
    QTimer::singleShot(0, &watch, [&] {
        const auto end = qScopeGuard([&] {
            finished = true;
            QCoreApplication::exit(0);
        });
        w.convertButton()->click();
    });
    QTimer::singleShot(120000, &watch, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    ASSERT_TRUE(finished);

    ASSERT_EQ(robot.texts.size(), 2);
    EXPECT_TRUE(robot.texts[0].contains(QStringLiteral("Replace them?")));
    EXPECT_TRUE(robot.texts[1].startsWith(QStringLiteral("Conversion(s) complete!")))
        << robot.texts[1].toStdString();
    // The window was activated again during the batch: by the closing of the
    // question and by the switch back.
    EXPECT_GE(activations, 2) << activatedAt.join(QLatin1Char(' ')).toStdString();
    for (const QString &shown : shownDuringBatch)
        EXPECT_EQ(shown, QStringLiteral("320"));
    for (const char *name : {"Song.mp3", "Two.mp3", "Three.mp3", "Four.mp3"}) {
        const QString path = out() + QLatin1String(name);
        EXPECT_EQ(readBack(path).status, 0) << name;
        EXPECT_NEAR(kbpsOf(path, 4), 320, 15) << name;
    }
}

// A screen reader's "toggle" sets a choice without a click: the batch uses
// what the buttons show.
TEST_F(ConverterBatch, ChoicesToggledByAnAccessibilityToolAreUsed)
{
    frmWme2 w(hub.ui);
    w.show();
    w.setOutputPath(out());
    w.addListItem(wav(QStringLiteral("Song.wav")));
    for (QRadioButton *b : {w.frequencyButton(4), w.monoButton()}) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        ASSERT_TRUE(face->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QApplication::processEvents();
        EXPECT_TRUE(b->isChecked()) << b->text().toStdString();
    }
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Conversion(s) complete!"));
    w.convertButton()->click();
    const Sound song = readBack(out() + QStringLiteral("Song.mp3"));
    EXPECT_EQ(song.status, 0);
    EXPECT_EQ(song.rate, 22050);
    EXPECT_EQ(song.channels, 1);
}

// A bitrate the sample rate cannot take is lowered by the rule the
// command-line tool follows, and the window says so once, before the batch.
TEST_F(ConverterBatch, ALoweredMp3BitrateIsSaidOnceBeforeTheBatch)
{
    struct Case
    {
        int frequency; // index of the choice
        int slider;    // position
        int used;      // kbit/s written
        const char *note;
    };
    const Case cases[] = {
        {4, 11, 160, "MP3 files at 22050 Hz take 8 to 160 kbit/s"}, // 22050 Hz, 192
        {0, 9, 64, "MP3 files at 8000 Hz take 8 to 64 kbit/s"},     // 8000 Hz, 128
        {7, 14, 320, nullptr},                                      // 44100 Hz, 320: as asked
    };
    const QStringList sources = {wav(QStringLiteral("a.wav")), wav(QStringLiteral("b.wav"))};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used);
        for (const QString &name : QDir(out()).entryList(QDir::Files))
            QFile::remove(out() + name);
        frmWme2 w(hub.ui);
        w.setOutputPath(out());
        for (const QString &s : sources)
            w.addListItem(s);
        w.frequencyButton(c.frequency)->click();
        w.bitrateSlider()->setValue(c.slider);
        if (c.note)
            hub.ui.expectMessage(MsgAnswer::Ok, QString::fromLatin1(c.note));
        hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Conversion(s) complete!"));
        const qsizetype before = hub.ui.prompts.size();
        w.convertButton()->click();
        EXPECT_EQ(hub.ui.pending(), 0u);
        EXPECT_EQ(hub.ui.prompts.size() - before, c.note ? 2 : 1);
        if (c.note)
            EXPECT_TRUE(hub.ui.messageTexts().value(int(before)).contains(
                QStringLiteral("%1 kbit/s").arg(c.used)));
        for (const char *name : {"a.mp3", "b.mp3"}) {
            EXPECT_EQ(readBack(out() + QLatin1String(name)).status, 0) << name;
            EXPECT_NEAR(kbpsOf(out() + QLatin1String(name), 2), c.used, c.used * 0.15) << name;
        }
    }
}

// Two entries that would write one output: the later one is refused before
// anything is written, the earlier one converts, and the closing message
// names the refused entry. Also an entry whose output is another entry.
TEST_F(ConverterBatch, EntriesBoundForOneOutputAreRefusedBeforeAnythingIsWritten)
{
    struct Case
    {
        const char *name;
        QStringList entries; // under src/, or "OUT/" for the output folder
        int refused;         // index
        const char *reason;
        QStringList outputs;
    };
    const QList<Case> cases = {
        {"one name from two folders",
         {QStringLiteral("x.wav"), QStringLiteral("sub/x.wav"), QStringLiteral("y.wav")},
         1,
         "converts to",
         {QStringLiteral("x.mp3"), QStringLiteral("y.mp3")}},
        {"one name in two cases of its ending",
         {QStringLiteral("z.wav"), QStringLiteral("z.WAV")},
         1,
         "converts to",
         {QStringLiteral("z.mp3")}},
        {"an output that is another entry",
         {QStringLiteral("song.wav"), QStringLiteral("OUT/song.mp3")},
         0,
         "is one of the files to convert",
         {QStringLiteral("song.mp3"), QStringLiteral("song.wav")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        QDir(src()).removeRecursively();
        QDir().mkpath(out());
        QStringList paths;
        int seconds = 1;
        for (const QString &e : c.entries) {
            if (e.startsWith(QStringLiteral("OUT/"))) {
                const QString path = out() + e.mid(4);
                EXPECT_TRUE(writeMp3(path, {44100, 2, 128, false, true, 44100}, sine(440, 44100)));
                paths << path;
            } else {
                paths << wav(e, seconds++); // each source of its own length
            }
        }
        QByteArray before;
        for (const QString &p : paths)
            if (p.startsWith(out()))
                before = HubFixture::readAll(p);

        frmWme2 w(hub.ui);
        w.setOutputPath(out());
        for (const QString &p : paths)
            w.addListItem(p);
        hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Conversion(s) complete!"));
        w.convertButton()->click();
        EXPECT_EQ(hub.ui.pending(), 0u);

        const QString message = hub.ui.messageTexts().last();
        EXPECT_TRUE(message.contains(QStringLiteral("These files were not converted:")));
        EXPECT_TRUE(message.contains(displayPath(paths[c.refused]) + QStringLiteral(": ")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.reason))) << message.toStdString();
        EXPECT_EQ(w.failures().size(), 1);
        EXPECT_FALSE(w.fileList()->item(c.refused)->toolTip().isEmpty());
        EXPECT_EQ(QDir(out()).entryList(QDir::Files, QDir::Name), c.outputs);
        if (c.refused == 1) {
            // The one output is the first entry's: one second long.
            const Sound first = readBack(out() + c.outputs[0]);
            EXPECT_EQ(first.status, 0);
            EXPECT_NEAR(double(first.frames), 44100.0, 2000.0);
        } else {
            // The entry in the output folder is untouched.
            EXPECT_EQ(HubFixture::readAll(paths[1]), before);
        }
    }
}

} // namespace
