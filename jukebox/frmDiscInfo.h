#pragma once
// The dialog "Disc Info": type, status and used space of the disc in the
// burner's recorder and its ATIP information (size, manufacturer, dye),
// with Refresh, Erase, Eject and OK. Modal over the burner, fixed in size;
// hidden, not destroyed, by OK.

#include <QDialog>

class QLabel;
class QPushButton;

namespace tonvik::jukebox {

class frmMainCDBurner;

class frmDiscInfo : public QDialog
{
    Q_OBJECT
public:
    explicit frmDiscInfo(frmMainCDBurner &burner);

    // Shows the dialog (modal) and fills it.
    void showDialog();
    // Fills the fields from the writer's last disc reading.
    void Fill();
    void on_cmdRefresh_clicked();
    void on_cmdErase_clicked();
    void on_cmdEject_clicked();

    QLabel *typeField() const { return lblType; }
    QLabel *statusField() const { return lblStatus; }
    QLabel *usedField() const { return lblUsed; }
    QLabel *totalField() const { return lblTotal; }
    QLabel *manufacturerField() const { return lblManufacturer; }
    QLabel *dyeField() const { return lblDye; }
    QPushButton *refreshButton() const { return cmdRefresh; }
    QPushButton *eraseButton() const { return cmdErase; }
    QPushButton *ejectButton() const { return cmdEject; }
    QPushButton *okButton() const { return cmdOK; }

private:
    frmMainCDBurner &m_burner;
    QLabel *lblType = nullptr;
    QLabel *lblStatus = nullptr;
    QLabel *lblUsed = nullptr;
    QLabel *lblTotal = nullptr;
    QLabel *lblManufacturer = nullptr;
    QLabel *lblDye = nullptr;
    QPushButton *cmdRefresh = nullptr;
    QPushButton *cmdErase = nullptr;
    QPushButton *cmdEject = nullptr;
    QPushButton *cmdOK = nullptr;
};

} // namespace tonvik::jukebox
