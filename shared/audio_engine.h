#pragma once
// The audio editing engine: one sound (a few channels of samples at one
// rate), its selection, markers, undo history, clipboard, effects, playback
// and the devices it plays and records on.
//
// Units: positions and lengths are sample frames per channel (a stereo
// second at 44100 Hz is 44100 samples), 32-bit. Levels are 0..100. Colours
// are 0x00BBGGRR. Volumes are 0..65535.
//
// Threads: every call is made on the UI thread; signals arrive on the UI
// thread (heavy work runs on workers inside the engine and reports through
// queued signals). Calls that must finish before they return (Open, Save,
// effects) wait with a local event loop, so the window keeps painting and
// Progress signals are delivered meanwhile.
//
// Failures: an operation that cannot be done throws EngineError with a
// message for the user and leaves the sound, selection, markers and
// undo history exactly as they were. Save never leaves a half-written file
// at the target path.
//
// Where material goes: Paste, PasteFile, Mix and MixFile act at the
// selection start. Paste replaces a non-empty selection. Mix levels are
// percent (100 = unchanged); a level counts by its size, so -100 is the
// same as 100 (the sign never inverts the sound).

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <any>
#include <cstdint>
#include <stdexcept>

class QPainter;

namespace tonvik::audio {

using SamplePos = std::int32_t;

class EngineError : public std::runtime_error
{
public:
    explicit EngineError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The 17 display colours, named as the settings keys name them.
enum class ColorRole {
    Font,
    SelectDigitalWaveform,
    SelectCenterLine,
    SelectBackground,
    SelectAnalogWaveform,
    Scales,
    PlayCursor,
    Grid,
    DigitalWaveform,
    Cursor,
    CenterLine,
    Boundary,
    Background,
    AnalogWaveform,
    CueMarker,
    RangeMarker,
    RangeMarkerBackground,
};
inline constexpr int kColorRoleCount = 17;
// "DigitalWaveform" and so on; the settings key of each colour.
QString colorRoleName(ColorRole role);

class Colors
{
public:
    virtual ~Colors() = default;
    virtual std::uint32_t color(ColorRole role) const = 0;
    virtual void setColor(ColorRole role, std::uint32_t value) = 0;
};

// Horizontal type 2 shows milliseconds; vertical type 3 shows decibels.
class Scale
{
public:
    virtual ~Scale() = default;
    virtual std::int16_t type() const = 0;
    virtual void setType(std::int16_t type) = 0;
    virtual bool visible() const = 0;
    virtual void setVisible(bool on) = 0;
    virtual bool grid() const = 0;
    virtual void setGrid(bool on) = 0;
    virtual QString font() const = 0; // a font description, e.g. "Sans,8"
    virtual void setFont(const QString &font) = 0;
    virtual std::int16_t orientation() const = 0; // vertical scale only: 0 left, 1 right
    virtual void setOrientation(std::int16_t orientation) = 0;
};

class FileInfo
{
public:
    virtual ~FileInfo() = default;
    virtual int sampleRate() const = 0; // 0 with no sound
    virtual int channels() const = 0;   // 0 with no sound
    // "PCM 16 bit, 44100 Hz, Stereo", "MPEG Layer 3, 128 kbit/s, 44100 Hz, Stereo", ...
    virtual QString formatDescription() const = 0;
    // When on, WAV saves carry the markers as cue points with their labels.
    virtual bool saveExtraInformation() const = 0;
    virtual void setSaveExtraInformation(bool on) = 0;
};

// A device's lines are its ports (microphone, line in, ...).
class Lines
{
public:
    virtual ~Lines() = default;
    virtual int count() const = 0;
    virtual int current() const = 0;
    virtual void select(int line) = 0;
    virtual QString name() const = 0;
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;
    virtual bool selected() const = 0; // the line in use on the device
};

// Devices are selected by numbers from 0. With no sound server there are none.
class Device
{
public:
    virtual ~Device() = default;
    virtual int count() const = 0;
    // The selected device counted from 1, so select(current() - 1) selects
    // it again; 0 when there are none.
    virtual int current() const = 0;
    virtual void select(int device) = 0; // throws for a number out of range
    virtual QString name() const = 0;
    virtual int volume() const = 0; // of the selected device, 0..65535
    virtual void setVolume(int volume) = 0;
    virtual std::int32_t bufferSize() const = 0; // bytes
    virtual void setBufferSize(std::int32_t bytes) = 0;
    virtual std::int16_t timerInterval() const = 0; // ms between level reports
    virtual void setTimerInterval(std::int16_t ms) = 0;
    virtual std::int16_t bufferCount() const = 0;
    virtual void setBufferCount(std::int16_t count) = 0;
    virtual Lines &lines() = 0;
};

// Recording level control. The "Accu" values are kept and reported back;
// AGC, when on, is a real automatic gain on captured sound keeping the level
// between its low and high level (percent of full scale).
class Dynamics
{
public:
    virtual ~Dynamics() = default;
    virtual bool accuEnabled() const = 0;
    virtual void setAccuEnabled(bool on) = 0;
    virtual std::int32_t accuAttackTime() const = 0;
    virtual void setAccuAttackTime(std::int32_t ms) = 0;
    virtual std::int32_t accuReleaseTime() const = 0;
    virtual void setAccuReleaseTime(std::int32_t ms) = 0;
    virtual std::int32_t accuAttackLevel() const = 0;
    virtual void setAccuAttackLevel(std::int32_t level) = 0;
    virtual std::int32_t accuReleaseLevel() const = 0;
    virtual void setAccuReleaseLevel(std::int32_t level) = 0;
    virtual bool agcEnabled() const = 0;
    virtual void setAgcEnabled(bool on) = 0;
    virtual std::int32_t agcLowLevel() const = 0;
    virtual void setAgcLowLevel(std::int32_t level) = 0;
    virtual std::int32_t agcHighLevel() const = 0;
    virtual void setAgcHighLevel(std::int32_t level) = 0;
    virtual std::int32_t agcAttackTime() const = 0;
    virtual void setAgcAttackTime(std::int32_t ms) = 0;
};

// Effects and filters. Each acts on the selection, or on the whole sound
// when nothing is selected, as one undo step. Percent arguments: 100 leaves
// the sound unchanged.
class Transform
{
public:
    virtual ~Transform() = default;
    virtual void Amplify(int percent) = 0;
    // threshold in dB; minimum silence length and kept margin in ms x 100 and ms
    virtual void DeleteSilence(int thresholdDb, int minimumLength, int keptMargin) = 0;
    virtual void InsertSilence(int milliseconds) = 0; // at the selection start
    virtual void SilenceSelection() = 0;
    virtual void Fade(int startPercent, int endPercent) = 0;
    virtual void Delay(int milliseconds, int feedbackPercent, int mixPercent) = 0;
    virtual void Flanger(int a, int b, int c, int d, int e, int f) = 0;
    virtual void Invert() = 0;
    virtual void MixChannels(int ll, int lr, int rl, int rr) = 0;
    virtual void Normalize(int percent, bool jointly) = 0;
    virtual void PitchShift(int percent) = 0;
    virtual void Reverse() = 0;
    virtual void TimeStretch(int percent) = 0;
    virtual void ChangeSpeed(int percent) = 0;
    virtual void Vibrato(int depth, int rate, int phase) = 0;
    virtual void BandPass(double frequency, int second) = 0;
    virtual void LowPass(double frequency, int second) = 0;
    virtual void HighPass(double frequency, int second) = 0;
    virtual void LowShelf(double frequency, int gainDb, int slope) = 0;
    virtual void HighShelf(double frequency, int gainDb, int slope) = 0;
    // A short crossfade at the edges of a changed selection.
    virtual bool smoothing() const = 0;
    virtual void setSmoothing(bool on) = 0;
    virtual std::int32_t smoothingTime() const = 0; // ms
    virtual void setSmoothingTime(std::int32_t ms) = 0;
};

class Position
{
public:
    virtual ~Position() = default;
    virtual SamplePos selectionStart() const = 0;
    virtual void setSelectionStart(SamplePos pos) = 0;
    virtual SamplePos selectionEnd() const = 0;
    virtual void setSelectionEnd(SamplePos pos) = 0;
    virtual SamplePos rangeStart() const = 0; // the displayed range
    virtual void setRangeStart(SamplePos pos) = 0;
    virtual SamplePos rangeEnd() const = 0; // 0 with no sound
    virtual void setRangeEnd(SamplePos pos) = 0;
    virtual bool selectionShown() const = 0;
    virtual void setSelectionShown(bool on) = 0;
    virtual SamplePos length() const = 0;
    virtual void goToMarker(int number) = 0; // 1-based; selects the marker's stretch
};

// Markers in list order, numbered from 1. Length 0 is a point marker.
class Markers
{
public:
    virtual ~Markers() = default;
    virtual int count() const = 0;
    virtual int current() const = 0; // 0 when there are none
    virtual void setCurrent(int number) = 0;
    virtual SamplePos start() const = 0; // of the current marker
    virtual void setStart(SamplePos pos) = 0;
    virtual SamplePos length() const = 0;
    virtual void setLength(SamplePos length) = 0;
    virtual QString label() const = 0;
    virtual void setLabel(const QString &label) = 0;
    virtual QString text(int which) const = 0; // which = 1 or 2
    virtual void setText(int which, const QString &text) = 0;
    virtual std::int32_t number(int which) const = 0; // which = 1..4
    virtual void setNumber(int which, std::int32_t value) = 0;
    // Adds a marker at start with length and label; it becomes current.
    virtual void add(SamplePos start, SamplePos length, const QString &label) = 0;
    virtual void deleteCurrent() = 0;
};

// The three numbers after the first three of an MP3 format: a quality
// (0 best .. 9 fastest), a mode (0 stereo, 1 joint stereo, 3 mono) and a
// flag for the info frame with the exact length. Made by the program.
struct Mp3Format
{
    int sampleRate = 44100;
    int channels = 2;
    int kbps = 128;
    int quality = 2;
    int mode = 1;
    int infoFrame = 1;
};

class OutputFormat
{
public:
    virtual ~OutputFormat() = default;
    virtual void setPcm(int sampleRate, int channels, int bits) = 0;
    virtual void setMp3(int sampleRate, int kbps, int channels) = 0;
    virtual void setMp3(const Mp3Format &format) = 0;
    // The format as set now (nothing set: the sound's own), to put back
    // after writing pieces in a format of their own.
    virtual std::any state() const { return {}; }
    virtual void restore(const std::any &) {}
};

// What lies under a point of the view: the frame under it (fractional,
// clamped to the sound) and, on the marker bar or a marker's line, the
// marker's number (0 for none).
struct ViewHit
{
    double frame = 0;
    int marker = 0;
    bool onMarkerBar = false;
    bool inWaveform = false;
};

class AudioEditor2 : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioEditor2() override = default;

