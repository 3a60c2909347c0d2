#pragma once
// CDClass: every command the hub sends to its CD audio device, one method
// each, on the device named "cd". Each method sends its command string(s)
// and keeps the result code of the last one sent; checkError turns that code
// into a sentence. Replies are read with fixed rules: a reply's leading
// number is the number its text begins with (0 when it begins with none),
// and rounding to an integer rounds half to even.

#include <QString>
#include <QtGlobal>

namespace tonvik::disc {
class CdCommandTarget;
}

namespace tonvik::jukebox {

class CDClass
{
public:
    // The program's CD audio service.
    CDClass();
    // Another target (tests script one); it must outlive this object.
    explicit CDClass(disc::CdCommandTarget &target);

    // Room for a reply, terminator included; longer replies are cut.
    static constexpr int kReplyBuffer = 128;
    // Room for an error text, terminator included.
    static constexpr int kErrorBuffer = 255;

    int lastResult() const { return m_result; }

    void startCD();
    void playCD();
    void resumeCD();
    void pauseCD();
    void stopCD();
    void closeAll();
    void seekToBeginning();
    void seekToEnd();
    void setDoorOpen();
    void setDoorClosed();
    void setAudioOn();
    void setAudioOff();
    // Plays from track `track` while the time format is "tmsf".
    void setTrack(int track);

    int getNumberTracks();
    int getCurrentTrack();
    bool checkForCD();
    bool isPlaying();
    QString getTimeFormat();
    QString getPositionTMSF();
    QString getPositionMSF();
    int getPositionMS();
    int getPositionSeconds();
    int getPositionFrames();
    QString cdLengthMSF();
    int cdLengthMS();
    int cdLengthSeconds();
    QString trackLengthMSF(int track);
    int trackLengthMS(int track);
    int trackLengthSeconds(int track);

    void nextTrack();
    void prevTrack();
    void fastForward(int seconds);
    void fastRewind(int seconds);

    QString checkError() const;

    // The reading rules, for anyone who reads replies the same way.
    static double leadingNumber(const QString &text);
    static int roundHalfEven(double value);

private:
    void send(const QString &command);
    QString ask(const QString &command);
    void skip(qint64 milliseconds);

    disc::CdCommandTarget &m_target;
    int m_result = 0;
    QString m_reply;
};

} // namespace tonvik::jukebox
