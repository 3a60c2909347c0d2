#include "jukebox/mpris.h"

#include "jukebox/list_player.h"
#include "platform/info/audio_information.h"
#include "shared/native_path.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <exception>

#include <unistd.h>

namespace tonvik::jukebox {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// What the bus sees of the player, compared on each look to find changes.
struct Snapshot
{
    QString status;
    QString file;
    double volume = 0;
};

// Seconds of a "mm:ss" or "h:mm:ss" text.
qint64 secondsOf(const QString &text)
{
    qint64 seconds = 0;
    for (const QString &part : text.trimmed().split(QLatin1Char(':')))
        seconds = seconds * 60 + part.toLongLong();
    return seconds;
}

} // namespace

class MprisService : public QObject
{
    Q_OBJECT
public:
    MprisService(QWidget *owner, std::function<MprisTarget()> target)
        : QObject(owner), m_target(std::move(target))
    {
        m_watch = new QTimer(this);
        m_watch->setInterval(250);
        connect(m_watch, &QTimer::timeout, this, &MprisService::look);
        m_watch->start();
        m_last = snapshot();
    }

    ~MprisService() override
    {
        // The name goes with the window, so a later hub in this process
        // takes it again.
        if (!busName.isEmpty())
            QDBusConnection::sessionBus().unregisterService(busName);
    }

    QString busName;

