// The splitter's window on the real audio engine without a sound server:
// marks are set through the controls, pieces are chopped into a scratch
// folder and read back; the prompts come from the scripted UI services.

#include "platform/audio/audio_editor.h"
#include "splitter/frmDialog.h"
#include "tests/studio/recording_engine.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>

#include <cmath>
#include <memory>

namespace tonvik::test {
namespace {

using splitter::frmDialog;

// Private folders and no sound server.
class SplitterTest : public ::testing::Test
{
protected:
    SplitterTest()
    {
        for (const char *name : {"XDG_CACHE_HOME", "PULSE_SERVER"})
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + env.root() + "no-server").toUtf8());
        QDir().mkpath(env.workDir());
    }
    ~SplitterTest() override
    {
        window.reset();
        for (const auto &s : m_saved) {
            if (s.had)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

    frmDialog &make()
    {
        window = std::make_unique<frmDialog>(ui, audio::createAudioEditor());
        window->show();
        return *window;
    }
    audio::AudioEditor2 &engine() { return window->engine(); }

    QAction *fileEntry(const QString &caption)
    {
        for (QAction *a : window->mnuFile->actions()) {
            if (a->text() == caption)
                return a;
        }
        ADD_FAILURE() << "no entry " << caption.toStdString();
        return nullptr;
    }

    // Opens path through the File menu's "Open".
    void openFile(const QString &path)
    {
        ui.expectOpenFile(QStringList{path});
        fileEntry("Open")->trigger();
    }
    QString writeSource(const QString &name, const WavSpec &spec, const SampleFunction &signal)
    {
        const QString path = env.workDir() + name;
        EXPECT_TRUE(writeWav(path, spec, signal));
        return path;
    }

    // A mark at the selection [start, end), added with the add button.
    void addMark(audio::SamplePos start, audio::SamplePos end)
    {
        audio::Position &pos = engine().position();
        pos.setSelectionStart(start);
        pos.setSelectionEnd(end);
        window->cmdAdd->click();
    }

    void chooseFolder(const std::optional<QString> &folder)
    {
        ui.expectFolder(folder);
        window->btnFolder->click();
    }

    QStringList cueRows() const
    {
        QStringList rows;
        for (int i = 0; i < window->Cue->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = window->Cue->topLevelItem(i);
            rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
        }
        return rows;
    }

    QStringList filesIn(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    TempEnv env;
    ScriptedUi ui;
    std::unique_ptr<frmDialog> window;

private:
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool had;
    };
    QList<Saved> m_saved;
};

// Silence before frame 1000, a loud tone after it: a piece taken from the
// wrong stretch reads back at the wrong level.
double quietThenLoud(std::int64_t frame, int channel)
{
    if (frame < 1000)
        return 0.0;
    return 0.6 * std::sin(2 * M_PI * 441.0 * double(frame) / 44100.0 + channel);
}

struct Pcm
{
    int format = 0, rate = 0, channels = 0;
    std::vector<std::int16_t> samples; // interleaved
};

Pcm readWav(const QString &path)
{
    Pcm out;
    SF_INFO info{};
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return out;
    out.format = info.format;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.samples.resize(std::size_t(info.frames * info.channels));
    sf_readf_short(f, out.samples.data(), info.frames);
    sf_close(f);
    return out;
}

struct Mp3
{
    long rate = 0;
    int channels = 0;
    int layer = 0;
    int bitrate = 0;
    int vbr = -1;
    std::vector<std::int16_t> samples; // interleaved, decoded
};

Mp3 readMp3(const QString &path)
{
    Mp3 out;
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    if (!h)
        return out;
    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    if (mpg123_open(h, QFile::encodeName(path).constData()) == MPG123_OK) {
        int encoding = 0;
        mpg123_getformat(h, &out.rate, &out.channels, &encoding);
        unsigned char buffer[16384];
        size_t done = 0;
        int rc = MPG123_OK;
        bool infoRead = false;
        while (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
            rc = mpg123_read(h, buffer, sizeof buffer, &done);
            const auto *s = reinterpret_cast<const std::int16_t *>(buffer);
            out.samples.insert(out.samples.end(), s, s + done / 2);
            mpg123_frameinfo fi{};
            if (!infoRead && mpg123_info(h, &fi) == MPG123_OK) {
                infoRead = true;
                out.layer = fi.layer;
                out.bitrate = fi.bitrate;
                out.vbr = fi.vbr;
            }
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return out;
}

double rms(const std::vector<std::int16_t> &samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (std::int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size())) / 32768.0;
}

// ------------------------------------------------------------------ start-up

TEST_F(SplitterTest, StartsWithTheLayoutTheDefaultsAndTheDisplaySettingsWithoutADevice)
{
    window = std::make_unique<frmDialog>(ui, audio::createAudioEditor());
    // The design's choice before the first show does not stick.
    window->opCh[1]->setChecked(true);
    window->opFq[3]->setChecked(true);
    window->show();
    EXPECT_TRUE(window->opCh[0]->isChecked());
    EXPECT_TRUE(window->opFq[8]->isChecked());
    EXPECT_EQ(window->chosenRate(), 44100);
    EXPECT_FALSE(window->mp3Chosen());

    EXPECT_EQ(window->windowTitle(), " Tonvik Splitter");
    EXPECT_EQ(window->centralWidget()->size(), QSize(607, 349));
    QAction *disableSkin = nullptr;
    for (QAction *a : window->menuBar()->findChildren<QAction *>()) {
        if (a->text() == "&Disable Skin")
            disableSkin = a;
    }
    EXPECT_NE(disableSkin, nullptr);
    QStringList frameMenu;
    auto *frame = qobject_cast<QMenu *>(disableSkin->parent());
    ASSERT_NE(frame, nullptr);
    for (QAction *a : frame->actions()) {
        if (a->isVisible())
            frameMenu << a->text();
    }
    EXPECT_EQ(frameMenu, QStringList({"Always on &Top", "&Disable Skin"})) << "starts no program";

    const QStringList rates{"8000", "11025", "12000", "16000", "22050", "24000", "32000", "44100"};
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(window->opFq[std::size_t(i)]->text(), rates[i - 1]);
    EXPECT_EQ(window->opCh[0]->text(), "WAV");
    EXPECT_EQ(window->opCh[1]->text(), "MP3");
    struct Tip
    {
        QPushButton *button;
        const char *caption;
        const char *tip;
    };
    for (const Tip &t : {Tip{window->Command6, "File", "Load file plus some editing options..."},
                         Tip{window->Command1, "Chop it!", "Start splitting process..."},
                         Tip{window->BtnEnh9, "", "Undo"},
                         Tip{window->BtnEnh10, "", "Redo"},
                         Tip{window->BtnEnh11, "", "Zoom plus"},
                         Tip{window->BtnEnh12, "", "Zoom minus"},
                         Tip{window->BtnEnh13, "", "Zoom normal"},
                         Tip{window->BtnEnh14, "", "Play"},
                         Tip{window->BtnEnh18, "", "Pause"},
                         Tip{window->BtnEnh19, "", "Continue play"},
                         Tip{window->BtnEnh20, "", "Stop play"},
                         Tip{window->btnFolder, "...", "Select target path..."},
                         Tip{window->cmdAdd, "", "Add chop mark"},
                         Tip{window->cmdDelete, "", "Remove chop mark"}}) {
        EXPECT_EQ(t.button->text(), t.caption);
        EXPECT_EQ(t.button->toolTip(), t.tip);
    }
    EXPECT_EQ(window->txtFolder->text(), "Select Target folder here >>>");
    EXPECT_EQ(window->txtFolder->alignment(), Qt::AlignCenter);
    QStringList menu;
    for (QAction *a : window->mnuFile->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu,
              QStringList({"Open", "-", "Delete selected", "Delete Silence", "Insert Silence"}));
    const QTreeWidgetItem *header = window->Cue->headerItem();
    EXPECT_EQ(header->text(0), "ID");
    EXPECT_EQ(header->text(1), "Position");
    EXPECT_EQ(header->text(2), "Label");

    // Up-downs: ranges, steps, and the value shown in the box beside each.
    EXPECT_EQ(window->udZV->value(), 100);
    EXPECT_EQ(window->txtZV->text(), "100");
    EXPECT_EQ(window->udZV->singleStep(), 5);
    EXPECT_EQ(window->udZV->minimum(), 1);
    EXPECT_EQ(window->udZV->maximum(), 500);
    EXPECT_EQ(window->udZHend->maximum(), 100);
    EXPECT_EQ(engine().verticalZoom(), 100);
    // Nothing loaded: both horizontal fields read 0.
    EXPECT_EQ(window->udZHstart->value(), 0);
    EXPECT_EQ(window->udZHend->value(), 0);
    EXPECT_EQ(window->txtZHend->text(), "0");

    // No device: the display settings and the scratch folder are set all the same.
    EXPECT_TRUE(window->outputDevices().isEmpty());
    EXPECT_EQ(engine().verticalScale().type(), 3);
    EXPECT_FALSE(engine().verticalScale().visible());
    EXPECT_EQ(engine().horizontalScale().type(), 2);
    EXPECT_TRUE(engine().horizontalScale().visible());
    EXPECT_EQ(engine().colors().color(audio::ColorRole::SelectBackground), 0xFFu);
    EXPECT_EQ(engine().colors().color(audio::ColorRole::Background), 0x804000u);
    EXPECT_TRUE(engine().TempFolder().startsWith(env.root()))
        << engine().TempFolder().toStdString();
    EXPECT_EQ(window->Progress2->value(), 0);
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), 3000);
    EXPECT_TRUE(ui.prompts.isEmpty());
}

TEST_F(SplitterTest, WithoutADeviceMarksStillWorkAndPlaySaysWhyItCannotStart)
{
    make();
    WavSpec spec;
    spec.frames = 8000;
    openFile(writeSource("a.wav", spec, sine(440, 44100)));
    addMark(100, 100);
    EXPECT_EQ(cueRows(), QStringList{"[ 1]| 100|Marker  1"});

    ui.expectMessage(MsgAnswer::Ok, "Playback cannot start");
    window->BtnEnh14->click();
    EXPECT_EQ(ui.pending(), 0u);
}

TEST_F(SplitterTest, PlaysThroughTheFirstLineOfTheCurrentDeviceAmongThoseWithLines)
{
    struct Case
    {
        std::vector<int> lines;
        QList<QPair<QString, int>> usable;
        QString lastSelect;
    };
    // The double reports device 0 as current, so the first usable one is taken.
    for (const Case &c : {Case{{0, 2, 1}, {{"Output 1", 1}, {"Output 2", 2}}, "Output.select(1)"},
                          Case{{1}, {{"Output 0", 0}}, "Output.select(0)"},
                          Case{{0, 0}, {}, "Output.select(1)"}}) {
        auto e = std::make_unique<RecordingEngine>();
        e->outputLines = c.lines;
        RecordingEngine *engine = e.get();
        frmDialog w(ui, std::move(e));
        EXPECT_EQ(w.outputDevices(), c.usable);
        QStringList selects;
        for (const QString &call : engine->calls) {
            if (call.startsWith("Output.select"))
                selects << call;
        }
        ASSERT_FALSE(selects.isEmpty());
        EXPECT_EQ(selects.last(), c.lastSelect);
        EXPECT_EQ(engine->verticalScale().type(), 3) << "start-up went on";
    }
}

// ------------------------------------------------------------------ marks

TEST_F(SplitterTest, MarksAreListedWithBlanksInTheSignPlaceAndRemovedByTheirRow)
{
    make();
    WavSpec spec;
    spec.frames = 10000;
    openFile(writeSource("a.wav", spec, sine(440, 44100)));
    addMark(0, 0);
    addMark(1000, 5000);
    addMark(7000, 7000);
    EXPECT_EQ(cueRows(),
              QStringList(
                  {"[ 1]| 0|Marker  1", "[ 2]| 1000 To  5000|Marker  2", "[ 3]| 7000|Marker  3"}));
    EXPECT_EQ(engine().markers().count(), 3);

    // No row selected: nothing happens.
    window->Cue->clearSelection();
    window->Cue->setCurrentItem(nullptr);
    window->cmdDelete->click();
    EXPECT_EQ(engine().markers().count(), 3);

    window->Cue->setCurrentItem(window->Cue->topLevelItem(1));
    window->cmdDelete->click();
    EXPECT_EQ(cueRows(), QStringList({"[ 1]| 0|Marker  1", "[ 2]| 7000|Marker  3"}));
    // The next label counts the rows.
    addMark(9000, 9000);
    EXPECT_EQ(cueRows().last(), "[ 3]| 9000|Marker  3");

    // A click on a mark in the waveform selects it.
    emit engine().MarkerClicked(2);
    EXPECT_EQ(engine().markers().current(), 2);
    EXPECT_EQ(engine().position().selectionStart(), 7000);
}

TEST_F(SplitterTest, ASecondFileStartsWithoutTheFirstFilesMarksAndShownWhole)
{
    make();
    WavSpec spec;
    spec.frames = 10000;
    openFile(writeSource("a.wav", spec, sine(440, 44100)));
    addMark(1000, 1000);
    addMark(2000, 2000);
    window->udZHend->setValue(40);
    EXPECT_EQ(engine().position().rangeEnd(), 4000);

    openFile(writeSource("b.wav", spec, sine(220, 44100)));
    EXPECT_EQ(engine().markers().count(), 0);
    EXPECT_TRUE(cueRows().isEmpty());
    EXPECT_EQ(window->udZHstart->value(), 0);
    EXPECT_EQ(window->udZHend->value(), 100);
    EXPECT_EQ(engine().position().rangeEnd(), 10000);
}

TEST_F(SplitterTest, AFileThatCannotBeOpenedSaysUnknownError)
{
    make();
    const QString bad = env.workDir() + "bad.wav";
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF this is no sound");
    f.close();
    ui.expectOpenFile(QStringList{bad});
    ui.expectMessage(MsgAnswer::Ok, "ERROR: unknown error!");
    fileEntry("Open")->trigger();
    EXPECT_EQ(ui.pending(), 0u);
    EXPECT_EQ(ui.prompts.first().file.title, "Open ...");
    EXPECT_EQ(ui.prompts.first().file.filter,
              "Wav Files (*.wav)|*.wav|MPEG Files (*.mp3;*.mp2;*.mpeg)|*.mp3;*.mp2;*.mpeg");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A cancelled dialog does nothing.
    ui.expectOpenFile(std::nullopt);
    fileEntry("Open")->trigger();
    EXPECT_EQ(ui.messageTexts().size(), 1);
}

// ------------------------------------------------------------------ target folder

TEST_F(SplitterTest, OnlyTheFolderBrowserSetsTheTargetFolder)
{
    make();
    const QString first = env.workDir() + "out";
    chooseFolder(first);
    EXPECT_EQ(window->targetFolder(), first);
    EXPECT_EQ(window->txtFolder->text(), first);

    chooseFolder(std::nullopt); // cancelled
    EXPECT_EQ(window->targetFolder(), first);
    chooseFolder(QString()); // no path
    EXPECT_EQ(window->targetFolder(), first);
    EXPECT_EQ(window->txtFolder->text(), first);

    window->txtFolder->setFocus();
    QTest::keyClicks(window->txtFolder, "/somewhere/else");
    EXPECT_EQ(window->targetFolder(), first);
}

// ------------------------------------------------------------------ chop

TEST_F(SplitterTest, ChopsMp3PiecesAtTheChosenRateAt128Kbit)
{
    make();
    WavSpec spec;
    spec.frames = 8000;
    openFile(writeSource("song.wav", spec, quietThenLoud));
    addMark(0, 0);
    addMark(1000, 1000);
    addMark(5000, 5000);
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    chooseFolder(out);
    window->opCh[1]->click();
    window->opFq[5]->click();
    ui.expectMessage(MsgAnswer::Ok, "File has been chopped!");
    window->Command1->click();
    EXPECT_EQ(ui.pending(), 0u);

    EXPECT_EQ(filesIn(out), QStringList({"1.mp3", "2.mp3"}));
    const Mp3 one = readMp3(out + "/1.mp3");
    const Mp3 two = readMp3(out + "/2.mp3");
    for (const Mp3 *m : {&one, &two}) {
        EXPECT_EQ(m->layer, 3);
        EXPECT_EQ(m->rate, 22050);
        EXPECT_EQ(m->channels, 2);
        EXPECT_EQ(m->bitrate, 128);
        EXPECT_EQ(m->vbr, MPG123_CBR);
    }
    // Frames 0-1000 and 1000-5000 at half the rate: 500 and 2000 frames.
    EXPECT_NEAR(double(one.samples.size()) / 2, 500, 2);
    EXPECT_NEAR(double(two.samples.size()) / 2, 2000, 2);
    EXPECT_LT(rms(one.samples), 0.05) << "the quiet stretch";
    EXPECT_GT(rms(two.samples), 0.3) << "the loud stretch";
    EXPECT_FALSE(engine().position().selectionShown());
}

TEST_F(SplitterTest, ChopsWavPiecesBitForBitAndIgnoresMarkLengths)
{
    make();
    WavSpec spec;
    spec.frames = 8000;
    const SampleFunction signal = sine(1000, 44100, 0.7);
    openFile(writeSource("song.wav", spec, signal));
    addMark(0, 0);
    addMark(1000, 3000); // a range mark: only its start counts
    addMark(5000, 5000);
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    chooseFolder(out);
    ui.expectMessage(MsgAnswer::Ok, "File has been chopped!");
    window->Command1->click();

    const std::vector<std::int16_t> source = renderPcm16(spec, signal);
    struct Piece
    {
        const char *name;
        std::size_t from, to;
    };
    for (const Piece &p : {Piece{"/1.wav", 0, 1000}, Piece{"/2.wav", 1000, 5000}}) {
        const Pcm got = readWav(out + p.name);
        EXPECT_EQ(got.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << p.name;
        EXPECT_EQ(got.rate, 44100);
        EXPECT_EQ(got.channels, 2);
        const std::vector<std::int16_t> want(source.begin() + std::ptrdiff_t(p.from * 2),
                                             source.begin() + std::ptrdiff_t(p.to * 2));
        EXPECT_TRUE(got.samples == want) << p.name;
    }
    EXPECT_EQ(filesIn(out).size(), 2);
}

TEST_F(SplitterTest, Mp3PiecesAtTheLowestRatesTakeTheHighestBitrateThoseRatesCarry)
{
    make();
    WavSpec spec;
    spec.frames = 8000;
    openFile(writeSource("song.wav", spec, quietThenLoud));
    addMark(0, 0);
    addMark(4410, 4410);
    window->opCh[1]->click();
    struct Case
    {
        int button, rate, kbps;
    };
    for (const Case &c :
         {Case{1, 8000, 64}, Case{3, 12000, 64}, Case{4, 16000, 128}, Case{6, 24000, 128}}) {
        const QString out = env.workDir() + QString::number(c.rate);
        QDir().mkpath(out);
        chooseFolder(out);
        window->opFq[std::size_t(c.button)]->click();
        ui.expectMessage(MsgAnswer::Ok, "File has been chopped!");
        window->Command1->click();
        const Mp3 m = readMp3(out + "/1.mp3");
        EXPECT_EQ(m.rate, c.rate);
        EXPECT_EQ(m.bitrate, c.kbps) << c.rate;
        EXPECT_EQ(m.channels, 2);
    }
}

TEST_F(SplitterTest, MarksAddedOutOfOrderCutThePiecesInTimeOrder)
{
    make();
    WavSpec spec;
    spec.frames = 4000;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    addMark(3000, 3000);
    addMark(0, 0);
    addMark(1000, 1000);
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    chooseFolder(out);
    ui.expectMessage(MsgAnswer::Ok, "File has been chopped!");
    window->Command1->click();
    EXPECT_EQ(readWav(out + "/1.wav").samples.size(), 1000u * 2);
    EXPECT_EQ(readWav(out + "/2.wav").samples.size(), 2000u * 2);
}

TEST_F(SplitterTest, OneMarkOrNoneWritesNothingAndStillSaysChopped)
{
    make();
    WavSpec spec;
    spec.frames = 4000;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    chooseFolder(out);
    for (int marks = 0; marks < 2; ++marks) {
        if (marks == 1)
            addMark(2000, 2000);
        ui.expectMessage(MsgAnswer::Ok, "File has been chopped!");
        window->Command1->click();
        EXPECT_EQ(ui.pending(), 0u);
        EXPECT_TRUE(filesIn(out).isEmpty());
    }
}

TEST_F(SplitterTest, WithoutATargetFolderNothingIsWritten)
{
    make();
    WavSpec spec;
    spec.frames = 4000;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    addMark(0, 0);
    addMark(2000, 2000);
    const QStringList before = filesIn(env.workDir());
    ui.expectMessage(MsgAnswer::Ok, "ERROR: Please set a target folder.");
    window->Command1->click();
    EXPECT_EQ(ui.messageTexts(), QStringList{"ERROR: Please set a target folder."});
    EXPECT_EQ(filesIn(env.workDir()), before);
}

TEST_F(SplitterTest, APieceThatCannotBeWrittenStopsTheChopWithItsNameAndNoSuccess)
{
    make();
    WavSpec spec;
    spec.frames = 4000;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    addMark(0, 0);
    addMark(1000, 1000);
    addMark(2000, 2000);
    // A folder that went away after it was chosen, and one below a file.
    QFile plain(env.workDir() + "plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString &folder : {env.workDir() + "gone", env.workDir() + "plain/sub"}) {
        chooseFolder(folder);
        ui.expectMessage(MsgAnswer::Ok, folder + "/1.wav");
        window->Command1->click();
        EXPECT_EQ(ui.pending(), 0u);
        EXPECT_TRUE(ui.messageTexts().last().startsWith("ERROR: ")) << folder.toStdString();
        EXPECT_FALSE(ui.messageTexts().contains("File has been chopped!"));
        EXPECT_FALSE(QFileInfo::exists(folder + "/2.wav"));
    }

    // Two marks at one place would make an empty piece: the chop is refused
    // before anything is asked or written, even with a piece's name taken.
    addMark(2000, 2000);
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    QFile taken(out + "/1.wav");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    chooseFolder(out);
    const auto said = ui.messageTexts().size();
    ui.expectMessage(MsgAnswer::Ok, "Two marks are at the same place (2000)");
    window->Command1->click();
    EXPECT_EQ(ui.messageTexts().size(), said + 1);
    EXPECT_EQ(filesIn(out), QStringList{"1.wav"});
    EXPECT_EQ(QFileInfo(out + "/1.wav").size(), 0);
}

TEST_F(SplitterTest, PiecesAlreadyInTheFolderAreReplacedOnlyAfterOk)
{
    make();
    WavSpec spec;
    spec.frames = 4000;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    addMark(0, 0);
    addMark(1000, 1000);
    addMark(2000, 2000);
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    QFile mine(out + "/2.wav");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("the user's own file");
    mine.close();
    chooseFolder(out);

    // Cancel (as Escape and the close box answer): nothing is written.
    ui.expectMessage(MsgAnswer::Cancel, "2.wav");
    window->Command1->click();
    EXPECT_EQ(filesIn(out), QStringList{"2.wav"});
    QFile check(out + "/2.wav");
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "the user's own file");
    check.close();
    EXPECT_EQ(ui.messageTexts().size(), 1);

    ui.expectMessage(MsgAnswer::Ok, "2.wav");
    ui.expectMessage(MsgAnswer::Ok, "File has been chopped!");
    window->Command1->click();
    EXPECT_EQ(filesIn(out), QStringList({"1.wav", "2.wav"}));
    EXPECT_EQ(readWav(out + "/2.wav").samples.size(), 2000u);
}

TEST_F(SplitterTest, AFileThatAppearsWhereAPieceGoesWhileTheChopRunsIsKept)
{
    // Another program (or a second chop into the same folder) puts 3.wav
    // there after the folder was checked: it is not the chop's to replace.
    make();
    WavSpec spec;
    spec.frames = 4000;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    for (const audio::SamplePos at : {0, 1000, 2000, 3000})
        addMark(at, at);
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    chooseFolder(out);
    bool placed = false;
    QObject::connect(&engine(), &audio::AudioEditor2::Progress, [&] {
        if (placed)
            return;
        placed = true;
        QFile other(out + "/3.wav");
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("another program's file");
    });

    ui.expectMessage(MsgAnswer::Ok, "3.wav could not be written");
    window->Command1->click();
    EXPECT_TRUE(placed);
    EXPECT_EQ(ui.messageTexts().size(), 1);
    EXPECT_EQ(filesIn(out), QStringList({"1.wav", "2.wav", "3.wav"}));
    QFile check(out + "/3.wav");
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "another program's file");
}

