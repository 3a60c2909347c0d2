// The editor's main window on a recording engine double: start-up, the
// command buttons and menus with the numbers each passes, the file commands,
// the editing keys, transport, timers and exit.

#include "shared/paths.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "tests/studio/studio_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace tonvik::test {
namespace {

using studio::kTitleLoaded;
using studio::kTitleNewFile;

const QString kClearQuestion =
    QStringLiteral("Are you sure you want to clear the wave form? All work will be lost.");
const QString kOverwrite =
    QStringLiteral("WARNING: You are about to overwrite original file.. continue?");
const QString kExitQuestion = QStringLiteral("Do you want to save file before exit?  ");

TEST_F(StudioTest, StartsWithItsCaptionsControlsAndTheStartPicture)
{
    open([](RecordingEngine &e) {
        e.inputLines = {1};
        e.outputLines = {1};
    });
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("- Tonvik Audio Editor and Recorder - ") + kDefaultVendorAddress);
    const QList<QPair<const char *, QString>> captions = {{"Button6", "&Editor "},
                                                          {"Button11", "&Record"},
                                                          {"Command6", "&File      "},
                                                          {"Command7", "E&dit      "},
                                                          {"BtnEnh4", "&Clear       "},
                                                          {"BtnEnh7", "Effec&ts    "},
                                                          {"BtnEnh6", "Filte&rs   "},
                                                          {"Command9", "Markers"},
                                                          {"Button7", "Ta&g Edit"},
                                                          {"Command5", "&Help    "}};
    for (const auto &[name, caption] : captions)
        EXPECT_EQ(control<QPushButton>(name)->text(), caption) << name;
    for (const char *name : {"BtnEnh9",
                             "BtnEnh10",
                             "Button5",
                             "Button2",
                             "Button3",
                             "BtnEnh14",
                             "BtnEnh16",
                             "BtnEnh18",
                             "BtnEnh19",
                             "BtnEnh20"})
        EXPECT_FALSE(control<QPushButton>(name)->icon().isNull()) << name;
    EXPECT_EQ(control("mainslider")->toolTip(), "Output volume control");

    // Balloon tips: title, lines joined with CR LF, a warning on "&Clear".
    EXPECT_EQ(control("BtnEnh10")->property("balloonText").toString(),
              "This will 'REDO' whatever editing action that was last\r\n'undone' via the 'UNDO' "
              "function.\r\nA VERY handy function to allow you to tweak the file\r\nwithout fear "
              "of messing things up!");
    EXPECT_EQ(control("Command9")->property("balloonTitle").toString(),
              "Open Marker/ Chopper screen");
    EXPECT_EQ(control("BtnEnh4")->property("balloonIcon").toInt(), int(MsgIcon::Warning));
    EXPECT_EQ(control("Button3")->property("balloonText").toString(),
              "Performs the operation opposite to Zoom - in'");

    // Exactly one pane; the start picture first, the editor pane after 5 s.
    EXPECT_TRUE(window->StartPicture->isVisibleTo(window.get()));
    EXPECT_FALSE(window->EditorPane->isVisibleTo(window.get()));
    EXPECT_FALSE(window->RecorderPane->isVisibleTo(window.get()));
    EXPECT_TRUE(window->Timer8->isActive());
    EXPECT_EQ(window->Timer8->interval(), 5000);
    window->Timer8->setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Timer8->isActive(); }, 2000));
    EXPECT_TRUE(window->EditorPane->isVisibleTo(window.get()));
    EXPECT_FALSE(window->StartPicture->isVisibleTo(window.get()));
}

TEST_F(StudioTest, TheStartPictureTimerLeavesAChosenPaneAlone)
{
    open();
    QTest::mouseClick(window->Button11, Qt::LeftButton);
    window->Timer8->setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Timer8->isActive(); }, 2000));
    EXPECT_TRUE(window->RecorderPane->isVisibleTo(window.get()));
    EXPECT_FALSE(window->EditorPane->isVisibleTo(window.get()));

    // The tag editor shows the start picture again; the timer then moves on.
    QTest::mouseClick(window->Button7, Qt::LeftButton);
    EXPECT_TRUE(window->StartPicture->isVisibleTo(window.get()));
    EXPECT_FALSE(window->RecorderPane->isVisibleTo(window.get()));
    QTest::mouseClick(window->Command9, Qt::LeftButton);
    EXPECT_TRUE(window->EditorPane->isVisibleTo(window.get()));
    EXPECT_FALSE(window->StartPicture->isVisibleTo(window.get()));
}

