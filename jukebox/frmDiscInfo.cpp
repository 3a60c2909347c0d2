#include "jukebox/frmDiscInfo.h"

#include "jukebox/frmMainCDBurner.h"
#include "widgets/look.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace tonvik::jukebox {

frmDiscInfo::frmDiscInfo(frmMainCDBurner &burner)
    : QDialog(&burner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_burner(burner)
{
    setObjectName(QStringLiteral("frmDiscInfo"));
    setWindowTitle(QStringLiteral("Disc Info"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(widgets::twips(5280), widgets::twips(3000));
    const auto place = [](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        widgets::setTwipsGeometry(w, left, top, width, height);
    };
    const auto field = [&](QWidget *frame,
                           const QString &caption,
                           const char *captionName,
                           const char *name,
                           const QString &first,
                           int top) {
        auto *c = new QLabel(caption, frame);
        place(c, captionName, 120, top, 1320, 255);
        auto *value = new QLabel(first, frame);
        place(value, name, 1500, top, 2040, 255);
        return value;
    };
    auto *fraDisc = new QGroupBox(QStringLiteral("Disc Total"), this);
    place(fraDisc, "fraDisc", 120, 120, 3720, 1260);
    lblType = field(fraDisc, QStringLiteral("Type:"), "lblTypeCaption", "lblType", QString(), 300);
    lblStatus =
        field(fraDisc, QStringLiteral("Status:"), "lblStatusCaption", "lblStatus", QString(), 600);
    lblUsed = field(fraDisc,
                    QStringLiteral("Used Space:"),
                    "lblUsedCaption",
                    "lblUsed",
                    QStringLiteral("0"),
                    900);
    auto *fraAtip = new QGroupBox(QStringLiteral("ATIP Info"), this);
    place(fraAtip, "fraAtip", 120, 1500, 3720, 1260);
    lblTotal = field(fraAtip,
                     QStringLiteral("Total Size:"),
                     "lblTotalCaption",
                     "lblTotal",
                     QStringLiteral("0"),
                     300);
    lblManufacturer = field(fraAtip,
                            QStringLiteral("Manufacturer:"),
                            "lblManufacturerCaption",
                            "lblManufacturer",
                            QStringLiteral("Unknown"),
                            600);
    lblDye = field(fraAtip,
                   QStringLiteral("Dye Type:"),
                   "lblDyeCaption",
                   "lblDye",
                   QStringLiteral("Unknown"),
                   900);
    const auto button = [&](QPushButton *&b, const QString &text, const char *name, int top) {
        b = new QPushButton(text, this);
        place(b, name, 3960, top, 1200, 375);
        b->setAutoDefault(false);
    };
    button(cmdRefresh, QStringLiteral("Refresh"), "cmdRefresh", 180);
    button(cmdErase, QStringLiteral("Erase"), "cmdErase", 660);
    button(cmdEject, QStringLiteral("Eject"), "cmdEject", 1140);
    button(cmdOK, QStringLiteral("OK"), "cmdOK", 2385);
    connect(cmdRefresh, &QPushButton::clicked, this, [this] { on_cmdRefresh_clicked(); });
    connect(cmdErase, &QPushButton::clicked, this, [this] { on_cmdErase_clicked(); });
    connect(cmdEject, &QPushButton::clicked, this, [this] { on_cmdEject_clicked(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { hide(); });
    // A disc reading made while the dialog shows (the end of an erase it
    // started, a disc taken out) shows at once.
    connect(&m_burner, &frmMainCDBurner::discRefreshed, this, [this] {
        if (isVisible())
            Fill();
    });
}

void frmDiscInfo::showDialog()
{
    show();
    raise();
    activateWindow();
    repaint();
    Fill();
}

void frmDiscInfo::Fill()
{
    auto *writer = m_burner.writer();
    if (!writer)
        return;
    const QString na = QStringLiteral("N/A");
    lblTotal->setText(na);
    lblManufacturer->setText(na);
    lblDye->setText(na);
    lblStatus->setText(na);
    QString used = formatUsedMB(writer->usedBytes());
    const QString total = formatAtipMB(writer->atipCapacity());
    cmdEject->setEnabled(true);
    cmdErase->setEnabled(writer->discPresence() == 1 && writer->mediaType() == kMediaCDRW);
    QString type;
    if (writer->discPresence() == 0) {
        type = QStringLiteral("No disc");
        cmdEject->setEnabled(false);
        used = QStringLiteral("0");
    } else if (writer->discPresence() == 2) {
        type = QStringLiteral("Unrecognized disc");
        used = QStringLiteral("0");
    } else {
        type = DiscMediaTypeString(writer->mediaType());
        lblStatus->setText(CdStatusString(writer->discStatus()));
    }
    lblType->setText(type);
    lblUsed->setText(used);
    if (writer->atipPresent()) {
        lblTotal->setText(total);
        lblManufacturer->setText(writer->manufacturer());
        switch (writer->dye()) {
        case 0:
            lblDye->setText(na);
            break;
        case 1:
            lblDye->setText(QStringLiteral("Cyanine"));
            break;
        case 2:
            lblDye->setText(QStringLiteral("Phtalocyanine"));
            break;
        default:
            break; // the box keeps its text
        }
    }
}

void frmDiscInfo::on_cmdRefresh_clicked()
{
    m_burner.RefreshDiscInfo();
    Fill();
}

void frmDiscInfo::on_cmdErase_clicked()
{
    m_burner.EraseDisc();
    m_burner.RefreshDiscInfo();
    Fill();
}

void frmDiscInfo::on_cmdEject_clicked()
{
    if (auto *writer = m_burner.writer())
        writer->eject();
    m_burner.RefreshDiscInfo();
    Fill();
}

} // namespace tonvik::jukebox
