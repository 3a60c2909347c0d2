#pragma once
// The splitter's one window: the engine's waveform of one WAV or MPEG file,
// a list of cut marks, transport and zoom, and "Chop it!", which writes the
// stretches between consecutive marks as 1.wav, 2.wav ... (or .mp3) into the
// target folder at the chosen sample rate.
//
// The marks are the engine's markers. The window owns the engine it is
// given; every engine call runs on the window's thread, and a failing call
// ends its command quietly unless the user must learn of it (an open that
// fails, a piece that cannot be written, playback that cannot start).

#include "shared/audio_engine.h"
#include "splitter/core/splitter_rules.h"
#include "widgets/look.h"

#include <QMainWindow>

#include <array>
#include <memory>

class QButtonGroup;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;

namespace tonvik {
class UiServices;
}

namespace tonvik::splitter {

inline const QString kCaption = QStringLiteral(" Tonvik Splitter");
inline const QString kAppTitle = QStringLiteral("Tonvik_Splitter");
inline const QString kFolderPrompt = QStringLiteral("Select Target folder here >>>");
inline const QString kChopped = QStringLiteral("File has been chopped!");
inline const QString kNoFolder = QStringLiteral("ERROR: Please set a target folder.");
inline const QString kOpenFailed = QStringLiteral("ERROR: unknown error!");
inline const QString kOpenFilter =
    QStringLiteral("Wav Files (*.wav)|*.wav|MPEG Files (*.mp3;*.mp2;*.mpeg)|*.mp3;*.mp2;*.mpeg");

class frmDialog : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmDialog(UiServices &ui,
                       std::unique_ptr<audio::AudioEditor2> engine,
                       QWidget *parent = nullptr);
    ~frmDialog() override;

    audio::AudioEditor2 &engine() const { return *m_engine; }

    // Top row.
    QPushButton *Command6 = nullptr; // "File": pops up mnuFile
    QPushButton *Command1 = nullptr; // "Chop it!"
    QPushButton *BtnEnh9 = nullptr;  // undo
    QPushButton *BtnEnh10 = nullptr; // redo
    QPushButton *BtnEnh11 = nullptr; // zoom in
    QPushButton *BtnEnh12 = nullptr; // zoom out
    QPushButton *BtnEnh13 = nullptr; // zoom full
    QPushButton *BtnEnh14 = nullptr; // play
    QPushButton *BtnEnh18 = nullptr; // pause
    QPushButton *BtnEnh19 = nullptr; // continue
    QPushButton *BtnEnh20 = nullptr; // stop
    QLineEdit *txtFolder = nullptr;
    QPushButton *btnFolder = nullptr;

    QWidget *AudioEditor1 = nullptr; // the engine's waveform
    QTreeWidget *Cue = nullptr;      // "ID", "Position", "Label"
    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdDelete = nullptr;
    QProgressBar *Progress2 = nullptr;

    // opFq[0] is unused, so the buttons keep their numbers 1 to 8.
    std::array<QRadioButton *, 9> opFq = {};
    std::array<QRadioButton *, 2> opCh = {}; // 0 "WAV", 1 "MP3"

    // Each up-down shows its value in its own text box.
    QSpinBox *udZHstart = nullptr;
    QSpinBox *udZHend = nullptr;
    QSpinBox *udZV = nullptr;
    QLineEdit *txtZHstart = nullptr;
    QLineEdit *txtZHend = nullptr;
    QLineEdit *txtZV = nullptr;

    QMenu *mnuFile = nullptr;
    QTimer *Timer1 = nullptr; // every 3 s

    // The folder the pieces go to; empty until one is chosen.
    QString targetFolder() const { return m_targetFolder; }
    // The chosen piece format and rate.
    bool mp3Chosen() const;
    int chosenRate() const;

    // Playback devices found at start-up (name, device number): those with lines.
    QList<QPair<QString, int>> outputDevices() const { return m_outputDevices; }

    void OpenFile();
    void Chop();
    void FillCueList();
    void RefreshZoomFields();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void buildMenu();
    void connectControls();
    void connectEngine();
    void startUp();
    void chooseOutputDevice();
    void chooseDefaults();
    void addMark();
    void removeMark();
    void chooseFolder();
    void selectAll();
    void play();
    // Runs one command; the first failure ends it quietly.
    template <typename F> bool command(F &&f);
    void message(const QString &text, MsgIcon icon = MsgIcon::None);

    UiServices &m_ui;
    std::unique_ptr<audio::AudioEditor2> m_engine;
    widgets::MainWindowLook m_look;
    QButtonGroup *m_rateGroup = nullptr;
    QButtonGroup *m_formatGroup = nullptr;
    QString m_targetFolder;
    QString m_sourcePath; // the file the sound was opened from
    QList<QPair<QString, int>> m_outputDevices;
    bool m_shownOnce = false;
    bool m_chopping = false;
    bool m_opening = false;
    bool m_closing = false;
};

} // namespace tonvik::splitter
