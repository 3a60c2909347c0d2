#pragma once
// "Marker list && file chopper": the markers the engine keeps for the loaded
// sound, with add, delete and go-to, and the chop that writes the stretches
// between consecutive markers as numbered files (1.wav, 2.wav, ... or .mp3)
// into a target folder.
//
// The window owns no sound and no markers: it reads and changes the engine's
// Markers and Position and writes every piece with the engine's save of a
// selection. The target folder belongs to the program's run, not to the
// window: it survives closing and reopening, and is never stored.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <array>
#include <cstdint>
#include <functional>

namespace tonvik {
class UiServices;
}

#include "shared/audio_engine.h"

namespace tonvik::studio {

class frmMarkers : public QDialog
{
    Q_OBJECT
public:
    // A null engine (or one that refuses) leaves the list empty and every
    // command without effect. soundFile gives the file the sound was opened
    // from (empty when none): no piece is ever written over it.
    frmMarkers(UiServices &ui,
               audio::AudioEditor2 *engine,
               QWidget *parent = nullptr,
               std::function<QString()> soundFile = {});

    // The program-wide target folder of the pieces; empty until chosen.
    static QString targetFolder();
    static void setTargetFolder(const QString &folder);

    // A number as the list writes it: the sign place first, so 5 is " 5"
    // and -5 is "-5".
    static QString signedNumber(std::int64_t value);
    // The "Position" column: " 1000" for a point marker, " 1000 To  5000"
    // for a range marker starting at 1000 with length 4000.
    static QString positionText(std::int64_t start, std::int64_t length);

    // True while "Chop it!" is writing pieces.
    bool chopping() const { return m_chopping; }

    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdDelete = nullptr;
    QTreeWidget *Cue = nullptr;           // columns "ID", "Position", "Label"
    std::array<QRadioButton *, 2> opCh{}; // "WAV", "MP3"
    QLineEdit *txtFolder = nullptr;
    QPushButton *btnFolder = nullptr;
    QPushButton *Command1 = nullptr; // "Chop it!"
    QLabel *Label1 = nullptr;

    // Rebuilds the list from the engine's markers.
    void FillList();

public slots:
    void on_cmdAdd_clicked();
    void on_cmdDelete_clicked();
    void on_Cue_DblClick(QTreeWidgetItem *item);
    void on_btnFolder_clicked();
    void on_Command1_clicked();

    void reject() override; // Escape and the close box; refused while chopping

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Writes the pieces; false when one could not be written (already told).
    void chop(const QString &folder, bool mp3);

    UiServices &m_ui;
    QPointer<audio::AudioEditor2> m_engine;
    std::function<QString()> m_soundFile;
    audio::Markers *m_markers = nullptr;
    audio::Position *m_position = nullptr;
    bool m_chopping = false;
};

} // namespace tonvik::studio
