#pragma once
// The audio CD burner "Audio CD Burner": a track list held by the CD writer,
// the state of the disc in the chosen recorder, an estimate of how much of
// the disc the list fills, and the doors to the write dialog and the disc
// tools. The hub hands its playlist over through burn_temp.m3u and the
// burn-list flag; closing the burner shows the hub's main window again.
//
// The writer is made at the first activation by the factory given to the
// constructor (the hub passes disc::createCDWriter) and closed when the
// window closes. Every writer failure reaches the window as ErrorEx; the
// window keeps the code in errCode and sets errOperation, which the write
// dialog and the erase dialog read.

#include "jukebox/core/burn_texts.h"
#include "shared/disc_engine.h"
#include "widgets/look.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

#include "widgets/wait_cursor.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace tonvik {
class UiServices;
}

namespace tonvik::jukebox {

using CDWriterFactory = std::function<std::unique_ptr<disc::CDWriter>()>;

class frmWrite;
class frmErase;
class frmDiscInfo;
class frmChooseRecorder;
class frmWarning;

class frmMainCDBurner : public QMainWindow
{
    Q_OBJECT
public:
    frmMainCDBurner(UiServices &ui, CDWriterFactory factory, QWidget *parent = nullptr);
    ~frmMainCDBurner() override;

    // The writer; null before the first activation and after closing.
    disc::CDWriter *writer() const { return pWriter.get(); }
    // True once the window has closed (it is then only waiting to go).
    bool isClosed() const { return m_closed; }
    // The burner made last, while it is open; null once it has closed.
    static frmMainCDBurner *current();
    UiServices &ui() const { return m_ui; }

    // Set by ErrorEx, cleared before each operation.
    bool errOperation = false;
    int errCode = 0;

    // Runs the steps of an activation: the writer at the first one, the
    // hub's burn list while the burn-list flag is set. Shows and window
    // activations call it; it does nothing more once both are done.
    void Form_Activate();

    // The list shown again from the writer's entries.
    void LoadTracks();
    // The disc's size in MB: its ATIP capacity when known, else 702.
    double CalcCD_ATIPSize() const;
    void RefreshCDSpaceInfo();
    void DrawCDSpaceInfo(qint64 volBurnSize, qint64 cdUsedSpace, long cdTotalSize);
    void RefreshDiscInfo();
    // Refreshes the disc; shows why it cannot be written and returns false,
    // or returns true.
    bool DiscWritable();
    void WriteDisc();
    void EraseDisc();

    // Paths of the entries as LoadTracks last showed them.
    QStringList trackPaths() const { return m_paths; }
    // Status bar panel n (1..5).
    QLabel *panel(int n) const;
    QString panelText(int n) const;
    QTreeWidget *trackList() const { return lstTracks; }
    QFrame *discBar() const { return picDisc; }
    QFrame *usedBar() const { return picUsed; }
    QFrame *estimateBar() const { return picEstimate; }
    QMenu *recorderMenu() const { return mnuRecorder; }
    QMenu *cdMenu() const { return mnuCD; }
    QMenu *fileMenu() const { return mnuFile; }
    QMenu *writeMenu() const { return mnuWrite; }
    // Every command of the four menus, found by its text.
    QAction *command(const QString &text) const;

    // The dialogs, made at their first use (null before).
    frmWrite *writeDialog() const;
    frmErase *eraseDialog() const;
    frmDiscInfo *discInfoDialog() const;
    frmChooseRecorder *chooseRecorderDialog() const;
    frmWarning *warningWindow() const;

    // Handlers of the buttons and menu items.
    void on_cmdAddFile_clicked();
    void on_cmdAddPlaylist_clicked();
    void on_cmdDelete_clicked();
    void on_cmdClearList_clicked();
    void on_cmdUp_clicked();
    void on_cmdDown_clicked();
    void on_mnuChooseRecorder_triggered();
    void on_mnuCloseTray_triggered();
    void on_mnuLockTray_triggered();
    void on_mnuUnlockTray_triggered();
    void on_mnuRefresh_triggered();
    void on_mnuEject_triggered();
    void on_mnuDiscInfo_triggered();
    void on_mnuErase_triggered();

signals:
    // The window closed (its writer released): the hub shows itself again.
    void unloaded();
    // RefreshDiscInfo ran: the disc reading is new.
    void discRefreshed();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pWriter_ErrorEx(int code, const QString &descr);
    void pWriter_MediaChange();
    void pWriter_OperationProgress(int percent);

    void buildControls();
    void buildMenus();
    void InitWriter();
    void addPathsFromFile(const QString &path);
    void measureBars();
    void applyBarWidths();
    void layoutBars();
    void message(const QString &text);
    // True when the window may close: no operation runs, or the user chose
    // to abort it and it has ended.
    bool settleRunningOperation();

    UiServices &m_ui;
    CDWriterFactory m_factory;
    std::unique_ptr<disc::CDWriter> pWriter;
    widgets::MainWindowLook m_look;

    QTreeWidget *lstTracks = nullptr;
    QPushButton *cmdCD = nullptr;
    QPushButton *cmdRecorder = nullptr;
    QPushButton *cmdAddFile = nullptr;
    QPushButton *cmdAddPlaylist = nullptr;
    QPushButton *cmdDelete = nullptr;
    QPushButton *cmdClearList = nullptr;
    QPushButton *cmdDown = nullptr;
    QPushButton *cmdUp = nullptr;
    QPushButton *cmdWrite = nullptr;
    QGroupBox *fraSpace = nullptr;
    QFrame *picDisc = nullptr;
    QFrame *picUsed = nullptr;
    QFrame *picEstimate = nullptr;
    QLabel *sbPanel[5] = {};
    QMenu *mnuRecorder = nullptr;
    QMenu *mnuCD = nullptr;
    QMenu *mnuFile = nullptr;
    QMenu *mnuWrite = nullptr;

    QPointer<frmWrite> m_write;
    QPointer<frmErase> m_erase;
    QPointer<frmDiscInfo> m_discInfo;
    QPointer<frmChooseRecorder> m_choose;
    QPointer<frmWarning> m_warning;

    QStringList m_paths;
    bool m_firstActivation = true;
    bool m_activating = false;
    bool m_closed = false;
    widgets::WaitCursor m_waitCursor;
    // Bars, in pixels inside the frame.
    bool m_barsMeasured = false;
    int m_discBarWidth = 0;
    int m_discBarLeft = 0;
    int m_usedBarLeft = 0;
    int m_usedBarWidth = 0;
    int m_estimateBarWidth = 0;
    // The last drawing's inputs, drawn again when the frame changes size.
    qint64 m_lastBurnSize = 0;
    qint64 m_lastUsedSpace = 0;
    long m_lastTotalSize = 0;
};

} // namespace tonvik::jukebox
