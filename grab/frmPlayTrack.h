#pragma once
// "Play track": plays the grabber's selected track straight from the disc.
// The grabber reads it in chunks of 26 sectors, which the owner's CD audio
// player plays; the player asks for chunks and reports the position and the
// levels to this window (the window connects to the player itself while it
// exists). A position slider seeks, "Current second: " shows the place in
// the track and two meters the levels of the channels.
//
// While it plays the grabber reads plainly (read mode 0, error action 0, no
// retries); the read options in force before are given back when playback
// stops, so later grabs read as the options dialog shows. Closing the window
// while it plays stops the player and the reading.

#include "shared/disc_engine.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace tonvik {
class UiServices;
}
namespace tonvik::widgets {
class LevelBar2;
}

namespace tonvik::grab {

class frmPlayTrack : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kBufferSectors = 26;

    // The play button of the main window: a track that is not audio gives
    // "Selected track type is not AUDIO!" and no window; otherwise the window
    // opens modally over parent and returns when it is closed.
    static void openFor(disc::AudioCDGrabber &grabber,
                        disc::AudioPlayer &player,
                        UiServices &ui,
                        QWidget *parent);

    // grabber, player and ui must outlive the window.
    frmPlayTrack(disc::AudioCDGrabber &grabber,
                 disc::AudioPlayer &player,
                 UiServices &ui,
                 QWidget *parent = nullptr);
    ~frmPlayTrack() override;

    // The meter value for a level the player reports (0..100, one step per
    // decibel): round(max(level - 40, 1) / 0.6).
    static int meterValue(int level);
    // "Current second: " + seconds as "00.000".
    static QString currentSecondText(qint64 milliseconds);

    bool playing() const { return m_playing; }
    bool dragging() const { return m_dragging; }
    qint64 totalSamples() const { return m_totalSamples; }
    qint64 startOffset() const { return m_startOffset; }
    QString errorText() const { return m_error; }

    QPushButton *cmdPlay = nullptr;
    QPushButton *cmdStop = nullptr;
    QSlider *sldPosition = nullptr; // 0..100
    QLabel *lblCurrent = nullptr;   // "Current second: 00.000"
    widgets::LevelBar2 *LevelLeft = nullptr;
    widgets::LevelBar2 *LevelRight = nullptr;

public slots:
    void on_cmdPlay_clicked();
    void on_cmdStop_clicked();
    // Pressing and releasing the mouse (or a key) on the position slider.
    void on_sldPosition_MouseDown();
    void on_sldPosition_MouseUp();
    // The player's events.
    void on_AudioPlayer_RequestOnLoadArray();
    void on_AudioPlayer_EndArrayPlay();
    void on_AudioPlayer_EndPlay();
    void on_AudioPlayer_Timer(qint64 CurrentSamples, int LevelLeft, int LevelRight);

    // Every way of closing (the close box, Escape) stops playback first.
    void done(int result) override;

private:
    void feed();
    // letEventsRun is false while the window is being destroyed.
    void stopPlaying(bool letEventsRun = true);
    void fail(const QString &prefix, const QString &text);

    disc::AudioCDGrabber &m_grabber;
    disc::AudioPlayer &m_player;
    UiServices &m_ui;
    bool m_playing = false;
    bool m_dragging = false;
    qint64 m_totalSamples = 0;
    qint64 m_startOffset = 0;
    int m_bufferSectors = kBufferSectors;
    QString m_error;
    // The grabber's read options before playback, given back at its stop.
    int m_savedMode = 1, m_savedAction = 0, m_savedRetries = 1;
    bool m_saved = false;
};

} // namespace tonvik::grab