TEST_F(StudioTest, StartUpWithoutDevicesSkipsTheDeviceSteps)
{
    auto &w = open([](RecordingEngine &e) { e.setRecordVisualization(5); });
    EXPECT_TRUE(w.inputDevices().isEmpty());
    EXPECT_TRUE(w.outputDevices().isEmpty());
    EXPECT_EQ(engine->verticalZoom(), 0) << "no vertical zoom without a recording device";
    EXPECT_EQ(engine->RecordVisualization(), 2) << "the settings default still applies";
    EXPECT_EQ(engine->horizontalScale().type(), 2);
}

TEST_F(StudioTest, StartUpListsTheDevicesThatHaveLines)
{
    auto &w = open([](RecordingEngine &e) {
        e.inputLines = {2, 0, 1};
        e.outputLines = {1};
        e.inputDevice().select(2);
        e.setRecordVisualization(5);
    });
    using Devices = QList<QPair<QString, int>>;
    EXPECT_EQ(w.inputDevices(), (Devices{{"Input 0", 0}, {"Input 2", 2}}));
    EXPECT_EQ(w.outputDevices(), (Devices{{"Output 0", 0}}));
    EXPECT_EQ(engine->verticalZoom(), 100);
    EXPECT_EQ(engine->RecordVisualization(), 2);
    // Preselected: the current device minus one, lowered to the last entry's index.
    EXPECT_EQ(engine->inputDevice().current(), 1);
    EXPECT_EQ(engine->outputDevice().current(), 0);
}

