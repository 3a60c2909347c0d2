#include "jukebox/frmWrite.h"

#include "jukebox/frmMainCDBurner.h"
#include "shared/native_path.h"
#include "shared/ui_services.h"
#include "widgets/look.h"
#include "widgets/program.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace tonvik::jukebox {

namespace {

constexpr int kDialogWidth = 6600;  // twips
constexpr int kNormalHeight = 3840; // twips, without the advanced frame
constexpr int kAdvancedHeight = 2100;

constexpr int kOperationErase = 1;
constexpr int kOperationWriting = 11;
constexpr int kOperationClosing = 12;
constexpr int kTrackAtOnce = 0;
constexpr int kSessionAtOnce = 1;
constexpr int kDiscAtOnce = 2;

} // namespace

frmWrite::frmWrite(frmMainCDBurner &burner)
    : QDialog(&burner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_burner(burner)
{
    setObjectName(QStringLiteral("frmWrite"));
    setWindowTitle(QStringLiteral("Write"));
    setWindowModality(Qt::ApplicationModal);
    m_normalHeight = widgets::twips(kNormalHeight);
    setFixedSize(widgets::twips(kDialogWidth), m_normalHeight);

    const auto place = [](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        widgets::setTwipsGeometry(w, left, top, width, height);
    };
    const auto label =
        [&](QWidget *parent, const QString &text, const char *name, int left, int top, int width) {
            auto *l = new QLabel(text, parent);
            place(l, name, left, top, width, 255);
            return l;
        };
    const auto tip = [](QWidget *w, const QString &title, const QString &text) {
        widgets::setBalloonTip(w, title, {text});
    };

    auto *fraOptions = new QGroupBox(QStringLiteral("Write options"), this);
    place(fraOptions, "fraOptions", 120, 120, 3900, 960);
    chkFinalize = new QCheckBox(QStringLiteral("Finalize the CD (closed after write)"), fraOptions);
    place(chkFinalize, "chkFinalize", 180, 330, 3600, 255);
    chkTest = new QCheckBox(QStringLiteral("Perform write test"), fraOptions);
    place(chkTest, "chkTest", 180, 630, 3600, 255);

    auto *fraSpeed = new QGroupBox(QStringLiteral("Speed options"), this);
    place(fraSpeed, "fraSpeed", 4140, 120, 2340, 960);
    label(fraSpeed, QStringLiteral("Speed:"), "lblSpeed", 180, 390, 700);
    cmbSpeed = new QComboBox(fraSpeed);
    place(cmbSpeed, "cmbSpeed", 900, 330, 1260, 330);
    tip(cmbSpeed, QStringLiteral("Speed"), QStringLiteral("Burn Speed"));
    prgSpeed = new QProgressBar(fraSpeed);
    place(prgSpeed, "prgSpeed", 180, 750, 1980, 120);
    prgSpeed->setRange(0, 100);
    prgSpeed->setTextVisible(false);
    prgSpeed->hide();

    auto *fraProgress = new QGroupBox(QStringLiteral("Progress"), this);
    place(fraProgress, "fraProgress", 120, 1200, 6360, 2040);
    lblStatus = label(fraProgress, QString(), "lblStatus", 120, 300, 6120);
    prgWrite = new QProgressBar(fraProgress);
    place(prgWrite, "prgWrite", 120, 630, 6120, 255);
    prgWrite->setRange(0, 100);
    prgWrite->setValue(0);
    label(fraProgress, QStringLiteral("Operation:"), "lblOperationCaption", 120, 1020, 1680);
    lblOperation = label(fraProgress, QStringLiteral("Idle"), "lblOperation", 1830, 1020, 1440);
    label(fraProgress, QStringLiteral("Operation phase:"), "lblPhaseCaption", 120, 1350, 1680);
    lblPhase = label(fraProgress, QString(), "lblPhase", 1830, 1350, 1440);
    label(fraProgress, QStringLiteral("Write time:"), "lblTimeCaption", 120, 1680, 1680);
    lblTime = label(fraProgress, QStringLiteral("00:00:00"), "lblTime", 1830, 1680, 1440);
    label(
        fraProgress, QStringLiteral("Blocks estimated:"), "lblEstimatedCaption", 3300, 1020, 1700);
    lblBlocksEstimated =
        label(fraProgress, QStringLiteral("0"), "lblBlocksEstimated", 5040, 1020, 1200);
    label(fraProgress, QStringLiteral("Blocks  written:"), "lblWrittenCaption", 3300, 1350, 1700);
    lblBlocksWritten =
        label(fraProgress, QStringLiteral("0"), "lblBlocksWritten", 5040, 1350, 1200);
    label(fraProgress, QStringLiteral("Buffer usage (%):"), "lblBufferCaption", 3300, 1680, 1700);
    lblBuffer = label(fraProgress, QStringLiteral("0"), "lblBuffer", 5040, 1680, 1200);

    const auto button = [&](QPushButton *&b, const QString &text, const char *name, int left) {
        b = new QPushButton(text, this);
        place(b, name, left, 3360, 2040, 375);
    };
    button(cmdWrite, QStringLiteral("Write"), "cmdWrite", 120);
    button(cmdAdvanced, QStringLiteral("Advanced >>"), "cmdAdvanced", 2280);
    button(cmdCancel, QStringLiteral("Cancel"), "cmdCancel", 4440);
    cmdWrite->setAutoDefault(false);
    cmdAdvanced->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);
    tip(cmdWrite, QStringLiteral("Write"), QStringLiteral("Start write process..."));
    tip(cmdAdvanced, QStringLiteral("Advanced"), QStringLiteral("View / toggle advanced options"));
    tip(cmdCancel, QStringLiteral("Cancel"), QStringLiteral("Cancel actions"));

    // Below the normal bottom edge: seen once the window grows.
    fraAdvanced = new QGroupBox(QStringLiteral("Advanced drive options"), this);
    place(fraAdvanced, "fraAdvanced", 120, kNormalHeight, 6360, kAdvancedHeight - 120);
    label(fraAdvanced, QStringLiteral("Drive writing method: "), "lblMethod", 120, 300, 3000);
    auto *note = label(
        fraAdvanced,
        QStringLiteral("(It is strongly recommended to change these settings only if you have an "
                       "old model of CD drive or in case it is not fully MMC-compliant and writing "
                       "process does not completes successfully using default auto-detect "
                       "setting.)"),
        "lblNote",
        120,
        570,
        6120);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    widgets::setTwipsGeometry(note, 120, 540, 6120, 780);
    // The note has a fixed room between the heading and the choices; with a
    // large desktop font its lines would not fit and it would lose its first
    // and last lines. It is set smaller until it fits whole.
    for (QFont small = note->font();
         note->heightForWidth(note->width()) > note->height() && small.pointSizeF() > 6;) {
        small.setPointSizeF(small.pointSizeF() - 0.5);
        note->setFont(small);
    }
    optAuto = new QRadioButton(QStringLiteral("AUTO (Recommended)"), fraAdvanced);
    place(optAuto, "optAuto", 120, 1350, 3000, 255);
    optManual = new QRadioButton(QStringLiteral("Manual:"), fraAdvanced);
    place(optManual, "optManual", 120, 1650, 1050, 255);
    cmbMethod = new QComboBox(fraAdvanced);
    place(cmbMethod, "cmbMethod", 1200, 1590, 5040, 330);
    tip(cmbMethod,
        QStringLiteral("Write method"),
        QStringLiteral("Select the write  method from this list recommended only if your drive is "
                       "old or exotic model and it is don't write using write method AUTO."));

    connect(cmdWrite, &QPushButton::clicked, this, [this] { on_cmdWrite_clicked(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { on_cmdCancel_clicked(); });
    connect(cmdAdvanced, &QPushButton::clicked, this, [this] { on_cmdAdvanced_clicked(); });
    connect(optAuto, &QRadioButton::clicked, this, [this] { on_optAuto_clicked(); });
    connect(optManual, &QRadioButton::clicked, this, [this] { on_optManual_clicked(); });
    connect(chkFinalize, &QCheckBox::clicked, this, [this] { on_chkFinalize_clicked(); });
    connect(cmbSpeed, &QComboBox::currentIndexChanged, this, [this](int index) {
        on_cmbSpeed_activated(index);
    });
    connect(cmbMethod, &QComboBox::currentIndexChanged, this, [this](int index) {
        on_cmbMethod_activated(index);
    });

    // Load.
    busy = false;
    advancedShown = false;
    optAuto->setChecked(true);
    cmbMethod->setEnabled(false);
    cmdAdvanced->setText(QStringLiteral("Advanced >>"));
    {
        const QSignalBlocker block(cmbMethod);
        cmbMethod->addItems({QStringLiteral("Method 1: simple raw writing"),
                             QStringLiteral("Method 2: forcing unit access"),
                             QStringLiteral("Method 3: synchronizing cash"),
                             QStringLiteral("Method 4: switching off OPC (i.e. some Lite-Ons)")});
        cmbMethod->setCurrentIndex(0);
    }
    if (auto *writer = m_burner.writer())
        writer->setWriteMethod(0);
}

frmWrite::~frmWrite() = default;

QList<int> frmWrite::speeds() const
{
    QList<int> list;
    for (int i = 0; i < cmbSpeed->count(); ++i)
        list << cmbSpeed->itemText(i).toInt();
    return list;
}

void frmWrite::showDialog()
{
    show();
    raise();
    activateWindow();
    Form_Activate();
}

void frmWrite::Form_Activate()
{
    ShowOptions();
    LoadSpeedCombo();
    SetDriveWriteMethodAuto();
}

void frmWrite::ShowOptions()
{
    auto *writer = m_burner.writer();
    if (!writer)
        return;
    lblStatus->clear();
    lblPhase->clear();
    lblTime->setText(QStringLiteral("00:00:00"));
    phasePrefix = QStringLiteral("Track ");
    m_blinkClock.invalidate();
    if (writer->writeMode() != kTrackAtOnce) {
        cmbMethod->setEnabled(false);
        optAuto->setChecked(true);
    }
    chkFinalize->setChecked(writer->finalize());
    const int method = writer->writeMethod();
    if (method == 0) {
        optAuto->setChecked(true);
        cmbMethod->setEnabled(false);
    } else if (method >= 1 && method <= 4) {
        const QSignalBlocker block(cmbMethod);
        cmbMethod->setCurrentIndex(method - 1);
        optManual->setChecked(true);
        cmbMethod->setEnabled(true);
    }
}

void frmWrite::LoadSpeedCombo()
{
    auto *writer = m_burner.writer();
    if (!writer)
        return;
    m_scanning = true;
    EnableOptions(false);
    cmdCancel->setEnabled(false);
    m_blinkClock.invalidate();
    {
        const QSignalBlocker block(cmbSpeed);
        cmbSpeed->clear();
    }
    prgSpeed->setValue(0);
    prgSpeed->show();
    m_waitCursor.set(true);
    for (int n = 64; n >= 1 && isVisible(); --n) {
        writer->setSpeed(n);
        prgSpeed->setValue((6400 - 100 * n) / 64);
        if (writer->speed() == n) {
            const QSignalBlocker block(cmbSpeed);
            cmbSpeed->addItem(QString::number(n));
            cmbSpeed->setCurrentIndex(-1);
        }
        Blink(QStringLiteral("Detecting CD write speed set. Wait, please..."));
    }
    m_waitCursor.set(false);
    if (cmbSpeed->count() > 0)
        cmbSpeed->setCurrentIndex(0); // the highest; sets that speed
    prgSpeed->setValue(0);
    prgSpeed->hide();
    lblStatus->clear();
    cmdCancel->setEnabled(true);
    EnableOptions(true);
    m_scanning = false;
}

void frmWrite::SetDriveWriteMethodAuto()
{
    optAuto->setChecked(true);
    cmbMethod->setEnabled(false);
    if (auto *writer = m_burner.writer())
        writer->setWriteMethod(0);
}

void frmWrite::EnableOptions(bool on)
{
    cmbSpeed->setEnabled(on);
    cmdWrite->setEnabled(on);
    chkFinalize->setEnabled(on);
    chkTest->setEnabled(on);
    cmdAdvanced->setEnabled(on);
    optAuto->setEnabled(on);
    optManual->setEnabled(on);
    cmbMethod->setEnabled(on && optManual->isChecked());
}

// ---- options ----

void frmWrite::on_cmbSpeed_activated(int index)
{
    auto *writer = m_burner.writer();
    if (writer && index >= 0)
        writer->setSpeed(cmbSpeed->itemText(index).toInt());
}

void frmWrite::on_chkFinalize_clicked()
{
    auto *writer = m_burner.writer();
    if (!writer)
        return;
    writer->setFinalize(chkFinalize->isChecked());
    chkFinalize->setChecked(writer->finalize());
}

void frmWrite::on_optAuto_clicked()
{
    cmbMethod->setEnabled(false);
    if (auto *writer = m_burner.writer())
        writer->setWriteMethod(0);
}

void frmWrite::on_optManual_clicked()
{
    auto *writer = m_burner.writer();
    if (!writer)
        return;
    if (writer->writeMode() != kTrackAtOnce) {
        m_burner.ui().messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral("Manual drive write methods available only for "
                                     "Track-At-Once cd writing method!"))
                .Title(windowTitle())
                .Buttons(MsgButtons::Ok));
        optAuto->setChecked(true);
        on_optAuto_clicked();
        return;
    }
    cmbMethod->setEnabled(true);
    writer->setWriteMethod(cmbMethod->currentIndex() + 1);
}

