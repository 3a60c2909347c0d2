// Writes three pictures of the audio CD burner to the paths given as the
// arguments (docs/jukebox_burner.png, docs/jukebox_burner_write.png,
// docs/jukebox_burner_discinfo.png): the burner with a list of five tracks
// on a part-written CD-R, the write dialog in the middle of writing the
// third track, and Disc Info for that disc. The writer is the scripted one
// of the burner's tests, so the pictures hold still. Not a test: run by
// hand, offscreen.
#include "burner_fake_writer.h"
#include "jukebox/frmDiscInfo.h"
#include "jukebox/frmWrite.h"
#include "widgets/look.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace tonvik;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    widgets::setSkinEnabled(true);
    test::ScriptedUi ui;
    test::FakeWriter *fake = nullptr;
    jukebox::frmMainCDBurner burner(ui, [&fake] {
        auto writer = std::make_unique<test::FakeWriter>();
        writer->recorders[0].vendor = QStringLiteral("Tonvik");
        writer->recorders[0].model = QStringLiteral("Virtual recorder");
        writer->recorders[0].disc = {
            1, 1, 1, 148 * 1048576LL, true, 736960512, 1, QStringLiteral("Ritek Co.")};
        writer->bytesPerTrack = 43 * 1048576LL;
        fake = writer.get();
        return writer;
    });
    burner.show();
    QTest::qWait(50);
    burner.Form_Activate();
    for (const char *name : {"/home/anna/Music/Northern Shore/01 Low Tide.mp3",
                             "/home/anna/Music/Northern Shore/02 Lantern Walk.mp3",
                             "/home/anna/Recordings/Harbour session.wav",
                             "/home/anna/Music/Glass Rooms/Paper Boats.ogg",
                             "/home/anna/Music/Glass Rooms/Quiet Hours.mp3"})
        fake->addTrack(QString::fromUtf8(name));
    burner.LoadTracks();
    burner.RefreshDiscInfo();
    burner.trackList()->setCurrentItem(burner.trackList()->topLevelItem(2));
    QTest::qWait(200);
    if (!burner.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;

    burner.WriteDisc();
    jukebox::frmWrite *write = burner.writeDialog();
    write->finalizeBox()->setChecked(true);
    write->writeButton()->click();
    fake->progress(11, 2, 2, 46);
    QTest::qWait(200);
    if (!write->grab().save(QString::fromLocal8Bit(argv[2])))
        return 1;
    write->cancelButton()->click();
    write->cancelButton()->click();

    burner.command(QStringLiteral("Disc Info ..."))->trigger();
    QTest::qWait(200);
    if (!burner.discInfoDialog()->grab().save(QString::fromLocal8Bit(argv[3])))
        return 1;
    return 0;
}
