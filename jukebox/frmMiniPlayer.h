#pragma once
// The mini player: a small window with its own list, player and monitor
// that plays a copy of the hub's playlist view while the main window is
// hidden. Closing it ends its playback and shows the main window again.

#include "shared/audio_player.h"

#include <QWidget>

class QListWidget;
class QPushButton;
class QTimer;

namespace tonvik {
class UiServices;
}

namespace tonvik::jukebox {

class ListPlayer;

class frmMiniPlayer : public QWidget
{
    Q_OBJECT
public:
    explicit frmMiniPlayer(UiServices &ui, QWidget *parent = nullptr);
    ~frmMiniPlayer() override;

    QListWidget *list() const { return List1; }
    audio::AudioPlayAndRecordX &player() const;
    QTimer *monitorTimer() const;
    // The play rule over the list, as the media keys drive it.
    ListPlayer *listPlayer() const { return m_player; }
    // Empties the list and appends these paths in order.
    void takeList(const QStringList &paths);
    QStringList items() const;
    void PlayNext();

signals:
    // The window is closing (its playback has ended): the main window shows.
    void unloaded();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void on_cmdPlaylists_clicked();
    void on_cmdAddFile_clicked();
    void on_cmdClear_clicked();
    void append(const QStringList &paths);

    UiServices &m_ui;
    QListWidget *List1 = nullptr;
    QPushButton *cmdPlaylists = nullptr;
    QPushButton *cmdAddFile = nullptr;
    QPushButton *cmdClear = nullptr;
    QPushButton *cmdPrevious = nullptr;
    QPushButton *cmdPlay = nullptr;
    QPushButton *cmdNext = nullptr;
    QPushButton *cmdPause = nullptr;
    QPushButton *cmdStop = nullptr;
    ListPlayer *m_player = nullptr;
};

} // namespace tonvik::jukebox
