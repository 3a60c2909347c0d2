#pragma once
// The write dialog "Write": the options of a write, the speeds the recorder
// accepts (found by asking for each speed from 64 down to 1), and the
// progress of writing the burner's track list until the disc or session is
// closed. Modal over the burner, fixed in size, without a close box; hidden,
// not destroyed, between uses. The burner passes the writer's progress on
// through OperationProgress.

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>

#include "widgets/wait_cursor.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace tonvik::jukebox {

class frmMainCDBurner;

class frmWrite : public QDialog
{
    Q_OBJECT
public:
    explicit frmWrite(frmMainCDBurner &burner);
    ~frmWrite() override;

    // Shows the dialog (modal) and runs the steps of its showing.
    void showDialog();

    // Data of the dialog.
    bool busy = false;
    bool advancedShown = false;
    bool finalizeChosen = false;
    bool trackWise = true;
    QString phasePrefix = QStringLiteral("Track ");

    // Each showing: the options, the speed scan, the automatic method.
    void Form_Activate();
    void ShowOptions();
    void LoadSpeedCombo();
    // Disables the method list and sets the writer's method to automatic.
    void SetDriveWriteMethodAuto();
    void OperationProgress(int percent);
    void Reset();

    void on_cmdWrite_clicked();
    void on_cmdCancel_clicked();
    void on_cmdAdvanced_clicked();
    void on_optAuto_clicked();
    void on_optManual_clicked();
    void on_cmbSpeed_activated(int index);
    void on_cmbMethod_activated(int index);
    void on_chkFinalize_clicked();

    // Controls, for the burner's tests and pictures.
    QCheckBox *finalizeBox() const { return chkFinalize; }
    QCheckBox *testBox() const { return chkTest; }
    QComboBox *speedList() const { return cmbSpeed; }
    QPushButton *writeButton() const { return cmdWrite; }
    QPushButton *advancedButton() const { return cmdAdvanced; }
    QPushButton *cancelButton() const { return cmdCancel; }
    QRadioButton *autoChoice() const { return optAuto; }
    QRadioButton *manualChoice() const { return optManual; }
    QComboBox *methodList() const { return cmbMethod; }
    QLabel *statusLine() const { return lblStatus; }
    QProgressBar *progressBar() const { return prgWrite; }
    QProgressBar *speedBar() const { return prgSpeed; }
    QLabel *operationField() const { return lblOperation; }
    QLabel *phaseField() const { return lblPhase; }
    QLabel *timeField() const { return lblTime; }
    QLabel *blocksEstimatedField() const { return lblBlocksEstimated; }
    QLabel *blocksWrittenField() const { return lblBlocksWritten; }
    QLabel *bufferField() const { return lblBuffer; }
    QGroupBox *advancedFrame() const { return fraAdvanced; }
    // Every speed the scan added, in list order.
    QList<int> speeds() const;

    // Escape and a close request: ignored while a write or the speed scan
    // runs (unless the program is ending), else the dialog hides.
    void reject() override;

signals:
    // The status line showed text during the speed scan or closing (for
    // tests: the blink is timed and may show a text only briefly).
    void blinked(const QString &text);

private:
    void EnableOptions(bool on);
    void WritingStep(int percent);
    void ClosingStep(int percent);
    void Blink(const QString &text);
    void showWriteTime();
    QString entryPath(int entry) const;
    QString phaseOf(int entry) const;

    frmMainCDBurner &m_burner;

    QCheckBox *chkFinalize = nullptr;
    QCheckBox *chkTest = nullptr;
    QComboBox *cmbSpeed = nullptr;
    QPushButton *cmdWrite = nullptr;
    QPushButton *cmdAdvanced = nullptr;
    QPushButton *cmdCancel = nullptr;
    QLabel *lblStatus = nullptr;
    QProgressBar *prgWrite = nullptr;
    QProgressBar *prgSpeed = nullptr;
    QLabel *lblOperation = nullptr;
    QLabel *lblPhase = nullptr;
    QLabel *lblTime = nullptr;
    QLabel *lblBlocksEstimated = nullptr;
    QLabel *lblBlocksWritten = nullptr;
    QLabel *lblBuffer = nullptr;
    QGroupBox *fraAdvanced = nullptr;
    QRadioButton *optAuto = nullptr;
    QRadioButton *optManual = nullptr;
    QComboBox *cmbMethod = nullptr;

    QDateTime m_startTime;
    QElapsedTimer m_blinkClock; // invalid: never toggled
    bool m_scanning = false;
    widgets::WaitCursor m_waitCursor;
    int m_normalHeight = 0;
};

} // namespace tonvik::jukebox
