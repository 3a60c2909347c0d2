#include "jukebox/frmErase.h"

#include "jukebox/frmMainCDBurner.h"
#include "shared/ui_services.h"
#include "widgets/look.h"
#include "widgets/program.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace tonvik::jukebox {

frmErase::frmErase(frmMainCDBurner &burner)
    : QDialog(&burner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_burner(burner)
{
    setObjectName(QStringLiteral("frmErase"));
    setWindowTitle(QStringLiteral("Erase"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(widgets::twips(4860), widgets::twips(2160));
    const auto place = [](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        widgets::setTwipsGeometry(w, left, top, width, height);
    };
    optQuick = new QRadioButton(QStringLiteral("Quick erase (up to  2 min)"), this);
    place(optQuick, "optQuick", 240, 180, 3000, 255);
    optFull = new QRadioButton(QStringLiteral("Full erase     (up to 20 min)"), this);
    place(optFull, "optFull", 240, 510, 3000, 255);
    optQuick->setChecked(true);
    cmdErase = new QPushButton(QStringLiteral("Erase"), this);
    place(cmdErase, "cmdErase", 3480, 240, 1200, 375);
    cmdErase->setAutoDefault(false);
    auto *caption = new QLabel(QStringLiteral("Status:"), this);
    place(caption, "lblStatusCaption", 240, 960, 1000, 255);
    txtStatus = new QLineEdit(this);
    place(txtStatus, "txtStatus", 240, 1230, 4380, 315);
    txtStatus->setReadOnly(true);
    txtStatus->setFocusPolicy(Qt::NoFocus);
    lblTime = new QLabel(QStringLiteral("00:00:00"), this);
    place(lblTime, "lblTime", 3480, 1650, 1140, 255);
    lblTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTime->hide();
    connect(cmdErase, &QPushButton::clicked, this, [this] { on_cmdErase_clicked(); });
}

frmErase::~frmErase() = default;

void frmErase::showDialog()
{
    show();
    raise();
    activateWindow();
    Form_Activate();
}

void frmErase::Form_Activate()
{
    lblTime->hide();
    txtStatus->clear();
}

void frmErase::on_cmdErase_clicked()
{
    auto *writer = m_burner.writer();
    if (!writer || m_erasing)
        return;
    cmdErase->setEnabled(false);
    lblTime->clear();
    lblTime->show();
    txtStatus->setText(QStringLiteral("Start erasing CD-RW. Wait, please ..."));
    m_waitCursor.set(true);
    m_startTime = QDateTime::currentDateTime();
    m_blinkClock.invalidate();
    m_blinkShown = true;
    m_burner.errOperation = false;
    m_erasing = true;
    writer->erase(optQuick->isChecked());
    if (m_burner.errOperation) {
        Reset();
        hide();
    }
}

void frmErase::OperationProgress(int percent)
{
    if (!m_erasing)
        return; // an erase this dialog did not start, or one already reset
    m_waitCursor.set(false);
    if (!m_burner.errOperation) {
        ShowEraseTime();
        repaint();
        if (percent < 100)
            return;
        txtStatus->clear();
        repaint();
        m_burner.ui().messageBox(MessageBoxOptions()
                                     .Text(QStringLiteral("Erasing is completed!"))
                                     .Title(windowTitle())
                                     .Buttons(MsgButtons::Ok));
    }
    Reset();
    hide();
}

void frmErase::ShowEraseTime()
{
    lblTime->setText(formatElapsed(m_startTime.msecsTo(QDateTime::currentDateTime())));
    Blink(QStringLiteral("Erasing CD-RW"));
}

void frmErase::Blink(const QString &text)
{
    if (m_blinkClock.isValid() && m_blinkClock.elapsed() < 1000)
        return;
    m_blinkShown = !m_blinkShown;
    txtStatus->setText(m_blinkShown ? text : QString());
    m_blinkClock.start();
}

void frmErase::Reset()
{
    m_erasing = false;
    txtStatus->clear();
    lblTime->hide();
    cmdErase->setEnabled(true);
    m_burner.RefreshDiscInfo();
    m_burner.errOperation = false;
    m_waitCursor.set(false);
}

void frmErase::reject()
{
    if (m_erasing && !widgets::quitRequested())
        return;
    hide();
}

} // namespace tonvik::jukebox
