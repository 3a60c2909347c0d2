// The marker window on the real engine (no sound server): the list texts,
// add, delete and go-to through the window's controls, and the chop that
// writes the pieces between consecutive markers, read back from disk.

#include "platform/audio/audio_editor.h"
#include "studio/frmDialog.h"
#include "studio/frmMarkers.h"
#include "tests/studio/sound_read.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tonvik::test {
namespace {

using studio::frmMarkers;

// Private folders and no sound server: the engine finds no devices.
class MarkersTest : public ::testing::Test
{
protected:
    MarkersTest()
    {
        for (const char *name : {"XDG_CACHE_HOME", "PULSE_SERVER"})
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + env.root() + "no-server").toUtf8());
        frmMarkers::setTargetFolder(QString());
        window = std::make_unique<studio::frmDialog>(ui, audio::createAudioEditor());
    }
    ~MarkersTest() override
    {
        window.reset();
        frmMarkers::setTargetFolder(QString());
        for (const auto &s : m_saved) {
            if (s.had)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

    audio::AudioEditor2 &engine() { return *window->engine(); }

    // Writes a fixture (as name under the work folder) and opens it through
    // the File menu.
    void openSound(const WavSpec &spec, const QString &name = QStringLiteral("source.wav"))
    {
        source = env.workDir() + name;
        ASSERT_TRUE(writeWav(source, spec, sine(440, spec.rate, 0.6)));
        ui.expectOpenFile(QStringList{source});
        for (QAction *a : window->mnuFile->actions()) {
            if (a->text() == QLatin1String("Open ..."))
                a->trigger();
        }
        ASSERT_EQ(window->SkinLabel1->text(), source);
    }

    // Opens the marker window with the main window's "Markers" button.
    frmMarkers &markers()
    {
        QTest::mouseClick(window->Command9, Qt::LeftButton);
        EXPECT_NE(window->markersWindow(), nullptr);
        return *window->markersWindow();
    }

    // Adds a marker for the selection [start, end) with the "Add" button.
    static void add(frmMarkers &m, audio::AudioEditor2 &e, int start, int end)
    {
        e.position().setSelectionShown(true);
        e.position().setSelectionStart(start);
        e.position().setSelectionEnd(end);
        QTest::mouseClick(m.cmdAdd, Qt::LeftButton);
    }

    static QStringList row(frmMarkers &m, int i)
    {
        QTreeWidgetItem *item = m.Cue->topLevelItem(i);
        return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList{};
    }

    // Chooses the target folder through the window's folder button.
    void chooseFolder(frmMarkers &m, const QString &folder)
    {
        ui.expectFolder(folder);
        QTest::mouseClick(m.btnFolder, Qt::LeftButton);
    }

    TempEnv env;
    ScriptedUi ui;
    std::unique_ptr<studio::frmDialog> window;
    QString source;

private:
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool had;
    };
    QList<Saved> m_saved;
};

TEST_F(MarkersTest, ListShowsPointAndRangeMarkersWithTheSignPlace)
{
    openSound({});
    frmMarkers &m = markers();
    EXPECT_EQ(m.windowTitle(), QStringLiteral("Marker list & file chopper"));
    EXPECT_EQ(m.Cue->topLevelItemCount(), 0);
    EXPECT_TRUE(m.opCh[0]->isChecked());
    EXPECT_FALSE(m.txtFolder->isEnabled());
    EXPECT_EQ(
        m.Label1->text(),
        QStringLiteral("If chopping is in process please do not exit this screen until complete!"));
    EXPECT_EQ(m.cmdAdd->property("balloonText").toString(),
              QStringLiteral("This will add a marker where ever you have clicked within\r\n"
                             "the waveform and placed a yellow marker bar.\r\n\r\n"
                             "Use as a future referance or to set 'chop' point when chopping a "
                             "file"));

    add(m, engine(), 1000, 1000); // point marker
    add(m, engine(), 1000, 5000); // range marker
    ASSERT_EQ(m.Cue->topLevelItemCount(), 2);
    EXPECT_EQ(row(m, 0),
              (QStringList{
                  QStringLiteral("[ 1]"), QStringLiteral(" 1000"), QStringLiteral("Marker  1")}));
    EXPECT_EQ(row(m, 1),
              (QStringList{QStringLiteral("[ 2]"),
                           QStringLiteral(" 1000 To  5000"),
                           QStringLiteral("Marker  2")}));

    // Two-digit numbers keep the one leading blank.
    for (int i = 3; i <= 10; ++i)
        add(m, engine(), i * 100, i * 100);
    ASSERT_EQ(m.Cue->topLevelItemCount(), 10);
    EXPECT_EQ(row(m, 9).value(0), QStringLiteral("[ 10]"));
    EXPECT_EQ(row(m, 9).value(2), QStringLiteral("Marker  10"));

    // The helpers give the sign place to negative numbers too.
    EXPECT_EQ(frmMarkers::signedNumber(-5), QStringLiteral("-5"));
    EXPECT_EQ(frmMarkers::positionText(0, 0), QStringLiteral(" 0"));
}

