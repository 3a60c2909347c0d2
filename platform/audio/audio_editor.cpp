#include "platform/audio/audio_editor.h"

#include "platform/audio/agc.h"
#include "platform/audio/codec.h"
#include "platform/audio/pulse_devices.h"
#include "platform/audio/sound_output.h"
#include "platform/audio/spill.h"
#include "platform/audio/view_renderer.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <thread>

namespace tonvik::audio {

namespace {

struct Marker
{
    std::int64_t start = 0;
    std::int64_t length = 0;
    QString label;
    QString text[2];
    std::int32_t number[4] = {0, 0, 0, 0};
};

// Everything an undo step restores.
struct EditState
{
    SoundData sound;
    std::vector<Marker> markers;
    std::int64_t selStart = 0, selEnd = 0;
    bool selectionShown = false;
    std::size_t bytes = 0; // made by the edit that left this state behind
};

constexpr std::uint32_t kDefaultColors[kColorRoleCount] = {
    0xFFFFFF, // Font
    0x000000, // SelectDigitalWaveform
    0x808080, // SelectCenterLine
    0xFFFFFF, // SelectBackground
    0x800000, // SelectAnalogWaveform
    0xC0C0C0, // Scales
    0x0000FF, // PlayCursor
    0x404040, // Grid
    0x00C000, // DigitalWaveform
    0xFFFFFF, // Cursor
    0x808080, // CenterLine
    0x808080, // Boundary
    0x000000, // Background
    0x00FFFF, // AnalogWaveform
    0x00FFFF, // CueMarker
    0x00C0FF, // RangeMarker
    0x404000, // RangeMarkerBackground
};

class ColorsImpl : public Colors
{
public:
    ColorsImpl(std::function<void()> changed) : m_changed(std::move(changed))
    {
        std::copy(std::begin(kDefaultColors), std::end(kDefaultColors), values.begin());
    }
    std::uint32_t color(ColorRole role) const override { return values[std::size_t(role)]; }
    void setColor(ColorRole role, std::uint32_t value) override
    {
        values[std::size_t(role)] = value & 0xFFFFFF;
        m_changed();
    }
    std::array<std::uint32_t, kColorRoleCount> values{};

private:
    std::function<void()> m_changed;
};

class ScaleImpl : public Scale
{
public:
    ScaleImpl(std::int16_t type, std::function<void()> changed) : m_changed(std::move(changed))
    {
        look.type = type;
    }
    std::int16_t type() const override { return look.type; }
    void setType(std::int16_t t) override { set(look.type, t); }
    bool visible() const override { return look.visible; }
    void setVisible(bool on) override { set(look.visible, on); }
    bool grid() const override { return look.grid; }
    void setGrid(bool on) override { set(look.grid, on); }
    QString font() const override { return look.font; }
    void setFont(const QString &f) override { set(look.font, f); }
    std::int16_t orientation() const override { return look.orientation; }
    void setOrientation(std::int16_t o) override { set(look.orientation, o); }
    ScaleLook look;

private:
    template <class T> void set(T &field, const T &value)
    {
        field = value;
        m_changed();
    }
    std::function<void()> m_changed;
};

class Editor;

class FileInfoImpl : public FileInfo
{
public:
    explicit FileInfoImpl(Editor &e) : m_e(e) {}
    int sampleRate() const override;
    int channels() const override;
    QString formatDescription() const override;
    bool saveExtraInformation() const override { return m_extra; }
    void setSaveExtraInformation(bool on) override { m_extra = on; }

private:
    Editor &m_e;
    bool m_extra = false;
};

class PositionImpl : public Position
{
public:
    explicit PositionImpl(Editor &e) : m_e(e) {}
    SamplePos selectionStart() const override;
    void setSelectionStart(SamplePos pos) override;
    SamplePos selectionEnd() const override;
    void setSelectionEnd(SamplePos pos) override;
    SamplePos rangeStart() const override;
    void setRangeStart(SamplePos pos) override;
    SamplePos rangeEnd() const override;
    void setRangeEnd(SamplePos pos) override;
    bool selectionShown() const override;
    void setSelectionShown(bool on) override;
    SamplePos length() const override;
    void goToMarker(int number) override;

private:
    Editor &m_e;
};

class MarkersImpl : public Markers
{
public:
    explicit MarkersImpl(Editor &e) : m_e(e) {}
    int count() const override;
    int current() const override;
    void setCurrent(int number) override;
    SamplePos start() const override;
    void setStart(SamplePos pos) override;
    SamplePos length() const override;
    void setLength(SamplePos length) override;
    QString label() const override;
    void setLabel(const QString &label) override;
    QString text(int which) const override;
    void setText(int which, const QString &text) override;
    std::int32_t number(int which) const override;
    void setNumber(int which, std::int32_t value) override;
    void add(SamplePos start, SamplePos length, const QString &label) override;
    void deleteCurrent() override;

private:
    Marker &cur() const;
    Editor &m_e;
};

// The MPEG bitrate nearest to a measured one (a VBR source's average is
// rarely one itself); the save then fits it to what the rate allows.
int nearestMpegBitrate(int kbps)
{
    static constexpr int kRates[] = {
        8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
    int best = kRates[0];
    for (int r : kRates) {
        if (std::abs(r - kbps) < std::abs(best - kbps))
            best = r;
    }
    return best;
}

class OutputFormatImpl : public OutputFormat
{
public:
    void setPcm(int rate, int channels, int bits) override
    {
        spec = OutputSpec{};
        spec->kind = OutputSpec::Pcm;
        spec->sampleRate = rate;
        spec->channels = channels;
        spec->bits = bits;
    }
    std::any state() const override { return spec; }
    void restore(const std::any &state) override
    {
        if (const auto *set = std::any_cast<std::optional<OutputSpec>>(&state))
            spec = *set;
    }
    void setMp3(int rate, int kbps, int channels) override
    {
        spec = OutputSpec{};
        spec->kind = OutputSpec::Mp3;
        spec->sampleRate = rate;
        spec->kbps = kbps;
        spec->channels = channels;
    }
    void setMp3(const Mp3Format &f) override
    {
        spec = OutputSpec{};
        spec->kind = OutputSpec::Mp3;
        spec->sampleRate = f.sampleRate;
        spec->channels = f.channels;
        spec->kbps = f.kbps;
        spec->quality = f.quality;
        spec->mode = f.mode;
        spec->infoFrame = f.infoFrame != 0;
    }
    std::optional<OutputSpec> spec; // empty: never set
};

class TransformImpl : public Transform
{
public:
    explicit TransformImpl(Editor &e) : m_e(e) {}
    void Amplify(int percent) override;
    void DeleteSilence(int thresholdDb, int minimumLength, int keptMargin) override;
    void InsertSilence(int milliseconds) override;
    void SilenceSelection() override;
    void Fade(int startPercent, int endPercent) override;
    void Delay(int ms, int feedback, int mix) override;
    void Flanger(int a, int b, int c, int d, int e, int f) override;
    void Invert() override;
    void MixChannels(int ll, int lr, int rl, int rr) override;
    void Normalize(int percent, bool jointly) override;
    void PitchShift(int percent) override;
    void Reverse() override;
    void TimeStretch(int percent) override;
    void ChangeSpeed(int percent) override;
    void Vibrato(int depth, int rate, int phase) override;
    void BandPass(double frequency, int second) override;
    void LowPass(double frequency, int second) override;
    void HighPass(double frequency, int second) override;
    void LowShelf(double frequency, int gainDb, int slope) override;
    void HighShelf(double frequency, int gainDb, int slope) override;
    bool smoothing() const override { return m_smoothing; }
    void setSmoothing(bool on) override { m_smoothing = on; }
    std::int32_t smoothingTime() const override { return m_smoothingTime; }
    void setSmoothingTime(std::int32_t ms) override { m_smoothingTime = std::max(ms, 0); }

private:
    Editor &m_e;
    bool m_smoothing = false;
    std::int32_t m_smoothingTime = 10;
};

// What a playback stream reads, shared with the audio thread.
struct PlayStream
{
    SoundData sound;
    std::int64_t from = 0, to = 0;
    bool loop = false;
    std::atomic<std::int64_t> pos{0};
    std::vector<float> scratch;
};

class Editor : public AudioEditor
{
public:
    explicit Editor(QObject *parent)
        : AudioEditor(parent), m_colors([this] { viewChanged(); }),
          m_hScale(2, [this] { viewChanged(); }), m_vScale(3, [this] { viewChanged(); }),
          m_fileInfo(*this), m_position(*this), m_markers(*this), m_transform(*this),
          m_output(createOutputDevice()), m_input(createInputDevice())
    {
        // Decoded material and effects' results are kept in spill files
        // here (see spill.h); what a program that died left here goes now.
        m_tempFolder = defaultSpillFolder();
        removeLeftoverSpillFiles(m_tempFolder);
        // The output device's volume is this engine's own playback volume:
        // a sound playing follows it at once.
        m_output->volumeChanged = [this](int volume) {
            if (m_outputStream)
                m_outputStream->setVolume(volume);
        };
        m_playTimer.setInterval(40);
        connect(&m_playTimer, &QTimer::timeout, this, [this] {
            if (m_stream) {
                m_playPos = m_stream->pos.load();
                emit PlayPositionChanged(SamplePos(m_playPos));
            }
        });
    }
    ~Editor() override
    {
        stopSummaries();
        // The program may be ending with no event loop left to run a
        // deferred delete: the stream and its connection go now.
        if (m_outputStream) {
            m_outputStream->disconnect(this);
            m_outputStream.reset(); // stops the stream
        }
    }

    // ---- file operations ------------------------------------------------
    void Open(const QString &path) override
    {
        checkIdle();
        DecodeHooks hooks;
        QPointer<Editor> self(this);
        hooks.progress = progressReporter();
        hooks.partial = [self](const SoundData &part, std::int64_t expected) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, part, expected] {
                    if (!self || !self->m_busy)
                        return;
                    self->m_preview = part;
                    self->m_previewLength = expected;
                    emit self->PreviewChanged();
                },
                Qt::QueuedConnection);
        };
        Decoded d;
        try {
            d = runWorker([&] { return decodeFile(path, hooks); });
        } catch (...) {
            clearPreview();
            throw;
        }
        stopPlayback(true);
        stopSummaries();
        clearPreview();
        m_state = EditState{};
        m_state.sound = std::move(d.sound);
        m_source = d.format;
        m_outputFormat.spec.reset(); // a format set for the last sound is not this one's
        resetHistory();
        m_rangeStart = 0;
        m_rangeEnd = m_state.sound.length();
        soundReplaced();
    }

