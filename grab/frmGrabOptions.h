#pragma once
// "Grab scratched CD discs options": how the grabber reads sectors (read
// mode, read attempts after a read or synchronisation error, what becomes of
// a sector that stays unreadable).
//
// Every change goes to the grabber at once; the dialog keeps nothing of its
// own. "OK", Escape and the close box only hide it, so the owner keeps one
// instance for the program's run and the choices made in it stay shown. It
// shows the choices last made in it, never values read back from the grabber,
// except the attempts box, which always shows the attempts the grabber has in
// force after a change (a careful read mode brings its own minimum).

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <array>

namespace tonvik::disc {
class AudioCDGrabber;
}

namespace tonvik::grab {

class frmGrabOptions : public QDialog
{
    Q_OBJECT
public:
    // The grabber must outlive the dialog. The owner sets the grabber's
    // starting read mode (1) and attempts (1), which the first layout shows.
    explicit frmGrabOptions(disc::AudioCDGrabber &grabber, QWidget *parent = nullptr);

    // Read modes 1..4: burst, synch, secure, paranoid.
    std::array<QRadioButton *, 4> opReadMode{};
    QLineEdit *txtRetries = nullptr; // disabled, right-aligned: the attempts in force
    QSpinBox *udRetries = nullptr;   // the up-down, 0..100
    // Error actions 0..2: "STOP", "SILENCE", "CUT".
    std::array<QRadioButton *, 3> opErrorAction{};
    QPushButton *cmdOK = nullptr;

public slots:
    void on_opReadMode_clicked(int index); // index 0..3 is read mode index + 1
    void on_udRetries_change(int value);
    void on_opErrorAction_clicked(int index);
    void on_cmdOK_clicked();

private:
    void showRetries();

    disc::AudioCDGrabber &m_grabber;
};

} // namespace tonvik::grab