TEST_F(MarkersTest, DeleteByButtonAndKeyAndGoToByDoubleClick)
{
    openSound({});
    frmMarkers &m = markers();
    add(m, engine(), 2000, 2000);
    add(m, engine(), 3000, 7000);
    ASSERT_EQ(m.Cue->topLevelItemCount(), 2);

    // Without a selected row Delete does nothing.
    m.Cue->clearSelection();
    QTest::mouseClick(m.cmdDelete, Qt::LeftButton);
    EXPECT_EQ(m.Cue->topLevelItemCount(), 2);

    // Double-click on the range marker selects its stretch in the editor.
    engine().position().setSelectionStart(0);
    engine().position().setSelectionEnd(0);
    emit m.Cue->itemDoubleClicked(m.Cue->topLevelItem(1), 0);
    EXPECT_EQ(engine().position().selectionStart(), 3000);
    EXPECT_EQ(engine().position().selectionEnd(), 7000);

    // Delete "Marker  1" with the button: the next label counts the rows again.
    m.Cue->setCurrentItem(m.Cue->topLevelItem(0));
    QTest::mouseClick(m.cmdDelete, Qt::LeftButton);
    ASSERT_EQ(m.Cue->topLevelItemCount(), 1);
    EXPECT_EQ(row(m, 0).value(2), QStringLiteral("Marker  2"));
    add(m, engine(), 9000, 9000);
    EXPECT_EQ(row(m, 1).value(2), QStringLiteral("Marker  2"));

    // The Delete key in the list deletes the selected row (and only there:
    // the editor's own Delete does not run).
    const int length = engine().position().length();
    m.Cue->setFocus();
    m.Cue->setCurrentItem(m.Cue->topLevelItem(0));
    QTest::keyClick(m.Cue, Qt::Key_Delete);
    ASSERT_EQ(m.Cue->topLevelItemCount(), 1);
    EXPECT_EQ(row(m, 0).value(1), QStringLiteral(" 9000"));
    EXPECT_EQ(engine().markers().count(), 1);
    EXPECT_EQ(engine().position().length(), length);
}

