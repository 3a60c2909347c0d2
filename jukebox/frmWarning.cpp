#include "jukebox/frmWarning.h"

#include "widgets/look.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tonvik::jukebox {

frmWarning::frmWarning(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmWarning"));
    setWindowTitle(QStringLiteral("Access to CD/DVD drives is denied"));
    setWindowModality(Qt::ApplicationModal);

    auto *top = new QVBoxLayout(this);
    auto *lead = new QLabel(
        QStringLiteral("Tonvik Grab was unable to access the following CD/DVD drives:"), this);
    lead->setObjectName(QStringLiteral("lblLead"));
    top->addWidget(lead);
    lblDrives = new QLabel(this);
    lblDrives->setObjectName(QStringLiteral("lblDrives"));
    lblDrives->setAlignment(Qt::AlignCenter);
    lblDrives->setWordWrap(true);
    lblDrives->setTextFormat(Qt::PlainText);
    lblDrives->setStyleSheet(QStringLiteral("QLabel#lblDrives { color: #800000; }"));
    top->addWidget(lblDrives);

    auto *area = new QFrame(this);
    area->setObjectName(QStringLiteral("fraReasons"));
    area->setFrameShape(QFrame::Box);
    area->setStyleSheet(QStringLiteral(
        "QFrame#fraReasons { background-color: #ffffff; border: 1px solid #404040; }"));
    auto *reasons = new QVBoxLayout(area);
    const auto line = [&](const QString &text, const char *name, const QString &style = {}) {
        auto *l = new QLabel(text, area);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
        if (!style.isEmpty())
            l->setStyleSheet(QStringLiteral("QLabel#%1 { %2 }").arg(QLatin1String(name), style));
        reasons->addWidget(l);
    };
    const QString underlined = QStringLiteral("text-decoration: underline;");
    line(QStringLiteral(
             "Denied access to CD/DVD drive could be caused by one of the following reasons:"),
         "lblReasons",
         QStringLiteral("color: #ff0000;"));
    line(QStringLiteral("1. Your CD/DVD drive is occupied with another application"), "lblReason1");
    line(QStringLiteral("Solution:"), "lblSolution1", underlined);
    line(QStringLiteral(
             "Make sure there are no any other applications running that might use CD- drives. "
             "Check out the running programs, the system tray and mounted discs (note, that "
             "CD-drive could be occupied with any CD/DVD player software, a ripper, a burning "
             "program, or the file manager that mounted the disc; \"fuser -v /dev/sr0\" names "
             "the programs holding the drive). You will not be able to use the CD-drive, in this "
             "ripper, while any of the enumerated programs is running."),
         "lblSolution1Text");
    line(QStringLiteral("2. Access to CD/DVD drives is denied by your system Administrator."),
         "lblReason2");
    line(QStringLiteral("Solution:"), "lblSolution2", underlined);
    line(QStringLiteral("Ask your system Administrator to configure your system as follows:"),
         "lblSolution2Text");
    line(QStringLiteral("--> Find the drive's device file (for example /dev/sr0)"), "lblStep1");
    line(QStringLiteral("--> See which group owns it: ls -l /dev/sr0 (often \"cdrom\" or "
                        "\"optical\")"),
         "lblStep2");
    line(QStringLiteral("--> Add your user to that group: usermod -aG <group> <user>"), "lblStep3");
    line(QStringLiteral("--> Log out and log in again."), "lblStep4");
    line(QStringLiteral("Make sure that group may read and write the drive (crw-rw----)"),
         "lblStep5");
    top->addWidget(area);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setMinimumWidth(widgets::twips(1200));
    top->addWidget(cmdOK, 0, Qt::AlignHCenter);
    connect(cmdOK, &QPushButton::clicked, this, [this] { hide(); });

    setFixedWidth(widgets::twips(7800));
}

void frmWarning::showDenied(const QString &drives)
{
    lblDrives->setText(drives);
    adjustSize();
    setFixedSize(width(), sizeHint().height());
    widgets::centreOnScreen(this);
    show();
    raise();
    activateWindow();
}

QStringList frmWarning::texts() const
{
    QStringList list;
    for (QLabel *label : findChildren<QLabel *>())
        list << label->text();
    return list;
}

} // namespace tonvik::jukebox
