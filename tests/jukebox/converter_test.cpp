// The batch converter window: WAV to MP3 and MP3 to WAV at the chosen rate,
// channels and bitrate, outputs named from the sources in the output
// folder, the bars and the list commands, the file browser, and the files
// that must not be harmed: a damaged source, an existing output, a source
// that is its own output.

#include "jukebox/frmBrowse2.h"
#include "jukebox/frmWme2.h"
#include "jukebox_fixture.h"
#include "platform/audio/audio_file.h"
#include "shared/native_path.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <unistd.h>

using namespace tonvik;
using namespace tonvik::test;
using jukebox::frmBrowse2;
using jukebox::frmWme2;

namespace {

struct Back
{
    int status = -1, rate = 0, channels = 0;
    std::int64_t frames = 0;
};

Back readBack(const QString &path)
{
    Back b;
    auto f = audio::createAudioFile();
    f->openRead(path);
    b.status = f->status();
    if (b.status < 0)
        return b;
    b.rate = f->sampleRate();
    b.channels = f->channels();
    for (QByteArray bytes; !(bytes = f->read(b.rate)).isEmpty();)
        b.frames += bytes.size() / f->bytesPerFrame();
    b.status = f->status();
    return b;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

class Converter : public ::testing::Test
{
protected:
    Converter()
    {
        QDir().mkpath(src());
        QDir().mkpath(out());
    }
    QString src() const { return hub.env.workDir() + QStringLiteral("src/"); }
    QString out() const { return hub.env.workDir() + QStringLiteral("out/"); }

    // Two seconds of tone at 48 kHz stereo.
    QString wav(const QString &name)
    {
        const QString path = src() + name;
        EXPECT_TRUE(writeWav(path, {48000, 2, 16, 96000}, sine(440, 48000)));
        return path;
    }
    QString mp3(const QString &name)
    {
        const QString path = src() + name;
        EXPECT_TRUE(writeMp3(path, {44100, 2, 128, false, true, 88200}, sine(440, 44100)));
        return path;
    }

    void convert(frmWme2 &w,
                 const QString &expectInMessage = QStringLiteral("Conversion(s) complete!"))
    {
        hub.ui.expectMessage(MsgAnswer::Ok, expectInMessage);
        w.convertButton()->click();
        EXPECT_EQ(hub.ui.pending(), 0u);
    }

    HubFixture hub;
};

TEST_F(Converter, WavBecomesMp3AndMp3BecomesWavAtTheChosenRateAndChannels)
{
    frmWme2 w(hub.ui);
    w.setOutputPath(hub.env.workDir() + QStringLiteral("out")); // no separator yet
    w.addListItem(wav(QStringLiteral("Song.wav")));
    w.addListItem(mp3(QStringLiteral("track.Mp3")));
    // A sound the reader decodes converts to MP3 whatever its name ends in;
    // a file that is no sound is passed over without a word.
    w.addListItem(wav(QStringLiteral("archive.wav.txt")));
    HubFixture::writeAll(src() + QStringLiteral("notes.wav.txt"), "a list of songs, no sound");
    w.addListItem(src() + QStringLiteral("notes.wav.txt"));
    w.frequencyButton(4)->click(); // 22050
    w.monoButton()->click();
    EXPECT_EQ(w.Freq, 22050);
    EXPECT_EQ(w.Chan, 1);
    QList<int> bar;
    QObject::connect(&w, &frmWme2::listBarSet, [&](int v) { bar << v; });
    convert(w);

    EXPECT_EQ(w.outputPath(), out());
    EXPECT_EQ(w.pathBox()->text(), out()); // the added separator shows
    EXPECT_EQ(bar, (QList<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(w.listBar()->value(), 0);
    EXPECT_TRUE(w.fileList()->selectedItems().isEmpty());
    EXPECT_EQ(filesIn(out()),
              (QStringList{QStringLiteral("Song.mp3"), QStringLiteral("archive.wav.mp3"),
                           QStringLiteral("track.wav")}));

    const Back song = readBack(out() + QStringLiteral("Song.mp3"));
    EXPECT_EQ(song.status, 0);
    EXPECT_EQ(song.rate, 22050);
    EXPECT_EQ(song.channels, 1);
    EXPECT_NEAR(double(song.frames), 2 * 22050.0, 200.0);
    // 128 kbit/s: two seconds take about 32,000 bytes.
    EXPECT_NEAR(double(QFileInfo(out() + QStringLiteral("Song.mp3")).size()), 32000.0, 3000.0);

    const Back track = readBack(out() + QStringLiteral("track.wav"));
    EXPECT_EQ(track.status, 0);
    EXPECT_EQ(track.rate, 22050);
    EXPECT_EQ(track.channels, 1);
    EXPECT_NEAR(double(track.frames), 2 * 22050.0, 50.0);
    // The WAV output holds 16-bit PCM.
    const QByteArray head = HubFixture::readAll(out() + QStringLiteral("track.wav")).left(36);
    EXPECT_EQ(head.mid(34, 2), QByteArray("\x10\x00", 2));
}

TEST_F(Converter, ADamagedFileGivesNoOutputAndIsNamedWhileTheBatchGoesOn)
{
    HubFixture::writeAll(src() + QStringLiteral("bad.wav"), QByteArray(20000, 'x'));
    wav(QStringLiteral("cut.wav"));
    QFile(src() + QStringLiteral("cut.wav")).resize(44 + 30000 * 4);
    HubFixture::writeAll(out() + QStringLiteral("cut.mp3"), "an older file");

    frmWme2 w(hub.ui);
    w.setOutputPath(out());
    w.addListItem(src() + QStringLiteral("bad.wav"));
    w.addListItem(src() + QStringLiteral("missing.mp3"));
    w.addListItem(wav(QStringLiteral("good.wav")));
    w.addListItem(src() + QStringLiteral("cut.wav"));
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("already holds cut.mp3"));
    convert(w);

    const QString message = hub.ui.messageTexts().value(1);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Conversion(s) complete!")));
    for (const char *name : {"bad.wav", "missing.mp3", "cut.wav"})
        EXPECT_TRUE(message.contains(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(message.contains(QStringLiteral("good.wav")));
    EXPECT_EQ(w.failures().size(), 3);
    // The good file is converted; the damaged ones leave nothing behind, and
    // the existing output of a failed file is as it was.
    EXPECT_EQ(filesIn(out()), (QStringList{QStringLiteral("cut.mp3"), QStringLiteral("good.mp3")}));
    EXPECT_EQ(HubFixture::readAll(out() + QStringLiteral("cut.mp3")), QByteArray("an older file"));
    EXPECT_EQ(readBack(out() + QStringLiteral("good.mp3")).status, 0);
    // Failed entries are marked; the good one is not.
    EXPECT_FALSE(w.fileList()->item(0)->toolTip().isEmpty());
    EXPECT_TRUE(w.fileList()->item(2)->toolTip().isEmpty());
}

TEST_F(Converter, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo)
{
    HubFixture::writeAll(out() + QStringLiteral("Song.mp3"), "an older file");
    frmWme2 w(hub.ui);
    w.setOutputPath(out());
    w.addListItem(wav(QStringLiteral("Song.wav")));
    w.addListItem(wav(QStringLiteral("Other.wav")));
    // Escape or Cancel: the user's file stays, the rest is converted, and
    // the kept file is named among those not converted.
    hub.ui.expectDismissed(QStringLiteral("already holds Song.mp3"));
    convert(w);
    EXPECT_EQ(HubFixture::readAll(out() + QStringLiteral("Song.mp3")), QByteArray("an older file"));
    EXPECT_EQ(readBack(out() + QStringLiteral("Other.mp3")).channels, 2);
    EXPECT_TRUE(hub.ui.messageTexts().last().contains(QStringLiteral("left as it is")));
    // OK: replaced by the complete new file.
    QFile::remove(out() + QStringLiteral("Other.mp3"));
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("already holds Song.mp3"));
    convert(w);
    EXPECT_EQ(readBack(out() + QStringLiteral("Song.mp3")).channels, 2);
}

// A file another program puts where an output goes while the batch runs
// (here: while the "Replace them?" question is open, or the bitrate note)
// is not the user's answer to replace: it stays, and its entry is named
// among those not converted. What the user said OK to is still replaced.
TEST_F(Converter, AFileThatAppearsDuringTheBatchIsNotReplaced)
{
    struct OtherProgramUi : ScriptedUi
    {
        std::function<void()> duringBox;
        MsgAnswer messageBox(const MessageBoxOptions &options) override
        {
            if (duringBox)
                std::exchange(duringBox, nullptr)();
            return ScriptedUi::messageBox(options);
        }
    };
    for (const MsgAnswer answer : {MsgAnswer::Ok, MsgAnswer::Cancel}) {
        SCOPED_TRACE(answer == MsgAnswer::Ok ? "OK" : "Cancel");
        for (const QString &name : filesIn(out()))
            QFile::remove(out() + name);
        HubFixture::writeAll(out() + QStringLiteral("Song.mp3"), "an older file");
        OtherProgramUi ui;
        ui.duringBox = [&] {
            HubFixture::writeAll(out() + QStringLiteral("Late.mp3"), "another program's file");
        };
        frmWme2 w(ui);
        w.setOutputPath(out());
        w.addListItem(wav(QStringLiteral("Song.wav")));
        w.addListItem(wav(QStringLiteral("Late.wav")));
        w.addListItem(wav(QStringLiteral("Other.wav")));
        ui.expectMessage(answer, QStringLiteral("already holds Song.mp3"));
        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Conversion(s) complete!"));
        w.convertButton()->click();
        EXPECT_EQ(ui.pending(), 0u);
        EXPECT_EQ(HubFixture::readAll(out() + QStringLiteral("Late.mp3")),
                  QByteArray("another program's file"));
        const QString closing = ui.messageTexts().last();
        EXPECT_TRUE(closing.contains(QStringLiteral("Late.wav"))) << closing.toStdString();
        EXPECT_EQ(closing.contains(QStringLiteral("Song.wav")), answer != MsgAnswer::Ok)
            << closing.toStdString();
        EXPECT_EQ(readBack(out() + QStringLiteral("Other.mp3")).channels, 2);
        if (answer == MsgAnswer::Ok)
            EXPECT_EQ(readBack(out() + QStringLiteral("Song.mp3")).channels, 2);
        else
            EXPECT_EQ(HubFixture::readAll(out() + QStringLiteral("Song.mp3")),
                      QByteArray("an older file"));
    }
}

// A long batch with many entries not converted: the closing box names the
// first ten and counts the rest, so it stays within the screen; every entry
// not converted is marked in the list with its reason.
TEST_F(Converter, TheClosingBoxNamesTheFirstTenEntriesNotConverted)
{
    frmWme2 w(hub.ui);
    w.setOutputPath(out());
    for (int i = 1; i <= 14; ++i) {
        const QString name = QStringLiteral("Song%1").arg(i, 2, 10, QLatin1Char('0'));
        HubFixture::writeAll(out() + name + QStringLiteral(".mp3"), "an older file");
        w.addListItem(wav(name + QStringLiteral(".wav")));
    }
    hub.ui.expectDismissed(QStringLiteral("Replace them?"));
    convert(w);
    EXPECT_EQ(w.failures().size(), 14);
    const QString closing = hub.ui.messageTexts().last();
    EXPECT_TRUE(closing.contains(QStringLiteral("Song10.wav"))) << closing.toStdString();
    EXPECT_FALSE(closing.contains(QStringLiteral("Song11.wav"))) << closing.toStdString();
    EXPECT_TRUE(closing.endsWith(QStringLiteral("... and 4 more, marked in the list.")))
        << closing.toStdString();
    EXPECT_LE(closing.count(QLatin1Char('\n')), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_TRUE(w.fileList()->item(i)->toolTip().startsWith(QStringLiteral("Not converted: ")))
            << i;
}

TEST_F(Converter, ASourceThatIsItsOwnOutputIsLeftIntact)
{
    // The output name resolves to the source: a link in the output folder,
    // and a hard link (one file, two names).
    const QString song = wav(QStringLiteral("Song.wav"));
    const QString other = mp3(QStringLiteral("Other.mp3"));
    ASSERT_EQ(::symlink(nativePath(song).constData(),
                        nativePath(out() + QStringLiteral("Song.mp3")).constData()),
              0);
    ASSERT_EQ(::link(nativePath(other).constData(),
                     nativePath(out() + QStringLiteral("Other.wav")).constData()),
              0);
    const QByteArray songBytes = HubFixture::readAll(song);
    const QByteArray otherBytes = HubFixture::readAll(other);

    frmWme2 w(hub.ui);
    w.setOutputPath(out());
    w.addListItem(song);
    w.addListItem(other);
    w.addListItem(wav(QStringLiteral("Third.wav")));
    convert(w, QStringLiteral("the output would be the file itself"));
    EXPECT_EQ(HubFixture::readAll(song), songBytes);
    EXPECT_EQ(HubFixture::readAll(other), otherBytes);
    EXPECT_EQ(w.failures().size(), 2);
    EXPECT_FALSE(w.fileList()->item(0)->toolTip().isEmpty());
    EXPECT_FALSE(w.fileList()->item(1)->toolTip().isEmpty());
    EXPECT_EQ(readBack(out() + QStringLiteral("Third.mp3")).status, 0);
}

TEST_F(Converter, ClosingTheWindowStopsTheBatchAndLeavesNoPartialOutput)
{
    // Long enough to be still converting when the close arrives.
    for (const char *name : {"long1.wav", "long2.wav"})
        ASSERT_TRUE(
            writeWav(src() + QLatin1String(name), {44100, 2, 16, 44100 * 120}, sine(440, 44100)));
    frmWme2 w(hub.ui);
    w.show();
    w.setOutputPath(out());
    w.addListItem(src() + QStringLiteral("long1.wav"));
    w.addListItem(src() + QStringLiteral("long2.wav"));
    bool refused = false;
    QTimer::singleShot(100, [&] {
        refused = w.converting() && !w.close(); // the close waits for the threads
    });
    w.convertButton()->click(); // no message is shown for a stopped batch
    EXPECT_TRUE(refused);
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(filesIn(out()).isEmpty());
}

TEST_F(Converter, AddUsesTheBrowserAndPutsTheBitrateBackTo128)
{
    wav(QStringLiteral("b.wav"));
    wav(QStringLiteral("A.WAV"));
    mp3(QStringLiteral("c.mp3"));
    frmWme2 w(hub.ui);
    w.setBrowseFolder(src());
    w.frequencyButton(0)->click(); // 8000
    w.monoButton()->click();
    w.bitrateSlider()->setValue(14);
    EXPECT_EQ(w.my_mp3_bitrate, 320);
    EXPECT_EQ(w.bitrateBox()->text(), QStringLiteral("320"));
    EXPECT_EQ(w.bitrateSlider()->toolTip(), QStringLiteral("320 bit"));

    // OK with two of the WAV files chosen; then Escape adds nothing.
    QStringList shownWav, shownMp3;
    QTimer::singleShot(0, [&] {
        auto *b = qobject_cast<frmBrowse2 *>(QApplication::activeModalWidget());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->windowTitle(),
                  QStringLiteral("Browse for files... < SHIFT + DOWN for multi-select>"));
        for (int i = 0; i < b->fileList()->count(); ++i)
            shownWav << b->fileList()->item(i)->text();
        b->optMp3()->click();
        for (int i = 0; i < b->fileList()->count(); ++i)
            shownMp3 << b->fileList()->item(i)->text();
        b->optWav()->click();
        b->fileList()->selectAll();
        b->okButton()->click();
    });
    w.addButton()->click();
    EXPECT_EQ(shownWav, (QStringList{QStringLiteral("A.WAV"), QStringLiteral("b.wav")}));
    EXPECT_EQ(shownMp3, QStringList{QStringLiteral("c.mp3")});
    EXPECT_EQ(w.listItems(),
              (QStringList{src() + QStringLiteral("A.WAV"), src() + QStringLiteral("b.wav")}));
    EXPECT_EQ(w.my_mp3_bitrate, 128);
    EXPECT_EQ(w.bitrateBox()->text(), QStringLiteral("128"));
    EXPECT_EQ(w.bitrateSlider()->value(), 9);
    EXPECT_EQ(w.Freq, 8000);
    EXPECT_EQ(w.Chan, 1);
    EXPECT_TRUE(w.frequencyButton(0)->isChecked());
    EXPECT_TRUE(w.monoButton()->isChecked());

    QTimer::singleShot(0, [&] {
        auto *b = qobject_cast<frmBrowse2 *>(QApplication::activeModalWidget());
        ASSERT_TRUE(b);
        b->fileList()->selectAll();
        QTest::keyClick(b, Qt::Key_Escape);
    });
    w.addButton()->click();
    EXPECT_EQ(w.listItems().size(), 2);
}

TEST_F(Converter, ReturnInTheFolderListOpensTheFolderAndKeepsTheBrowserOpen)
{
    QDir().mkpath(src() + QStringLiteral("inner"));
    frmBrowse2 b(src());
    b.show();
    b.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&b));
    QListWidget *dirs = b.dirList();
    const auto found = dirs->findItems(QStringLiteral("inner"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    dirs->setFocus();
    dirs->setCurrentItem(found.first());
    QTest::keyClick(dirs, Qt::Key_Return);
    EXPECT_TRUE(b.isVisible());
    EXPECT_EQ(b.result(), 0);
    EXPECT_TRUE(b.folder().endsWith(QStringLiteral("inner"))) << b.folder().toStdString();
}

TEST_F(Converter, ListCommandsBitrateTableAndOutputFolder)
{
    frmWme2 w(hub.ui);
    for (int i = 0; i < 5; ++i)
        w.addListItem(QStringLiteral("/m/%1.wav").arg(i));
    w.fileList()->item(1)->setSelected(true);
    w.fileList()->item(3)->setSelected(true);
    w.fileList()->item(4)->setSelected(true);
    w.removeButton()->click();
    EXPECT_EQ(w.listItems(), (QStringList{QStringLiteral("/m/0.wav"), QStringLiteral("/m/2.wav")}));
    w.clearButton()->click();
    EXPECT_TRUE(w.listItems().isEmpty());

    const int table[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 128, 160, 192, 224, 256, 320};
    for (int p = 0; p < 15; ++p) {
        w.bitrateSlider()->setValue(p);
        EXPECT_EQ(w.my_mp3_bitrate, table[p]);
        EXPECT_EQ(w.bitrateBox()->text(), QString::number(table[p]));
        EXPECT_EQ(w.bitrateSlider()->toolTip(), QString::number(table[p]) + QStringLiteral(" bit"));
    }
    w.on_sldBitrate_valueChanged(15);
    EXPECT_TRUE(w.bitrateBox()->text().isEmpty());

    // "...": the folder with a separator; a cancelled browse keeps it.
    hub.ui.expectFolder(out().chopped(1));
    w.pathButton()->click();
    EXPECT_EQ(w.outputPath(), out());
    hub.ui.expectFolder(std::nullopt);
    w.pathButton()->click();
    EXPECT_EQ(w.outputPath(), out());

    // Without an output folder nothing is converted.
    frmWme2 empty(hub.ui);
    empty.addListItem(wav(QStringLiteral("x.wav")));
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("folder"));
    empty.convertButton()->click();
    EXPECT_TRUE(filesIn(out()).isEmpty());
}

TEST_F(Converter, TheHubOpensItBesideItself)
{
    auto main = hub.open();
    main->show();
    QAction *item = main->command(QStringLiteral("WAV / MP3 Converter"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    auto *w = main->findChild<frmWme2 *>();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("WAV / MP3 Converter (batch)"));
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(w->Freq, 44100);
    EXPECT_EQ(w->Chan, 2);
    EXPECT_TRUE(w->stereoButton()->isChecked());
    EXPECT_TRUE(w->frequencyButton(7)->isChecked());
    EXPECT_EQ(w->size(), w->minimumSize()); // fixed in size
    EXPECT_EQ(w->maximumSize(), w->minimumSize());
    item->trigger(); // once only
    EXPECT_EQ(main->findChildren<frmWme2 *>().size(), 1);
    EXPECT_EQ(w->addButton()->property("balloonTitle").toString(),
              QStringLiteral("Select files..."));
}

} // namespace