TEST_F(StudioTest, MenuEntriesPassTheirNumbersToTheEngine)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 1000); });
    const QString mixFile = env.workDir() + "mix.wav";
    const QString pasteFile = env.workDir() + "paste.mp3";
    struct Row
    {
        QMenu *menu;
        QStringList path;
        QStringList calls;
    };
    const QList<Row> rows = {
        {window->mnuEdit, {"Copy"}, {"Copy()"}},
        {window->mnuEdit, {"Cut"}, {"Cut()"}},
        {window->mnuEdit, {"Delete selected"}, {"DeleteSelection()"}},
        {window->mnuEdit, {"Paste"}, {"Paste()"}},
        {window->mnuEdit, {"Paste from File ..."}, {"PasteFile(" + pasteFile + ")"}},
        {window->mnuEdit, {"Paste from File ..."}, {}}, // cancelled
        {window->mnuEdit,
         {"Select all"},
         {"setSelectionShown(true)", "setSelectionStart(0)", "setSelectionEnd(1000)"}},
        {window->mnuEdit, {"Mix"}, {"Mix(50,50)"}},
        {window->mnuEdit, {"Mix from File ..."}, {"MixFile(-100," + mixFile + ",100)"}},
        {window->mnuEdit, {"Mix from File ..."}, {}}, // cancelled
        {window->mnuEffects, {"Amplify -", "-20"}, {"Amplify(80)"}},
        {window->mnuEffects, {"Amplify -", "-40"}, {"Amplify(60)"}},
        {window->mnuEffects, {"Amplify -", "-60"}, {"Amplify(40)"}},
        {window->mnuEffects, {"Amplify +", "+20"}, {"Amplify(120)"}},
        {window->mnuEffects, {"Amplify +", "+40"}, {"Amplify(140)"}},
        {window->mnuEffects, {"Amplify +", "+60"}, {"Amplify(160)"}},
        {window->mnuEffects, {"Delete Silence"}, {"DeleteSilence(-40,1,10)"}},
        {window->mnuEffects, {"Insert Silence", "Within selected "}, {"SilenceSelection()"}},
        {window->mnuEffects, {"Insert Silence", "100 msec"}, {"InsertSilence(100)"}},
        {window->mnuEffects, {"Insert Silence", "300 msec"}, {"InsertSilence(300)"}},
        {window->mnuEffects, {"Insert Silence", "600 msec"}, {"InsertSilence(600)"}},
        {window->mnuEffects, {"Insert Silence", "900 msec"}, {"InsertSilence(900)"}},
        {window->mnuEffects, {"Insert Silence", "1 second"}, {"InsertSilence(1000)"}},
        {window->mnuEffects, {"Insert Silence", "2 seconds"}, {"InsertSilence(2000)"}},
        {window->mnuEffects, {"Insert Silence", "3 seconds"}, {"InsertSilence(3000)"}},
        {window->mnuEffects, {"Fade +"}, {"Fade(0,100)"}},
        {window->mnuEffects, {"Fade -"}, {"Fade(100,0)"}},
        {window->mnuEffects, {"Delay", "100 msec"}, {"Delay(100,85,10)"}},
        {window->mnuEffects, {"Delay", "300 msec"}, {"Delay(300,85,10)"}},
        {window->mnuEffects, {"Delay", "600 msec"}, {"Delay(600,85,10)"}},
        {window->mnuEffects, {"Delay", "900 msec"}, {"Delay(900,85,10)"}},
        {window->mnuEffects, {"Flanger"}, {"Flanger(50,30,10,50,5,0)"}},
        {window->mnuEffects, {"Invert"}, {"Invert()"}},
        {window->mnuEffects, {"Mix stereo channels"}, {"MixChannels(30,40,30,40)"}},
        {window->mnuEffects, {"Normalize", "20"}, {"Normalize(20,true)"}},
        {window->mnuEffects, {"Normalize", "40"}, {"Normalize(40,true)"}},
        {window->mnuEffects, {"Normalize", "60"}, {"Normalize(60,true)"}},
        {window->mnuEffects, {"Normalize", "80"}, {"Normalize(80,true)"}},
        {window->mnuEffects, {"Normalize", "100"}, {"Normalize(100,true)"}},
        {window->mnuEffects, {"Pitch shift", "-20"}, {"PitchShift(80)"}},
        {window->mnuEffects, {"Pitch shift", "-40"}, {"PitchShift(60)"}},
        {window->mnuEffects, {"Pitch shift", "-60"}, {"PitchShift(40)"}},
        {window->mnuEffects, {"Pitch shift", "+20"}, {"PitchShift(120)"}},
        {window->mnuEffects, {"Pitch shift", "+40"}, {"PitchShift(140)"}},
        {window->mnuEffects, {"Pitch shift", "+60"}, {"PitchShift(160)"}},
        {window->mnuEffects, {"Reverse"}, {"Reverse()"}},
        {window->mnuEffects, {"Stretch + (w/o freq change)", "+5"}, {"TimeStretch(105)"}},
        {window->mnuEffects, {"Stretch + (w/o freq change)", "+10"}, {"TimeStretch(110)"}},
        {window->mnuEffects, {"Stretch + (w/o freq change)", "+20"}, {"TimeStretch(120)"}},
        {window->mnuEffects, {"Stretch + (w/o freq change)", "+40"}, {"TimeStretch(140)"}},
        {window->mnuEffects, {"Stretch + (w/o freq change)", "+60"}, {"TimeStretch(160)"}},
        {window->mnuEffects, {"Stretch -  (w/o freq change)", "-5"}, {"TimeStretch(95)"}},
        {window->mnuEffects, {"Stretch -  (w/o freq change)", "-10"}, {"TimeStretch(90)"}},
        {window->mnuEffects, {"Stretch -  (w/o freq change)", "-20"}, {"TimeStretch(80)"}},
        {window->mnuEffects, {"Stretch -  (w/o freq change)", "-40"}, {"TimeStretch(60)"}},
        {window->mnuEffects, {"Stretch -  (w/o freq change)", "-60"}, {"TimeStretch(40)"}},
        {window->mnuEffects,
         {"Stretch + (w/ freq change)", "78RPM Converter (recorded as 45RPM)"},
         {"setSelectionShown(true)",
          "setSelectionStart(0)",
          "setSelectionEnd(1000)",
          "ChangeSpeed(173)"}},
        {window->mnuEffects, {"Stretch + (w/ freq change)", "+5"}, {"ChangeSpeed(105)"}},
        {window->mnuEffects, {"Stretch + (w/ freq change)", "+10"}, {"ChangeSpeed(110)"}},
        {window->mnuEffects, {"Stretch + (w/ freq change)", "+20"}, {"ChangeSpeed(120)"}},
        {window->mnuEffects, {"Stretch + (w/ freq change)", "+40"}, {"ChangeSpeed(140)"}},
        {window->mnuEffects, {"Stretch + (w/ freq change)", "+60"}, {"ChangeSpeed(160)"}},
        {window->mnuEffects, {"Stretch - (w/ freq change)", "-5"}, {"ChangeSpeed(95)"}},
        {window->mnuEffects, {"Stretch - (w/ freq change)", "-10"}, {"ChangeSpeed(90)"}},
        {window->mnuEffects, {"Stretch - (w/ freq change)", "-20"}, {"ChangeSpeed(80)"}},
        {window->mnuEffects, {"Stretch - (w/ freq change)", "-40"}, {"ChangeSpeed(60)"}},
        {window->mnuEffects, {"Stretch - (w/ freq change)", "-60"}, {"ChangeSpeed(40)"}},
        {window->mnuEffects, {"Vibrato", "20"}, {"Vibrato(20,3,0)"}},
        {window->mnuEffects, {"Vibrato", "40"}, {"Vibrato(40,3,0)"}},
        {window->mnuEffects, {"Vibrato", "60"}, {"Vibrato(60,3,0)"}},
        {window->mnuEffects, {"Vibrato", "80"}, {"Vibrato(80,3,0)"}},
        {window->mnuEffects, {"Vibrato", "100"}, {"Vibrato(100,3,0)"}},
        {window->mnuFilters, {"Band Pass"}, {"BandPass(220.5,100)"}},
        {window->mnuFilters, {"Low Pass"}, {"LowPass(441,50)"}},
        {window->mnuFilters, {"High Pass"}, {"HighPass(882,100)"}},
        {window->mnuFilters, {"Low Shelf"}, {"LowShelf(110.25,-10,100)"}},
        {window->mnuFilters, {"High Shelf"}, {"HighShelf(882,-10,100)"}},
    };
    ui.expectOpenFile(QStringList{pasteFile}).expectOpenFile(std::nullopt);
    ui.expectOpenFile(QStringList{mixFile}).expectOpenFile(std::nullopt);
    for (const Row &row : rows) {
        QAction *action = entry(row.menu, row.path);
        ASSERT_NE(action, nullptr) << row.path.join(" > ").toStdString();
        engine->calls.clear();
        action->trigger();
        EXPECT_EQ(engine->calls, row.calls) << row.path.join(" > ").toStdString();
    }
    // The mix dialog is its own: two filters, the home folder for "c:\".
    ASSERT_EQ(ui.prompts.size(), 4);
    EXPECT_EQ(ui.prompts[0].file.filter, studio::kOpenFilter);
    EXPECT_EQ(ui.prompts[2].file.title, "Open ...");
    EXPECT_EQ(ui.prompts[2].file.filter, "Wav Files (*.wav)|*.wav|MP3 Files (*.mp3)|*.mp3");
    EXPECT_EQ(ui.prompts[2].file.initialDir, homeFolder());
}

