#pragma once
// The hub's player on the session bus as an MPRIS2 media player
// ("org.mpris.MediaPlayer2.tonvik"), so the desktop's media keys and
// controls, and tools such as playerctl, drive it: play, pause, play/pause,
// stop, next, previous, the playing file's title, artist, album and length,
// the playback status and the volume.
//
// Every call runs on the UI thread through the very player the window's
// buttons drive. Without a session bus nothing is offered and the hub runs
// as before.

#include <QObject>

class QSlider;
class QWidget;

namespace tonvik::jukebox {

class ListPlayer;

// Offers player on the session bus; the volume follows and sets slider (its
// 0..999 scale). Returns the service object (a child of window, which Raise
// shows), or null when there is no session bus or the name is taken.
QObject *startMpris(QWidget *window, ListPlayer *player, QSlider *slider);

} // namespace tonvik::jukebox