    // Replaces the sound with the file's (WAV, MP3, MP2, MPEG, Ogg Vorbis,
    // FLAC, or a .cda track reference).
    virtual void Open(const QString &path) = 0;
    virtual void New(int channels, int sampleRate) = 0;
    virtual void Close() = 0;
    // Writes the whole sound or the selection in the format last set by
    // OutputFormat (the sound's own format when never set). A path ending in
    // ".mp2" is written as MPEG Layer II, ".ogg" as Ogg Vorbis.
    virtual void Save(bool selectionOnly, const QString &path) = 0;
    void Save(int, bool selectionOnly, const QString &path) { Save(selectionOnly, path); }
    // As Save, for a file that did not exist when the work was planned: a
    // file that appears at path meanwhile is left as it is and the save
    // fails instead of replacing it.
    virtual void SaveNew(bool selectionOnly, const QString &path) { Save(selectionOnly, path); }
    virtual void SaveImage(const QString &path) = 0; // the view as a .bmp

    virtual void Play(int mode = 0) = 0; // 3 loops
    virtual void Pause() = 0;
    virtual void Continue() = 0;
    virtual void Stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual SamplePos playPosition() const = 0;

    virtual void ZoomIn() = 0;
    virtual void ZoomOut() = 0;
    virtual void ZoomFull() = 0;
    virtual void ZoomVertical(int percent) = 0;

    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual void Copy() = 0;
    virtual void Cut() = 0;
    virtual void Paste() = 0;
    virtual void DeleteSelection() = 0;
    virtual void PasteFile(const QString &path) = 0;
    virtual void Mix(float clipboardLevel, float soundLevel) = 0;
    virtual void MixFile(float soundLevel, const QString &path, float fileLevel) = 0;
    virtual void ConvertSampleType(int channels, int sampleRate) = 0;

