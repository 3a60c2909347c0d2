#pragma once
// The dialog "Choose Recorder": the burner's recorders in a list, the chosen
// one's drive and properties (buffer size, burn-proof). Choosing another
// recorder makes it the writer's current one and reads its disc. Modal over
// the burner, fixed in size; hidden, not destroyed, by OK.

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace tonvik::jukebox {

class frmMainCDBurner;

class frmChooseRecorder : public QDialog
{
    Q_OBJECT
public:
    explicit frmChooseRecorder(frmMainCDBurner &burner);

    // Shows the dialog (modal) and the current recorder's properties.
    void showDialog();
    void ShowProperties();
    void on_cmbRecorder_Click(int index);

    QComboBox *recorderList() const { return cmbRecorder; }
    QLabel *driveBox() const { return lblDrive; }
    QLabel *bufferField() const { return lblBuffer; }
    QLabel *burnProofField() const { return lblBurnProof; }
    QPushButton *okButton() const { return cmdOK; }

private:
    void Form_Load();

    frmMainCDBurner &m_burner;
    QLabel *lblDrive = nullptr;
    QComboBox *cmbRecorder = nullptr;
    QLabel *lblBuffer = nullptr;
    QLabel *lblBurnProof = nullptr;
    QPushButton *cmdOK = nullptr;
};

} // namespace tonvik::jukebox
