#pragma once
// An engine double for the editor window's tests: it keeps every value it
// is given, reports what it is told to, and writes each call that acts on
// the sound (with its numbers) to `calls`, e.g. "Amplify(80)" or
// "BandPass(40,100)". Operations named in `failing` throw EngineError.

#include "shared/audio_engine.h"

#include <QSet>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

namespace tonvik::test {

class RecordingEngine : public audio::AudioEditor2
{
    Q_OBJECT
public:
    RecordingEngine();
    ~RecordingEngine() override;

    QStringList calls;
    QSet<QString> failing;

    // The sound: with `frames` 0 nothing is loaded.
    int rate = 0;
    int channels = 0;
    audio::SamplePos frames = 0;
    void load(int sampleRate, int channelCount, audio::SamplePos frameCount);

    // Devices: the number of lines of each; empty means no devices.
    std::vector<int> inputLines;
    std::vector<int> outputLines;

    // What Open makes of any path.
    int openRate = 44100;
    int openChannels = 2;
    audio::SamplePos openFrames = 44100;

    // Sub-objects, reachable for checks.
    struct State;
    std::unique_ptr<State> state;

    void Open(const QString &path) override;
    void New(int channels, int sampleRate) override;
    void Close() override;
    void Save(bool selectionOnly, const QString &path) override;
    using AudioEditor2::Save;
    void SaveImage(const QString &path) override;
    void Play(int mode = 0) override;
    void Pause() override;
    void Continue() override;
    void Stop() override;
    bool isPlaying() const override { return false; }
    audio::SamplePos playPosition() const override { return 0; }
    void ZoomIn() override;
    void ZoomOut() override;
    void ZoomFull() override;
    void ZoomVertical(int percent) override;
    void Undo() override;
    void Redo() override;
    void Copy() override;
    void Cut() override;
    void Paste() override;
    void DeleteSelection() override;
    void PasteFile(const QString &path) override;
    void Mix(float clipboardLevel, float soundLevel) override;
    void MixFile(float soundLevel, const QString &path, float fileLevel) override;
    void ConvertSampleType(int channels, int sampleRate) override;

    std::int16_t BorderType() const override { return m_border; }
    void setBorderType(std::int16_t type) override { m_border = type; }
    std::int32_t ViewType() const override { return m_view; }
    void setViewType(std::int32_t type) override { m_view = type; }
    QString TempFolder() const override { return m_temp; }
    void setTempFolder(const QString &folder) override { m_temp = folder; }
    std::int32_t UndoDepth() const override { return m_undo; }
    void setUndoDepth(std::int32_t steps) override { m_undo = steps; }
    std::int16_t RecordVisualization() const override { return m_recordVis; }
    void setRecordVisualization(std::int16_t type) override;
    bool MarkerBar() const override { return m_markerBar; }
    void setMarkerBar(bool on) override { m_markerBar = on; }
    bool MarkerBackground() const override { return m_markerBack; }
    void setMarkerBackground(bool on) override { m_markerBack = on; }
    int verticalZoom() const override { return m_vzoom; }

    audio::Colors &colors() override;
    audio::Scale &horizontalScale() override;
    audio::Scale &verticalScale() override;
    audio::FileInfo &fileInfo() override;
    audio::Device &inputDevice() override;
    audio::Device &outputDevice() override;
    audio::Dynamics &dynamics() override;
    audio::Transform &transform() override;
    audio::Position &position() override;
    audio::Markers &markers() override;
    audio::OutputFormat &outputFormat() override;

    void peaks(int, double, double, int pixels, float *minimum, float *maximum) const override;

    // Logs the call and throws when the operation is to fail.
    void log(const QString &name, const QString &arguments = QString());

    std::int16_t m_border = 0;
    std::int32_t m_view = 0;
    QString m_temp = QStringLiteral("/engine-default/");
    std::int32_t m_undo = 10;
    std::int16_t m_recordVis = 0;
    bool m_markerBar = true;
    bool m_markerBack = false;
    int m_vzoom = 0;
};

// Numbers as the calls list writes them: 40, 220.5, -100.
QString num(double value);

} // namespace tonvik::test