TEST_F(SplitterTest, APieceNeverReplacesTheFileBeingChopped)
{
    make();
    WavSpec spec;
    spec.frames = 4000;
    QDir().mkpath(env.workDir() + "out");
    const QString source = writeSource("out/2.wav", spec, sine(440, 44100));
    QFile original(source);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    openFile(source);
    addMark(0, 0);
    addMark(1000, 1000);
    addMark(2000, 2000);
    chooseFolder(env.workDir() + "out");

    // No question about replacing: the chop is refused before it.
    ui.expectMessage(MsgAnswer::Ok, "2.wav is the file being chopped");
    window->Command1->click();
    EXPECT_EQ(ui.messageTexts().size(), 1);
    EXPECT_EQ(filesIn(env.workDir() + "out"), QStringList{"2.wav"});
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
}

TEST_F(SplitterTest, WhileThePiecesAreWrittenTheMarksTheFileAndTheChopStayAsTheyAre)
{
    make();
    WavSpec spec;
    spec.frames = 44100 * 10;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    addMark(0, 0);
    addMark(44100 * 5, 44100 * 5);
    addMark(44100 * 10, 44100 * 10);
    const QString out = env.workDir() + "out";
    QDir().mkpath(out);
    chooseFolder(out);
    window->Cue->setCurrentItem(window->Cue->topLevelItem(1));

    // Progress lets the window's events run: the user clicks about.
    int reports = 0;
    QObject::connect(&engine(), &audio::AudioEditor2::Progress, window.get(), [&] {
        if (reports++ > 0)
            return;
        window->Command1->click();
        window->cmdDelete->click();
        window->cmdAdd->click();
        fileEntry("Open")->trigger(); // no dialog may show
        window->Chop();
    });
    ui.expectMessage(MsgAnswer::Ok, "File has been chopped!");
    window->Command1->click();
    EXPECT_GT(reports, 0);
    EXPECT_EQ(ui.pending(), 0u);
    EXPECT_EQ(ui.messageTexts().size(), 1);
    EXPECT_EQ(engine().markers().count(), 3);
    EXPECT_EQ(filesIn(out), QStringList({"1.wav", "2.wav"}));
    EXPECT_EQ(readWav(out + "/2.wav").samples.size(), std::size_t(44100 * 5 * 2));
    EXPECT_TRUE(window->Command1->isEnabled());
    EXPECT_TRUE(window->cmdDelete->isEnabled());
}