    void New(int channels, int sampleRate) override
    {
        checkIdle();
        if (channels < 1 || channels > 8)
            throw EngineError(QStringLiteral("A sound has 1 to 8 channels."));
        if (sampleRate < 1000 || sampleRate > 384000)
            throw EngineError(QStringLiteral("%1 Hz is not a usable sample rate.").arg(sampleRate));
        stopPlayback(true);
        stopSummaries();
        m_state = EditState{};
        m_state.sound = SoundData::silent(sampleRate, channels);
        m_source = {SourceFormat::Pcm, 16};
        m_outputFormat.spec.reset();
        resetHistory();
        m_rangeStart = m_rangeEnd = 0;
        soundReplaced();
    }

    void Close() override
    {
        checkIdle();
        stopPlayback(true);
        stopSummaries();
        m_state = EditState{};
        m_source = {};
        m_outputFormat.spec.reset();
        resetHistory();
        m_rangeStart = m_rangeEnd = 0;
        soundReplaced();
    }

    void Save(bool selectionOnly, const QString &path) override
    {
        saveFile(selectionOnly, path, false);
    }
    void SaveNew(bool selectionOnly, const QString &path) override
    {
        saveFile(selectionOnly, path, true);
    }
    void saveFile(bool selectionOnly, const QString &path, bool keepExisting)
    {
        checkIdle();
        if (path.trimmed().isEmpty())
            throw EngineError(QStringLiteral("No file name to save to."));
        if (m_state.sound.empty())
            throw EngineError(QStringLiteral("There is no sound to save."));
        if (const QString lost = m_state.sound.lostSource(true); !lost.isEmpty())
            throw EngineError(lostSourceMessage(lost));
        std::int64_t from = 0, to = m_state.sound.length();
        if (selectionOnly) {
            std::tie(from, to) = stretch();
            if (to <= from)
                throw EngineError(QStringLiteral("Nothing is selected."));
        }
        OutputSpec spec = specFor(path);
        spec.keepExisting = keepExisting;
        // The whole sound saved as MPEG audio keeps the source file's ID3
        // tags: saving over an MP3 must not lose its title, artist and the
        // rest. A selection is a new piece and gets none.
        if (!selectionOnly && (spec.kind == OutputSpec::Mp3 || spec.kind == OutputSpec::Mp2)) {
            spec.id3v2 = m_source.id3v2;
            spec.id3v1 = m_source.id3v1;
        }
        std::vector<CuePoint> cues;
        if (m_fileInfo.saveExtraInformation()) {
            for (const auto &mk : m_state.markers)
                if (mk.start >= from && mk.start <= to)
                    cues.push_back({mk.start - from, mk.label});
        }
        const SoundData sound = m_state.sound;
        auto progress = progressReporter();
        m_lastClipped =
            runWorker([&] { return encodeFile(sound, from, to, spec, path, cues, progress); });
        if (m_lastClipped > 0)
            emit SaveClipped(qint64(m_lastClipped));
    }

    std::int64_t lastSaveClipped() const override { return m_lastClipped; }

