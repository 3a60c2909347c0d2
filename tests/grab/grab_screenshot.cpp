// Writes a picture of the grabber's main window with a disc read from a
// generated image, its album information from a CDDB server on 127.0.0.1
// and a grab under way, for the documentation: grab_screenshot <output.png>.
// Runs on any Qt platform (offscreen or a virtual X server); uses private
// scratch folders so it leaves nothing behind.

#include "grab/frmMain.h"
#include "grab/core/grab_naming.h"
#include "platform/disc/cd_grabber.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/scripted_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrlQuery>

#include <cstdio>

namespace {

const QByteArray kQuery = "200 rock @ID@ The Night Shift / Lights Over Harbour\n";
const QByteArray kRead = "210 rock @ID@ CD database entry follows (until terminating `.')\n"
                         "# xmcd CD database file\n#\n# Track frame offsets:\n#\t150\n#\n"
                         "# Disc length: 1200 seconds\n#\n# Revision: 1\n# Submitted via: test\n#\n"
                         "DISCID=@ID@\nDTITLE=The Night Shift / Lights Over Harbour\n"
                         "DYEAR=2019\nDGENRE=Rock\n"
                         "TTITLE0=Harbour Lights\nTTITLE1=Night Ferry\nTTITLE2=Salt & Iron\n"
                         "TTITLE3=Lanterns\nTTITLE4=Last Tram Home\nTTITLE5=\n"
                         "EXTD=\nEXTT0=\nPLAYORDER=\n.\n";

void serve(QTcpSocket *s)
{
    const QByteArray request = s->readAll();
    if (!request.contains("\r\n\r\n"))
        return;
    const QByteArray target = request.split(' ').value(1);
    const QUrlQuery q(
        QUrl::fromEncoded("http://x" + QByteArray(target).replace('+', "%20")).query());
    const QStringList words =
        q.queryItemValue(QStringLiteral("cmd"), QUrl::FullyDecoded).split(QLatin1Char(' '));
    QByteArray body = words.value(1) == QLatin1String("read") ? kRead : kQuery;
    body.replace("@ID@", words.value(3).toLatin1());
    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
    s->disconnectFromHost();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: grab_screenshot <output.png>\n");
        return 2;
    }
    QTemporaryDir scratch;
    qputenv("TONVIK_CONFIG_DIR", (scratch.path() + "/config").toUtf8());
    qputenv("TONVIK_DATA_DIR", (scratch.path() + "/data").toUtf8());
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] { serve(s); });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });

    using tonvik::test::ImageTrack;
    const auto image = tonvik::test::makeImage(scratch.path(),
                                               QStringLiteral("Lights_Over_Harbour"),
                                               {{ImageTrack::Audio, 16000, "GBXYZ1900001"},
                                                {ImageTrack::Audio, 13000, "GBXYZ1900002"},
                                                {ImageTrack::Audio, 17500},
                                                {ImageTrack::Audio, 12200},
                                                {ImageTrack::Audio, 19800},
                                                {ImageTrack::Mode1, 3000}});
    qputenv("TONVIK_DISC_IMAGES", image.cue.toUtf8());

    tonvik::test::ScriptedUi ui;
    ui.expectMessage(tonvik::MsgAnswer::Yes);
    ui.expectFolder(QStringLiteral("/home/user/Music/The Night Shift"));
    tonvik::grab::Components components;
    components.grabber = [] {
        tonvik::disc::GrabberOptions o;
        o.listDrives = [] { return QStringList(); };
        return tonvik::disc::createAudioCDGrabber(o);
    };
    tonvik::grab::frmMain window(ui, std::move(components));
    window.freeDBInfo().setServerAddress(QStringLiteral("127.0.0.1"));
    window.freeDBInfo().setPort(server.serverPort());
    window.show();
    window.chkLoadAlbumInfo->click();
    QDeadlineTimer deadline(20000);
    while (!window.albumInfoLoaded() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    window.cmdTarget->click();
    window.txtAlbumName->setText(QStringLiteral("The Night Shift"));
    for (int i : {0, 1, 2, 4})
        window.TrackListView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    // A grab under way, as the window shows it.
    window.TrackListView->topLevelItem(0)->setText(tonvik::grab::ColPercent, "100.00%");
    window.TrackListView->topLevelItem(1)->setText(tonvik::grab::ColPercent, "45.50%");
    window.TrackListView->setCurrentItem(window.TrackListView->topLevelItem(1));
    window.cmdGrab->setText(tonvik::grab::kStopCaption);
    window.ProgressBar1->setValue(3638);
    window.ProgressBar1->show();
    window.StatusPanel[1]->setText(tonvik::grab::overallText(36.38));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    std::printf("%s\n", saved ? "written" : "not written");
    return saved ? 0 : 1;
}