// ------------------------------------------------------------------ progress and zoom

TEST_F(SplitterTest, TheProgressBarFollowsTheEngineAndIsClearedWithinThreeSeconds)
{
    make();
    WavSpec spec;
    spec.frames = 44100 * 20;
    openFile(writeSource("long.wav", spec, sine(440, 44100)));
    EXPECT_EQ(window->Progress2->value(), 0) << "right after the open";

    // Levels under 50 and a finished 100 are cleared by the 3-second timer;
    // a level between stays until it falls.
    QSignalSpy ticks(window->Timer1, &QTimer::timeout);
    emit engine().TwoLevels(70, 10);
    EXPECT_EQ(window->Progress2->value(), 70);
    ASSERT_TRUE(ticks.wait(3500));
    EXPECT_EQ(window->Progress2->value(), 70);
    emit engine().Progress(100);
    EXPECT_EQ(window->Progress2->value(), 100);
    ASSERT_TRUE(ticks.wait(3500));
    EXPECT_EQ(window->Progress2->value(), 0);
    EXPECT_EQ(engine().RecordVisualization(), 2);
}

TEST_F(SplitterTest, ZoomFieldsArePercentagesRoundedHalfToEven)
{
    make();
    WavSpec spec;
    spec.frames = 1002;
    openFile(writeSource("short.wav", spec, sine(440, 44100)));
    EXPECT_EQ(window->udZHstart->value(), 0);
    EXPECT_EQ(window->udZHend->value(), 100);

    window->udZHend->setValue(75); // 751.5 -> 752
    EXPECT_EQ(engine().position().rangeEnd(), 752);
    window->udZHstart->setValue(25); // 250.5 -> 250
    EXPECT_EQ(engine().position().rangeStart(), 250);
    window->udZHstart->setValue(50); // 501
    EXPECT_EQ(engine().position().rangeStart(), 501);

    // A selection change refreshes the start field from the engine
    // (250 of 1002 is 24.95 %), never the end field.
    engine().position().setRangeStart(250);
    engine().position().setRangeEnd(1002);
    engine().position().setSelectionStart(300);
    EXPECT_EQ(window->udZHstart->value(), 25);
    EXPECT_EQ(window->txtZHstart->text(), "25");
    EXPECT_EQ(window->udZHend->value(), 75);

    window->udZV->setValue(250);
    EXPECT_EQ(engine().verticalZoom(), 250);
}

