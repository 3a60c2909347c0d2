// converter_batch FOLDER FILE...: the batch converter window as a user
// drives it: the files in its list, FOLDER as the output path, the load
// settings (44100 Hz, stereo, 128 kbit/s), "Convert", and the closing
// "Conversion(s) complete!". Exits 0 when every file was converted.

#include "jukebox/frmWme2.h"
#include "tests/support/scripted_ui.h"

#include <QApplication>
#include <QPushButton>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: converter_batch FOLDER FILE...\n");
        return 2;
    }
    tonvik::test::ScriptedUi ui;
    ui.expectMessage(tonvik::MsgAnswer::Ok, QStringLiteral("Conversion(s) complete!"));
    tonvik::jukebox::frmWme2 window(ui);
    window.show();
    window.setOutputPath(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i)
        window.addListItem(QString::fromLocal8Bit(argv[i]));
    window.convertButton()->click();
    for (const QString &failure : window.failures())
        std::fprintf(stderr, "%s\n", qPrintable(failure));
    return window.failures().isEmpty() && ui.pending() == 0 ? 0 : 1;
}