TEST_F(StudioTest, MenusHoldEveryEntryInOrder)
{
    open();
    const auto captions = [](QMenu *menu) {
        QStringList list;
        for (QAction *a : menu->actions())
            list << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return list;
    };
    EXPECT_EQ(window->mnuFile->title(), "File");
    EXPECT_EQ(captions(window->mnuFile),
              (QStringList{"New",
                           "Open ...",
                           "-",
                           "Convert Sample Type ...",
                           "-",
                           "Save",
                           "Save as ...",
                           "Save select as ...",
                           "Save wave image as graphic"}));
    EXPECT_EQ(captions(window->mnuEdit),
              (QStringList{"Copy",
                           "Cut",
                           "Delete selected",
                           "Paste",
                           "Paste from File ...",
                           "Select all",
                           "-",
                           "Mix",
                           "Mix from File ...",
                           "-"}));
    EXPECT_EQ(captions(window->mnuEffects),
              (QStringList{"Amplify -",
                           "Amplify +",
                           "Delete Silence",
                           "Insert Silence",
                           "Fade +",
                           "Fade -",
                           "Delay",
                           "Flanger",
                           "Invert",
                           "Mix stereo channels",
                           "Normalize",
                           "Pitch shift",
                           "Reverse",
                           "Stretch + (w/o freq change)",
                           "Stretch -  (w/o freq change)",
                           "Stretch + (w/ freq change)",
                           "Stretch - (w/ freq change)",
                           "Vibrato"}));
    EXPECT_EQ(captions(entry(window->mnuEffects, {"Insert Silence"})->menu()),
              (QStringList{"Within selected ",
                           "100 msec",
                           "300 msec",
                           "600 msec",
                           "900 msec",
                           "1 second",
                           "2 seconds",
                           "3 seconds"}));
    EXPECT_EQ(captions(window->mnuFilters),
              (QStringList{"Band Pass", "Low Pass", "High Pass", "Low Shelf", "High Shelf"}));

    // The buttons pop their menus up.
    for (auto [button, menu] : {std::pair{window->Command6, window->mnuFile},
                                std::pair{window->Command7, window->mnuEdit},
                                std::pair{window->BtnEnh7, window->mnuEffects},
                                std::pair{window->BtnEnh6, window->mnuFilters}}) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(menu->isVisible()) << button->objectName().toStdString();
        menu->hide();
    }
}