    // org.mpris.MediaPlayer2
    void raise()
    {
        // The window of the player shown (the mini player in its mode).
        QWidget *window = m_target().window;
        if (window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    }

    // org.mpris.MediaPlayer2.Player
    void play()
    {
        if (state() == audio::AudioPlayAndRecordX::Paused)
            player()->pause(); // a second pause carries on where it paused
        else if (state() != audio::AudioPlayAndRecordX::Playing)
            player()->play();
        look();
    }
    void pause()
    {
        if (state() == audio::AudioPlayAndRecordX::Playing)
            player()->pause();
        look();
    }
    void playPause()
    {
        if (state() == audio::AudioPlayAndRecordX::Playing)
            player()->pause();
        else
            play();
        look();
    }
    void stop()
    {
        player()->stop();
        look();
    }
    void next()
    {
        player()->next();
        look();
    }
    void previous()
    {
        player()->previous();
        look();
    }

    QString playbackStatus() const { return statusText(state()); }
    double volume() const
    {
        try {
            return player()->player().getVolume() / 999.0;
        } catch (const std::exception &) {
            return 0;
        }
    }
    void setVolume(double value)
    {
        if (!std::isfinite(value))
            return;
        const int v = int(std::lround(std::clamp(value, 0.0, 1.0) * 999));
        const MprisTarget target = m_target();
        if (target.slider) {
            target.slider->setValue(v); // the slider passes it to the player
        } else {
            try {
                target.player->player().setVolume(std::int16_t(v));
            } catch (const std::exception &) {
            }
        }
        look();
    }
    qint64 position() const
    {
        QString text;
        try {
            text = player()->player().positionText();
        } catch (const std::exception &) {
        }
        return secondsOf(text.section(QLatin1Char('/'), 0, 0)) * 1000000;
    }

    QVariantMap metadata()
    {
        const QString file = currentFile();
        if (file != m_metadataFile) {
            m_metadataFile = file;
            m_metadata.clear();
            if (!file.isEmpty()) {
                ++m_track;
                m_metadata.insert(QStringLiteral("mpris:trackid"),
                                  QVariant::fromValue(QDBusObjectPath(
                                      QStringLiteral("/org/tonvik/Jukebox/Track%1").arg(m_track))));
                m_metadata.insert(QStringLiteral("xesam:url"), fileUrl(file));
                info::AudioInformation information;
                QString title = QFileInfo(displayPath(file)).completeBaseName();
                if (information.open(file)) {
                    const info::AudioTags &tags = information.tags();
                    if (!tags.title.trimmed().isEmpty())
                        title = tags.title;
                    if (!tags.artist.isEmpty())
                        m_metadata.insert(QStringLiteral("xesam:artist"), QStringList{tags.artist});
                    if (!tags.album.isEmpty())
                        m_metadata.insert(QStringLiteral("xesam:album"), tags.album);
                    m_metadata.insert(QStringLiteral("mpris:length"),
                                      qint64(information.properties().durationMs * 1000));
                }
                m_metadata.insert(QStringLiteral("xesam:title"), title);
            }
        }
        return m_metadata;
    }

private:
    ListPlayer *player() const { return m_target().player; }
    int state() const
    {
        try {
            return player()->player().status();
        } catch (const std::exception &) {
            return audio::AudioPlayAndRecordX::Failed;
        }
    }
    static QString statusText(int status)
    {
        switch (status) {
        case audio::AudioPlayAndRecordX::Playing:
            return QStringLiteral("Playing");
        case audio::AudioPlayAndRecordX::Paused:
            return QStringLiteral("Paused");
        default:
            return QStringLiteral("Stopped");
        }
    }
    // The file being played or paused; none while stopped.
    QString currentFile() const
    {
        const int s = state();
        if (s != audio::AudioPlayAndRecordX::Playing && s != audio::AudioPlayAndRecordX::Paused)
            return QString();
        try {
            return player()->player().fileName();
        } catch (const std::exception &) {
            return QString();
        }
    }
    Snapshot snapshot() const { return Snapshot{playbackStatus(), currentFile(), volume()}; }

    // Tells the bus what changed since the last look.
    void look()
    {
        const Snapshot now = snapshot();
        QVariantMap changed;
        if (now.status != m_last.status)
            changed.insert(QStringLiteral("PlaybackStatus"), now.status);
        if (now.file != m_last.file)
            changed.insert(QStringLiteral("Metadata"), metadata());
        if (std::abs(now.volume - m_last.volume) > 1e-9)
            changed.insert(QStringLiteral("Volume"), now.volume);
        m_last = now;
        if (changed.isEmpty())
            return;
        QDBusMessage signal =
            QDBusMessage::createSignal(kObjectPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        signal << kPlayerInterface << changed << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }

    std::function<MprisTarget()> m_target;
    QTimer *m_watch = nullptr;
    Snapshot m_last;
    QString m_metadataFile;
    QVariantMap m_metadata;
    int m_track = 0;
};

// org.mpris.MediaPlayer2
class MprisRoot : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit MprisRoot(MprisService *service) : QDBusAbstractAdaptor(service), m_service(service) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Tonvik Jukebox"); }
    QString desktopEntry() const { return QStringLiteral("org.tonvik.jukebox"); }
    QStringList none() const { return {}; }

public slots:
    void Raise() { m_service->raise(); }
    void Quit() {}

private:
    MprisService *m_service;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MprisPlayerAdaptor(MprisService *service)
        : QDBusAbstractAdaptor(service), m_service(service)
    {}
    QString playbackStatus() const { return m_service->playbackStatus(); }
    double rate() const { return 1.0; }
    void setRate(double) {}
    QVariantMap metadata() const { return m_service->metadata(); }
    double volume() const { return m_service->volume(); }
    void setVolume(double value) { m_service->setVolume(value); }
    qlonglong position() const { return m_service->position(); }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Play() { m_service->play(); }
    void Pause() { m_service->pause(); }
    void PlayPause() { m_service->playPause(); }
    void Stop() { m_service->stop(); }
    void Next() { m_service->next(); }
    void Previous() { m_service->previous(); }
    // The player cannot seek (CanSeek is false): these change nothing.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    void OpenUri(const QString &) {}

signals:
    void Seeked(qlonglong position);

private:
    MprisService *m_service;
};

QString fileUrl(const QString &path)
{
    return QString::fromLatin1("file://" + nativePath(absoluteNativePath(path)).toPercentEncoding("/"));
}

QObject *startMpris(QWidget *window, ListPlayer *player, QSlider *slider)
{
    if (!player)
        return nullptr;
    QPointer<QSlider> held(slider);
    return startMpris(window, [window, player, held] {
        return MprisTarget{player, window, held.data()};
    });
}

QObject *startMpris(QWidget *owner, std::function<MprisTarget()> target)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !target || !target().player)
        return nullptr;
    auto *service = new MprisService(owner, std::move(target));
    new MprisRoot(service);
    new MprisPlayerAdaptor(service);
    // A second hub takes a name of its own, as the MPRIS naming rule has it.
    const QString name = QStringLiteral("org.mpris.MediaPlayer2.tonvik");
    const QString instance = name + QStringLiteral(".instance%1").arg(getpid());
    if (!bus.registerObject(kObjectPath, service)) {
        delete service;
        return nullptr;
    }
    if (bus.registerService(name))
        service->busName = name;
    else if (bus.registerService(instance))
        service->busName = instance;
    else {
        bus.unregisterObject(kObjectPath);
        delete service;
        return nullptr;
    }
    return service;
}

} // namespace tonvik::jukebox

#include "mpris.moc"
