#pragma once
// The grabber's main window: the drives, the disc in the chosen drive as a
// checkable list of its sessions and tracks, album information from FreeDB,
// and the grab of the checked tracks into WAV or MP3 files in the target
// folder, one after the other.
//
// The window owns the CD grabber, the CD audio player of the preview and
// the FreeDB settings; its dialogs reach them through it. Component calls
// run on the window's thread; a failing call ends its handler quietly (the
// disc's own messages and the grab's row texts aside). While the tracks are
// grabbed the window waits in short steps and lets events run, so it stays
// responsive; row clicks and check changes are refused meanwhile.
//
// A grab that fails (a file that cannot be written, a track that cannot be
// started) marks its row "Failed" and the run goes on with the next checked
// track; a stopped track leaves no file behind. File names never leave the
// target folder (see grab_naming.h).

#include "grab/core/grab_naming.h"
#include "shared/disc_engine.h"
#include "widgets/look.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace tonvik {
class UiServices;
}

namespace tonvik::grab {

class frmFreeDB;
class frmGrabOptions;

inline const QString kAppName = QStringLiteral("Tonvik Grab");
inline const QString kCaption = QStringLiteral("Tonvik Grab");
inline const QString kNoTargetFolder = QStringLiteral("ERROR: Please set a target folder.");
inline const QString kEmptyDisc =
    QStringLiteral("Disc is empty or drive not support this disc type!");
inline const QString kScratched =
    QStringLiteral("AudioCDGrabber detects that this CD may be scratched. Please set the "
                   "options for grabbing old or scratched CDs.");
inline const QString kStopCaption = QStringLiteral("Stop grabing");
inline const QString kFailed = QStringLiteral("Failed");

// Columns of TrackListView.
enum TrackColumn { ColName, ColType, ColIsrc, ColDuration, ColPercent };

// How the window makes its components when it loads (the program passes the
// real ones; tests pass them with their test seams set).
struct Components
{
    std::function<std::unique_ptr<disc::AudioCDGrabber>()> grabber;
    std::function<std::unique_ptr<disc::AudioPlayer>()> player;
};

class frmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmMain(UiServices &ui, Components components, QWidget *parent = nullptr);
    ~frmMain() override;

    // Target path frame.
    QLineEdit *txtTarget = nullptr;    // "Target path:", read-only, bold
    QPushButton *cmdTarget = nullptr;  // "..."
    QLineEdit *txtAlbumName = nullptr; // "Album name:"
    // "CD-ROM view: "
    QComboBox *driveCombo = nullptr;
    // Format and grab.
    std::array<QRadioButton *, 2> opFormat{}; // "WAV", "MP3"
    QPushButton *cmdGrab = nullptr;
    // "Session\Track view: "
    QCheckBox *chkLoadAlbumInfo = nullptr; // "Load CD Album Information"
    QCheckBox *chkReadISRC = nullptr;      // "Read track ISRC"
    QCheckBox *chkSelectAll = nullptr;     // "Select all"
    QCheckBox *chkDeselectAll = nullptr;   // "Deselect all"
    QLineEdit *txtAlbum = nullptr;         // "Album:"
    QLineEdit *txtArtist = nullptr;        // "Artist:"
    QLineEdit *txtGenre = nullptr;         // "Genre:"
    QLineEdit *txtYear = nullptr;
    QSpinBox *udAlbumNumber = nullptr;   // the album entry's up-down ...
    QLineEdit *txtAlbumNumber = nullptr; // ... and its read-only, centred box
    // Rows carry session * 100 + track as their tag (Qt::UserRole).
    QTreeWidget *TrackListView = nullptr;
    // Picture buttons.
    QPushButton *cmdOptionsMenu = nullptr; // pops up mnuOptions
    QPushButton *cmdDriveMenu = nullptr;   // pops up mnuDrive
    QPushButton *cmdPlay = nullptr;        // preview of the selected track
    QMenu *mnuOptions = nullptr;           // "Options"
    QMenu *mnuDrive = nullptr;             // "CD\DVD Drive"
    QProgressBar *ProgressBar1 = nullptr;  // 0..10000: hundredths of a percent
    // Status bar panels: disc type, operation in progress, CDDB id.
    std::array<QLabel *, 3> StatusPanel{};