TEST_F(StudioTest, FiltersFollowTheSampleRate)
{
    open([](RecordingEngine &e) { e.load(8000, 1, 8000); });
    for (QAction *a : window->mnuFilters->actions())
        a->trigger();
    EXPECT_EQ(engine->calls,
              (QStringList{"BandPass(40,100)",
                           "LowPass(80,50)",
                           "HighPass(160,100)",
                           "LowShelf(20,-10,100)",
                           "HighShelf(160,-10,100)"}));
}

TEST_F(StudioTest, AFailingEffectEndsQuietly)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 100); });
    engine->failing << "Reverse"
                    << "Amplify";
    entry(window->mnuEffects, {"Reverse"})->trigger();
    entry(window->mnuEffects, {"Amplify +", "+20"})->trigger();
    EXPECT_EQ(engine->calls, (QStringList{"Reverse()", "Amplify(120)"}));
    EXPECT_TRUE(ui.prompts.isEmpty());
}

TEST_F(StudioTest, NewAndClearAskFirst)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 100); });
    window->SkinLabel1->setText("/music/a.wav");
    ui.expectMessage(MsgAnswer::Cancel, kClearQuestion);
    entry(window->mnuFile, {"New"})->trigger();
    EXPECT_TRUE(engine->calls.isEmpty());

    ui.expectMessage(MsgAnswer::Ok, kClearQuestion);
    entry(window->mnuFile, {"New"})->trigger();
    EXPECT_EQ(engine->calls, QStringList{"New(2,44100)"});
    EXPECT_EQ(window->windowTitle(), kTitleNewFile);
    EXPECT_EQ(window->SkinLabel1->text(), "");
    EXPECT_EQ(window->SkinLabel2->text(), "");
    EXPECT_EQ(ui.prompts[1].message.title, "Really?");
    EXPECT_EQ(ui.prompts[1].message.icon, MsgIcon::Warning);
    EXPECT_EQ(ui.prompts[1].message.buttons, MsgButtons::OkCancel);

    window->SkinLabel1->setText("/music/b.wav");
    engine->calls.clear();
    ui.expectMessage(MsgAnswer::Ok, kClearQuestion);
    QTest::mouseClick(window->BtnEnh4, Qt::LeftButton);
    EXPECT_EQ(engine->calls, QStringList{"Close()"});
    EXPECT_EQ(window->windowTitle(), kTitleLoaded);
    EXPECT_EQ(window->SkinLabel1->text(), "/music/b.wav") << "the file line stays";
}