void frmWrite::on_cmbMethod_activated(int index)
{
    auto *writer = m_burner.writer();
    if (writer && index >= 0)
        writer->setWriteMethod(index + 1);
}

void frmWrite::on_cmdAdvanced_clicked()
{
    const int step = widgets::twips(kAdvancedHeight + 30);
    if (!advancedShown) {
        setFixedSize(width(), m_normalHeight + step);
        cmdAdvanced->setText(QStringLiteral("<< Advanced"));
        advancedShown = true;
    } else {
        setFixedSize(width(), m_normalHeight);
        cmdAdvanced->setText(QStringLiteral("Advanced >>"));
        advancedShown = false;
    }
}

// ---- writing ----

void frmWrite::on_cmdWrite_clicked()
{
    auto *writer = m_burner.writer();
    if (!writer || busy || !m_burner.DiscWritable())
        return;
    EnableOptions(false);
    cmdWrite->setEnabled(false);
    repaint();
    writer->setTestWrite(chkTest->isChecked());
    writer->setFinalize(chkFinalize->isChecked());
    m_burner.errOperation = false;
    finalizeChosen = chkFinalize->isChecked();

    const int method = writer->writeMethod();
    if (method != 0) {
        setWindowTitle(QStringLiteral("Write (current drive write method set to METHOD ") +
                       QString::number(method) + QStringLiteral(")"));
        trackWise = true;
    } else {
        switch (writer->writeMode()) {
        case kSessionAtOnce:
            setWindowTitle(QStringLiteral("Write (Session-At-Once)"));
            trackWise = false;
            break;
        case kDiscAtOnce:
            setWindowTitle(QStringLiteral("Write (Disc-At-Once)"));
            trackWise = false;
            break;
        default:
            setWindowTitle(QStringLiteral("Write (current drive write method set to AUTO)"));
            trackWise = true;
            break;
        }
    }

    writer->setSpeed(cmbSpeed->count() > 0 ? cmbSpeed->currentText().toInt() : 4);
    cmdCancel->setEnabled(false);
    lblStatus->setText(QStringLiteral("Start writing CD..."));
    m_startTime = QDateTime::currentDateTime();
    m_blinkClock.invalidate();

    writer->writeTracks();
    if (m_burner.errOperation) {
        Reset();
        return;
    }
    showWriteTime();
    busy = true;
}

