#pragma once
// The tag edit window: shows one library file's artist, album, title and
// genre, and on OK writes an ID3 version 1 tag into the file, updates the
// library row and, when the name was changed, renames the file.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tonvik {
class UiServices;
}

namespace tonvik::jukebox {

class frmMain;

// Writes the tag edit's ID3 version 1 tag: over the file's last 128 bytes
// when they hold a tag ("TAG"), else appended. Year and comment of an
// existing tag are kept. False when the file cannot be written.
bool writeId3v1(const QString &path,
                const QString &title,
                const QString &artist,
                const QString &album,
                int genreCode);

class frmEdit : public QDialog
{
    Q_OBJECT
public:
    // Works on the library row `row` of the main window; the library list
    // takes no input while this window is open.
    frmEdit(frmMain &main, UiServices &ui, int row);
    ~frmEdit() override;

    QLineEdit *txtArtist = nullptr;
    QLineEdit *txtAlbum = nullptr;
    QLineEdit *txtTitle = nullptr;
    QComboBox *cmbGenre = nullptr;
    QLineEdit *txtFilename = nullptr;
    QLabel *lblPath = nullptr; // the scrolling path line
    QPushButton *cmdOk = nullptr;
    QPushButton *cmdCancel = nullptr;

    void on_cmdOk_clicked();
    void on_cmdCancel_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void scrollPath();

    frmMain &m_main;
    UiServices &m_ui;
    int m_row;
    QString m_scroll;
    QTimer *m_timer = nullptr;
    // True while OK is being carried out: the library is reloaded then and the
    // window must neither take a second OK nor close under it.
    bool m_applying = false;
};

} // namespace tonvik::jukebox
