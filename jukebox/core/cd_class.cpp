#include "jukebox/core/cd_class.h"

#include "platform/disc/cd_audio_service.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tonvik::jukebox {

namespace {

int toInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return int(std::clamp(value, lo, hi));
}

} // namespace

CDClass::CDClass() : m_target(disc::CdAudioService::instance()) {}

CDClass::CDClass(disc::CdCommandTarget &target) : m_target(target) {}

void CDClass::send(const QString &command)
{
    m_result = m_target.sendString(command, nullptr);
}

QString CDClass::ask(const QString &command)
{
    QString reply;
    m_result = m_target.sendString(command, &reply);
    // The reply fills a buffer of fixed size: text past it is lost, and the
    // text ends at a terminating zero.
    const qsizetype zero = reply.indexOf(QChar(0));
    if (zero >= 0)
        reply.truncate(zero);
    reply.truncate(kReplyBuffer - 1);
    m_reply = reply;
    return reply;
}

double CDClass::leadingNumber(const QString &text)
{
    // Blanks before the number are passed over; then an optional sign,
    // digits and an optional fraction.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    const qsizetype begin = i;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        ++i;
    qsizetype digits = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))
        ++i, ++digits;
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    bool ok = false;
    const double value = text.mid(begin, i - begin).toDouble(&ok);
    return ok ? value : 0;
}

int CDClass::roundHalfEven(double value)
{
    // nearbyint rounds to nearest with ties to even in the default mode.
    return toInt(std::nearbyint(value));
}

void CDClass::startCD()
{
    send(QStringLiteral("open cdaudio alias cd wait shareable"));
}

void CDClass::playCD()
{
    send(QStringLiteral("play cd"));
}

void CDClass::resumeCD()
{
    send(QStringLiteral("play cd"));
}

void CDClass::pauseCD()
{
    send(QStringLiteral("pause cd"));
}

void CDClass::stopCD()
{
    send(QStringLiteral("stop cd"));
}

void CDClass::closeAll()
{
    send(QStringLiteral("close all"));
}

void CDClass::seekToBeginning()
{
    send(QStringLiteral("seek cd to start"));
}

void CDClass::seekToEnd()
{
    send(QStringLiteral("seek cd to end"));
}

void CDClass::setDoorOpen()
{
    send(QStringLiteral("set cd door open"));
}

void CDClass::setDoorClosed()
{
    send(QStringLiteral("set cd door closed"));
}

void CDClass::setAudioOn()
{
    send(QStringLiteral("set cd audio all on"));
}

void CDClass::setAudioOff()
{
    send(QStringLiteral("set cd audio all off"));
}

void CDClass::setTrack(int track)
{
    send(QStringLiteral("play cd from ") + QString::number(track));
}

int CDClass::getNumberTracks()
{
    const QString reply = ask(QStringLiteral("status cd number of tracks")).trimmed();
    // The whole reply must be a number.
    if (reply.isEmpty())
        return 0;
    bool ok = false;
    const double value = reply.toDouble(&ok);
    return ok ? roundHalfEven(value) : 0;
}

int CDClass::getCurrentTrack()
{
    return roundHalfEven(leadingNumber(ask(QStringLiteral("status cd current track"))));
}

bool CDClass::checkForCD()
{
    return ask(QStringLiteral("status cd media present"))
               .trimmed()
               .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool CDClass::isPlaying()
{
    return ask(QStringLiteral("status cd mode")).left(7) == QLatin1String("playing");
}

QString CDClass::getTimeFormat()
{
    return ask(QStringLiteral("status cd time format"));
}

QString CDClass::getPositionTMSF()
{
    send(QStringLiteral("set cd time format tmsf"));
    return ask(QStringLiteral("status cd position"));
}

QString CDClass::getPositionMSF()
{
    send(QStringLiteral("set cd time format msf"));
    return ask(QStringLiteral("status cd position"));
}

int CDClass::getPositionMS()
{
    send(QStringLiteral("set cd time format ms"));
    return roundHalfEven(leadingNumber(ask(QStringLiteral("status cd position"))));
}

int CDClass::getPositionSeconds()
{
    return roundHalfEven(getPositionMS() / 1000.0);
}

int CDClass::getPositionFrames()
{
    // Places 7 and 8 of "mm:ss:ff".
    const QString frames = getPositionMSF().mid(6, 2);
    bool ok = false;
    const int value = frames.trimmed().toInt(&ok);
    return ok ? value : 0;
}

QString CDClass::cdLengthMSF()
{
    send(QStringLiteral("set cd time format msf"));
    return ask(QStringLiteral("status cd length"));
}

int CDClass::cdLengthMS()
{
    send(QStringLiteral("set cd time format ms"));
    return roundHalfEven(leadingNumber(ask(QStringLiteral("status cd length"))));
}

int CDClass::cdLengthSeconds()
{
    return roundHalfEven(cdLengthMS() / 1000.0);
}

QString CDClass::trackLengthMSF(int track)
{
    send(QStringLiteral("set cd time format msf"));
    return ask(QStringLiteral("status cd length track ") + QString::number(track));
}

int CDClass::trackLengthMS(int track)
{
    send(QStringLiteral("set cd time format ms"));
    return roundHalfEven(
        leadingNumber(ask(QStringLiteral("status cd length track ") + QString::number(track))));
}

int CDClass::trackLengthSeconds(int track)
{
    return roundHalfEven(trackLengthMS(track) / 1000.0);
}

void CDClass::nextTrack()
{
    const int track = getCurrentTrack();
    if (getNumberTracks() >= track + 1)
        setTrack(track + 1);
}

void CDClass::prevTrack()
{
    // Both are asked, whatever the first answer.
    const int track = getCurrentTrack();
    const int count = getNumberTracks();
    if (track > 1 && count >= track - 1)
        setTrack(track - 1);
}

void CDClass::skip(qint64 milliseconds)
{
    send(QStringLiteral("set cd time format ms"));
    const qint64 position = roundHalfEven(leadingNumber(ask(QStringLiteral("status cd position"))));
    const bool playing = isPlaying();
    // No bound is applied: the device refuses a place off the disc.
    const QString target = QString::number(position + milliseconds);
    send((playing ? QStringLiteral("play cd from ") : QStringLiteral("seek cd to ")) + target);
}

void CDClass::fastForward(int seconds)
{
    skip(qint64(seconds) * 1000);
}

void CDClass::fastRewind(int seconds)
{
    skip(-qint64(seconds) * 1000);
}

QString CDClass::checkError() const
{
    return m_target.errorString(m_result).left(kErrorBuffer - 1);
}

} // namespace tonvik::jukebox