    void SaveImage(const QString &path) override
    {
        checkIdle();
        if (path.trimmed().isEmpty())
            throw EngineError(QStringLiteral("No file name to save to."));
        QImage image(m_viewSize, QImage::Format_RGB32);
        {
            // The whole picture: every summary made first.
            QPainter p(&image);
            tonvik::audio::paintView(p, m_viewSize, viewModel());
        }
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !image.save(&f, "BMP") || !f.commit())
            throw EngineError(QStringLiteral("The picture cannot be written: %1").arg(path));
    }

    // ---- playback -------------------------------------------------------
    void Play(int mode) override
    {
        checkIdle();
        if (m_state.sound.empty() || m_state.sound.length() == 0)
            throw EngineError(QStringLiteral("There is no sound to play."));
        if (const QString lost = m_state.sound.lostSource(true); !lost.isEmpty())
            throw EngineError(lostSourceMessage(lost));
        stopPlayback(false);
        auto st = std::make_shared<PlayStream>();
        st->sound = m_state.sound;
        auto [s, e] = stretch();
        if (e > s) {
            st->from = s;
            st->to = e;
        } else {
            st->from = std::min(s, m_state.sound.length());
            st->to = m_state.sound.length();
            if (st->from >= st->to)
                st->from = 0;
        }
        st->loop = mode == 3;
        st->pos = st->from;
        auto out = SoundOutput::create();
        const int channels = st->sound.channels();
        SoundOutput::Pull pull = [st, channels](float *inter, std::size_t frames) -> std::size_t {
            std::size_t done = 0;
            while (done < frames) {
                std::int64_t pos = st->pos.load(std::memory_order_relaxed);
                if (pos >= st->to) {
                    if (!st->loop)
                        break;
                    pos = st->from;
                }
                const std::size_t n =
                    std::size_t(std::min<std::int64_t>(std::int64_t(frames - done), st->to - pos));
                st->scratch.resize(n);
                for (int c = 0; c < channels; ++c) {
                    st->sound.tracks[std::size_t(c)]->read(
                        pos, std::int64_t(n), st->scratch.data());
                    for (std::size_t i = 0; i < n; ++i)
                        inter[(done + i) * std::size_t(channels) + std::size_t(c)] = st->scratch[i];
                }
                done += n;
                st->pos.store(pos + std::int64_t(n), std::memory_order_relaxed);
            }
            return done;
        };
        QString error;
        const QString device = m_output ? m_output->serverName() : QString();
        out->setVolume(m_output && m_output->count() > 0 ? m_output->volume() : 65535);
        if (!out->start(st->sound.rate, channels, device, pull, &error))
            throw EngineError(
                QStringLiteral("Playback cannot start: %1")
                    .arg(error.isEmpty() ? QStringLiteral("no sound output") : error));
        connect(out.get(), &SoundOutput::levels, this, &AudioEditor2::TwoLevels);
        connect(out.get(), &SoundOutput::finished, this, [this] { stopPlayback(true); });
        m_outputStream = std::move(out);
        m_stream = st;
        m_paused = false;
        m_playPos = st->from;
        m_playTimer.start();
        emit PlayPositionChanged(SamplePos(m_playPos));
    }
    void Pause() override
    {
        if (m_outputStream && !m_paused) {
            m_outputStream->setPaused(true);
            m_paused = true;
        }
    }
    void Continue() override
    {
        if (m_outputStream && m_paused) {
            m_outputStream->setPaused(false);
            m_paused = false;
        }
    }
    void Stop() override { stopPlayback(true); }
    bool isPlaying() const override { return m_outputStream != nullptr && !m_paused; }
    SamplePos playPosition() const override { return SamplePos(m_playPos); }

    // ---- view -----------------------------------------------------------
    void ZoomIn() override
    {
        const std::int64_t len = m_state.sound.length();
        if (len <= 0)
            return;
        const std::int64_t span = m_rangeEnd - m_rangeStart;
        const std::int64_t newSpan = std::max<std::int64_t>(span / 2, 16);
        // Zoom in on the selection or cursor when it is in view, else the middle.
        std::int64_t centre = (m_rangeStart + m_rangeEnd) / 2;
        auto [s, e] = stretch();
        if (s >= m_rangeStart && s <= m_rangeEnd)
            centre = e > s ? (s + e) / 2 : s;
        setRange(centre - newSpan / 2, centre - newSpan / 2 + newSpan);
    }
    void ZoomOut() override
    {
        const std::int64_t len = m_state.sound.length();
        if (len <= 0)
            return;
        const std::int64_t span = std::max<std::int64_t>(m_rangeEnd - m_rangeStart, 1);
        const std::int64_t centre = (m_rangeStart + m_rangeEnd) / 2;
        const std::int64_t newSpan = std::min(span * 2, len);
        setRange(centre - newSpan / 2, centre - newSpan / 2 + newSpan);
    }
    void ZoomFull() override { setRange(0, m_state.sound.length()); }
    void ZoomVertical(int percent) override
    {
        m_verticalZoom = std::clamp(percent, 1, 100000);
        emit RangeChanged();
    }
    int verticalZoom() const override { return m_verticalZoom; }

    // ---- editing --------------------------------------------------------
    void Undo() override
    {
        checkIdle();
        if (m_undo.empty())
            throw EngineError(QStringLiteral("There is nothing to undo."));
        stepHistory(m_undo, m_redo);
    }
    void Redo() override
    {
        checkIdle();
        if (m_redo.empty())
            throw EngineError(QStringLiteral("There is nothing to redo."));
        stepHistory(m_redo, m_undo);
    }
    void Copy() override
    {
        checkIdle();
        auto [s, e] = needStretch();
        m_clipboard = m_state.sound.slice(s, e);
    }
    void Cut() override
    {
        checkIdle();
        auto [s, e] = needStretch();
        SoundData clip = m_state.sound.slice(s, e);
        replaceStretch(
            s, e, SoundData::silent(m_state.sound.rate, m_state.sound.channels()), false);
        m_clipboard = std::move(clip);
    }
    void DeleteSelection() override
    {
        checkIdle();
        auto [s, e] = needStretch();
        replaceStretch(
            s, e, SoundData::silent(m_state.sound.rate, m_state.sound.channels()), false);
    }
    void Paste() override
    {
        checkIdle();
        if (m_clipboard.empty() || m_clipboard.length() == 0)
            throw EngineError(QStringLiteral("The clipboard is empty."));
        pasteMaterial(m_clipboard);
    }
    void PasteFile(const QString &path) override
    {
        checkIdle();
        auto progress = progressReporter();
        Decoded d = runWorker([&] { return decodeFile(path, DecodeHooks{progress, {}, nullptr}); });
        pasteMaterial(d.sound);
    }
    void Mix(float clipboardLevel, float soundLevel) override
    {
        checkIdle();
        if (m_clipboard.empty() || m_clipboard.length() == 0)
            throw EngineError(QStringLiteral("The clipboard is empty."));
        mixMaterial(m_clipboard, clipboardLevel, soundLevel);
    }
    void MixFile(float soundLevel, const QString &path, float fileLevel) override
    {
        checkIdle();
        auto progress = progressReporter();
        Decoded d = runWorker([&] { return decodeFile(path, DecodeHooks{progress, {}, nullptr}); });
        mixMaterial(d.sound, fileLevel, soundLevel);
    }
    void ConvertSampleType(int channels, int sampleRate) override
    {
        checkIdle();
        if (m_state.sound.empty())
            throw EngineError(QStringLiteral("There is no sound to convert."));
        if (channels < 1 || channels > 8)
            throw EngineError(QStringLiteral("A sound has 1 to 8 channels."));
        if (sampleRate < 1000 || sampleRate > 384000)
            throw EngineError(QStringLiteral("%1 Hz is not a usable sample rate.").arg(sampleRate));
        const SoundData src = m_state.sound;
        if (src.channels() == channels && src.rate == sampleRate)
            return;
        auto progress = progressReporter();
        SoundData converted =
            runWorker([&] { return convertSound(src, channels, sampleRate, progress); });
        // Positions scale with the rate.
        const double k = double(sampleRate) / src.rate;
        auto scale = [k](std::int64_t p) { return std::int64_t(std::llround(p * k)); };
        requireReadable(src);
        EditState next = m_state;
        next.sound = std::move(converted);
        for (auto &mk : next.markers) {
            mk.start = scale(mk.start);
            mk.length = scale(mk.length);
        }
        next.selStart = scale(next.selStart);
        next.selEnd = scale(next.selEnd);
        const std::size_t bytes = next.sound.trackBytes();
        commit(std::move(next), bytes);
        m_rangeStart = scale(m_rangeStart);
        m_rangeEnd = scale(m_rangeEnd);
        clampRange();
        emitAll();
    }

    // ---- properties -----------------------------------------------------
    std::int16_t BorderType() const override { return m_borderType; }
    void setBorderType(std::int16_t t) override
    {
        m_borderType = t;
        viewChanged();
    }
    std::int32_t ViewType() const override { return m_viewType; }
    void setViewType(std::int32_t t) override
    {
        m_viewType = t;
        viewChanged();
    }
    QString TempFolder() const override { return m_tempFolder; }
    void setTempFolder(const QString &folder) override
    {
        m_tempFolder = folder;
        if (!m_tempFolder.isEmpty() && !m_tempFolder.endsWith(QLatin1Char('/')))
            m_tempFolder += QLatin1Char('/');
        removeLeftoverSpillFiles(m_tempFolder);
    }
    std::int32_t UndoDepth() const override { return m_undoDepth; }
    void setUndoDepth(std::int32_t steps) override
    {
        m_undoDepth = std::max(steps, 0);
        trimHistory();
    }
    std::int16_t RecordVisualization() const override { return m_recordVisualization; }
    void setRecordVisualization(std::int16_t t) override { m_recordVisualization = t; }
    bool MarkerBar() const override { return m_markerBar; }
    void setMarkerBar(bool on) override
    {
        m_markerBar = on;
        viewChanged();
    }
    bool MarkerBackground() const override { return m_markerBackground; }
    void setMarkerBackground(bool on) override
    {
        m_markerBackground = on;
        viewChanged();
    }

    Colors &colors() override { return m_colors; }
    Scale &horizontalScale() override { return m_hScale; }
    Scale &verticalScale() override { return m_vScale; }
    FileInfo &fileInfo() override { return m_fileInfo; }
    Device &inputDevice() override { return *m_input; }
    Device &outputDevice() override { return *m_output; }
    Dynamics &dynamics() override { return m_dynamics; }
    Transform &transform() override { return m_transform; }
    Position &position() override { return m_position; }
    Markers &markers() override { return m_markers; }
    OutputFormat &outputFormat() override { return m_outputFormat; }

    void
    peaks(int channel, double start, double fpp, int pixels, float *mn, float *mx) const override
    {
        const SoundData &s = m_state.sound;
        if (channel < 0 || channel >= s.channels() || pixels <= 0) {
            for (int i = 0; i < pixels; ++i) {
                mn[i] = 1.0f;
                mx[i] = -1.0f;
            }
            return;
        }
        s.tracks[std::size_t(channel)]->peaks(start, std::max(fpp, 1e-6), pixels, mn, mx);
    }

    void paintView(QPainter &painter, const QSize &size) const override
    {
        // Blocks not summarised yet (a long file read where it lies, just
        // opened) are left out and summarised on a thread of their own,
        // the picture filled in a few times a second.
        ViewModel m = viewModel();
        int unready = 0;
        m.unready = &unready;
        tonvik::audio::paintView(painter, size, m);
        if (unready > 0)
            summarizeInBackground();
    }
    ViewHit hitTest(const QPoint &point, const QSize &size) const override
    {
        return hitTestView(viewModel(), point, size);
    }
    void setViewSize(const QSize &size) override
    {
        if (size.width() > 0 && size.height() > 0)
            m_viewSize = size;
    }

    // ---- AudioEditor ----------------------------------------------------
    std::size_t undoMemoryBudget() const override { return m_undoBudget; }
    void setUndoMemoryBudget(std::size_t bytes) override
    {
        m_undoBudget = bytes;
        trimHistory();
    }
    std::size_t undoBytes() const override
    {
        std::size_t n = 0;
        for (const auto &s : m_undo)
            n += s.bytes;
        return n;
    }
    int undoSteps() const override { return int(m_undo.size()); }
    int redoSteps() const override { return int(m_redo.size()); }
    SoundData sound() const override { return m_state.sound; }

    void applyEffect(const Effect &fn) override
    {
        checkIdle();
        if (m_state.sound.empty() || m_state.sound.length() == 0)
            throw EngineError(QStringLiteral("There is no sound to change."));
        auto [s, e] = stretch();
        if (e <= s) {
            s = 0;
            e = m_state.sound.length();
        }
        const SoundData src = m_state.sound;
        const bool smooth = m_transform.smoothing();
        const int smoothFrames =
            int(std::llround(double(m_transform.smoothingTime()) * src.rate / 1000.0));
        auto progress = progressReporter();
        SoundData result = runWorker([&] {
            dsp::Channels audio = src.toFloat(s, e);
            dsp::Context ctx;
            ctx.sampleRate = src.rate;
            ctx.progress = progress;
            if (smooth && smoothFrames > 0) {
                // Only the original's first and last frames are crossfaded
                // in: keep those, not a copy of the whole stretch.
                const std::size_t m = audio.empty() ? 0 : audio.front().size();
                const std::size_t keep = std::min<std::size_t>(std::size_t(smoothFrames), m / 2);
                dsp::Channels edges;
                for (const auto &ch : audio) {
                    std::vector<float> e(ch.begin(), ch.begin() + std::ptrdiff_t(keep));
                    e.insert(e.end(), ch.end() - std::ptrdiff_t(keep), ch.end());
                    edges.push_back(std::move(e));
                }
                fn(audio, ctx);
                dsp::smoothEdges(audio, edges, smoothFrames);
            } else {
                fn(audio, ctx);
            }
            if (int(audio.size()) != src.channels())
                throw EngineError(QStringLiteral("The effect changed the channel count."));
            for (const auto &ch : audio)
                if (ch.size() != audio.front().size())
                    throw EngineError(
                        QStringLiteral("The effect left channels of unequal length."));
            return SoundData::fromFloat(src.rate, audio);
        });
        replaceStretch(s, e, result, true);
    }

    using StreamMaker = std::function<std::unique_ptr<dsp::Stream>(
        const SoundData &sound, std::int64_t from, std::int64_t to)>;

    // An effect that runs a piece at a time: the stretch goes through the
    // stream a block's worth of frames at a time, each piece read from the
    // sound's blocks and kept as a new block, so no copy of the whole stretch
    // is ever made. make() runs on the worker (normalize measures there).
    void applyStreamed(const StreamMaker &make)
    {
        auto [s, e] = effectStretch();
        const SoundData src = m_state.sound;
        const int smoothFrames = smoothingFrames(src.rate);
        auto progress = progressReporter();
        SoundData result = runWorker([&] {
            std::unique_ptr<dsp::Stream> stream = make(src, s, e);
            const std::size_t channels = std::size_t(src.channels());
            std::vector<std::vector<BlockRef>> blocks(channels);
            std::vector<float *> ptrs(channels);
            const std::int64_t n = e - s;
            for (std::int64_t at = 0; at < n; at += Block::kFrames) {
                const std::int64_t k = std::min<std::int64_t>(Block::kFrames, n - at);
                std::vector<FloatSamples> piece(channels);
                for (std::size_t c = 0; c < channels; ++c) {
                    piece[c].resize(std::size_t(k));
                    src.tracks[c]->read(s + at, k, piece[c].data());
                    ptrs[c] = piece[c].data();
                }
                stream->run(ptrs.data(), channels, std::size_t(k));
                for (std::size_t c = 0; c < channels; ++c)
                    blocks[c].push_back(Block::fromFloat(std::move(piece[c])));
                if (progress)
                    progress(int((at + k) * 100 / n));
            }
            SoundData out;
            out.rate = src.rate;
            for (const auto &b : blocks)
                out.tracks.push_back(std::make_shared<const Track>(b));
            return smoothed(src, s, e, std::move(out), smoothFrames);
        });
        replaceStretch(s, e, result, true);
    }

    // Reverse: the stretch's blocks in reverse order, each reversed in its
    // own sample type (16-bit material stays 16-bit).
    void applyReverse()
    {
        auto [s, e] = effectStretch();
        const SoundData src = m_state.sound;
        const int smoothFrames = smoothingFrames(src.rate);
        auto progress = progressReporter();
        SoundData result = runWorker([&] {
            SoundData out;
            out.rate = src.rate;
            const int channels = src.channels();
            for (int c = 0; c < channels; ++c) {
                const std::vector<BlockRef> pieces = src.tracks[std::size_t(c)]->pieces(s, e);
                std::vector<BlockRef> reversed;
                reversed.reserve(pieces.size());
                for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
                    reversed.push_back((*it)->reversed());
                out.tracks.push_back(std::make_shared<const Track>(reversed));
                if (progress)
                    progress((c + 1) * 100 / channels);
            }
            return smoothed(src, s, e, std::move(out), smoothFrames);
        });
        replaceStretch(s, e, result, true);
    }

    // The normalize stream: the peaks measured first, from the blocks'
    // summaries where the samples are 16-bit (exact there), by a pass over
    // the samples where they are float.
    static std::unique_ptr<dsp::Stream>
    normalizeStream(const SoundData &src, std::int64_t s, std::int64_t e, int percent, bool jointly)
    {
        std::vector<float> peaks;
        std::vector<float> buf;
        for (const auto &t : src.tracks) {
            float peak = 0.0f;
            for (const BlockRef &b : t->pieces(s, e)) {
                if (b->type() == SampleType::Int16) {
                    const MinMax mm = b->whole();
                    if (!mm.empty())
                        peak = std::max({peak, std::fabs(mm.min), std::fabs(mm.max)});
                } else {
                    buf.resize(std::size_t(b->frames()));
                    b->read(0, b->frames(), buf.data());
                    peak = std::max(peak, dsp::peakOf(buf.data(), buf.size()));
                }
            }
            peaks.push_back(peak);
        }
        return dsp::gainStream(dsp::normalizeGains(peaks, percent, jointly));
    }

    void insertSilence(int milliseconds)
    {
        checkIdle();
        if (m_state.sound.empty())
            throw EngineError(QStringLiteral("There is no sound to change."));
        if (milliseconds <= 0)
            return;
        const std::int64_t frames = std::int64_t(milliseconds) * m_state.sound.rate / 1000;
        std::vector<std::vector<float>> zeros(static_cast<std::size_t>(m_state.sound.channels()),
                                              std::vector<float>(std::size_t(frames)));
        const std::int64_t at = std::clamp<std::int64_t>(
            std::min(m_state.selStart, m_state.selEnd), 0, m_state.sound.length());
        replaceStretch(at, at, SoundData::fromFloat(m_state.sound.rate, zeros), true);
    }

    // ---- state shared with the companion objects -------------------------
    EditState m_state;
    SourceFormat m_source;
    std::int64_t m_rangeStart = 0, m_rangeEnd = 0;
    int m_currentMarker = 0;

    void selectionChanged()
    {
        viewChanged();
        emit SelectionChanged();
    }
    void viewChanged() { emit RangeChanged(); }
    std::pair<std::int64_t, std::int64_t> stretch() const
    {
        const std::int64_t len = m_state.sound.length();
        std::int64_t s =
            std::clamp<std::int64_t>(std::min(m_state.selStart, m_state.selEnd), 0, len);
        std::int64_t e =
            std::clamp<std::int64_t>(std::max(m_state.selStart, m_state.selEnd), 0, len);
        if (!m_state.selectionShown)
            e = s;
        return {s, e};
    }
    void setRange(std::int64_t a, std::int64_t b)
    {
        const std::int64_t len = m_state.sound.length();
        const std::int64_t span = std::max<std::int64_t>(b - a, 0);
        if (a < 0) {
            a = 0;
            b = span;
        }
        if (b > len) {
            b = len;
            a = std::max<std::int64_t>(len - span, 0);
        }
        m_rangeStart = a;
        m_rangeEnd = std::max(a, b);
        emit RangeChanged();
    }

    template <class F> auto runWorker(F &&work) -> decltype(work())
    {
        using R = decltype(work());
        m_busy = true;
        std::optional<R> result;
        std::exception_ptr error;
        QEventLoop loop;
        const QString spillFolder = m_tempFolder;
        std::thread worker([&] {
            try {
                // Blocks the work makes go to a spill file in the temporary
                // folder, not into memory.
                const SpillScope scope(spillFolder);
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        // Always run the loop: the worker's progress reports are queued ahead
        // of its "quit", so they all arrive before the operation returns, even
        // when the work is done before the loop starts.
        loop.exec();
        worker.join();
        m_busy = false;
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }

private:
    // The stretch an effect acts on (the whole sound when none is selected),
    // after the checks every effect makes.
    std::pair<std::int64_t, std::int64_t> effectStretch() const
    {
        checkIdle();
        if (m_state.sound.empty() || m_state.sound.length() == 0)
            throw EngineError(QStringLiteral("There is no sound to change."));
        auto [s, e] = stretch();
        if (e <= s) {
            s = 0;
            e = m_state.sound.length();
        }
        return {s, e};
    }
    // The smoothing crossfade's length in frames, 0 when smoothing is off.
    int smoothingFrames(int rate) const
    {
        if (!m_transform.smoothing())
            return 0;
        return int(std::llround(double(m_transform.smoothingTime()) * rate / 1000.0));
    }
    // `changed` (what became of frames [s, e) of src) with the smoothing
    // crossfade at its edges: only its first and last frames are touched.
    static SoundData
    smoothed(const SoundData &src, std::int64_t s, std::int64_t e, SoundData changed, int frames)
    {
        const std::int64_t n = changed.length(), m = e - s;
        const std::int64_t edge = std::min<std::int64_t>(frames, std::min(n, m) / 2);
        if (frames <= 0 || edge <= 0)
            return changed;
        // Both ends of a sound side by side: its first and last `edge` frames.
        auto ends = [edge](const SoundData &d, std::int64_t from, std::int64_t length) {
            dsp::Channels out;
            for (const auto &t : d.tracks) {
                std::vector<float> v(static_cast<std::size_t>(2 * edge));
                t->read(from, edge, v.data());
                t->read(from + length - edge, edge, v.data() + edge);
                out.push_back(std::move(v));
            }
            return out;
        };
        const dsp::Channels original = ends(src, s, m);
        dsp::Channels mixed = ends(changed, 0, n);
        dsp::smoothEdges(mixed, original, frames);
        dsp::Channels head, tail;
        for (const auto &v : mixed) {
            head.emplace_back(v.begin(), v.begin() + std::ptrdiff_t(edge));
            tail.emplace_back(v.begin() + std::ptrdiff_t(edge), v.end());
        }
        changed = changed.replaced(0, edge, SoundData::fromFloat(src.rate, head));
        return changed.replaced(n - edge, n, SoundData::fromFloat(src.rate, tail));
    }

    void checkIdle() const
    {
        if (m_busy)
            throw EngineError(QStringLiteral("The engine is busy with another operation."));
    }
    std::function<void(int)> progressReporter()
    {
        QPointer<Editor> self(this);
        auto last = std::make_shared<std::atomic<int>>(-1);
        return [self, last](int percent) {
            if (last->exchange(percent) == percent)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, percent] {
                    if (self)
                        emit self->Progress(percent);
                },
                Qt::QueuedConnection);
        };
    }
    void clearPreview()
    {
        const bool had = !m_preview.empty();
        m_preview = SoundData{};
        m_previewLength = 0;
        if (had)
            emit PreviewChanged();
    }

    ViewModel viewModel() const
    {
        ViewModel m;
        if (!m_preview.empty()) {
            // While opening: the decoded part over the whole expected length.
            m.sound = &m_preview;
            m.length = m_previewLength;
            m.rangeStart = 0;
            m.rangeEnd = m_previewLength;
        } else {
            m.sound = &m_state.sound;
            m.length = m_state.sound.length();
            m.rangeStart = m_rangeStart;
            m.rangeEnd = m_rangeEnd;
            m.selStart = std::min(m_state.selStart, m_state.selEnd);
            m.selEnd = std::max(m_state.selStart, m_state.selEnd);
            m.selectionShown = m_state.selectionShown;
            m.playPosition = m_stream ? m_playPos : -1;
            for (const auto &mk : m_state.markers)
                m.markers.push_back({mk.start, mk.length, mk.label});
            m.currentMarker = m_currentMarker;
        }
        m.colors = m_colors.values;
        m.horizontal = m_hScale.look;
        m.vertical = m_vScale.look;
        m.markerBar = m_markerBar;
        m.markerBackground = m_markerBackground;
        m.verticalZoom = m_verticalZoom;
        m.borderType = m_borderType;
        m.viewType = m_viewType;
        return m;
    }

    std::pair<std::int64_t, std::int64_t> needStretch() const
    {
        if (m_state.sound.empty())
            throw EngineError(QStringLiteral("There is no sound."));
        auto st = stretch();
        if (st.second <= st.first)
            throw EngineError(QStringLiteral("Nothing is selected."));
        return st;
    }

    // Material in another rate or channel count is converted to the sound's.
    SoundData matched(const SoundData &material)
    {
        if (m_state.sound.empty())
            return material;
        if (material.rate == m_state.sound.rate && material.channels() == m_state.sound.channels())
            return material;
        const SoundData src = material;
        const int ch = m_state.sound.channels(), rate = m_state.sound.rate;
        auto progress = progressReporter();
        return runWorker([&] { return convertSound(src, ch, rate, progress); });
    }

    // Channel then rate conversion a piece at a time: the sound's blocks are
    // read a block's worth at a time, and the output goes straight into new
    // blocks, so no copy of the whole sound is made on the way.
    static SoundData convertSound(const SoundData &src,
                                  int channels,
                                  int rate,
                                  const std::function<void(int)> &progress)
    {
        if (progress)
            progress(0);
        const std::int64_t n = src.length();
        if (src.empty() || n == 0)
            return SoundData::silent(rate, channels);
        const std::size_t outChannels = std::size_t(channels);
        std::vector<std::vector<BlockRef>> blocks(outChannels);
        std::vector<FloatSamples> pending(outChannels);
        auto flush = [&] {
            for (std::size_t c = 0; c < outChannels; ++c) {
                blocks[c].push_back(Block::fromFloat(std::move(pending[c])));
                pending[c] = {};
            }
        };
        // Output gathered into blocks of Block::kFrames.
        constexpr std::size_t kBlock = Block::kFrames;
        const dsp::Resampler::Emit sink = [&](const dsp::Channels &out, std::size_t k) {
            std::size_t done = 0;
            while (done < k) {
                if (pending[0].capacity() == 0)
                    for (auto &p : pending)
                        p.reserve(kBlock);
                const std::size_t take = std::min(k - done, kBlock - pending[0].size());
                for (std::size_t c = 0; c < outChannels; ++c)
                    pending[c].insert(pending[c].end(),
                                      out[c].begin() + std::ptrdiff_t(done),
                                      out[c].begin() + std::ptrdiff_t(done + take));
                done += take;
                if (pending[0].size() == kBlock)
                    flush();
            }
        };
        std::optional<dsp::Resampler> resampler;
        if (src.rate != rate)
            resampler.emplace(channels, src.rate, rate, std::size_t(n));
        dsp::Channels piece(static_cast<std::size_t>(src.channels()));
        for (std::int64_t at = 0; at < n; at += Block::kFrames) {
            const std::int64_t k = std::min<std::int64_t>(Block::kFrames, n - at);
            piece.resize(std::size_t(src.channels()));
            for (std::size_t c = 0; c < piece.size(); ++c) {
                piece[c].resize(std::size_t(k));
                src.tracks[c]->read(at, k, piece[c].data());
            }
            dsp::convertChannels(piece, channels);
            if (resampler)
                resampler->feed(piece, std::size_t(k), sink);
            else
                sink(piece, std::size_t(k));
            if (progress)
                progress(int((at + k) * 99 / n));
        }
        if (resampler)
            resampler->finish(sink);
        if (!pending[0].empty())
            flush();
        SoundData out;
        out.rate = rate;
        for (const auto &b : blocks)
            out.tracks.push_back(std::make_shared<const Track>(b));
        if (progress)
            progress(100);
        return out;
    }

    void pasteMaterial(const SoundData &material)
    {
        const bool noSound = m_state.sound.empty();
        if (noSound) {
            // Pasting into no sound makes a sound of the material.
            m_state.sound = SoundData::silent(material.rate, material.channels());
            m_source = {SourceFormat::Pcm, 16};
        }
        const SoundData m = matched(material);
        auto [s, e] = stretch();
        replaceStretch(s, e, m, true);
        // Undoing it brings back no sound, not an empty one.
        if (noSound && !m_undo.empty())
            m_undo.back().sound = SoundData{};
    }

    void mixMaterial(const SoundData &material, float materialLevel, float soundLevel)
    {
        if (m_state.sound.empty())
            throw EngineError(QStringLiteral("There is no sound to mix into."));
        const SoundData m = matched(material);
        const std::int64_t at = stretch().first;
        const std::int64_t len = m.length();
        const SoundData src = m_state.sound;
        // Levels count by their size: the editor's "Mix from File" passes
        // -100 for the sound, which means the sound as it is.
        const float km = std::fabs(materialLevel) / 100.0f, ks = std::fabs(soundLevel) / 100.0f;
        SoundData mixed = runWorker([&] {
            auto a = src.toFloat(at, at + len);
            auto b = m.toFloat(0, len);
            for (std::size_t c = 0; c < b.size(); ++c) {
                a[c].resize(b[c].size(), 0.0f);
                for (std::size_t i = 0; i < b[c].size(); ++i)
                    a[c][i] = a[c][i] * ks + b[c][i] * km;
            }
            return SoundData::fromFloat(src.rate, a);
        });
        const std::int64_t end = std::min(at + len, src.length());
        EditState before = m_state;
        replaceStretch(at, end, mixed, false);
        // The selection stays where it was.
        m_state.selStart = before.selStart;
        m_state.selEnd = before.selEnd;
        m_state.selectionShown = before.selectionShown;
        emit SelectionChanged();
    }

    // Frames [s, e) become `material` as one undo step. With selectResult
    // the new material is selected, else the cursor sits at s.
    void
    replaceStretch(std::int64_t s, std::int64_t e, const SoundData &material, bool selectResult)
    {
        std::size_t bytes = 0;
        EditState next = m_state;
        next.sound = m_state.sound.replaced(s, e, material, &bytes);
        // The sound as it was too: an effect over all of it read every
        // block and leaves none of them in the result.
        requireReadable(m_state.sound);
        requireReadable(material);
        // Material made for this edit (an effect's result, a decoded or
        // converted file, a mix) is new; the clipboard's blocks are shared.
        if (material.tracks != m_clipboard.tracks)
            bytes += material.trackBytes();
        const std::int64_t inserted = material.length();
        const std::int64_t delta = inserted - (e - s);
        auto move = [&](std::int64_t p) {
            if (p < s || (p == s && e == s))
                return p;
            if (p >= e)
                return p + delta;
            return s + std::min(p - s, inserted);
        };
        for (auto &mk : next.markers) {
            const std::int64_t a = move(mk.start);
            const std::int64_t b = move(mk.start + mk.length);
            mk.start = a;
            mk.length = std::max<std::int64_t>(b - a, 0);
        }
        if (selectResult && inserted > 0) {
            next.selStart = s;
            next.selEnd = s + inserted;
            next.selectionShown = true;
        } else {
            next.selStart = next.selEnd = s;
            next.selectionShown = false;
        }
        const std::int64_t oldLen = m_state.sound.length();
        const bool wasFull = m_rangeStart == 0 && m_rangeEnd == oldLen;
        commit(std::move(next), bytes);
        if (wasFull)
            m_rangeEnd = m_state.sound.length();
        clampRange();
        emitAll();
    }

    // An edit whose material or result read a file that changed under the
    // sound would keep silence where the sound was: it fails instead, and
    // says why.
    static void requireReadable(const SoundData &sound)
    {
        const QString lost = sound.lostSource();
        if (!lost.isEmpty())
            throw EngineError(lostSourceMessage(lost));
    }

    void commit(EditState next, std::size_t bytes)
    {
        m_state.bytes = bytes;
        if (m_undoDepth > 0)
            m_undo.push_back(std::move(m_state));
        m_redo.clear();
        m_state = std::move(next);
        m_state.bytes = 0;
        trimHistory();
    }

    void trimHistory()
    {
        while (int(m_undo.size()) > m_undoDepth)
            m_undo.pop_front();
        std::size_t total = undoBytes();
        while (!m_undo.empty() && total > m_undoBudget) {
            total -= m_undo.front().bytes;
            m_undo.pop_front();
        }
    }

    void resetHistory()
    {
        m_undo.clear();
        m_redo.clear();
        m_currentMarker = 0;
    }

    // Undo (from the undo list to the redo list) or redo (the other way): the
    // state left behind takes the bytes of the edit between the two states.
    void stepHistory(std::deque<EditState> &from, std::deque<EditState> &to)
    {
        EditState target = std::move(from.back());
        from.pop_back();
        m_state.bytes = target.bytes;
        target.bytes = 0;
        to.push_back(std::move(m_state));
        m_state = std::move(target);
        afterHistoryMove();
    }

    void afterHistoryMove()
    {
        const std::int64_t len = m_state.sound.length();
        if (m_rangeEnd > len || m_rangeEnd == m_rangeStart)
            m_rangeEnd = len;
        clampRange();
        emitAll();
    }

    void clampRange()
    {
        const std::int64_t len = m_state.sound.length();
        m_rangeEnd = std::clamp<std::int64_t>(m_rangeEnd, 0, len);
        m_rangeStart = std::clamp<std::int64_t>(m_rangeStart, 0, m_rangeEnd);
        if (m_rangeEnd == m_rangeStart)
            m_rangeStart = 0, m_rangeEnd = len;
        m_currentMarker = std::min<int>(m_currentMarker, int(m_state.markers.size()));
        if (m_currentMarker == 0 && !m_state.markers.empty())
            m_currentMarker = 1;
    }

    void emitAll()
    {
        emit SoundChanged();
        emit RangeChanged();
        emit SelectionChanged();
    }

    void soundReplaced()
    {
        m_playPos = 0;
        emitAll();
    }

    // Makes the summaries of the current sound's blocks on a thread, in
    // order across the channels, and has the picture drawn again now and
    // then and at the end. Nothing is started while a run is under way.
    void summarizeInBackground() const
    {
        if (m_summarizer.joinable() && !m_summarizerDone->load())
            return;
        stopSummaries();
        std::vector<std::vector<BlockRef>> blocks;
        for (const auto &t : m_state.sound.tracks)
            blocks.push_back(t->blocks());
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_summarizerStop = stop;
        m_summarizerDone = done;
        // The thread is joined before the editor goes (stopSummaries in the
        // destructor), and a queued call to a deleted object is dropped.
        Editor *self = const_cast<Editor *>(this);
        auto redraw = [self] {
            QMetaObject::invokeMethod(
                self, [self] { emit self->PreviewChanged(); }, Qt::QueuedConnection);
        };
        m_summarizer = std::thread([blocks = std::move(blocks), stop, done, redraw] {
            using Clock = std::chrono::steady_clock;
            auto last = Clock::now();
            std::size_t longest = 0;
            for (const auto &t : blocks)
                longest = std::max(longest, t.size());
            for (std::size_t i = 0; i < longest && !stop->load(); ++i) {
                for (const auto &t : blocks) {
                    if (i < t.size())
                        t[i]->whole();
                }
                if (Clock::now() - last > std::chrono::milliseconds(200)) {
                    last = Clock::now();
                    redraw();
                }
            }
            if (!stop->load())
                redraw();
            done->store(true);
        });
    }

    // Ends a summary run; its blocks (and the files they hold) go with it.
    void stopSummaries() const
    {
        if (!m_summarizer.joinable())
            return;
        m_summarizerStop->store(true);
        m_summarizer.join();
    }

    void stopPlayback(bool notify)
    {
        if (!m_outputStream)
            return;
        m_playTimer.stop();
        auto out = std::move(m_outputStream);
        out->disconnect(this);
        out->stop();
        // This may run inside the stream's own finished signal: delete later.
        out.release()->deleteLater();
        m_stream.reset();
        m_paused = false;
        if (notify)
            emit PlayPositionChanged(SamplePos(m_playPos));
    }

    OutputSpec specFor(const QString &path) const
    {
        const QString suffix = QFileInfo(path).suffix().toLower();
        OutputSpec spec;
        if (m_outputFormat.spec) {
            spec = *m_outputFormat.spec;
        } else {
            // Never set: the source's own format; the name picks MP3 or FLAC
            // for a sound whose source was something else.
            // A source in a format no encoder here writes (AAC, Opus, WMA,
            // ...) saved under a name that asks for none of the written
            // formats would become WAV data under that name (over the
            // opened M4A, say): refused, the file left as it is.
            static const QStringList written = {QStringLiteral("wav"),
                                                QStringLiteral("mp3"),
                                                QStringLiteral("mp2"),
                                                QStringLiteral("ogg"),
                                                QStringLiteral("flac"),
                                                QStringLiteral("aif"),
                                                QStringLiteral("aiff")};
            if (m_source.kind == SourceFormat::Other && !written.contains(suffix))
                throw EngineError(
                    QStringLiteral("The sound cannot be written in the format of \"%1\"; "
                                   "save it as WAV, MP3, MP2, FLAC or Ogg Vorbis.")
                        .arg(QFileInfo(path).fileName()));
            spec.sampleRate = m_state.sound.rate;
            spec.channels = m_state.sound.channels();
            const bool mpegSource = m_source.kind == SourceFormat::Mpeg && m_source.layer == 3;
            const bool pcmName = suffix == QLatin1String("wav") || suffix == QLatin1String("flac");
            if (suffix == QLatin1String("mp3") || (mpegSource && !pcmName)) {
                spec.kind = OutputSpec::Mp3;
                spec.kbps = m_source.kbps > 0 ? nearestMpegBitrate(m_source.kbps) : 128;
            } else if (suffix == QLatin1String("flac")) {
                spec.kind = OutputSpec::Flac;
                spec.bits = m_source.bits == 24 ? 24 : 16;
            } else {
                spec.kind = OutputSpec::Pcm;
                spec.bits =
                    (m_source.kind == SourceFormat::Pcm || m_source.kind == SourceFormat::Flac)
                        ? m_source.bits
                    : m_source.kind == SourceFormat::Float ? 32
                                                           : 16;
            }
        }
        if (suffix == QLatin1String("mp2")) {
            spec.kind = OutputSpec::Mp2;
            if (!m_outputFormat.spec || m_outputFormat.spec->kind != OutputSpec::Mp3)
                spec.kbps = 192;
        } else if (suffix == QLatin1String("ogg")) {
            spec.kind = OutputSpec::Vorbis;
        } else if (suffix == QLatin1String("flac") && spec.kind == OutputSpec::Pcm) {
            spec.kind = OutputSpec::Flac;
        }
        return spec;
    }

    ColorsImpl m_colors;
    ScaleImpl m_hScale, m_vScale;
    FileInfoImpl m_fileInfo;
    PositionImpl m_position;
    MarkersImpl m_markers;
    TransformImpl m_transform;
    StoredDynamics m_dynamics; // kept for the recorder, which runs the AGC
    OutputFormatImpl m_outputFormat;
    std::unique_ptr<ServerDevice> m_output, m_input;

    std::deque<EditState> m_undo, m_redo;
    std::int32_t m_undoDepth = 20;
    std::size_t m_undoBudget = std::size_t(1) << 30;
    SoundData m_clipboard;
    std::int64_t m_lastClipped = 0; // by the last Save
    SoundData m_preview;
    std::int64_t m_previewLength = 0;
    bool m_busy = false;

    std::unique_ptr<SoundOutput> m_outputStream;
    std::shared_ptr<PlayStream> m_stream;
    bool m_paused = false;
    std::int64_t m_playPos = 0;
    QTimer m_playTimer;

    std::int16_t m_borderType = 1;
    std::int32_t m_viewType = 0;
    QString m_tempFolder;
    mutable std::thread m_summarizer;
    mutable std::shared_ptr<std::atomic<bool>> m_summarizerStop, m_summarizerDone;
    std::int16_t m_recordVisualization = 0;
    bool m_markerBar = true;
    bool m_markerBackground = true;
    int m_verticalZoom = 100;
    QSize m_viewSize{800, 240};
};