TEST_F(StudioTest, OpenSetsTitleFileLineAndInfoLineOrReportsTheError)
{
    open();
    const QString path = env.workDir() + "song.wav";
    ui.expectOpenFile(std::nullopt);
    entry(window->mnuFile, {"Open ..."})->trigger();
    EXPECT_TRUE(engine->calls.isEmpty());
    EXPECT_TRUE(window->EditorPane->isVisibleTo(window.get())) << "the editor pane comes first";
    EXPECT_EQ(ui.prompts[0].file.filter,
              "Wav Files (*.wav)|*.wav|MPEG Files (*.mp3;*.mp2;*.mpeg)|*.mp3;*.mp2;*.mpeg"
              "|OggVorbis Files (*.ogg)|*.ogg|CD Audio (*.cda)|*.cda");

    ui.expectOpenFile(QStringList{path});
    entry(window->mnuFile, {"Open ..."})->trigger();
    EXPECT_EQ(window->windowTitle(), kTitleLoaded);
    EXPECT_EQ(window->SkinLabel1->text(), path);
    EXPECT_EQ(window->SkinLabel2->text(), "Frequency: 44100 KHZ - Channel(s): 2  -  Bytes: 44100");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    engine->failing << "Open";
    ui.expectOpenFile(QStringList{env.workDir() + "bad.wav"});
    ui.expectMessage(MsgAnswer::Ok, "ERROR: unknown error!");
    entry(window->mnuFile, {"Open ..."})->trigger();
    EXPECT_EQ(window->SkinLabel1->text(), path) << "nothing else changes";
    EXPECT_EQ(ui.prompts.last().message.buttons, MsgButtons::Ok);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(StudioTest, SaveOfANewSoundOrOfNoFileAsksForAPath)
{
    open();
    // At start-up the file line is empty: "Save" never writes to an empty path.
    ui.expectSaveFile(std::nullopt);
    entry(window->mnuFile, {"Save"})->trigger();
    EXPECT_TRUE(engine->calls.isEmpty());

    ui.expectMessage(MsgAnswer::Ok, kClearQuestion);
    entry(window->mnuFile, {"New"})->trigger();
    engine->calls.clear();
    const QString path = env.workDir() + "new.wav";
    ui.expectSaveFile(path, 1);
    entry(window->mnuFile, {"Save"})->trigger();
    EXPECT_EQ(engine->calls, (QStringList{"setPcm(44100,2,16)", "Save(false," + path + ")"}));
    EXPECT_EQ(window->SkinLabel1->text(), path);
    EXPECT_EQ(window->windowTitle(), kTitleNewFile) << "Save as leaves the title";
    const auto &dialog = ui.prompts.last().file;
    EXPECT_EQ(dialog.title, "Save as ...");
    EXPECT_TRUE(dialog.overwritePrompt);
    EXPECT_EQ(dialog.filter,
              "Wav Files (*.wav)|*.wav|MP3 Files (*.mp3)|*.mp3|MP2 Files "
              "(*.mp2)|*.mp2|OggVorbis Files (*.ogg)|*.ogg");
}

TEST_F(StudioTest, SaveOfAnOpenedFileAsksBeforeOverwriting)
{
    open();
    const QString path = env.workDir() + "song.wav";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    file.setPermissions(QFileDevice::ReadOwner);
    ui.expectOpenFile(QStringList{path});
    entry(window->mnuFile, {"Open ..."})->trigger();
    engine->calls.clear();

    ui.expectMessage(MsgAnswer::Cancel, kOverwrite);
    entry(window->mnuFile, {"Save"})->trigger();
    EXPECT_TRUE(engine->calls.isEmpty());
    EXPECT_EQ(ui.prompts.last().message.title, "Save...");

    ui.expectMessage(MsgAnswer::Ok, kOverwrite);
    entry(window->mnuFile, {"Save"})->trigger();
    EXPECT_EQ(engine->calls,
              (QStringList{"setSelectionShown(true)",
                           "setSelectionStart(0)",
                           "setSelectionEnd(44100)",
                           "Save(false," + path + ")",
                           "setSelectionShown(false)"}));
    EXPECT_TRUE(QFile(path).permissions() & QFileDevice::WriteOwner);
}

TEST_F(StudioTest, SaveAsChoosesTheOutputFormatByFilterAndEnding)
{
    struct Case
    {
        const char *name;
        int filter;
        QStringList format;
    };
    const QList<Case> cases = {
        {"a.wav", 1, {"setPcm(22050,1,16)"}},
        {"a.mp3", 2, {"setMp3(22050,128,1)"}},
        {"a.mp2", 3, {"setMp3(22050,128,1)"}},
        {"a.MP3", 2, {}},
        {"a.MP3", 1, {"setPcm(22050,1,16)"}},
        {"a.ogg", 4, {}},
        {"wav-named.mp3", 1, {"setPcm(22050,1,16)", "setMp3(22050,128,1)"}},
    };
    open([](RecordingEngine &e) { e.load(22050, 1, 500); });
    for (const Case &c : cases) {
        const QString path = env.workDir() + c.name;
        engine->calls.clear();
        ui.expectSaveFile(path, c.filter);
        entry(window->mnuFile, {"Save as ..."})->trigger();
        EXPECT_EQ(engine->calls, c.format + QStringList{"Save(false," + path + ")"}) << c.name;
        EXPECT_EQ(window->SkinLabel1->text(), path);
        EXPECT_EQ(window->SkinLabel2->text(),
                  "Frequency: 22050 KHZ - Channel(s): 1  -  Bytes: 500");
    }
    // Cancelling, or a failing save, changes nothing.
    engine->calls.clear();
    ui.expectSaveFile(std::nullopt);
    entry(window->mnuFile, {"Save as ..."})->trigger();
    EXPECT_TRUE(engine->calls.isEmpty());
    engine->failing << "Save";
    ui.expectSaveFile(env.workDir() + "fails.wav", 2)
        .expectMessage(MsgAnswer::Ok, "fails.wav could not be written.\nSave failed");
    entry(window->mnuFile, {"Save as ..."})->trigger();
    EXPECT_EQ(window->SkinLabel1->text(), env.workDir() + "wav-named.mp3");
}

TEST_F(StudioTest, SaveSelectionAndPicture)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 100); });
    const QString sel = env.workDir() + "sel.mp3";
    const QString bmp = env.workDir() + "wave.bmp";
    ui.expectSaveFile(sel, 2).expectSaveFile(std::nullopt);
    entry(window->mnuFile, {"Save select as ..."})->trigger();
    entry(window->mnuFile, {"Save select as ..."})->trigger();
    // A new picture's name is taken, and an existing one is replaced without a question.
    ui.expectSaveFile(bmp).expectSaveFile(std::nullopt);
    entry(window->mnuFile, {"Save wave image as graphic"})->trigger();
    entry(window->mnuFile, {"Save wave image as graphic"})->trigger();
    // A lower-case ".mp3" ending asks for MP3, as in "Save as".
    EXPECT_EQ(engine->calls,
              (QStringList{
                  "setMp3(44100,128,2)", "Save(true," + sel + ")", "SaveImage(" + bmp + ")"}));
    EXPECT_EQ(window->SkinLabel1->text(), "");
    EXPECT_EQ(ui.prompts[2].file.title, "Save As ...");
    EXPECT_EQ(ui.prompts[2].file.filter, "Image File (*.bmp)|*.bmp");
    EXPECT_FALSE(ui.prompts[2].file.overwritePrompt);
}

