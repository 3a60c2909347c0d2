#pragma once
// The converter's file browser: a drive list, a folder list and a file list
// of WAV or MP3 files, several of which can be chosen at once. "OK" hands
// the chosen paths (folder + "/" + name, in list order) to the converter;
// "Cancel", Escape and the close box hand nothing.

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace tonvik::jukebox {

class frmBrowse2 : public QDialog
{
    Q_OBJECT
public:
    explicit frmBrowse2(const QString &folder, QWidget *parent = nullptr);

    // The folder shown (its path as the file system spells it, escaped as
    // native paths are), and a new one to show: the folder list and the
    // file list follow. False when the folder cannot be read (nothing
    // changes).
    QString folder() const { return m_folder; }
    bool setFolder(const QString &folder);

    // Paths chosen by "OK"; empty after "Cancel".
    QStringList chosenFiles() const { return m_chosen; }

    QComboBox *drvList() const { return Drive1; }
    QListWidget *dirList() const { return Dir1; }
    QListWidget *fileList() const { return File1; }
    QRadioButton *optWav() const { return optWAV; }
    QRadioButton *optMp3() const { return optMP3; }
    QPushButton *okButton() const { return cmdOK; }
    QPushButton *cancelButton() const { return cmdCancel; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void Form_Activate();
    void fillDrives();
    void fillFiles();
    void on_Drive1_activated(int index);
    void on_cmdOK_clicked();

    QComboBox *Drive1 = nullptr;
    QLabel *lblFolder = nullptr;
    QListWidget *Dir1 = nullptr;
    QListWidget *File1 = nullptr;
    QRadioButton *optWAV = nullptr;
    QRadioButton *optMP3 = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QString m_folder;
    QString m_pattern = QStringLiteral("wav"); // the file list's extension
    QStringList m_chosen;
};

} // namespace tonvik::jukebox