// ---- companion objects ----------------------------------------------------

int FileInfoImpl::sampleRate() const
{
    return m_e.m_state.sound.empty() ? 0 : m_e.m_state.sound.rate;
}
int FileInfoImpl::channels() const
{
    return m_e.m_state.sound.channels();
}
QString FileInfoImpl::formatDescription() const
{
    if (m_e.m_state.sound.empty())
        return {};
    return describeFormat(m_e.m_source, m_e.m_state.sound.rate, m_e.m_state.sound.channels());
}

SamplePos PositionImpl::selectionStart() const
{
    return SamplePos(m_e.m_state.selStart);
}
void PositionImpl::setSelectionStart(SamplePos pos)
{
    const std::int64_t p = std::clamp<std::int64_t>(pos, 0, m_e.m_state.sound.length());
    if (p != m_e.m_state.selStart) {
        m_e.m_state.selStart = p;
        m_e.selectionChanged();
    }
}
SamplePos PositionImpl::selectionEnd() const
{
    return SamplePos(m_e.m_state.selEnd);
}
void PositionImpl::setSelectionEnd(SamplePos pos)
{
    const std::int64_t p = std::clamp<std::int64_t>(pos, 0, m_e.m_state.sound.length());
    if (p != m_e.m_state.selEnd) {
        m_e.m_state.selEnd = p;
        m_e.selectionChanged();
    }
}
SamplePos PositionImpl::rangeStart() const
{
    return SamplePos(m_e.m_rangeStart);
}
void PositionImpl::setRangeStart(SamplePos pos)
{
    const std::int64_t len = m_e.m_state.sound.length();
    m_e.m_rangeStart = std::clamp<std::int64_t>(pos, 0, len);
    if (m_e.m_rangeEnd < m_e.m_rangeStart)
        m_e.m_rangeEnd = m_e.m_rangeStart;
    emit m_e.RangeChanged();
}
SamplePos PositionImpl::rangeEnd() const
{
    return SamplePos(m_e.m_rangeEnd);
}
void PositionImpl::setRangeEnd(SamplePos pos)
{
    const std::int64_t len = m_e.m_state.sound.length();
    m_e.m_rangeEnd = std::clamp<std::int64_t>(pos, 0, len);
    if (m_e.m_rangeStart > m_e.m_rangeEnd)
        m_e.m_rangeStart = m_e.m_rangeEnd;
    emit m_e.RangeChanged();
}
bool PositionImpl::selectionShown() const
{
    return m_e.m_state.selectionShown;
}
void PositionImpl::setSelectionShown(bool on)
{
    if (on != m_e.m_state.selectionShown) {
        m_e.m_state.selectionShown = on;
        m_e.selectionChanged();
    }
}
SamplePos PositionImpl::length() const
{
    return SamplePos(m_e.m_state.sound.length());
}
void PositionImpl::goToMarker(int number)
{
    auto &list = m_e.m_state.markers;
    if (number < 1 || number > int(list.size()))
        throw EngineError(QStringLiteral("There is no marker %1.").arg(number));
    const Marker &mk = list[std::size_t(number - 1)];
    m_e.m_currentMarker = number;
    m_e.m_state.selStart = mk.start;
    m_e.m_state.selEnd = mk.start + mk.length;
    m_e.m_state.selectionShown = mk.length > 0;
    // Bring the marker into view when it is outside the displayed range.
    if (mk.start < m_e.m_rangeStart || mk.start + mk.length > m_e.m_rangeEnd) {
        const std::int64_t span = std::max(m_e.m_rangeEnd - m_e.m_rangeStart, mk.length);
        m_e.setRange(mk.start - span / 8, mk.start - span / 8 + span);
    }
    m_e.selectionChanged();
}

