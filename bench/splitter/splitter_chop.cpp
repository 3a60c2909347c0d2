// splitter_chop SOURCE FOLDER FORMAT RATE PIECES: the splitter's window, as
// a user drives it, from start to end: opens SOURCE through the File menu,
// adds PIECES + 1 marks spread evenly from the start to the end, picks
// FOLDER, the format ("wav" or "mp3") and the rate, and presses "Chop it!".
// Exits 0 when the window says "File has been chopped!".

#include "platform/audio/audio_editor.h"
#include "splitter/frmDialog.h"
#include "tests/support/scripted_ui.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: splitter_chop SOURCE FOLDER wav|mp3 RATE PIECES\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const bool mp3 = QByteArray(argv[3]) == "mp3";
    const int rate = QByteArray(argv[4]).toInt();
    const int pieces = QByteArray(argv[5]).toInt();
    const auto *button =
        std::find(tonvik::splitter::kRates.begin(), tonvik::splitter::kRates.end(), rate);
    if (button == tonvik::splitter::kRates.end() || pieces < 1)
        return 2;

    tonvik::test::ScriptedUi ui;
    ui.expectOpenFile(QStringList{source});
    ui.expectFolder(folder);
    ui.expectMessage(tonvik::MsgAnswer::Ok);
    tonvik::splitter::frmDialog window(ui, tonvik::audio::createAudioEditor());
    window.show();
    for (QAction *a : window.mnuFile->actions()) {
        if (a->text() == QLatin1String("Open"))
            a->trigger();
    }
    window.btnFolder->click();
    auto &pos = window.engine().position();
    const std::int64_t length = pos.length();
    if (length <= 0)
        return 1;
    for (int i = 0; i <= pieces; ++i) {
        const auto at = tonvik::audio::SamplePos(length * i / pieces);
        pos.setSelectionStart(at);
        pos.setSelectionEnd(at);
        window.cmdAdd->click();
    }
    window.opCh[mp3 ? 1 : 0]->click();
    window.opFq[std::size_t(button - tonvik::splitter::kRates.begin() + 1)]->click();
    window.Command1->click();
    const QStringList said = ui.messageTexts();
    if (said != QStringList{tonvik::splitter::kChopped}) {
        std::fprintf(stderr, "%s\n", qPrintable(said.join(QLatin1Char('\n'))));
        return 1;
    }
    return 0;
}
