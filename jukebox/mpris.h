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

#include <functional>

class QSlider;
class QWidget;

namespace tonvik::jukebox {

class ListPlayer;

// The player the bus drives, with its window (which Raise shows) and its
// volume slider (null for a player without one: the volume then goes to the
// player itself, on the same 0..999 scale).
struct MprisTarget
{
    ListPlayer *player = nullptr;
    QWidget *window = nullptr;
    QSlider *slider = nullptr;
};

// Offers the player target() names on the session bus, asked anew for each
// call and each look, so the bus follows whichever player is showing.
// Returns the service object (a child of owner), or null when there is no
// session bus or the name is taken.
QObject *startMpris(QWidget *owner, std::function<MprisTarget()> target);

// One player for good: player in window, its volume on slider.
QObject *startMpris(QWidget *window, ListPlayer *player, QSlider *slider);

// The xesam:url of a file: "file://" and the path's bytes percent-encoded,
// so a name that is not UTF-8 keeps its bytes.
QString fileUrl(const QString &path);

} // namespace tonvik::jukebox