void frmWrite::showWriteTime()
{
    lblTime->setText(formatElapsed(m_startTime.msecsTo(QDateTime::currentDateTime())));
}

void frmWrite::OperationProgress(int percent)
{
    if (m_burner.errOperation || !busy) {
        Reset();
        return;
    }
    auto *writer = m_burner.writer();
    if (!writer)
        return;
    showWriteTime();
    const int operation = writer->currentOperation();
    if (operation == kOperationWriting)
        WritingStep(percent);
    else if (operation == kOperationClosing)
        ClosingStep(percent);
}

QString frmWrite::entryPath(int entry) const
{
    return displayPath(m_burner.trackPaths().value(entry));
}

QString frmWrite::phaseOf(int entry) const
{
    return phasePrefix + QStringLiteral("%1").arg(entry + 1, 2, 10, QLatin1Char('0'));
}

void frmWrite::WritingStep(int percent)
{
    auto *writer = m_burner.writer();
    const int entry = writer->writingTrack();
    lblOperation->setText(QStringLiteral("Write CD"));
    lblPhase->setText(trackWise ? phaseOf(entry) : QStringLiteral("Session 01"));
    switch (writer->writePhase()) {
    case 0:
        lblStatus->setText(QStringLiteral("Analysing: ") + entryPath(entry));
        prgWrite->setValue(std::clamp(percent, 0, 100));
        return;
    case 1:
        lblStatus->setText(trackWise ? QStringLiteral("Reading: ") + entryPath(entry)
                                     : QStringLiteral("Caching files to the memory"));
        break;
    case 2:
        lblStatus->setText(trackWise ? QStringLiteral("Writing: ") + entryPath(entry)
                                     : QStringLiteral("Writing: Audio session"));
        if (percent > 1 && !cmdCancel->isEnabled())
            cmdCancel->setEnabled(true);
        break;
    case 3:
        lblStatus->setText(QStringLiteral("Closing: ") + phaseOf(entry));
        break;
    default:
        break;
    }
    prgWrite->setValue(std::clamp(percent, 0, 100));
    lblBlocksEstimated->setText(QString::number(writer->blocksEstimated()));
    lblBlocksWritten->setText(QString::number(writer->blocksWritten()));
    lblBuffer->setText(QString::number(writer->bufferUse()));
}