TEST_F(MarkersTest, ChopWritesPiecesBetweenConsecutiveMarkersAsWav)
{
    struct Case
    {
        WavSpec spec;
    };
    // A stereo 44100 Hz sound gives its own samples; a mono 22050 Hz one is
    // converted to 44100 Hz stereo on the way out.
    WavSpec mono;
    mono.rate = 22050;
    mono.channels = 1;
    mono.frames = 22050;
    for (const Case &c : {Case{WavSpec{}}, Case{mono}}) {
        SCOPED_TRACE(c.spec.rate);
        openSound(c.spec);
        const QString out = env.workDir() + QStringLiteral("out%1").arg(c.spec.rate);
        ASSERT_TRUE(QDir().mkpath(out));
        frmMarkers &m = markers();
        add(m, engine(), 0, 0);
        add(m, engine(), 1000, 1000);
        add(m, engine(), 5000, 5000);
        chooseFolder(m, out);
        EXPECT_EQ(m.txtFolder->text(), out);
        QTest::mouseClick(m.Command1, Qt::LeftButton);
        EXPECT_TRUE(ui.messageTexts().isEmpty()) << ui.messageTexts().join('\n').toStdString();

        EXPECT_EQ(QDir(out).entryList(QDir::Files),
                  (QStringList{QStringLiteral("1.wav"), QStringLiteral("2.wav")}));
        const ReadSound one = readWavFile(out + "/1.wav");
        const ReadSound two = readWavFile(out + "/2.wav");
        ASSERT_TRUE(one.ok && two.ok);
        for (const ReadSound *r : {&one, &two}) {
            EXPECT_EQ(r->rate, 44100);
            EXPECT_EQ(r->channels, 2);
            EXPECT_EQ(r->format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        }
        const double scale = 44100.0 / c.spec.rate;
        // A first marker at 0 starts the first piece at sample 0: every
        // sample is kept, as the splitter and the command-line tool keep it.
        EXPECT_NEAR(one.frames, 1000 * scale, 2);
        EXPECT_NEAR(two.frames, 4000 * scale, 2);
        if (c.spec.rate == 44100) {
            const auto pcm = renderPcm16(c.spec, sine(440, c.spec.rate, 0.6));
            ASSERT_EQ(one.samples.size(), 1000u * 2);
            EXPECT_TRUE(std::equal(one.samples.begin(), one.samples.end(), pcm.begin()));
            ASSERT_EQ(two.samples.size(), 4000u * 2);
            EXPECT_TRUE(std::equal(two.samples.begin(), two.samples.end(), pcm.begin() + 1000 * 2));
        }
        // The view shows the last piece, with the selection hidden.
        EXPECT_FALSE(engine().position().selectionShown());
        EXPECT_EQ(engine().position().rangeStart(), 1000);
        EXPECT_EQ(engine().position().rangeEnd(), 5000);
        m.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MarkersTest, ChopWritesMp3PiecesAt128Kbps)
{
    WavSpec spec;
    spec.frames = 44100 * 3;
    openSound(spec);
    const QString out = env.workDir() + QStringLiteral("mp3");
    ASSERT_TRUE(QDir().mkpath(out));
    frmMarkers &m = markers();
    add(m, engine(), 0, 0);
    add(m, engine(), 44100, 44100);
    add(m, engine(), 44100 * 3 - 100, 44100 * 3 - 100);
    chooseFolder(m, out);
    QTest::mouseClick(m.opCh[1], Qt::LeftButton);
    QTest::mouseClick(m.Command1, Qt::LeftButton);
    EXPECT_EQ(QDir(out).entryList(QDir::Files),
              (QStringList{QStringLiteral("1.mp3"), QStringLiteral("2.mp3")}));
    const std::int64_t lengths[2] = {44100, 44100 * 2 - 100};
    for (int i = 0; i < 2; ++i) {
        const ReadSound r = readMp3File(out + QStringLiteral("/%1.mp3").arg(i + 1));
        ASSERT_TRUE(r.ok) << i;
        EXPECT_EQ(r.rate, 44100);
        EXPECT_EQ(r.channels, 2);
        EXPECT_EQ(r.bitrate, 128);
        EXPECT_TRUE(r.cbr);
        // Within the encoder's padding: at most one frame of 1152 plus the
        // decoder delay either way.
        EXPECT_NEAR(double(r.frames), double(lengths[i]), 1152 + 529) << i;
    }
}

// The pieces' own format (44100 Hz stereo, WAV or MP3) is the chop's: a
// later Save of the sound writes the sound's own file in its own format, not
// the last piece's (a 24-bit 22050 Hz mono WAV became 16-bit 44100 Hz stereo,
// an MP3 became WAV data under its .mp3 name).
TEST_F(MarkersTest, SaveAfterAChopKeepsTheSoundsOwnFormat)
{
    struct Case
    {
        const char *name;
        bool mp3Source;
        bool mp3Pieces;
    };
    for (const Case &c : {Case{"wav24_mono_to_mp3_pieces", false, true},
                          Case{"mp3_to_wav_pieces", true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.mp3Source) {
            Mp3Spec spec;
            spec.rate = 22050;
            spec.channels = 1;
            spec.bitrate = 64;
            spec.frames = 22050 * 2;
            source = env.workDir() + QStringLiteral("song.mp3");
            ASSERT_TRUE(writeMp3(source, spec, sine(440, 22050, 0.6)));
            ui.expectOpenFile(QStringList{source});
            for (QAction *a : window->mnuFile->actions()) {
                if (a->text() == QLatin1String("Open ..."))
                    a->trigger();
            }
            ASSERT_EQ(window->SkinLabel1->text(), source);
        } else {
            WavSpec spec;
            spec.rate = 22050;
            spec.channels = 1;
            spec.bits = 24;
            spec.frames = 22050 * 2;
            openSound(spec, QStringLiteral("take.wav"));
        }
        const QString out = env.workDir() + QLatin1String(c.name);
        ASSERT_TRUE(QDir().mkpath(out));
        frmMarkers &m = markers();
        add(m, engine(), 0, 0);
        add(m, engine(), 11025, 11025);
        chooseFolder(m, out);
        QTest::mouseClick(m.opCh[c.mp3Pieces ? 1 : 0], Qt::LeftButton);
        QTest::mouseClick(m.Command1, Qt::LeftButton);
        ASSERT_EQ(QDir(out).entryList(QDir::Files).size(), 1);
        m.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const qsizetype asked = ui.messageTexts().size();
        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("overwrite original file"));
        for (QAction *a : window->mnuFile->actions()) {
            if (a->text() == QLatin1String("Save"))
                a->trigger();
        }
        EXPECT_EQ(ui.messageTexts().size(), asked + 1)
            << ui.messageTexts().join('\n').toStdString();
        if (c.mp3Source) {
            const ReadSound r = readMp3File(source);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.rate, 22050);
            EXPECT_EQ(r.channels, 1);
            EXPECT_EQ(r.bitrate, 64);
        } else {
            const ReadSound r = readWavFile(source);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.rate, 22050);
            EXPECT_EQ(r.channels, 1);
            EXPECT_EQ(r.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
            EXPECT_EQ(r.frames, 22050 * 2);
        }
    }
}

// What the splitter and the command-line tool refuse, the editor's chop
// refuses too, with the same words, before anything is asked or written:
// markers at one place (the chop stopped half-way at the empty piece), and a
// piece whose file is the sound's own file (even where "Replace?" would have
// been answered OK).
TEST_F(MarkersTest, AChopTheSplitterRefusesIsRefusedBeforeAnythingIsAskedOrWritten)
{
    struct Case
    {
        const char *what;
        QString opened; // the sound's file, under the work folder
        QString folder; // the target folder, under the work folder
        std::vector<int> marks;
        QString said;
    };
    const Case cases[] = {
        {"markers at one place",
         QStringLiteral("one.wav"),
         QStringLiteral("pieces"),
         {0, 1000, 1000, 2000},
         QStringLiteral("ERROR: Two marks are at the same place (1000)")},
        {"a piece over the sound's own file",
         QStringLiteral("out1/1.wav"),
         QStringLiteral("out1"),
         {0, 1000, 2000},
         QStringLiteral("1.wav is the file being chopped")},
        {"a later piece over the sound's own file",
         QStringLiteral("out2/2.wav"),
         QStringLiteral("out2"),
         {2000, 0, 1000},
         QStringLiteral("2.wav is the file being chopped")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = env.workDir() + c.folder;
        ASSERT_TRUE(QDir().mkpath(out));
        WavSpec spec;
        spec.frames = 4000;
        openSound(spec, c.opened);
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const QStringList filesBefore = QDir(out).entryList(QDir::Files);

        frmMarkers &m = markers();
        for (int at : c.marks)
            add(m, engine(), at, at);
        chooseFolder(m, out);
        const qsizetype shown = ui.prompts.size();
        ui.expectMessage(MsgAnswer::Ok, c.said);
        QTest::mouseClick(m.Command1, Qt::LeftButton);
        ASSERT_EQ(ui.prompts.size(), shown + 1) << "one message, no question";
        EXPECT_EQ(ui.prompts.last().message.icon, MsgIcon::Critical);
        EXPECT_EQ(QDir(out).entryList(QDir::Files), filesBefore);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        file.close();
        EXPECT_FALSE(m.chopping());
        m.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MarkersTest, FewerThanTwoMarkersWriteNothingAndSayNothing)
{
    openSound({});
    const QString out = env.workDir() + QStringLiteral("few");
    ASSERT_TRUE(QDir().mkpath(out));
    frmMarkers &m = markers();
    chooseFolder(m, out);
    QTest::mouseClick(m.Command1, Qt::LeftButton); // no marker
    add(m, engine(), 500, 500);
    QTest::mouseClick(m.Command1, Qt::LeftButton); // one marker
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(ui.messageTexts().isEmpty());
}

TEST_F(MarkersTest, TargetFolderOutlivesTheWindowAndIsAskedForWhenEmpty)
{
    openSound({});
    frmMarkers *m = &markers();
    add(*m, engine(), 0, 0);
    add(*m, engine(), 100, 100);
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("ERROR: Please set a target folder."));
    QTest::mouseClick(m->Command1, Qt::LeftButton);
    ASSERT_EQ(ui.messageTexts().size(), 1);
    EXPECT_EQ(ui.prompts.last().message.buttons, MsgButtons::Ok);

    const QString out = env.workDir() + QStringLiteral("kept");
    ASSERT_TRUE(QDir().mkpath(out));
    chooseFolder(*m, out);
    QTest::keyClick(m, Qt::Key_Escape); // closes, like the close box
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->markersWindow(), nullptr);

    m = &markers();
    EXPECT_TRUE(m->txtFolder->text().isEmpty()) << "the box starts empty";
    EXPECT_EQ(m->Cue->topLevelItemCount(), 2) << "the list is read afresh";
    QTest::mouseClick(m->Command1, Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(out + "/1.wav")) << "the folder was kept";

    // A cancelled browser keeps the folder chosen before.
    ui.expectFolder(std::nullopt);
    QTest::mouseClick(m->btnFolder, Qt::LeftButton);
    EXPECT_EQ(frmMarkers::targetFolder(), out);
}

TEST_F(MarkersTest, ExistingFilesAreReplacedOnlyWhenTheUserAgrees)
{
    openSound({});
    const QString out = env.workDir() + QStringLiteral("existing");
    ASSERT_TRUE(QDir().mkpath(out));
    QFile old(out + "/1.wav");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not ours");
    old.close();
    frmMarkers &m = markers();
    add(m, engine(), 0, 0);
    add(m, engine(), 1000, 1000);
    add(m, engine(), 2000, 2000);
    chooseFolder(m, out);

    // Escape (Cancel) keeps the file and writes nothing.
    ui.expectDismissed(QStringLiteral("1.wav"));
    QTest::mouseClick(m.Command1, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(out + "/2.wav"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("not ours"));
    old.close();

    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("1.wav"));
    QTest::mouseClick(m.Command1, Qt::LeftButton);
    EXPECT_EQ(readWavFile(out + "/1.wav").frames, 1000);
    EXPECT_EQ(readWavFile(out + "/2.wav").frames, 1000);
}

TEST_F(MarkersTest, APieceThatCannotBeWrittenStopsTheChopWithItsName)
{
    openSound({});
    frmMarkers &m = markers();
    for (int at : {0, 1000, 2000, 3000})
        add(m, engine(), at, at);

    // A missing folder: the first piece fails, nothing is written.
    const QString missing = env.workDir() + QStringLiteral("missing");
    chooseFolder(m, missing);
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("1.wav"));
    QTest::mouseClick(m.Command1, Qt::LeftButton);
    EXPECT_FALSE(QDir(missing).exists());
    EXPECT_EQ(ui.prompts.last().message.icon, MsgIcon::Critical);

    // A folder where 2.wav cannot be made (a folder holds its name): 1.wav
    // stays, 3.wav is not attempted.
    const QString out = env.workDir() + QStringLiteral("blocked");
    ASSERT_TRUE(QDir().mkpath(out + "/2.wav"));
    chooseFolder(m, out);
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("2.wav")); // replace?
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("2.wav")); // could not be written
    QTest::mouseClick(m.Command1, Qt::LeftButton);
    EXPECT_TRUE(ui.messageTexts().last().contains(QStringLiteral("could not be written")));
    EXPECT_EQ(readWavFile(out + "/1.wav").frames, 1000);
    EXPECT_FALSE(QFile::exists(out + "/3.wav"));
    EXPECT_FALSE(m.chopping());
}

} // namespace
} // namespace tonvik::test