    disc::AudioCDGrabber *grabber() const { return m_grabber.get(); }
    disc::FreeDBInfo &freeDBInfo() { return m_freeDBInfo; }
    int albumInfoSource() const { return m_albumInfoSource; }
    bool albumInfoLoaded() const { return m_albumInfo; }
    bool grabbing() const { return m_grabbing; }
    bool runInProgress() const { return m_running; }
    int checkedCount() const { return m_checkedCount; }
    int currentNumber() const { return m_currentNumber; }
    QString targetFolder() const { return m_targetFolder; }
    // The dialogs, once opened (one of each for the program's run).
    frmGrabOptions *grabOptionsDialog() const { return m_grabOptions; }
    frmFreeDB *freeDBDialog() const { return m_freeDB; }

    void RefreshDiscInfo();
    void RefreshTrackList();
    void EnableControls(bool on);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void connectControls();
    void connectGrabber();
    void firstActivation();
    void InsertTrackInfoToTrackListView(int IndSession, int IndTrack);
    void applyRowRules(QTreeWidgetItem *row);
    void setChecked(QTreeWidgetItem *row, bool on);
    void setGrabCaption();
    int formatFromOptions();

    void on_driveCombo_activated(int index);
    void on_cmdTarget_clicked();
    void on_cmdGrab_clicked();
    void on_opFormat_clicked(int format);
    void on_chkReadISRC_clicked();
    void on_chkLoadAlbumInfo_clicked();
    void on_chkSelectAll_clicked(bool checked);
    void on_chkDeselectAll_clicked(bool checked);
    void on_udAlbumNumber_valueChanged(int value);
    void on_TrackListView_itemChanged(QTreeWidgetItem *row, int column);
    void on_cmdPlay_clicked();
    void openGrabOptions();
    void openFreeDBOptions();
    void refreshCD();

    void on_grabber_OperationProgress(double percent);
    void on_grabber_GrabRetry(int retry, int sector);
    void on_grabber_MediaChange();
    void on_grabber_FreeDBQueryStatus(int STATUS);
    void endQuery();

    void GrabCheckedTracks();
    // Before the list goes for a new disc: one message naming the tracks
    // of the last run that failed, while they are still shown.
    void tellRunResults();
    // Starts the grab of the grabber's selected track; false when it cannot
    // start.
    bool GrabTrack(const QString &name);

    // The grabber; throws when the window could not make one.
    disc::AudioCDGrabber &grabber_();
    // Runs one command; the first failure ends it quietly.
    template <typename F> bool command(F &&f);
    // The hourglass pointer, on or off (never stacked).
    void setBusy(bool busy);

    UiServices &m_ui;
    Components m_components;
    widgets::MainWindowLook m_look;

    std::unique_ptr<disc::AudioCDGrabber> m_grabber;
    audio::AudioFile *m_audioFile = nullptr; // the grabber's output object
    std::unique_ptr<disc::AudioPlayer> m_player;
    disc::FreeDBInfo m_freeDBInfo;
    int m_albumInfoSource = 1;
    QString m_userName;
    frmGrabOptions *m_grabOptions = nullptr;
    frmFreeDB *m_freeDB = nullptr;

    bool m_albumInfo = false;
    int m_format = 1; // 1 WAV, 2 MP3
    bool m_grabbing = false;
    bool m_cancel = false;
    bool m_scratchWarned = false;
    bool m_running = false; // the loop over the checked tracks runs
    int m_checkedCount = 0;
    int m_currentNumber = 0;
    QTreeWidgetItem *m_currentRow = nullptr;
    RunNames m_runNames;   // the names this run has written
    QString m_currentFile; // the file name the current track is grabbed to
    QString m_targetFolder;

    bool m_activated = false;
    bool m_closing = false;
    bool m_filling = false;      // rows change from code, not from the user
    bool m_mediaChanged = false; // a disc change arrived during a grab run
    // The rows show what the last run left of which the user has not been
    // told (a track that failed, or a disc change during the run): a disc
    // change first says so, then reads the new disc.
    bool m_resultsUnseen = false;
    QList<QTreeWidgetItem *> m_runRows; // the rows of the last run
    bool m_busyCursor = false;
};

} // namespace tonvik::grab
