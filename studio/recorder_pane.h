#pragma once
// The real-time recorder pane of the editor's main window: records from a
// recording device and source straight into a WAV or MP3 file, block by
// block, with a live waveform and a running clock. It drives a recorder and
// a file writer of its own, never the editor's sound.
//
// A recording never replaces a file: when the name folder/prefix_n.ext is
// taken, the next free number is used. However it ends (Stop, the program
// closing, the pane going away, a failing sound server or disk) the running
// recording is stopped and its file closed, so it is complete and playable.
// Opening the pane again while it runs leaves it running.
// Sound the recorder lost is told once the recording stops.

#include "shared/audio_recorder.h"
#include "widgets/audio_widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

namespace tonvik {
class UiServices;
}

namespace tonvik::studio {

class RealTimeRecorder : public QWidget
{
    Q_OBJECT
public:
    // engine: the editor's engine, for its background colour and its stored
    // recording dynamics (null: neither). setFlag keeps the main window's
    // flgRecord: true from a start until the next stop.
    RealTimeRecorder(UiServices &ui,
                     audio::AudioEditor2 *engine,
                     std::function<void(bool)> setFlag,
                     QWidget *parent = nullptr);
    ~RealTimeRecorder() override;

    // "&Record": new recorder and file writer objects, the device and source
    // lists filled, the format reset to 44100 Hz stereo. While a recording
    // runs nothing changes: the take goes on.
    void Open();
    // Start (Button12) and stop (Button13).
    void Start();
    void Stop();
    // The recorder and file writer go (at the program's exit); a running
    // recording is stopped first.
    void Release();

    // True while a recording's file is open (also after the editor's Stop
    // cleared flgRecord).
    bool isRecording() const { return m_recording; }
    QString FileName() const { return m_fileName; }
    int the_track() const { return m_track; }
    int sampleRate() const { return m_rate; }
    int channelCount() const { return m_channels; }
    audio::AudioRecord *audioRecord() const { return m_record.get(); }

    // "0:05", "1:00", "12:34".
    static QString clockText(int minutes, int seconds);

    QComboBox *cmbDevInput = nullptr;
    QComboBox *cmbSrcInput = nullptr;
    widgets::SliderB2 *sldrVolumeInp = nullptr;
    QRadioButton *Option1 = nullptr;   // "WAV"
    QRadioButton *Option2 = nullptr;   // "MP3"
    QRadioButton *P1 = nullptr;        // "Mono"
    QRadioButton *P2 = nullptr;        // "Stereo"
    std::array<QRadioButton *, 8> F{}; // F1..F8: 8000 .. 48000
    widgets::AudioVisualization2 *AV1 = nullptr;
    // Display looks 0..5: Option8, Option5, Option6, Option7, Option3, Option4.
    std::array<QRadioButton *, 6> Display{};
    QPushButton *Button14 = nullptr; // "Save Folder"
    QLineEdit *Text4 = nullptr;      // the target folder
    QLineEdit *Text3 = nullptr;      // file prefix
    QPushButton *Button12 = nullptr; // start
    QLabel *Label5 = nullptr;        // clock
    QPushButton *Button13 = nullptr; // stop
    QTimer *Timer7 = nullptr;        // the clock, 1000 ms while recording

    // The rates of F1..F8, as their captions say.
    static constexpr std::array<int, 8> kRates = {
        8000, 16000, 24000, 32000, 11025, 22050, 44100, 48000};

public slots:
    void on_cmbDevInput_Click();
    void on_cmbSrcInput_Click();
    void on_sldrVolumeInp_Change(int value);
    void on_Button14_Click();
    void on_Timer7_Timer();

private:
    void build();
    void fillSources();
    void enableControls(bool on);
    void onBlock(int nBlock);
    void onLevels();
    // Ends a start that failed: the file (made by this start) goes, the
    // user is told why, and the pane is idle again.
    void failStart(const QString &why, bool removeFile);

    UiServices &m_ui;
    QPointer<audio::AudioEditor2> m_engine;
    std::function<void(bool)> m_setFlag;
    std::unique_ptr<audio::AudioRecord> m_record;
    std::unique_ptr<audio::AudioFile> m_file;
    bool m_recording = false;
    bool m_writeFailed = false;
    QString m_writeError;
    int m_track = 0;
    QString m_fileName;
    int m_rate = 44100;
    int m_channels = 2;
    int my_count5 = 0; // seconds of the clock
    int m_minutes = 0;
    std::int64_t m_lostFrames = 0;
};

} // namespace tonvik::studio