    virtual std::int16_t BorderType() const = 0;
    virtual void setBorderType(std::int16_t type) = 0;
    virtual std::int32_t ViewType() const = 0;
    virtual void setViewType(std::int32_t type) = 0;
    virtual QString TempFolder() const = 0; // ends in "/"
    virtual void setTempFolder(const QString &folder) = 0;
    virtual std::int32_t UndoDepth() const = 0;
    virtual void setUndoDepth(std::int32_t steps) = 0;
    virtual std::int16_t RecordVisualization() const = 0;
    virtual void setRecordVisualization(std::int16_t type) = 0;
    virtual bool MarkerBar() const = 0;
    virtual void setMarkerBar(bool on) = 0;
    virtual bool MarkerBackground() const = 0;
    virtual void setMarkerBackground(bool on) = 0;
    virtual int verticalZoom() const = 0;

    virtual Colors &colors() = 0;
    virtual Scale &horizontalScale() = 0;
    virtual Scale &verticalScale() = 0;
    virtual FileInfo &fileInfo() = 0;
    virtual Device &inputDevice() = 0;
    virtual Device &outputDevice() = 0;
    virtual Dynamics &dynamics() = 0;
    virtual Transform &transform() = 0;
    virtual Position &position() = 0;
    virtual Markers &markers() = 0;
    virtual OutputFormat &outputFormat() = 0;

