#include "grab/frmPlayTrack.h"

#include "shared/ui_services.h"
#include "widgets/audio_widgets.h"
#include "widgets/look.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace tonvik::grab {

using widgets::setTwipsGeometry;

namespace {

const QString kMessageTitle = QStringLiteral("Tonvik_Grab");
const QString kZeroSecond = QStringLiteral("Current second: 00.000");

// Turns presses and releases of the mouse, and of the keys that move the
// slider, into the window's MouseDown and MouseUp.
class SliderWatch : public QObject
{
public:
    SliderWatch(QSlider *slider, frmPlayTrack *window) : QObject(slider), m_window(window)
    {
        slider->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_window->on_sldPosition_MouseDown();
            break;
        case QEvent::MouseButtonRelease:
            // The slider has its final value by now: a drag moved it, a click
            // on the groove stepped it on the press.
            m_window->on_sldPosition_MouseUp();
            break;
        case QEvent::KeyPress:
            if (movesSlider(static_cast<QKeyEvent *>(event)))
                m_window->on_sldPosition_MouseDown();
            break;
        case QEvent::KeyRelease: {
            auto *key = static_cast<QKeyEvent *>(event);
            if (movesSlider(key) && !key->isAutoRepeat() && m_window->dragging())
                m_window->on_sldPosition_MouseUp();
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    static bool movesSlider(const QKeyEvent *key)
    {
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
        }
    }

    frmPlayTrack *m_window;
};

QString messageOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

void frmPlayTrack::openFor(disc::AudioCDGrabber &grabber,
                           disc::AudioPlayer &player,
                           UiServices &ui,
                           QWidget *parent)
{
    int type = -1;
    try {
        type = grabber.trackType();
    } catch (const std::exception &) {
        return;
    }
    if (type != 0) {
        ui.messageBox(MessageBoxOptions()
                          .Text(QStringLiteral("Selected track type is not AUDIO!"))
                          .Title(kMessageTitle));
        return;
    }
    frmPlayTrack window(grabber, player, ui, parent);
    window.exec();
}

frmPlayTrack::frmPlayTrack(disc::AudioCDGrabber &grabber,
                           disc::AudioPlayer &player,
                           UiServices &ui,
                           QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_grabber(grabber), m_player(player), m_ui(ui)
{
    setObjectName(QStringLiteral("frmPlayTrack"));
    setWindowTitle(QStringLiteral("Play track"));
    setModal(true);
    setFixedSize(widgets::twips(5400), widgets::twips(2520));

    auto *frame = new QGroupBox(QStringLiteral("Play"), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    setTwipsGeometry(frame, 120, 120, 5160, 2280);

    cmdPlay = new QPushButton(QStringLiteral("Play"), frame);
    cmdPlay->setObjectName(QStringLiteral("cmdPlay"));
    setTwipsGeometry(cmdPlay, 180, 330, 1080, 420);
    cmdStop = new QPushButton(QStringLiteral("Stop"), frame);
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdStop->setEnabled(false);
    setTwipsGeometry(cmdStop, 1320, 330, 1080, 420);

    lblCurrent = new QLabel(kZeroSecond, frame);
    lblCurrent->setObjectName(QStringLiteral("lblCurrent"));
    setTwipsGeometry(lblCurrent, 2580, 390, 2460, 300);

    sldPosition = new QSlider(Qt::Horizontal, frame);
    sldPosition->setObjectName(QStringLiteral("sldPosition"));
    sldPosition->setRange(0, 100);
    sldPosition->setPageStep(10);
    sldPosition->setTickPosition(QSlider::TicksBelow);
    sldPosition->setTickInterval(10);
    sldPosition->setEnabled(false);
    setTwipsGeometry(sldPosition, 180, 930, 4800, 420);
    new SliderWatch(sldPosition, this);

    LevelLeft = new widgets::LevelBar2(frame);
    LevelLeft->setObjectName(QStringLiteral("LevelLeft"));
    setTwipsGeometry(LevelLeft, 180, 1560, 4800, 180);
    LevelRight = new widgets::LevelBar2(frame);
    LevelRight->setObjectName(QStringLiteral("LevelRight"));
    setTwipsGeometry(LevelRight, 180, 1860, 4800, 180);

    connect(cmdPlay, &QPushButton::clicked, this, &frmPlayTrack::on_cmdPlay_clicked);
    connect(cmdStop, &QPushButton::clicked, this, &frmPlayTrack::on_cmdStop_clicked);
    connect(&m_player,
            &disc::AudioPlayer::RequestOnLoadArray,
            this,
            &frmPlayTrack::on_AudioPlayer_RequestOnLoadArray);
    connect(&m_player,
            &disc::AudioPlayer::EndArrayPlay,
            this,
            &frmPlayTrack::on_AudioPlayer_EndArrayPlay);
    connect(&m_player, &disc::AudioPlayer::EndPlay, this, &frmPlayTrack::on_AudioPlayer_EndPlay);
    connect(&m_player, &disc::AudioPlayer::Timer, this, &frmPlayTrack::on_AudioPlayer_Timer);

    m_bufferSectors = kBufferSectors;

    // Centred on the window that opened it.
    if (parent) {
        const QRect owner = parent->window()->frameGeometry();
        move(owner.center() - rect().center());
    } else {
        widgets::centreOnScreen(this);
    }
}

frmPlayTrack::~frmPlayTrack()
{
    stopPlaying(false);
}

int frmPlayTrack::meterValue(int level)
{
    return int(std::lround(std::max(level - 40, 1) / 0.6));
}

QString frmPlayTrack::currentSecondText(qint64 milliseconds)
{
    return QStringLiteral("Current second: ") +
           QString::asprintf("%06.3f", double(milliseconds) / 1000.0);
}

void frmPlayTrack::on_cmdPlay_clicked()
{
    if (m_playing)
        return;
    cmdPlay->setEnabled(false); // no second start from the events let run below
    QCoreApplication::processEvents();
    repaint();
    m_startOffset = 0;
    m_playing = true;
    m_dragging = false;
    cmdPlay->setEnabled(false);
    cmdStop->setEnabled(true);
    try {
        // Playback reads plainly; the options in force come back at the stop.
        if (!m_saved) {
            m_savedMode = m_grabber.readMode();
            m_savedAction = m_grabber.errorAction();
            m_savedRetries = m_grabber.retries();
            m_saved = true;
        }
        m_grabber.setReadMode(0);
        m_grabber.setErrorAction(0);
        m_grabber.setRetries(0);
        m_grabber.startReading();
        sldPosition->setEnabled(true);
        m_totalSamples =
            std::llround(double(m_grabber.trackSectors()) * m_grabber.bytesPerSector() / 4.0);
        // Whatever a play before left in the queue would sound first.
        m_player.clearQueue();
        m_player.start();
    } catch (const std::exception &e) {
        m_error = messageOf(e);
        stopPlaying();
        fail(QStringLiteral("Error during start playing the track! "), m_error);
    }
}

void frmPlayTrack::on_cmdStop_clicked()
{
    stopPlaying();
}

void frmPlayTrack::feed()
{
    if (!m_playing || m_dragging)
        return;
    try {
        m_player.addArray(m_grabber.readSectors(m_bufferSectors));
    } catch (const std::exception &e) {
        m_error = messageOf(e);
        stopPlaying();
        fail(QStringLiteral("Error during playing the track! "), m_error);
    }
}

void frmPlayTrack::on_AudioPlayer_RequestOnLoadArray()
{
    feed();
}

void frmPlayTrack::on_AudioPlayer_EndArrayPlay()
{
    feed();
}

void frmPlayTrack::on_AudioPlayer_EndPlay()
{
    // While the slider is held nothing is fed, so the player may run dry;
    // its release starts playing again at the new place.
    if (m_dragging)
        return;
    stopPlaying();
}

void frmPlayTrack::on_AudioPlayer_Timer(qint64 CurrentSamples, int LevelLeft, int LevelRight)
{
    if (!m_playing)
        return;
    this->LevelLeft->setValue(meterValue(LevelLeft));
    this->LevelRight->setValue(meterValue(LevelRight));
    const qint64 position = CurrentSamples + m_startOffset;
    lblCurrent->setText(currentSecondText(m_player.framesToMilliseconds(position)));
    if (!m_dragging) {
        int value = 0;
        if (m_totalSamples > 0)
            value = int(std::min<qint64>(
                100, std::llround(double(position) * 100.0 / double(m_totalSamples))));
        sldPosition->setValue(value);
    }
}

void frmPlayTrack::on_sldPosition_MouseDown()
{
    m_dragging = true;
}

void frmPlayTrack::on_sldPosition_MouseUp()
{
    if (!m_playing) {
        m_dragging = false;
        return;
    }
    try {
        // The player counts the frames it played since its start; started
        // again here, it counts from the new place, which the start offset
        // names.
        m_player.stop();
        m_player.clearQueue();
        const int sectors = m_grabber.trackSectors();
        const int value = sldPosition->value();
        m_grabber.seekSector(int(std::lround(double(sectors) * value / 100.0)), 3);
        m_startOffset =
            std::llround(double(value) * sectors / 100.0 * m_grabber.bytesPerSector() / 4.0);
        m_dragging = false;
        feed();
        feed();
        if (m_playing)
            m_player.start();
    } catch (const std::exception &e) {
        m_error = messageOf(e);
        m_dragging = false;
        fail(QStringLiteral("Error during seeking the track! "), m_error);
        stopPlaying();
    }
}

void frmPlayTrack::stopPlaying(bool letEventsRun)
{
    if (!m_playing)
        return;
    m_playing = false;
    QString error;
    if (letEventsRun) {
        repaint();
        QCoreApplication::processEvents();
    }
    try {
        m_player.stop();
    } catch (const std::exception &e) {
        error = messageOf(e);
    }
    try {
        m_grabber.stopReading();
    } catch (const std::exception &e) {
        if (error.isEmpty())
            error = messageOf(e);
    }
    if (m_saved) {
        try {
            m_grabber.setReadMode(m_savedMode);
            m_grabber.setErrorAction(m_savedAction);
            m_grabber.setRetries(m_savedRetries);
        } catch (const std::exception &) {
        }
        m_saved = false;
    }
    m_player.clearQueue();
    m_dragging = false;
    cmdPlay->setEnabled(true);
    cmdStop->setEnabled(false);
    sldPosition->setValue(0);
    sldPosition->setEnabled(false);
    LevelLeft->setValue(0);
    LevelRight->setValue(0);
    lblCurrent->setText(kZeroSecond);
    if (!error.isEmpty() && letEventsRun) {
        m_error = error;
        fail(QStringLiteral("Error during stop playing the track! "), m_error);
    }
}

void frmPlayTrack::fail(const QString &prefix, const QString &text)
{
    m_ui.messageBox(MessageBoxOptions().Text(prefix + text).Title(kMessageTitle));
}

void frmPlayTrack::done(int result)
{
    stopPlaying();
    QDialog::done(result);
}

} // namespace tonvik::grab
