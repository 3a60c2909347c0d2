// "Grab scratched CD discs options" on the real grabber: every choice goes to
// the grabber at once, the attempts box shows what the grabber has in force,
// and "OK" only hides the dialog, so the choices stay shown.
#include "grab/frmGrabOptions.h"
#include "platform/disc/cd_grabber.h"

#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using tonvik::grab::frmGrabOptions;

namespace {

std::unique_ptr<tonvik::disc::AudioCDGrabber> grabberWithoutDrives()
{
    tonvik::disc::GrabberOptions o;
    o.listDrives = [] { return QStringList(); };
    auto g = tonvik::disc::createAudioCDGrabber(o);
    g->initialize();
    // What the main window sets at its first activation.
    g->setReadMode(1);
    g->setRetries(1);
    return g;
}

struct Step
{
    const char *what;
    std::function<void(frmGrabOptions &)> act;
};

void clickMode(frmGrabOptions &d, int mode)
{
    d.opReadMode[std::size_t(mode - 1)]->click();
}

struct OptionsCase
{
    const char *name;
    std::vector<Step> steps;
    int mode, retries, action;
    const char *box;
    int upDown;
};

} // namespace

TEST(GrabOptionsDialog, FirstLayoutShowsTheMainWindowsStartAndLeavesTheErrorActionAlone)
{
    auto g = grabberWithoutDrives();
    g->setErrorAction(1); // the grabber's own choice until the user picks one
    frmGrabOptions d(*g);
    EXPECT_EQ(d.windowTitle(), "Grab scratched CD discs options");
    EXPECT_TRUE(d.opReadMode[0]->isChecked());
    EXPECT_EQ(d.opReadMode[3]->text(), "Paranoid Mode (Small blocks read, drive cache disabled)");
    EXPECT_EQ(d.txtRetries->text(), "1");
    EXPECT_FALSE(d.txtRetries->isEnabled());
    EXPECT_TRUE(d.txtRetries->alignment() & Qt::AlignRight);
    EXPECT_EQ(d.udRetries->value(), 1);
    EXPECT_EQ(d.udRetries->minimum(), 0);
    EXPECT_EQ(d.udRetries->maximum(), 100);
    EXPECT_TRUE(d.opErrorAction[0]->isChecked());
    EXPECT_EQ(g->readMode(), 1);
    EXPECT_EQ(g->retries(), 1);
    EXPECT_EQ(g->errorAction(), 1);
}

TEST(GrabOptionsDialog, EveryChoiceActsAtOnceAndTheBoxShowsTheGrabbersAnswer)
{
    const std::vector<OptionsCase> cases = {
        {"paranoid brings its own attempts",
         {{"paranoid", [](auto &d) { clickMode(d, 4); }}},
         4,
         20,
         0,
         "20",
         1},
        {"paranoid then the up-down to 5",
         {{"paranoid", [](auto &d) { clickMode(d, 4); }},
          {"up-down 5", [](auto &d) { d.udRetries->setValue(5); }}},
         4,
         5,
         0,
         "5",
         5},
        {"up-down stepped by its arrows",
         {{"synch", [](auto &d) { clickMode(d, 2); }},
          {"up", [](auto &d) { d.udRetries->stepUp(); }},
          {"up", [](auto &d) { d.udRetries->stepUp(); }}},
         2,
         3,
         0,
         "3",
         3},
        {"secure keeps more attempts than its minimum",
         {{"up-down 40", [](auto &d) { d.udRetries->setValue(40); }},
          {"secure", [](auto &d) { clickMode(d, 3); }}},
         3,
         40,
         0,
         "40",
         40},
        {"burst after secure keeps the raised attempts",
         {{"secure", [](auto &d) { clickMode(d, 3); }},
          {"burst", [](auto &d) { clickMode(d, 1); }}},
         1,
         20,
         0,
         "20",
         1},
        {"up-down to 0",
         {{"up-down 0", [](auto &d) { d.udRetries->setValue(0); }}},
         1,
         0,
         0,
         "0",
         0},
        {"silence", {{"silence", [](auto &d) { d.opErrorAction[1]->click(); }}}, 1, 1, 1, "1", 1},
        {"cut, then stop again",
         {{"cut", [](auto &d) { d.opErrorAction[2]->click(); }},
          {"stop", [](auto &d) { d.opErrorAction[0]->click(); }}},
         1,
         1,
         0,
         "1",
         1},
        {"cut", {{"cut", [](auto &d) { d.opErrorAction[2]->click(); }}}, 1, 1, 2, "1", 1},
    };
    for (const OptionsCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto g = grabberWithoutDrives();
        frmGrabOptions d(*g);
        for (const Step &s : c.steps)
            s.act(d);
        EXPECT_EQ(g->readMode(), c.mode);
        EXPECT_EQ(g->retries(), c.retries);
        EXPECT_EQ(g->errorAction(), c.action);
        EXPECT_EQ(d.txtRetries->text(), QString::fromLatin1(c.box));
        EXPECT_EQ(d.udRetries->value(), c.upDown);
    }
}

TEST(GrabOptionsDialog, OkHidesAndTheChoicesStayForTheNextOpening)
{
    auto g = grabberWithoutDrives();
    frmGrabOptions d(*g);
    for (int round = 0; round < 2; ++round) {
        QTimer::singleShot(0, &d, [&] {
            ASSERT_TRUE(d.isVisible());
            if (round == 0) {
                d.opReadMode[3]->click();
                d.udRetries->setValue(5);
                d.opErrorAction[1]->click();
            }
            d.cmdOK->click();
        });
        EXPECT_EQ(d.exec(), QDialog::Accepted);
        EXPECT_FALSE(d.isVisible());
        // Shown as last chosen, and in force on the grabber.
        EXPECT_TRUE(d.opReadMode[3]->isChecked());
        EXPECT_EQ(d.udRetries->value(), 5);
        EXPECT_EQ(d.txtRetries->text(), "5");
        EXPECT_TRUE(d.opErrorAction[1]->isChecked());
        EXPECT_EQ(g->readMode(), 4);
        EXPECT_EQ(g->retries(), 5);
        EXPECT_EQ(g->errorAction(), 1);
    }
    // Escape only hides it as well; a choice made before stays in force.
    QTimer::singleShot(0, &d, [&] {
        d.opErrorAction[2]->click();
        d.reject();
    });
    d.exec();
    EXPECT_EQ(g->errorAction(), 2);
    EXPECT_TRUE(d.opErrorAction[2]->isChecked());
}

TEST(GrabOptionsDialog, TheUpDownsArrowsStepTheAttempts)
{
    auto g = grabberWithoutDrives();
    frmGrabOptions d(*g);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QSpinBox *ud = d.udRetries;
    QStyleOptionSpinBox option;
    option.initFrom(ud);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QRect up =
        ud->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, ud);
    const QRect down =
        ud->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, ud);
    ASSERT_TRUE(up.isValid() && down.isValid());
    QTest::mouseClick(ud, Qt::LeftButton, {}, up.center());
    QTest::mouseClick(ud, Qt::LeftButton, {}, up.center());
    EXPECT_EQ(g->retries(), 3);
    EXPECT_EQ(d.txtRetries->text(), "3");
    QTest::mouseClick(ud, Qt::LeftButton, {}, down.center());
    EXPECT_EQ(g->retries(), 2);
    EXPECT_EQ(d.txtRetries->text(), "2");
    // The arrow keys step it too.
    ud->setFocus();
    QTest::keyClick(ud, Qt::Key_Up);
    EXPECT_EQ(g->retries(), 3);
}
