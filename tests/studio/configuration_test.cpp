// The editor's settings through its window: first-start defaults, and every
// key through exit and the next start. (The value forms are the core's:
// core_test.cpp.)

#include "shared/paths.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "studio/core/configuration.h"
#include "tests/studio/studio_fixture.h"

#include <QDir>

namespace tonvik::test {
namespace {

using audio::ColorRole;
using studio::kAppName;

QString stored(const QString &key)
{
    return GetRegString(kAppName, kConfigSection, key);
}

void store(const QString &key, const QString &value)
{
    SetRegString(kAppName, kConfigSection, key, value);
}

TEST_F(StudioTest, FirstStartAppliesTheDefaults)
{
    open([](RecordingEngine &e) {
        e.inputLines = {1};
        e.outputLines = {1};
    });
    audio::Colors &colors = engine->colors();
    EXPECT_EQ(colors.color(ColorRole::DigitalWaveform), 65280u);
    EXPECT_EQ(colors.color(ColorRole::Background), 8404992u);
    EXPECT_EQ(colors.color(ColorRole::SelectBackground), 255u);
    EXPECT_EQ(colors.color(ColorRole::Grid), 0x010101u * (int(ColorRole::Grid) + 1))
        << "a key without a default leaves the engine's own value";
    EXPECT_EQ(engine->horizontalScale().type(), 2);
    EXPECT_EQ(engine->verticalScale().type(), 3);
    EXPECT_EQ(engine->RecordVisualization(), 2);
    EXPECT_EQ(engine->dynamics().agcAttackTime(), 100);
    EXPECT_EQ(engine->UndoDepth(), 10);
    EXPECT_EQ(engine->TempFolder(), privateTempFolder());
    EXPECT_TRUE(QDir(engine->TempFolder()).exists());
    EXPECT_TRUE(engine->TempFolder().startsWith(env.root())) << "never a shared folder";
    EXPECT_FALSE(engine->fileInfo().saveExtraInformation());
    EXPECT_EQ(studio::sequenceName(), "Project1");
    EXPECT_EQ(studio::sequencePath(), QDir::homePath() + "/Recorder Tracks");

    auto *bar = control<widgets::LevelBar2>("AmpBar");
    auto *bar2 = control<widgets::LevelBar2>("AmpBar2");
    for (auto *b : {bar, bar2}) {
        EXPECT_EQ(b->barColor(), 65280u);
        EXPECT_EQ(b->backColor(), 12615680u);
        EXPECT_EQ(b->value(), 0);
    }
}

TEST_F(StudioTest, EveryKeyRoundTripsThroughExitAndStart)
{
    open();
    // Values unlike any default, set while the program runs.
    for (int i = 0; i < audio::kColorRoleCount; ++i)
        engine->colors().setColor(ColorRole(i), 0x00100000u + std::uint32_t(i));
    engine->setViewType(3);
    engine->setBorderType(2);
    engine->horizontalScale().setType(1);
    engine->verticalScale().setType(4);
    engine->verticalScale().setOrientation(1);
    engine->verticalScale().setGrid(true);
    engine->horizontalScale().setGrid(true);
    engine->horizontalScale().setVisible(false);
    engine->verticalScale().setVisible(false);
    const QString temp = env.workDir() + "scratch/";
    engine->setTempFolder(temp);
    engine->inputDevice().setBufferSize(65536);
    engine->inputDevice().setTimerInterval(25);
    engine->inputDevice().setBufferCount(8);
    engine->setUndoDepth(55);
    engine->fileInfo().setSaveExtraInformation(true);
    engine->transform().setSmoothing(true);
    engine->transform().setSmoothingTime(-30);
    engine->setMarkerBar(false);
    engine->setMarkerBackground(true);
    engine->setRecordVisualization(1);
    audio::Dynamics &d = engine->dynamics();
    d.setAccuEnabled(true);
    d.setAccuAttackTime(11);
    d.setAccuReleaseTime(12);
    d.setAccuAttackLevel(13);
    d.setAccuReleaseLevel(14);
    d.setAgcLowLevel(15);
    d.setAgcHighLevel(16);
    d.setAgcAttackTime(17);
    d.setAgcEnabled(true);
    store("Sequence Name", "Song");

    ASSERT_TRUE(window->close()) << "nothing loaded: no question";
    EXPECT_EQ(stored("DigitalWaveform"), "&H100008");
    EXPECT_EQ(stored("TypeView"), "3");
    EXPECT_EQ(stored("ScaleYGrid"), "True");
    EXPECT_EQ(stored("ScaleXVisible"), "False");
    EXPECT_EQ(stored("TransformSmoothTime"), "-30");
    EXPECT_EQ(stored("TempDirectory"), temp);
    EXPECT_EQ(stored("RecorderAGCEnabled "), "True");
    EXPECT_EQ(stored("RecorderAGCEnabled"), "") << "the key keeps its trailing blank";
    EXPECT_EQ(stored("Sequence Name"), "Song") << "sequence keys are never written";
    EXPECT_EQ(stored("Sequence Path"), "");

    open(); // the next start, on a fresh engine
    for (int i = 0; i < audio::kColorRoleCount; ++i)
        EXPECT_EQ(engine->colors().color(ColorRole(i)), 0x00100000u + std::uint32_t(i))
            << audio::colorRoleName(ColorRole(i)).toStdString();
    EXPECT_EQ(engine->ViewType(), 3);
    EXPECT_EQ(engine->BorderType(), 2);
    EXPECT_EQ(engine->horizontalScale().type(), 1);
    EXPECT_EQ(engine->verticalScale().type(), 4);
    EXPECT_EQ(engine->verticalScale().orientation(), 1);
    EXPECT_TRUE(engine->verticalScale().grid());
    EXPECT_TRUE(engine->horizontalScale().grid());
    EXPECT_FALSE(engine->horizontalScale().visible());
    EXPECT_FALSE(engine->verticalScale().visible());
    EXPECT_EQ(engine->TempFolder(), temp);
    EXPECT_EQ(engine->inputDevice().bufferSize(), 65536);
    EXPECT_EQ(engine->inputDevice().timerInterval(), 25);
    EXPECT_EQ(engine->inputDevice().bufferCount(), 8);
    EXPECT_EQ(engine->UndoDepth(), 55);
    EXPECT_FALSE(engine->fileInfo().saveExtraInformation()) << "switched off after the settings";
    EXPECT_TRUE(engine->transform().smoothing());
    EXPECT_EQ(engine->transform().smoothingTime(), -30);
    EXPECT_FALSE(engine->MarkerBar());
    EXPECT_TRUE(engine->MarkerBackground());
    EXPECT_EQ(engine->RecordVisualization(), 1);
    EXPECT_TRUE(engine->dynamics().accuEnabled());
    EXPECT_EQ(engine->dynamics().accuAttackTime(), 11);
    EXPECT_EQ(engine->dynamics().accuReleaseTime(), 12);
    EXPECT_EQ(engine->dynamics().accuAttackLevel(), 13);
    EXPECT_EQ(engine->dynamics().accuReleaseLevel(), 14);
    EXPECT_EQ(engine->dynamics().agcLowLevel(), 15);
    EXPECT_EQ(engine->dynamics().agcHighLevel(), 16);
    EXPECT_EQ(engine->dynamics().agcAttackTime(), 17);
    EXPECT_TRUE(engine->dynamics().agcEnabled());
    EXPECT_EQ(studio::sequenceName(), "Song");
    EXPECT_EQ(control<widgets::LevelBar2>("AmpBar")->barColor(), 0x00100008u);
    EXPECT_EQ(control<widgets::LevelBar2>("AmpBar2")->backColor(), 0x0010000Cu);

    // Every key of the table was written, and only those.
    const QStringList keys = studio::configurationKeys();
    const QStringList expected = {"DigitalWaveform",
                                  "AnalogWaveform",
                                  "Background",
                                  "CenterLine",
                                  "SelectDigitalWaveform",
                                  "SelectAnalogWaveform",
                                  "SelectBackground",
                                  "SelectCenterLine",
                                  "Grid",
                                  "Cursor",
                                  "PlayCursor",
                                  "Boundary",
                                  "Scales",
                                  "Font",
                                  "CueMarker",
                                  "RangeMarker",
                                  "RangeMarkerBackground",
                                  "TypeView",
                                  "TypeBorderValue",
                                  "ScaleXTypeValue",
                                  "ScaleYTypeValue",
                                  "ScaleYOrientationValue",
                                  "ScaleYGrid",
                                  "ScaleXGrid",
                                  "ScaleXVisible",
                                  "ScaleYVisible",
                                  "TempDirectory",
                                  "DeviceInputBufferSize",
                                  "DeviceInputTimerInterval",
                                  "DeviceInputBufferCount",
                                  "UndoRedoCount",
                                  "FileInfoSaveExtraInfoEnabled",
                                  "TransformSmoothEnabled",
                                  "TransformSmoothTime",
                                  "MarkerBarEnabled",
                                  "MarkerBackgroundEnabled",
                                  "RecordVisualizationTypeValue",
                                  "RecorderAccuEnabled",
                                  "RecorderAccuAttackTime",
                                  "RecorderAccuReleaseTime",
                                  "RecorderAccuAttackLevel",
                                  "RecorderAccuReleaseLevel",
                                  "RecorderAGCLowLevel",
                                  "RecorderAGCHighLevel",
                                  "RecorderAGCAttackTime",
                                  "RecorderAGCEnabled ",
                                  "Sequence Name",
                                  "Sequence Path"};
    EXPECT_EQ(keys, expected);
    for (const QString &key : keys.mid(0, keys.size() - 2))
        EXPECT_FALSE(stored(key).isEmpty()) << key.toStdString();
}

TEST_F(StudioTest, StoredTextsAreReadByTheirForm)
{
    store("DigitalWaveform", "&HFF00");
    store("Grid", "abc");
    store("UndoRedoCount", "abc");
    store("ScaleXTypeValue", "40000"); // outside 16 bits: skipped, no default either
    store("MarkerBarEnabled", "0");
    store("TypeView", "&H10");
    store("SelectBackground", "");
    SetRegValue(kAppName, kConfigSection, "ScaleYTypeValue", 4, QByteArray(4, '\1'));
    open();
    EXPECT_EQ(engine->colors().color(ColorRole::DigitalWaveform), 65280u);
    EXPECT_EQ(engine->colors().color(ColorRole::Grid), 0x010101u * (int(ColorRole::Grid) + 1));
    EXPECT_EQ(engine->UndoDepth(), 0);
    EXPECT_EQ(engine->horizontalScale().type(), 0);
    EXPECT_FALSE(engine->MarkerBar());
    EXPECT_EQ(engine->ViewType(), 16);
    EXPECT_EQ(engine->colors().color(ColorRole::SelectBackground), 255u) << "empty reads as absent";
    EXPECT_EQ(engine->verticalScale().type(), 3) << "a non-text value reads as absent";
}

TEST_F(StudioTest, AValueTheEngineCannotGiveIsWrittenEmpty)
{
    struct Refusing : RecordingEngine
    {
        std::int32_t UndoDepth() const override { throw audio::EngineError(QStringLiteral("no")); }
    };
    store("UndoRedoCount", "7");
    auto e = std::make_unique<Refusing>();
    window = std::make_unique<studio::frmDialog>(ui, std::move(e));
    ASSERT_TRUE(window->close());
    EXPECT_EQ(stored("UndoRedoCount"), "");
    EXPECT_EQ(stored("ScaleXTypeValue"), "2");
}

} // namespace
} // namespace tonvik::test
