#pragma once
// The play rule both of the hub's players follow over a list: the list's
// selected item is the current entry, a monitor ticks every second, and at
// the end of an entry the next one plays, the first again after the last.
// The main window adds its position box and volume slider through the hooks.

#include "shared/audio_player.h"

#include <QObject>

#include <functional>
#include <memory>

class QListWidget;
class QWidget;
class QListWidgetItem;
class QTimer;

namespace tonvik::jukebox {

class ListPlayer : public QObject
{
    Q_OBJECT
public:
    ListPlayer(QListWidget *list,
               std::unique_ptr<audio::AudioPlayAndRecordX> player,
               QObject *parent = nullptr);
    ~ListPlayer() override;

    audio::AudioPlayAndRecordX &player() const { return *m_player; }
    QTimer *monitor() const { return m_monitor; }

    // The file an item stands for (its text shows it).
    static QString pathOf(const QListWidgetItem *item);

    // The balloon tips of the transport buttons, the same in every player.
    static void setTransportTips(
        QWidget *previous, QWidget *play, QWidget *pause, QWidget *stop, QWidget *next);

    // Play button: the selected item, or the first one selected when none
    // is; nothing with an empty list. Does not stop or close first.
    void play();
    void pause();
    // Stop, close, position emptied, monitor off.
    void stop();
    // Select the item below (the first with none selected) and start it;
    // nothing on the last item.
    void next();
    // Select the item above and start it; nothing on the first.
    void previous();
    // Double click: stop, close, start this item.
    void startRow(int row);
    // The step to the next entry the monitor runs at the end of one: the
    // first again after the last.
    void PlayNext();

    // Hooks of the main window: empty the position box; after a start (the
    // slider takes the player's volume); after each tick (the position box).
    std::function<void()> clearPosition;
    std::function<void()> started;
    std::function<void()> ticked;

private:
    void tick();
    int selectedRow() const;
    void select(int row);
    // File name, play, monitor on. A file the player refuses is passed over
    // at the next tick like one that ended, until every entry in a row was
    // refused: then the monitor stops, so a list of bad files does not spin.
    void startSelected();
    void halt();

    QListWidget *m_list;
    std::unique_ptr<audio::AudioPlayAndRecordX> m_player;
    QTimer *m_monitor;
    int m_refusedInARow = 0;
};

} // namespace tonvik::jukebox