void frmWrite::ClosingStep(int percent)
{
    auto *writer = m_burner.writer();
    lblPhase->setText(QStringLiteral("Lead-Out"));
    prgWrite->setValue(100);
    m_waitCursor.set(true);
    Blink(finalizeChosen ? QStringLiteral("Closing the CD disc...")
                         : QStringLiteral("Closing the session..."));
    cmdCancel->setEnabled(false);
    lblOperation->setText(QStringLiteral("Finalize CD"));
    lblBlocksWritten->setText(QString::number(writer->blocksWritten()));
    if (percent >= 100) {
        Reset();
        ShowOptions();
        hide();
    }
}

void frmWrite::Blink(const QString &text)
{
    if (!m_blinkClock.isValid() || m_blinkClock.elapsed() >= 1000) {
        // Another text on the line (the last track's) counts as blank.
        if (lblStatus->text() != text) {
            lblStatus->setText(text);
            emit blinked(text);
        } else {
            lblStatus->clear();
        }
        m_blinkClock.start();
    }
    if (m_scanning)
        QCoreApplication::processEvents();
}

void frmWrite::on_cmdCancel_clicked()
{
    auto *writer = m_burner.writer();
    if (busy && writer) {
        cmdCancel->setEnabled(false);
        lblOperation->setText(QStringLiteral("Canceling..."));
        repaint();
        QCoreApplication::processEvents();
        writer->abort();
        Reset();
        return;
    }
    hide();
}

void frmWrite::Reset()
{
    lblPhase->clear();
    lblStatus->clear();
    lblTime->setText(QStringLiteral("00:00:00"));
    lblOperation->setText(QStringLiteral("Idle"));
    lblBlocksEstimated->setText(QStringLiteral("0"));
    lblBlocksWritten->setText(QStringLiteral("0"));
    lblBuffer->setText(QStringLiteral("0"));
    setWindowTitle(QStringLiteral("Write"));
    prgWrite->setValue(0);
    m_burner.RefreshDiscInfo();
    busy = false;
    cmdWrite->setEnabled(true);
    cmdCancel->setEnabled(true);
    m_burner.errOperation = false;
    EnableOptions(true);
    ShowOptions();
    m_waitCursor.set(false);
}

void frmWrite::reject()
{
    if ((busy || m_scanning) && !widgets::quitRequested())
        return;
    hide();
}

} // namespace tonvik::jukebox
