#pragma once
// "FreeDB Options": where album information is looked up (server, port,
// time-out, proxy), how the client introduces itself (user name,
// application, version) and which sources are asked.
//
// The dialog edits the owner's FreeDBInfo, album-information source and
// user name in place. Keep one instance for the program's run: the server
// list is filled and server 0 chosen once, when the dialog is made. Each time
// it is shown it gives the FreeDBInfo the user name held in memory, the
// application "Tonvik Disc Grab" and the version "1.7", then shows what the
// FreeDBInfo holds, so edits left with "Cancel" are gone next time. The two
// source options change the source at once, also without "OK". "OK" gives
// the FreeDBInfo what the boxes hold and stores the user name; "Cancel",
// Escape and the close box only hide the dialog.

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <array>

namespace tonvik::disc {
class AudioCDGrabber;
class FreeDBInfo;
} // namespace tonvik::disc

namespace tonvik::grab {

// Where the user name is kept: application "Tonvik Grab", section "Config".
inline const QString kUserNameKey = QStringLiteral("UserName");
// The user name given to the server when none is stored.
inline const QString kDefaultUserName = QStringLiteral("tonvik");

// The stored user name, or kDefaultUserName when none is stored (or the
// store cannot be read).
QString storedUserName();

class frmFreeDB : public QDialog
{
    Q_OBJECT
public:
    // info, albumInfoSource (0 any available source, 1 FreeDB server only)
    // and userName belong to the owner and must outlive the dialog. The
    // grabber is not asked anything here; it is taken like every dialog of
    // the program takes it.
    frmFreeDB(disc::AudioCDGrabber &grabber,
              disc::FreeDBInfo &info,
              int &albumInfoSource,
              QString &userName,
              QWidget *parent = nullptr);

    // "Server"
    QComboBox *cmbServer =
        nullptr; // "Site URL:", the eleven addresses; a typed one replaces the chosen entry's
    QLineEdit *txtPort = nullptr;    // "Port:"
    QLineEdit *txtTimeout = nullptr; // "Timeout (ms):"
    QLineEdit *txtProxy = nullptr;   // "Proxy:"
    // "Client"
    QLineEdit *txtUserName = nullptr;    // "User name:"
    QLineEdit *txtApplication = nullptr; // "Application:"
    QLineEdit *txtVersion = nullptr;     // "Version:"
    // "Album Information source": "Any available source", "FreeDB Server only"
    std::array<QRadioButton *, 2> opSource{};
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

public slots:
    void on_opSource_clicked(int source);
    void on_cmdOK_clicked();
    void on_cmdCancel_clicked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void activate();

    disc::FreeDBInfo &m_info;
    int &m_source;
    QString &m_userName;
};

} // namespace tonvik::grab
