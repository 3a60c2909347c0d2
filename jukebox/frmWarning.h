#pragma once
// The access warning "Access to CD/DVD drives is denied": names the drives
// the writer found but could not open and says what usually causes it and
// what to do on this system. Fixed in size, centred on the screen, modal;
// OK hides it.

#include <QDialog>

class QLabel;
class QPushButton;

namespace tonvik::jukebox {

class frmWarning : public QDialog
{
    Q_OBJECT
public:
    explicit frmWarning(QWidget *parent = nullptr);

    // Shows the window with the writer's text of denied drives.
    void showDenied(const QString &drives);

    QLabel *drivesLabel() const { return lblDrives; }
    QPushButton *okButton() const { return cmdOK; }
    // Every text of the window, top to bottom.
    QStringList texts() const;

private:
    QLabel *lblDrives = nullptr;
    QPushButton *cmdOK = nullptr;
};

} // namespace tonvik::jukebox
