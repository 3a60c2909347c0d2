#include "jukebox/frmChooseRecorder.h"

#include "jukebox/frmMainCDBurner.h"
#include "widgets/look.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace tonvik::jukebox {

frmChooseRecorder::frmChooseRecorder(frmMainCDBurner &burner)
    : QDialog(&burner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_burner(burner)
{
    setObjectName(QStringLiteral("frmChooseRecorder"));
    setWindowTitle(QStringLiteral("Choose Recorder"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(widgets::twips(5400), widgets::twips(2220));
    const auto place = [](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        widgets::setTwipsGeometry(w, left, top, width, height);
    };
    lblDrive = new QLabel(this);
    place(lblDrive, "lblDrive", 120, 120, 5160, 330);
    lblDrive->setAlignment(Qt::AlignCenter);
    lblDrive->setFrameShape(QFrame::Box);
    lblDrive->setStyleSheet(QStringLiteral("QLabel#lblDrive { color: #ffffff; background-color: "
                                           "#0000c0; border: 1px solid #000040; }"));
    cmbRecorder = new QComboBox(this);
    place(cmbRecorder, "cmbRecorder", 120, 540, 5160, 375);
    widgets::setBalloonTip(cmbRecorder, QStringLiteral("Recorder"), {QStringLiteral("Drive Name")});

    auto *fraProperties = new QGroupBox(QStringLiteral("Properties"), this);
    place(fraProperties, "fraProperties", 120, 1020, 3840, 1020);
    auto *bufferCaption = new QLabel(QStringLiteral("Buffer size:"), fraProperties);
    place(bufferCaption, "lblBufferCaption", 120, 330, 1320, 255);
    lblBuffer = new QLabel(QStringLiteral("0"), fraProperties);
    place(lblBuffer, "lblBuffer", 1500, 330, 2200, 255);
    auto *proofCaption = new QLabel(QStringLiteral("Burn-Proof:"), fraProperties);
    place(proofCaption, "lblBurnProofCaption", 120, 660, 1320, 255);
    lblBurnProof = new QLabel(fraProperties);
    place(lblBurnProof, "lblBurnProof", 1500, 660, 2200, 255);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    place(cmdOK, "cmdOK", 4080, 1665, 1200, 375);
    cmdOK->setAutoDefault(false);
    connect(cmdOK, &QPushButton::clicked, this, [this] { hide(); });
    connect(cmbRecorder, &QComboBox::currentIndexChanged, this, [this](int index) {
        on_cmbRecorder_Click(index);
    });
    Form_Load();
}

void frmChooseRecorder::Form_Load()
{
    auto *writer = m_burner.writer();
    {
        const QSignalBlocker block(cmbRecorder);
        cmbRecorder->clear();
    }
    if (!writer || writer->recorderCount() == 0)
        return;
    const int current = writer->currentRecorder();
    {
        const QSignalBlocker block(cmbRecorder);
        for (int n = 1; n <= writer->recorderCount(); ++n) {
            writer->selectRecorder(n);
            cmbRecorder->addItem(QStringLiteral(" ") + writer->driveText(1) + QStringLiteral("  ") +
                                 writer->driveText(2) + QStringLiteral("  ") +
                                 writer->driveText(3));
        }
        cmbRecorder->setCurrentIndex(-1);
    }
    // Choosing the remembered position makes that recorder current again.
    cmbRecorder->setCurrentIndex(current - 1);
}

void frmChooseRecorder::showDialog()
{
    show();
    raise();
    activateWindow();
    repaint();
    ShowProperties();
}

void frmChooseRecorder::ShowProperties()
{
    auto *writer = m_burner.writer();
    if (!writer || writer->currentRecorder() == 0)
        return;
    lblDrive->setText(writer->driveLetter());
    lblBuffer->setText(formatBufferMB(writer->bufferSize()));
    lblBurnProof->setText(writer->burnProof() ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void frmChooseRecorder::on_cmbRecorder_Click(int index)
{
    auto *writer = m_burner.writer();
    if (!writer || index < 0)
        return;
    if (index + 1 != writer->currentRecorder()) {
        writer->selectRecorder(index + 1);
        ShowProperties();
        m_burner.RefreshDiscInfo();
    }
}

} // namespace tonvik::jukebox