TEST_F(StudioTest, EditingKeysReachTheEngineBeforeAnyControl)
{
    open();
    window->show();
    // A text box of the recorder pane holds the focus.
    auto *box = window->RecorderPane->findChild<QLineEdit *>("Text3");
    if (!box) {
        box = new QLineEdit(QStringLiteral("MyRecording"), window->RecorderPane);
        box->setObjectName(QStringLiteral("Text3"));
    }
    QTest::mouseClick(window->Button11, Qt::LeftButton);
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClick(box, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(engine->calls, (QStringList{"DeleteSelection()", "DeleteSelection()"}));
    EXPECT_EQ(box->text(), "MyRecording");

    // Ctrl+A with nothing loaded selects from 0 to 0, without a word.
    engine->calls.clear();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(
        engine->calls,
        (QStringList{"setSelectionShown(true)", "setSelectionStart(0)", "setSelectionEnd(0)"}));

    engine->calls.clear();
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window.get(), Qt::Key_V, Qt::AltModifier | Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_X);
    EXPECT_EQ(engine->calls, (QStringList{"Copy()", "Paste()", "Cut()"}));
    EXPECT_TRUE(ui.prompts.isEmpty());
}

TEST_F(StudioTest, RightClickOverTheWaveformOpensTheEditMenu)
{
    open();
    emit engine->MouseDown(1);
    emit engine->MouseDown(4);
    EXPECT_FALSE(window->mnuEdit->isVisible());
    emit engine->MouseDown(2);
    EXPECT_TRUE(window->mnuEdit->isVisible());
    window->mnuEdit->hide();
}

TEST_F(StudioTest, TransportZoomUndoAndHelp)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 300); });
    window->flgRecord = true;
    for (const char *name : {"BtnEnh14",
                             "BtnEnh16",
                             "BtnEnh18",
                             "BtnEnh19",
                             "BtnEnh20",
                             "Button2",
                             "Button3",
                             "BtnEnh9",
                             "BtnEnh10",
                             "Button5"})
        QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton);
    EXPECT_EQ(engine->calls,
              (QStringList{"Play(0)",
                           "Play(3)",
                           "Pause()",
                           "Continue()",
                           "Stop()",
                           "ZoomIn()",
                           "ZoomOut()",
                           "Undo()",
                           "Redo()",
                           "setSelectionShown(true)",
                           "setSelectionStart(0)",
                           "setSelectionEnd(300)",
                           "ZoomFull()"}));
    EXPECT_FALSE(window->flgRecord) << "Stop clears the recording flag";
    window->flgRecord = true;
    engine->failing << "Stop";
    QTest::mouseClick(window->BtnEnh20, Qt::LeftButton);
    EXPECT_TRUE(window->flgRecord) << "a refused Stop ends the command first";
    window->flgRecord = false;

    QTest::mouseClick(window->Command5, Qt::LeftButton);
    ASSERT_EQ(ui.startedPrograms.size(), 1);
    EXPECT_EQ(ui.startedPrograms[0].first, programFolder() + "Help/Tonvik_Guide");
    EXPECT_TRUE(ui.startedPrograms[0].second.isEmpty());
}