    // Waveform summary for drawing: for each of `pixels` columns starting
    // at frame `start`, each covering `framesPerPixel` frames, the lowest
    // and highest sample of the channel in [-1, 1]. Served from the sound's
    // summaries, never by a pass over every sample. Columns outside the
    // sound get a minimum above the maximum (nothing to draw).
    virtual void peaks(int channel,
                       double start,
                       double framesPerPixel,
                       int pixels,
                       float *minimum,
                       float *maximum) const = 0;

    // The view's drawing, shared by the waveform widget and SaveImage: paints
    // the displayed range, selection, cursors, markers and scales into a
    // painter of the given size. The widget reports its size so SaveImage
    // writes what the user sees; hitTest maps the widget's mouse positions.
    virtual void paintView(QPainter &painter, const QSize &size) const
    {
        (void)painter;
        (void)size;
    }
    virtual ViewHit hitTest(const QPoint &point, const QSize &size) const
    {
        (void)point;
        (void)size;
        return {};
    }
    virtual void setViewSize(const QSize &size) { (void)size; }

    // Samples the last Save had to clip because they lay past full scale and
    // the file holds integers (0 for float files and when nothing clipped).
    virtual std::int64_t lastSaveClipped() const { return 0; }

signals:
    void MouseDown(int button); // 1 left, 2 right
    void TwoLevels(int left, int right);
    void Progress(int percent);
    void SelectionChanged();
    void MarkerClicked(int number);
    // The sound, its length or the displayed range changed: views redraw.
    void SoundChanged();
    void RangeChanged();
    void PlayPositionChanged(SamplePos position);
    // While Open decodes, the part decoded so far is shown: views redraw.
    // The sound itself (length, position, FileInfo) changes only when the
    // open succeeds.
    void PreviewChanged();
    // A Save to an integer format clipped this many samples (emitted once,
    // after the file is complete, only when some were clipped).
    void SaveClipped(qint64 samples);
};

} // namespace tonvik::audio
