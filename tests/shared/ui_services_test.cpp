#include "shared/ui_services.h"
#include "tests/support/scripted_ui.h"
#include "widgets/look.h"
#include "widgets/qt_ui_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace tonvik;

TEST(ScriptedUi, AnswersInOrderAndRecordsEveryPrompt)
{
    test::ScriptedUi ui;
    ui.expectMessage(MsgAnswer::Yes, QStringLiteral("save"))
        .expectOpenFile(QStringList{QStringLiteral("/a.wav"), QStringLiteral("/b.wav")}, 2)
        .expectSaveFile(std::nullopt)
        .expectColor(0x00804000u);
    EXPECT_EQ(ui.messageBox(MessageBoxOptions{}
                                .Text(QStringLiteral("Do you want to save file before exit?  "))
                                .Title(QStringLiteral("Save file..."))
                                .Icon(MsgIcon::Question)
                                .Buttons(MsgButtons::YesNo)),
              MsgAnswer::Yes);
    const auto opened = ui.openFileDialog(FileDialogOptions{QStringLiteral("Open"),
                                                            QStringLiteral("Wave|*.wav")});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->paths.size(), 2);
    EXPECT_EQ(opened->filterIndex, 2);
    EXPECT_FALSE(ui.saveFileDialog(FileDialogOptions{QStringLiteral("Save")}));
    EXPECT_EQ(ui.colorDialog(QString(), 0), 0x00804000u);
    EXPECT_TRUE(ui.startProgram(QStringLiteral("/bin/Tonvik_Grab"), {}));
    EXPECT_TRUE(ui.openUrl(QStringLiteral("https://example.org/")));

    ASSERT_EQ(ui.prompts.size(), 4);
    EXPECT_EQ(ui.prompts[0].message.title, QStringLiteral("Save file..."));
    EXPECT_EQ(ui.prompts[0].message.icon, MsgIcon::Question);
    EXPECT_EQ(ui.prompts[0].message.buttons, MsgButtons::YesNo);
    EXPECT_EQ(ui.prompts[1].file.filter, QStringLiteral("Wave|*.wav"));
    EXPECT_EQ(ui.startedPrograms.value(0).first, QStringLiteral("/bin/Tonvik_Grab"));
    EXPECT_EQ(ui.openedUrls, QStringList{QStringLiteral("https://example.org/")});
    EXPECT_EQ(ui.pending(), 0u);
}

TEST(ScriptedUi, FailsTheTestOnAPromptItDidNotExpect)
{
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedUi ui;
            EXPECT_EQ(ui.messageBox(MessageBoxOptions{}
                                        .Text(QStringLiteral("surprise"))
                                        .Buttons(MsgButtons::YesNo)),
                      MsgAnswer::Cancel); // the answer that keeps the work
        },
        "unexpected message box: surprise");
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedUi ui;
            ui.expectMessage(MsgAnswer::Ok);
            EXPECT_FALSE(ui.openFileDialog(FileDialogOptions{QStringLiteral("Open")}));
            ui.messageBox(MessageBoxOptions{}.Text(QStringLiteral("ok")));
        },
        "expected a message box but got a open dialog");
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedUi ui;
            ui.expectMessage(MsgAnswer::Ok);
        },
        "never used");
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedUi ui;
            ui.expectMessage(MsgAnswer::Ok, QStringLiteral("ERROR"));
            ui.messageBox(MessageBoxOptions{}.Text(QStringLiteral("fine")));
        },
        "lacks");
}

TEST(UiServices, FilterTextsBecomePairsAndQtFilters)
{
    const QString filter = QStringLiteral(
        "Audio Files (*.wav;*.mp3)|*.wav;*.mp3|Wave|*.wav|All files (*.*)|*.*");
    const auto pairs = parseFilter(filter);
    ASSERT_EQ(pairs.size(), 3);
    EXPECT_EQ(pairs[0].patterns, (QStringList{QStringLiteral("*.wav"), QStringLiteral("*.mp3")}));
    EXPECT_EQ(widgets::qtNameFilters(filter),
              (QStringList{QStringLiteral("Audio Files (*.wav *.mp3)"),
                           QStringLiteral("Wave (*.wav)"), QStringLiteral("All files (*.*)")}));
    EXPECT_TRUE(parseFilter(QString()).isEmpty());
}

