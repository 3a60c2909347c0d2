#pragma once
// The hub's main window: the library list, the playlist view, the four
// pop-up command menus, the View settings and the launching of the suite's
// other programs.

#include "jukebox/core/details_reader.h"
#include "jukebox/core/library_model.h"
#include "shared/audio_player.h"
#include "widgets/look.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>

class QAction;
class QLineEdit;
class QListWidget;
class QSlider;
class QTimer;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;

namespace tonvik {
class UiServices;
}

namespace tonvik::jukebox {

inline const QString kAppName = QStringLiteral("Tonvik_Jukebox");
inline const QString kCaption = QStringLiteral("Tonvik Audio v2.7");

// Colours in the layout 0x00BBGGRR.
inline constexpr std::uint32_t kDefaultListBackColor = 0x804000; // dark blue
inline constexpr std::uint32_t kDefaultListForeColor = 0xFFFFFF;
inline constexpr double kDefaultListFontSize = 6.75;

// The burn-list flag shared by the hub's windows: set by the burn commands,
// read and cleared by the burner when it is next activated.
bool &burnListFlag();

class frmProcessing;
class frmEdit;
class frmMiniPlayer;
class ListPlayer;

class frmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmMain(UiServices &ui, QWidget *parent = nullptr);
    ~frmMain() override;

    // Files in the data folder.
    static QString libraryFile();
    static QString burnListFile();
    static QString printFile();

    LibraryModel *libraryModel() const { return m_library; }
    QTableView *libraryView() const { return lstFiles; }
    QListWidget *playlistView() const { return List1; }
    QStringList playlistItems() const;
    // Files handed to the program (the desktop's "Open with", a file
    // manager, the command line): the regular files among them are added to
    // the playlist view and the first of them starts playing. Returns how
    // many were added.
    int openFiles(const QStringList &paths);

    // The look of both lists as it stands (and as it is saved at unload).
    std::uint32_t listBackColor() const { return m_backColor; }
    std::uint32_t listForeColor() const { return m_foreColor; }
    double listFontSize() const { return m_fontSize; }

    // Selected file rows, top to bottom (the blank row never counts).
    QList<int> selectedFileRows() const;
    // The row where the selection starts (its anchor), 0 when none.
    int currentRow() const;
    void selectRows(int anchor, int end);

    // The details pass over every file row; ends at a missing or unreadable
    // file. The window keeps answering input meanwhile.
    void Processing();
    // Fills columns 1 to 5 of one row; false when the file cannot be read.
    bool get_details(int row);
    // Appends the pending new name as a row, runs the details pass, empties it.
    void Open_New();
    QString pendingNewName;

    // Reads library.m3u and runs the details pass. A file that cannot be read
    // whole is moved aside (library.m3u.unread) before anything can save
    // the shorter list over it, and the user is told once.
    void loadLibrary();
    // Writes every path to library.m3u (atomically); false on failure, and
    // while an unread library file could not be moved aside.
    bool saveLibrary();
    void clearLibrary();

    // True while a details pass, folder walk or copy run is going on.
    bool isBusy() const { return m_busy > 0; }

    // Every command of the pop-up menus, found by its text.
    QAction *command(const QString &text) const;
    QMenu *libraryMenu() const { return mnuLibrary; }
    QMenu *playlistMenu() const { return mnuPlaylist; }
    QMenu *viewMenu() const { return mnuView; }
    QMenu *toolsMenu() const { return mnuTools; }

    // The player: the playlist view's selected item is its current entry.
    audio::AudioPlayAndRecordX &player() const;
    QSlider *volumeSlider() const { return sldrVolume; }
    QLineEdit *positionBox() const { return txtPosition; }
    QTimer *monitorTimer() const;
    // The step to the next entry at the end of one (the first after the
    // last), run by the monitor.
    void PlayNext();
    // The mini player while it is shown.
    frmMiniPlayer *miniPlayer() const;

signals:
    // The playlist was written to burn_temp.m3u and the flag set: the burner
    // should show itself (and hide this window).
    void burnRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Library commands.
    void on_mnuAddFile_triggered();
    void on_mnuAddFolder_triggered();
    void on_mnuAddPlaylist_triggered();
    void on_mnuClearLibrary_triggered();
    void on_mnuCopyLibrary_triggered();
    void on_mnuDelete_triggered();
    void on_mnuEditTag_triggered();
    void on_mnuFreeMusic_triggered();
    void on_mnuPrintLibrary_triggered();
    void on_mnuRemove_triggered();
    void on_mnuSaveLibrary_triggered();
    void on_mnuSend_triggered();
    // Playlist commands.
    void on_mnuAddFileToPlaylist_triggered();
    void on_mnuAddPlaylistToPlaylist_triggered();
    void on_mnuBurn_triggered();
    void on_mnuClearPlaylist_triggered();
    void on_mnuCopyPlaylist_triggered();
    void on_mnuPrintPlaylist_triggered();
    void on_mnuRemoveFromPlaylist_triggered();
    void on_mnuSavePlaylist_triggered();
    // View and Tools.
    void on_mnuAlwaysOnTop_triggered();
    void on_mnuBackColor_triggered();
    void on_mnuForeColor_triggered();
    void setFontSizeChoice(double points, int listHeightTwips);
    void on_cmdHelp_clicked();
    void on_imgLogo_clicked();
    void on_lstFiles_doubleClicked();
    void on_lstFiles_clicked(const QModelIndex &index);
    void on_lstFiles_customContextMenuRequested();
    void on_List1_customContextMenuRequested();