Marker &MarkersImpl::cur() const
{
    auto &list = m_e.m_state.markers;
    if (m_e.m_currentMarker < 1 || m_e.m_currentMarker > int(list.size()))
        throw EngineError(QStringLiteral("There is no current marker."));
    return list[std::size_t(m_e.m_currentMarker - 1)];
}
int MarkersImpl::count() const
{
    return int(m_e.m_state.markers.size());
}
int MarkersImpl::current() const
{
    return m_e.m_state.markers.empty() ? 0 : m_e.m_currentMarker;
}
void MarkersImpl::setCurrent(int number)
{
    if (number < 1 || number > count())
        throw EngineError(QStringLiteral("There is no marker %1.").arg(number));
    m_e.m_currentMarker = number;
}
SamplePos MarkersImpl::start() const
{
    return SamplePos(cur().start);
}
void MarkersImpl::setStart(SamplePos pos)
{
    cur().start = std::clamp<std::int64_t>(pos, 0, m_e.m_state.sound.length());
    m_e.viewChanged();
}
SamplePos MarkersImpl::length() const
{
    return SamplePos(cur().length);
}
void MarkersImpl::setLength(SamplePos length)
{
    cur().length = std::max<std::int64_t>(length, 0);
    m_e.viewChanged();
}
QString MarkersImpl::label() const
{
    return cur().label;
}
void MarkersImpl::setLabel(const QString &label)
{
    cur().label = label;
    m_e.viewChanged();
}
QString MarkersImpl::text(int which) const
{
    if (which < 1 || which > 2)
        throw EngineError(QStringLiteral("A marker has texts 1 and 2."));
    return cur().text[which - 1];
}
void MarkersImpl::setText(int which, const QString &text)
{
    if (which < 1 || which > 2)
        throw EngineError(QStringLiteral("A marker has texts 1 and 2."));
    cur().text[which - 1] = text;
}
std::int32_t MarkersImpl::number(int which) const
{
    if (which < 1 || which > 4)
        throw EngineError(QStringLiteral("A marker has numbers 1 to 4."));
    return cur().number[which - 1];
}
void MarkersImpl::setNumber(int which, std::int32_t value)
{
    if (which < 1 || which > 4)
        throw EngineError(QStringLiteral("A marker has numbers 1 to 4."));
    cur().number[which - 1] = value;
}
void MarkersImpl::add(SamplePos start, SamplePos length, const QString &label)
{
    if (m_e.m_state.sound.empty())
        throw EngineError(QStringLiteral("There is no sound to mark."));
    Marker mk;
    const std::int64_t len = m_e.m_state.sound.length();
    mk.start = std::clamp<std::int64_t>(start, 0, len);
    mk.length = std::clamp<std::int64_t>(length, 0, len - mk.start);
    mk.label = label;
    m_e.m_state.markers.push_back(mk);
    m_e.m_currentMarker = count();
    m_e.viewChanged();
}
void MarkersImpl::deleteCurrent()
{
    cur();
    auto &list = m_e.m_state.markers;
    list.erase(list.begin() + (m_e.m_currentMarker - 1));
    m_e.m_currentMarker = std::min<int>(m_e.m_currentMarker, int(list.size()));
    m_e.viewChanged();
}

