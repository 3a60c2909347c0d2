// Writes a picture of the batch converter to the path given as the first
// argument (docs/jukebox_converter.png): a list of WAV and MP3 files, an
// output folder, 22050 Hz stereo at 192 kbit/s, the second file in work.
// Not a test: run by hand, offscreen.
#include "jukebox/frmWme2.h"
#include "tests/support/scripted_ui.h"
#include "widgets/look.h"

#include <QApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

using namespace tonvik;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    widgets::setSkinEnabled(true);
    test::ScriptedUi ui;
    jukebox::frmWme2 window(ui);
    window.show();
    QTest::qWait(100);
    window.setOutputPath(QStringLiteral("/home/anna/Music/Converted/"));
    for (const char *name : {"/home/anna/Recordings/Harbour session.wav",
                             "/home/anna/Recordings/Lantern Walk (take 2).wav",
                             "/home/anna/Music/Paper Boats.mp3",
                             "/home/anna/Music/Quiet Hours.mp3"})
        window.addListItem(QString::fromUtf8(name));
    window.frequencyButton(4)->click();
    window.bitrateSlider()->setValue(11);
    window.fileList()->setCurrentRow(1);
    window.listBar()->setMaximum(4);
    window.listBar()->setValue(1);
    window.fileBar()->setValue(40);
    QTest::qWait(200);
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