// Escape and the close box on the desktop's message box answer Cancel, which
// keeps the work, also on a Yes/No question (Qt's own box took them for No,
// so Escape on "save before exit?" threw the edits away); a lone OK is its
// own answer.
TEST(UiServices, EscapeAndTheCloseBoxAnswerCancelNeverNo)
{
    const MsgButtons all[] = {MsgButtons::YesNo,
                              MsgButtons::AbortRetryIgnore,
                              MsgButtons::OkCancel,
                              MsgButtons::YesNoCancel,
                              MsgButtons::RetryCancel,
                              MsgButtons::Ok};
    widgets::QtUiServices ui;
    for (const bool byCloseBox : {false, true}) {
        for (const MsgButtons buttons : all) {
            QTimer poke;
            QObject::connect(&poke, &QTimer::timeout, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box)
                    return;
                if (byCloseBox)
                    box->close();
                else
                    QTest::keyClick(box, Qt::Key_Escape);
            });
            poke.start(20);
            const MsgAnswer answer = ui.messageBox(
                MessageBoxOptions().Text(QStringLiteral("Keep the work?")).Buttons(buttons));
            poke.stop();
            EXPECT_EQ(answer, buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel)
                << int(buttons) << (byCloseBox ? " close box" : " Escape");
        }
    }
}

TEST(Look, TwipsBalloonTipsAndTheWindowMenu)
{
    EXPECT_EQ(widgets::twips(8910), 594);
    EXPECT_EQ(widgets::twips(5085), 339);
    EXPECT_EQ(widgets::twips(7), 0);
    EXPECT_EQ(widgets::twips(8), 1);

    QPushButton button;
    widgets::setBalloonTip(&button, QStringLiteral("Undo"),
                           {QStringLiteral("line one"), QStringLiteral("line <two>")});
    EXPECT_EQ(button.property("balloonTitle").toString(), QStringLiteral("Undo"));
    EXPECT_EQ(button.property("balloonText").toString(), QStringLiteral("line one\r\nline <two>"));
    EXPECT_TRUE(button.toolTip().contains(QStringLiteral("<b>Undo</b>")));
    EXPECT_TRUE(button.toolTip().contains(QStringLiteral("#0000c8")));
    EXPECT_TRUE(button.toolTip().contains(QStringLiteral("line &lt;two&gt;")));
    EXPECT_EQ(button.toolTipDuration(), 30000);

    test::ScriptedUi ui;
    widgets::setSkinEnabled(true);
    QMainWindow window;
    auto look = widgets::setUpMainWindow(&window, ui, QStringLiteral("Caption"), 3000, 1500);
    auto *child = new QPushButton(look.form);
    child->setGeometry(10, 20, 100, 50);
    look.resizer->capture();
    window.show();
    EXPECT_EQ(look.form->size(), QSize(200, 100));
    EXPECT_EQ(look.form->minimumSize(), QSize(200, 100));
    // Twice the form's size: every control moves and grows in proportion.
    window.resize(window.size() + look.form->size());
    EXPECT_EQ(look.form->size(), QSize(400, 200));
    EXPECT_EQ(child->geometry(), QRect(20, 40, 200, 100));

    look.frame->alwaysOnTopAction()->trigger();
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    look.frame->alwaysOnTopAction()->trigger();
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    look.frame->disableSkinAction()->setChecked(true);
    EXPECT_FALSE(widgets::skinEnabled());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    look.frame->disableSkinAction()->setChecked(false);
    EXPECT_TRUE(widgets::skinEnabled());
    EXPECT_FALSE(qApp->styleSheet().isEmpty());

    look.frame->helpAction()->trigger();
    ASSERT_EQ(ui.startedPrograms.size(), 1);
    EXPECT_TRUE(ui.startedPrograms[0].first.endsWith(QStringLiteral("/Help/Tonvik_Guide")));
}