    // Player.
    void on_cmdPlay_clicked();
    void on_cmdPause_clicked();
    void on_cmdStop_clicked();
    void on_cmdNext_clicked();
    void on_cmdPrevious_clicked();
    void on_List1_doubleClicked(int row);
    void on_sldrVolume_Click();
    void on_tmrMonitor_Timer();
    void on_mnuMiniPlayer_triggered();

    void buildControls();
    void buildPlayer();
    void buildMenus();
    void readSettings();
    void writeSettings();
    void applyBackColor(std::uint32_t color);
    void applyForeColor(std::uint32_t color);
    void applyFontSize(double points);
    void restyleLists();
    void setList1Height(int heightTwips);
    void layoutControls();
    void applyColumnWidths();
    void startProgram(const QString &name);
    void appendToLibrary(const QStringList &paths);
    void appendToPlaylist(const QStringList &paths);
    void addPlaylistTo(bool library);
    void addFolderPattern(const QString &folder, const QString &pattern);
    bool writeAndOpenPrintFile(const QStringList &paths);
    void removeSelectedRange(const QList<int> &rows);
    void keepUnreadLibrary(const QString &why, int entriesRead);
    // Writes a list in the playlist format; names a line cannot hold are
    // left out and named in a message.
    bool writeListFile(const QString &file, const QStringList &entries);
    void tellLeftOut(const QString &where, const QStringList &leftOut);
    // Lets pending window events run, at most every few milliseconds; false
    // once the window is closing, so a long pass stops.
    bool pump();
    // True once the window is closing or the program was asked to end.
    bool stopping() const;
    void beginBusy();
    void endBusy();
    void showProcessing(int k, int n);
    void hideProcessing();

    UiServices &m_ui;
    widgets::MainWindowLook m_look;

    QPushButton *cmdLibrary = nullptr;
    QPushButton *cmdPlayList = nullptr;
    QPushButton *cmdView = nullptr;
    QPushButton *cmdTools = nullptr;
    QPushButton *cmdHelp = nullptr;
    QToolButton *imgLogo = nullptr;
    QTableView *lstFiles = nullptr;
    QListWidget *List1 = nullptr;
    QPushButton *cmdPlaylists = nullptr;
    QPushButton *cmdSave = nullptr;
    QPushButton *cmdClear = nullptr;
    QPushButton *cmdBurn = nullptr;
    QPushButton *cmdPrevious = nullptr;
    QPushButton *cmdPlay = nullptr;
    QPushButton *cmdNext = nullptr;
    QPushButton *cmdPause = nullptr;
    QPushButton *cmdStop = nullptr;
    QSlider *sldrVolume = nullptr;
    QLineEdit *txtPosition = nullptr;
    ListPlayer *m_player = nullptr;
    QPointer<frmMiniPlayer> m_mini;
    QMenu *mnuLibrary = nullptr;
    QMenu *mnuPlaylist = nullptr;
    QMenu *mnuView = nullptr;
    QMenu *mnuTools = nullptr;
    QList<QAction *> m_libraryChangers; // disabled while a pass runs

    LibraryModel *m_library = nullptr;
    DetailsReader m_details;
    QPointer<frmProcessing> m_processing;
    QPointer<frmEdit> m_edit;
    QHash<QWidget *, QRect> m_baseRects; // control geometry at the design size, pixels
    QSize m_designSize;

    std::uint32_t m_backColor = kDefaultListBackColor;
    std::uint32_t m_foreColor = kDefaultListForeColor;
    double m_fontSize = kDefaultListFontSize;

    int m_busy = 0;
    bool m_closing = false;
    bool m_librarySaveBlocked = false;
    // Names added to the library that its file cannot hold, until the next
    // save names them.
    QStringList m_leftOutOfLibrary;
    QElapsedTimer m_pumpTimer;
};

} // namespace tonvik::jukebox
