// "Convert Sample Type": the choice it opens with and what OK and Cancel do.

#include "studio/frmConvert.h"
#include "tests/studio/studio_fixture.h"

#include <QTest>

namespace tonvik::test {
namespace {

using studio::frmConvert;

struct Opening
{
    const char *name;
    int rate, channels;
    int checkedRate;     // index of the checked rate button
    int checkedChannels; // index of the checked channel button, -1 for none
    QString converts;    // what OK passes
};

class ConvertOpening : public ::testing::TestWithParam<Opening>
{
};

TEST_P(ConvertOpening, ChoosesTheSoundsTypeAndOkConvertsToTheChoice)
{
    const Opening &c = GetParam();
    RecordingEngine engine;
    engine.load(c.rate, c.channels, c.rate);
    int armed = 0;
    frmConvert dialog(&engine, [&] { ++armed; });
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(dialog.opFq[i]->isChecked(), i == c.checkedRate) << i;
    EXPECT_EQ(dialog.opCh[0]->isChecked(), c.checkedChannels == 0);
    EXPECT_EQ(dialog.opCh[1]->isChecked(), c.checkedChannels == 1);
    EXPECT_FALSE(dialog.opFq[0]->isVisibleTo(&dialog));
    QTest::mouseClick(dialog.cmdOk, Qt::LeftButton);
    EXPECT_EQ(engine.calls, QStringList{c.converts});
    EXPECT_EQ(armed, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Rates,
    ConvertOpening,
    ::testing::Values(
        Opening{"Stereo44100", 44100, 2, 8, 1, "ConvertSampleType(2,44100)"},
        Opening{"Mono8000", 8000, 1, 1, 0, "ConvertSampleType(1,8000)"},
        Opening{"Rate96000ChoosesTheHiddenButtonAndKeepsItsRate", 96000, 2, 0, 1,
                "ConvertSampleType(2,96000)"},
        Opening{"NothingLoaded", 0, 0, 0, -1, "ConvertSampleType(0,6000)"},
        Opening{"SixChannelsKeepTheirCount", 48000, 6, 9, -1, "ConvertSampleType(6,48000)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Convert, ClicksChangeTheChoiceAndCancelConvertsNothing)
{
    RecordingEngine engine;
    engine.load(44100, 2, 44100);
    {
        int armed = 0;
        frmConvert dialog(&engine, [&] { ++armed; });
        EXPECT_EQ(dialog.windowTitle(), "Convert Sample Type");
        QTest::mouseClick(dialog.opFq[2], Qt::LeftButton);
        QTest::mouseClick(dialog.opCh[0], Qt::LeftButton);
        EXPECT_EQ(dialog.chosenRate(), 11025);
        EXPECT_EQ(dialog.chosenChannels(), 1);
        QTest::mouseClick(dialog.cmdCancel, Qt::LeftButton);
        EXPECT_TRUE(engine.calls.isEmpty());
        EXPECT_EQ(armed, 0);
    }
    frmConvert dialog(&engine, {});
    QStringList captions;
    for (QRadioButton *b : dialog.opFq)
        captions << b->text();
    EXPECT_EQ(captions,
              (QStringList{"6000",
                           "8000",
                           "11025",
                           "12000",
                           "16000",
                           "22050",
                           "24000",
                           "32000",
                           "44100",
                           "48000"}));
    EXPECT_EQ(dialog.cmdOk->property("balloonText").toString(),
              "Set values to convert sample rate as.");
    EXPECT_EQ(dialog.cmdCancel->property("balloonTitle").toString(), "Cancel");
    QTest::mouseClick(dialog.opFq[4], Qt::LeftButton);
    QTest::mouseClick(dialog.cmdOk, Qt::LeftButton);
    EXPECT_EQ(engine.calls, QStringList{"ConvertSampleType(2,16000)"});
}

TEST(Convert, OkActsOnTheButtonsAsTheyStandWhateverChangedThem)
{
    RecordingEngine engine;
    engine.load(44100, 2, 44100);
    frmConvert dialog(&engine, {});
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The keyboard: arrow keys move the check within each group.
    dialog.opFq[8]->setFocus();
    QTest::keyClick(dialog.opFq[8], Qt::Key_Up);
    ASSERT_TRUE(dialog.opFq[7]->isChecked());
    // Assistive technology or code: the state set directly.
    dialog.opCh[0]->setChecked(true);
    QTest::mouseClick(dialog.cmdOk, Qt::LeftButton);
    EXPECT_EQ(engine.calls, QStringList{"ConvertSampleType(1,32000)"});
}

TEST_F(StudioTest, ConvertingFromTheFileMenuRefreshesTheInfoLineAfterwards)
{
    open([](RecordingEngine &e) { e.load(44100, 2, 1000); });
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<frmConvert *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), QApplication::activeModalWidget()->parentWidget());
        QTest::mouseClick(dialog->opFq[1], Qt::LeftButton);
        QTest::mouseClick(dialog->cmdOk, Qt::LeftButton);
    });
    entry(window->mnuFile, {"Convert Sample Type ..."})->trigger();
    EXPECT_EQ(engine->calls, QStringList{"ConvertSampleType(2,8000)"});
    EXPECT_TRUE(window->Timer3->isActive());
    engine->load(8000, 2, 181);
    window->Timer3->setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Timer3->isActive(); }, 2000));
    EXPECT_EQ(window->SkinLabel2->text(), "Frequency: 8000 KHZ - Channel(s): 2  -  Bytes: 181");
}

} // namespace
} // namespace tonvik::test
