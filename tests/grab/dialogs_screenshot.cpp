// Writes pictures of the grabber's options dialog and track preview:
//   grab_dialogs_screenshot <folder>   (writes grab_options.png,
//   grab_preview.png and grab_freedb.png there)
// Not a test: run by hand, offscreen. The preview plays a generated disc
// image; with a sound server (PULSE_SERVER, a null sink will do) its meters
// show the levels heard. Uses private scratch folders, so it leaves nothing
// behind.
#include "grab/frmFreeDB.h"
#include "grab/frmGrabOptions.h"
#include "grab/frmPlayTrack.h"
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cd_player.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/temp_env.h"
#include "widgets/look.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>

using namespace tonvik;

namespace {

// Message boxes say OK; nothing else is asked.
class QuietUi : public UiServices
{
public:
    MsgAnswer messageBox(const MessageBoxOptions &options) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(options.text));
        return MsgAnswer::Ok;
    }
    std::optional<FileDialogResult> openFileDialog(const FileDialogOptions &) override
    {
        return std::nullopt;
    }
    std::optional<FileDialogResult> saveFileDialog(const FileDialogOptions &) override
    {
        return std::nullopt;
    }
    std::optional<QString> folderDialog(const QString &, const QString &) override
    {
        return std::nullopt;
    }
    std::optional<std::uint32_t> colorDialog(const QString &, std::uint32_t) override
    {
        return std::nullopt;
    }
    bool startProgram(const QString &, const QStringList &) override { return false; }
    bool openUrl(const QString &) override { return false; }
    bool openDocument(const QString &) override { return false; }
};

void runEvents(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path, "PNG");
    std::printf("%s %s\n", qPrintable(path), ok ? "written" : "not written");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: grab_dialogs_screenshot <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    test::TempEnv env;
    widgets::setSkinEnabled(true);

    // A disc of two songs of four and a half minutes.
    const test::DiscImage image = test::makeImage(
        env.root(), "album", {{test::ImageTrack::Audio, 20000}, {test::ImageTrack::Audio, 15000}});
    qputenv("TONVIK_DISC_IMAGES", image.cue.toUtf8());
    disc::GrabberOptions options;
    options.listDrives = [] { return QStringList(); };
    auto grabber = disc::createAudioCDGrabber(options);
    grabber->initialize();
    grabber->selectDrive(1);
    grabber->refresh();
    grabber->selectSession(0);
    grabber->selectTrack(0);
    grabber->setReadMode(1);
    grabber->setRetries(1);
    bool ok = true;

    // The options for an old disc: secure reading, cut what stays unreadable.
    {
        grab::frmGrabOptions dialog(*grabber);
        dialog.show();
        dialog.opReadMode[2]->click();
        dialog.udRetries->setValue(3);
        dialog.opErrorAction[2]->click();
        runEvents(200);
        ok = save(&dialog, out + "/grab_options.png") && ok;
    }

    // The FreeDB options as a new user finds them.
    {
        disc::FreeDBInfo info;
        int source = 1;
        QString userName = grab::storedUserName();
        grab::frmFreeDB dialog(*grabber, info, source, userName);
        dialog.show();
        runEvents(200);
        ok = save(&dialog, out + "/grab_freedb.png") && ok;
    }

    // The preview a little after the middle of the first track.
    auto player = disc::createAudioPlayer();
    QuietUi ui;
    grab::frmPlayTrack preview(*grabber, *player, ui);
    preview.show();
    preview.cmdPlay->click();
    runEvents(300);
    preview.on_sldPosition_MouseDown();
    preview.sldPosition->setValue(58);
    preview.on_sldPosition_MouseUp();
    runEvents(1600);
    ok = save(&preview, out + "/grab_preview.png") && ok;
    preview.close();
    return ok ? 0 : 1;
}