TEST_F(SplitterTest, ASoundOfLengthZeroGivesZoomFieldsZero)
{
    make();
    WavSpec spec;
    spec.frames = 0;
    openFile(writeSource("empty.wav", spec, sine(440, 44100)));
    ASSERT_TRUE(ui.messageTexts().isEmpty()) << "the empty file opens";
    EXPECT_EQ(engine().position().length(), 0);
    EXPECT_EQ(window->udZHstart->value(), 0);
    EXPECT_EQ(window->udZHend->value(), 0);
    EXPECT_EQ(window->txtZHstart->text(), "0");
    EXPECT_EQ(window->txtZHend->text(), "0");
}

// ------------------------------------------------------------------ keys and menu

TEST_F(SplitterTest, KeysAnywhereInTheWindowAndTheFileMenuEditTheSound)
{
    make();
    WavSpec spec;
    spec.frames = 44100;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    audio::Position &pos = engine().position();

    // Ctrl+A reaches the window even from the folder box.
    window->txtFolder->setFocus();
    QTest::keyClick(window->txtFolder, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(pos.selectionShown());
    EXPECT_EQ(pos.selectionStart(), 0);
    EXPECT_EQ(pos.selectionEnd(), 44100);

    pos.setSelectionStart(0);
    pos.setSelectionEnd(4410);
    QTest::keyClick(window->Cue, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(window->Cue, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(pos.length(), 44100 - 4410);
    pos.setSelectionShown(false);
    pos.setSelectionStart(0);
    QTest::keyClick(window->Cue, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pos.length(), 44100);
    pos.setSelectionShown(true);
    pos.setSelectionStart(0);
    pos.setSelectionEnd(1000);
    QTest::keyClick(window->udZV, Qt::Key_Delete);
    EXPECT_EQ(pos.length(), 43100);
    EXPECT_EQ(window->udZV->value(), 100) << "the key went to the window";

    pos.setSelectionShown(true);
    pos.setSelectionStart(0);
    pos.setSelectionEnd(100);
    fileEntry("Delete selected")->trigger();
    EXPECT_EQ(pos.length(), 43000);
    pos.setSelectionShown(false);
    pos.setSelectionStart(0);
    fileEntry("Insert Silence")->trigger();
    EXPECT_EQ(pos.length(), 43000 + 3 * 44100);
    // The three seconds of silence at the start go down to 10 ms on either
    // side of the cut; the tone's quiet moments are far shorter than 1 s.
    fileEntry("Delete Silence")->trigger();
    EXPECT_EQ(pos.length(), 43000 + 2 * 441);

    window->BtnEnh9->click(); // undo the deletion of silence
    EXPECT_EQ(pos.length(), 43000 + 3 * 44100);
    window->BtnEnh10->click();
    EXPECT_EQ(pos.length(), 43000 + 2 * 441);
}

TEST_F(SplitterTest, EditsMoveTheListedMarksWithTheSound)
{
    make();
    WavSpec spec;
    spec.frames = 10000;
    openFile(writeSource("song.wav", spec, sine(440, 44100)));
    addMark(5000, 5000);
    engine().position().setSelectionShown(true);
    engine().position().setSelectionStart(0);
    engine().position().setSelectionEnd(1000);
    fileEntry("Delete selected")->trigger();
    EXPECT_EQ(cueRows(), QStringList{"[ 1]| 4000|Marker  1"});
    window->BtnEnh9->click();
    EXPECT_EQ(cueRows(), QStringList{"[ 1]| 5000|Marker  1"});
}

} // namespace
} // namespace tonvik::test