TEST_F(StudioTest, VolumeLevelsMarkersAndTimers)
{
    open([](RecordingEngine &e) {
        e.outputLines = {1};
        e.inputLines = {1};
    });
    EXPECT_EQ(window->Timer4->interval(), 300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Timer4->isActive(); }, 2000));
    EXPECT_EQ(engine->outputDevice().volume(), 32768);
    EXPECT_EQ(window->mainslider->value(), 32768);
    window->mainslider->setValue(1000);
    EXPECT_EQ(engine->outputDevice().lines().volume(), 1000);

    emit engine->TwoLevels(40, 70);
    EXPECT_EQ(window->AmpBar->value(), 40);
    EXPECT_EQ(window->AmpBar2->value(), 70);
    engine->setRecordVisualization(0);
    emit engine->Progress(55);
    EXPECT_EQ(window->AmpBar->value(), 55);
    EXPECT_EQ(engine->RecordVisualization(), 2);

    engine->calls.clear();
    emit engine->MarkerClicked(3);
    EXPECT_EQ(engine->calls, (QStringList{"Markers.setCurrent(3)", "goToMarker(3)"}));

    // The 3-second timer clears the bars.
    EXPECT_EQ(window->Timer2->interval(), 3000);
    EXPECT_EQ(window->Timer1->interval(), 6000);
    window->Timer2->setInterval(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->AmpBar->value() == 0; }, 2000));
    EXPECT_EQ(window->AmpBar2->value(), 0);

    // The 6-second one refreshes a shown info line.
    engine->load(48000, 1, 77);
    window->Timer1->setInterval(5);
    QTest::qWait(50);
    EXPECT_EQ(window->SkinLabel2->text(), "") << "an empty info line stays empty";
    window->SkinLabel2->setText("old");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->SkinLabel2->text() != "old"; }, 2000));
    EXPECT_EQ(window->SkinLabel2->text(), "Frequency: 48000 KHZ - Channel(s): 1  -  Bytes: 77");
}

TEST_F(StudioTest, ClosingWithASoundAsksToSaveAndKeepsTheWorkWhenTheSaveFails)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 100); });
    window->show();
    // Escape or the close box: nothing is lost, the window stays, and a
    // recording goes on.
    window->flgRecord = true;
    ui.expectDismissed(kExitQuestion);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(engine->calls.filter("Save").isEmpty());
    EXPECT_TRUE(window->flgRecord);
    window->flgRecord = false;
    ui.prompts.clear();
    // Yes, then a cancelled save dialog: the window stays open.
    ui.expectMessage(MsgAnswer::Yes, kExitQuestion).expectSaveFile(std::nullopt);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ui.prompts[0].message.title, "Save file...");
    EXPECT_EQ(ui.prompts[0].message.icon, MsgIcon::Question);
    EXPECT_EQ(ui.prompts[0].message.buttons, MsgButtons::YesNo);
    EXPECT_EQ(GetRegString(studio::kAppName, kConfigSection, "ScaleXTypeValue"), "");

    // Yes, then a failing save: said, and still open.
    engine->failing << "Save";
    ui.expectMessage(MsgAnswer::Yes, kExitQuestion)
        .expectSaveFile(env.workDir() + "x.wav")
        .expectMessage(MsgAnswer::Ok, "x.wav could not be written");
    EXPECT_FALSE(window->close());
    engine->failing.clear();

    // Yes and a good save: closed, settings written.
    engine->calls.clear();
    ui.expectMessage(MsgAnswer::Yes, kExitQuestion).expectSaveFile(env.workDir() + "y.wav", 1);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(engine->calls,
              (QStringList{"setPcm(44100,2,16)", "Save(false," + env.workDir() + "y.wav)"}));
    EXPECT_EQ(GetRegString(studio::kAppName, kConfigSection, "ScaleXTypeValue"), "2");
}

TEST_F(StudioTest, ClosingWithASoundAndNoSavesNothing)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 100); });
    window->flgRecord = true;
    ui.expectMessage(MsgAnswer::No, kExitQuestion);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->flgRecord) << "a running recording is stopped first";
    EXPECT_TRUE(engine->calls.filter("Save").isEmpty());
}

TEST_F(StudioTest, ClosingEndsTheOtherWindowsOfTheProgram)
{
    open();
    window->show();
    QWidget other;
    other.show();
    EXPECT_TRUE(window->close()) << "nothing loaded: no question";
    EXPECT_FALSE(other.isVisible());
}

} // namespace
} // namespace tonvik::test