// ---- effects --------------------------------------------------------------

#define TONVIK_EFFECT(call)                                                                        \
    m_e.applyEffect([=](dsp::Channels &a, const dsp::Context &ctx) { call; })

void TransformImpl::Amplify(int percent)
{
    m_e.applyStreamed(
        [=](const SoundData &, std::int64_t, std::int64_t) { return dsp::amplifyStream(percent); });
}
void TransformImpl::DeleteSilence(int thresholdDb, int minimumLength, int keptMargin)
{
    TONVIK_EFFECT(dsp::deleteSilence(a, ctx, thresholdDb, minimumLength, keptMargin));
}
void TransformImpl::InsertSilence(int milliseconds)
{
    m_e.insertSilence(milliseconds);
}
void TransformImpl::SilenceSelection()
{
    m_e.applyStreamed(
        [](const SoundData &, std::int64_t, std::int64_t) { return dsp::silenceStream(); });
}
void TransformImpl::Fade(int startPercent, int endPercent)
{
    m_e.applyStreamed([=](const SoundData &, std::int64_t s, std::int64_t e) {
        return dsp::fadeStream(std::size_t(e - s), startPercent, endPercent);
    });
}
void TransformImpl::Delay(int ms, int feedback, int mix)
{
    TONVIK_EFFECT(dsp::delay(a, ctx, ms, feedback, mix));
}
void TransformImpl::Flanger(int p1, int p2, int p3, int p4, int p5, int p6)
{
    TONVIK_EFFECT(dsp::flanger(a, ctx, p1, p2, p3, p4, p5, p6));
}
void TransformImpl::Invert()
{
    m_e.applyStreamed(
        [](const SoundData &, std::int64_t, std::int64_t) { return dsp::invertStream(); });
}
void TransformImpl::MixChannels(int ll, int lr, int rl, int rr)
{
    m_e.applyStreamed([=](const SoundData &, std::int64_t, std::int64_t) {
        return dsp::mixChannelsStream(ll, lr, rl, rr);
    });
}
void TransformImpl::Normalize(int percent, bool jointly)
{
    m_e.applyStreamed([=](const SoundData &src, std::int64_t s, std::int64_t e) {
        return Editor::normalizeStream(src, s, e, percent, jointly);
    });
}
void TransformImpl::PitchShift(int percent)
{
    TONVIK_EFFECT(dsp::pitchShift(a, ctx, percent));
}
void TransformImpl::Reverse()
{
    m_e.applyReverse();
}
void TransformImpl::TimeStretch(int percent)
{
    TONVIK_EFFECT(dsp::timeStretch(a, ctx, percent));
}
void TransformImpl::ChangeSpeed(int percent)
{
    TONVIK_EFFECT(dsp::changeSpeed(a, ctx, percent));
}
void TransformImpl::Vibrato(int depth, int rate, int phase)
{
    TONVIK_EFFECT(dsp::vibrato(a, ctx, depth, rate, phase));
}
void TransformImpl::BandPass(double frequency, int second)
{
    m_e.applyStreamed([=](const SoundData &src, std::int64_t, std::int64_t) {
        return dsp::bandPassStream(src.rate, frequency, second);
    });
}
void TransformImpl::LowPass(double frequency, int second)
{
    m_e.applyStreamed([=](const SoundData &src, std::int64_t, std::int64_t) {
        return dsp::lowPassStream(src.rate, frequency, second);
    });
}
void TransformImpl::HighPass(double frequency, int second)
{
    m_e.applyStreamed([=](const SoundData &src, std::int64_t, std::int64_t) {
        return dsp::highPassStream(src.rate, frequency, second);
    });
}
void TransformImpl::LowShelf(double frequency, int gainDb, int slope)
{
    m_e.applyStreamed([=](const SoundData &src, std::int64_t, std::int64_t) {
        return dsp::lowShelfStream(src.rate, frequency, gainDb, slope);
    });
}
void TransformImpl::HighShelf(double frequency, int gainDb, int slope)
{
    m_e.applyStreamed([=](const SoundData &src, std::int64_t, std::int64_t) {
        return dsp::highShelfStream(src.rate, frequency, gainDb, slope);
    });
}

#undef TONVIK_EFFECT

} // namespace

std::unique_ptr<AudioEditor2> createAudioEditor(QObject *parent)
{
    // A sound is held as blocks of 2^16 frames per channel: 128 KiB each for
    // 16-bit material, exactly glibc's default mmap threshold. Left alone,
    // every block is a mapping of its own, and an hour of stereo sound costs
    // some 20 000 mmap/munmap pairs, each unmap a TLB flush on every core:
    // opening, editing and saving took two to three times as long. A fixed
    // threshold of 4 MiB takes blocks from the heap instead. Process-wide,
    // set once, before the first engine holds any sound.
    static std::once_flag tuned;
    std::call_once(tuned, [] { mallopt(M_MMAP_THRESHOLD, 4 << 20); });
    return std::make_unique<Editor>(parent);
}

} // namespace tonvik::audio
