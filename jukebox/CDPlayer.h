#pragma once
// The hub's CD player: a small tool window that plays the disc in the
// default CD audio device with play, pause/resume, ten-second skips back and
// forward and stop, and shows the position once a second. It opens the
// device when it loads and stops the disc and closes the device when it
// unloads. Failures of the device show nothing: the result code stays in
// the CD class for checkError.

#include "jukebox/core/cd_class.h"

#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QPushButton;
class QTimer;

namespace tonvik::disc {
class CdCommandTarget;
}

namespace tonvik::jukebox {

class CDPlayer : public QWidget
{
    Q_OBJECT
public:
    // target: the CD audio device; the program's service when null.
    explicit CDPlayer(QWidget *parent = nullptr, disc::CdCommandTarget *target = nullptr);
    ~CDPlayer() override;

    CDClass &cd() { return m_cd; }
    QTimer *timer() const { return Timer1; }
    QLabel *timeLabel() const { return lblTime; }
    // "Pause" or "Resume": what the pause button does next.
    QString pauseState() const { return m_pauseState; }

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void on_cmdPlay_clicked();
    void on_cmdPause_clicked();
    void on_cmdRewind_clicked();
    void on_cmdForward_clicked();
    void on_cmdStop_clicked();
    void on_Timer1_timeout();
    void unload();
    void setPauseState(const QString &state);

    CDClass m_cd;
    QString m_pauseState = QStringLiteral("Pause");
    bool m_unloaded = false;

    QLabel *imgLogo = nullptr;
    QLabel *lblTime = nullptr;
    QPushButton *cmdPlay = nullptr;
    QPushButton *cmdPause = nullptr;
    QPushButton *cmdRewind = nullptr;
    QPushButton *cmdForward = nullptr;
    QPushButton *cmdStop = nullptr;
    QTimer *Timer1 = nullptr;
    QAction *m_onTop = nullptr;
};

} // namespace tonvik::jukebox
