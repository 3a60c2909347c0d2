#pragma once
// The editor's main window: the engine's waveform, a column of command
// buttons, the File, Edit, Effects and Filters pop-up menus, transport and
// zoom, the output volume and two level bars. The work area shows exactly
// one of the editor pane, the recorder pane or the start picture.
//
// The window owns the engine it is given. Without one (a build with no
// engine) every engine command fails quietly, as a failing engine would.

#include "shared/audio_engine.h"
#include "studio/core/editor_texts.h"
#include "widgets/audio_widgets.h"
#include "widgets/look.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>

class QMenu;

namespace tonvik::studio {
class frmMarkers;
class frmtagster;
class RealTimeRecorder;
} // namespace tonvik::studio

namespace tonvik {
class UiServices;
}

namespace tonvik::studio {

class frmDialog : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmDialog(UiServices &ui,
                       std::unique_ptr<audio::AudioEditor2> engine = {},
                       QWidget *parent = nullptr);
    ~frmDialog() override;

    // The engine, or null when the window was made without one.
    audio::AudioEditor2 *engine() const { return m_engine.get(); }

    // Set while a real-time recording runs; cleared by its stop and by the
    // editor's Stop button.
    bool flgRecord = false;

    // Left button column.
    QPushButton *Button6 = nullptr;  // "&Editor "
    QPushButton *Button11 = nullptr; // "&Record"
    QPushButton *Command6 = nullptr; // "&File      "
    QPushButton *Command7 = nullptr; // "E&dit      "
    QPushButton *BtnEnh4 = nullptr;  // "&Clear       "
    QPushButton *BtnEnh7 = nullptr;  // "Effec&ts    "
    QPushButton *BtnEnh6 = nullptr;  // "Filte&rs   "
    QPushButton *Command9 = nullptr; // "Markers"
    QPushButton *Button7 = nullptr;  // "Ta&g Edit"
    QPushButton *BtnEnh9 = nullptr;  // undo
    QPushButton *BtnEnh10 = nullptr; // redo
    QPushButton *Button5 = nullptr;  // zoom full
    QPushButton *Button2 = nullptr;  // zoom in
    QPushButton *Button3 = nullptr;  // zoom out
    QPushButton *Command5 = nullptr; // "&Help    "

    // The three panes of the work area.
    QWidget *EditorPane = nullptr;
    QWidget *RecorderPane = nullptr; // the real-time recorder, below
    RealTimeRecorder *Recorder = nullptr;
    QLabel *StartPicture = nullptr;

    // Editor pane.
    QWidget *WaveView = nullptr;     // the engine's waveform
    QPushButton *BtnEnh14 = nullptr; // play
    QPushButton *BtnEnh16 = nullptr; // play, loop
    QPushButton *BtnEnh18 = nullptr; // pause
    QPushButton *BtnEnh19 = nullptr; // continue
    QPushButton *BtnEnh20 = nullptr; // stop
    widgets::SliderB2 *mainslider = nullptr;
    widgets::LevelBar2 *AmpBar = nullptr;
    widgets::LevelBar2 *AmpBar2 = nullptr;

    QLabel *SkinLabel1 = nullptr; // file line: the current sound's full path
    QLabel *SkinLabel2 = nullptr; // info line

    QMenu *mnuFile = nullptr;
    QMenu *mnuEdit = nullptr;
    QMenu *mnuEffects = nullptr;
    QMenu *mnuFilters = nullptr;

    QTimer *Timer1 = nullptr; // 6 s: levels cleared, info line refreshed
    QTimer *Timer2 = nullptr; // 3 s: levels cleared
    QTimer *Timer3 = nullptr; // 3 s once, armed by a sample type conversion
    QTimer *Timer4 = nullptr; // 300 ms once after start-up: output volume
    QTimer *Timer8 = nullptr; // 5 s once after start-up: start picture to editor pane

    // Usable devices found at start-up: name and device number.
    QList<QPair<QString, int>> inputDevices() const { return m_inputDevices; }
    QList<QPair<QString, int>> outputDevices() const { return m_outputDevices; }

    // Commands, also reached through the menus and buttons.
    void New();
    void OpenFile();
    bool Save();
    bool SaveAs();
    void SaveSelectAs();
    void SaveWaveImage();
    void ConvertSampleType();
    void SelectAll();
    void Get_Configuration();
    void Put_Configuration();
    void SetParam();
    void RebuildInfoLine();

    // Shows one pane of the work area and hides the other two.
    void ShowEditorPane();
    void ShowRecorderPane();
    void ShowStartPicture();

    // The marker window while it is open, else null.
    frmMarkers *markersWindow() const;
    // The tag editor while it is open, else null.
    frmtagster *tagEditor() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_Button6_clicked();
    void on_Button11_clicked();
    void on_Command6_clicked();
    void on_Command7_clicked();
    void on_BtnEnh4_clicked();
    void on_BtnEnh7_clicked();
    void on_BtnEnh6_clicked();
    void on_Command9_clicked();
    void on_Button7_clicked();
    void on_BtnEnh9_clicked();
    void on_BtnEnh10_clicked();
    void on_Button5_clicked();
    void on_Button2_clicked();
    void on_Button3_clicked();
    void on_Command5_clicked();
    void on_BtnEnh14_clicked();
    void on_BtnEnh16_clicked();
    void on_BtnEnh18_clicked();
    void on_BtnEnh19_clicked();
    void on_BtnEnh20_clicked();
    void on_mainslider_Change(int value);
    void on_Timer1_timeout();
    void on_Timer2_timeout();
    void on_Timer3_timeout();
    void on_Timer4_timeout();
    void on_Timer8_timeout();
    void on_AudioEditor_MouseDown(int button);
    void on_AudioEditor_TwoLevels(int left, int right);
    void on_AudioEditor_Progress(int percent);
    void on_AudioEditor_MarkerClicked(int number);

private:
    void buildControls();
    void buildMenus();
    void connectEngine();
    void startUp();
    void makeBalloonTips();
    QPushButton *columnButton(const char *name, const QString &caption, int top);
    QPushButton *pictureButton(QWidget *parent, const char *name, int icon);
    void popUp(QMenu *menu, QWidget *below);
    // The engine, or an EngineError when there is none.
    audio::AudioEditor2 &eng() const;
    // Runs one command; the first failure ends it quietly.
    template <typename F> bool command(F &&f);
    void stopRecording();
    bool askSaveOnExit();

    UiServices &m_ui;
    std::unique_ptr<audio::AudioEditor2> m_engine;
    widgets::MainWindowLook m_look;
    QList<QPair<QString, int>> m_inputDevices;
    QList<QPair<QString, int>> m_outputDevices;
    QPointer<frmMarkers> m_markersWindow;
    QPointer<frmtagster> m_tagEditor;
};

} // namespace tonvik::studio
