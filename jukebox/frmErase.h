#pragma once
// The erase dialog "Erase": blanks the CD-RW in the burner's recorder, quick
// or full, with a blinking status and the time the erase has taken. Modal
// over the burner, fixed in size; hidden, not destroyed, when done.

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>

#include "widgets/wait_cursor.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tonvik::jukebox {

class frmMainCDBurner;

class frmErase : public QDialog
{
    Q_OBJECT
public:
    explicit frmErase(frmMainCDBurner &burner);
    ~frmErase() override;

    // Shows the dialog (modal) and runs the steps of its activation.
    void showDialog();
    void Form_Activate();
    // Progress of the erase, passed on by the burner.
    void OperationProgress(int percent);
    void Reset();
    void on_cmdErase_clicked();
    bool erasing() const { return m_erasing; }

    QRadioButton *quickChoice() const { return optQuick; }
    QRadioButton *fullChoice() const { return optFull; }
    QPushButton *eraseButton() const { return cmdErase; }
    QLineEdit *statusBox() const { return txtStatus; }
    QLabel *timeLabel() const { return lblTime; }

    // Escape and a close request: ignored while an erase runs (unless the
    // program is ending), else the dialog hides.
    void reject() override;

private:
    void ShowEraseTime();
    void Blink(const QString &text);

    frmMainCDBurner &m_burner;
    QRadioButton *optQuick = nullptr;
    QRadioButton *optFull = nullptr;
    QPushButton *cmdErase = nullptr;
    QLineEdit *txtStatus = nullptr;
    QLabel *lblTime = nullptr;

    QDateTime m_startTime;
    QElapsedTimer m_blinkClock;
    bool m_blinkShown = true; // the next toggle blanks the line
    bool m_erasing = false;
    widgets::WaitCursor m_waitCursor;
};

} // namespace tonvik::jukebox
