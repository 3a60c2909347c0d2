#include "tests/studio/recording_engine.h"

#include <algorithm>

namespace tonvik::test {

using audio::EngineError;
using audio::SamplePos;

QString num(double value)
{
    return QString::number(value, 'g', 12);
}

namespace {

struct Colors : audio::Colors
{
    std::array<std::uint32_t, audio::kColorRoleCount> values{};
    Colors()
    {
        for (int i = 0; i < audio::kColorRoleCount; ++i)
            values[i] = 0x010101u * std::uint32_t(i + 1); // the engine's own colours
    }
    std::uint32_t color(audio::ColorRole role) const override { return values[int(role)]; }
    void setColor(audio::ColorRole role, std::uint32_t value) override
    {
        values[int(role)] = value;
    }
};

struct Scale : audio::Scale
{
    std::int16_t t = 0, o = 0;
    bool v = true, g = false;
    QString f = QStringLiteral("Sans,8");
    std::int16_t type() const override { return t; }
    void setType(std::int16_t type) override { t = type; }
    bool visible() const override { return v; }
    void setVisible(bool on) override { v = on; }
    bool grid() const override { return g; }
    void setGrid(bool on) override { g = on; }
    QString font() const override { return f; }
    void setFont(const QString &font) override { f = font; }
    std::int16_t orientation() const override { return o; }
    void setOrientation(std::int16_t orientation) override { o = orientation; }
};

struct FileInfo : audio::FileInfo
{
    RecordingEngine *e;
    bool extra = true;
    explicit FileInfo(RecordingEngine *engine) : e(engine) {}
    int sampleRate() const override { return e->rate; }
    int channels() const override { return e->channels; }
    QString formatDescription() const override { return QStringLiteral("PCM 16 bit"); }
    bool saveExtraInformation() const override { return extra; }
    void setSaveExtraInformation(bool on) override { extra = on; }
};

struct Lines : audio::Lines
{
    int n = 0, cur = 0, vol = 0;
    int count() const override { return n; }
    int current() const override { return cur; }
    void select(int line) override { cur = line; }
    QString name() const override { return QStringLiteral("Line %1").arg(cur); }
    int volume() const override { return vol; }
    void setVolume(int volume) override { vol = volume; }
    bool selected() const override { return true; }
};

struct Device : audio::Device
{
    RecordingEngine *e;
    std::vector<int> *lineCounts;
    QString kind;
    int cur = 0;
    int vol = 0;
    std::int32_t buffer = 4096;
    std::int16_t interval = 50, buffers = 4;
    Lines l;
    Device(RecordingEngine *engine, std::vector<int> *counts, QString k)
        : e(engine), lineCounts(counts), kind(std::move(k))
    {}
    int count() const override { return int(lineCounts->size()); }
    int current() const override { return cur; }
    void select(int device) override
    {
        if (device < 0 || device >= count())
            throw EngineError(QStringLiteral("no such device"));
        cur = device;
        l.n = (*lineCounts)[device];
        e->calls << QStringLiteral("%1.select(%2)").arg(kind).arg(device);
    }
    QString name() const override { return QStringLiteral("%1 %2").arg(kind).arg(cur); }
    int volume() const override { return vol; }
    void setVolume(int volume) override
    {
        vol = volume;
        e->calls << QStringLiteral("%1.setVolume(%2)").arg(kind).arg(volume);
    }
    std::int32_t bufferSize() const override { return buffer; }
    void setBufferSize(std::int32_t bytes) override { buffer = bytes; }
    std::int16_t timerInterval() const override { return interval; }
    void setTimerInterval(std::int16_t ms) override { interval = ms; }
    std::int16_t bufferCount() const override { return buffers; }
    void setBufferCount(std::int16_t count) override { buffers = count; }
    audio::Lines &lines() override { return l; }
};

struct Dynamics : audio::Dynamics
{
    bool accu = false, agc = false;
    std::int32_t aat = 1, art = 2, aal = 3, arl = 4, lo = 5, hi = 6, at = 7;
    bool accuEnabled() const override { return accu; }
    void setAccuEnabled(bool on) override { accu = on; }
    std::int32_t accuAttackTime() const override { return aat; }
    void setAccuAttackTime(std::int32_t v) override { aat = v; }
    std::int32_t accuReleaseTime() const override { return art; }
    void setAccuReleaseTime(std::int32_t v) override { art = v; }
    std::int32_t accuAttackLevel() const override { return aal; }
    void setAccuAttackLevel(std::int32_t v) override { aal = v; }
    std::int32_t accuReleaseLevel() const override { return arl; }
    void setAccuReleaseLevel(std::int32_t v) override { arl = v; }
    bool agcEnabled() const override { return agc; }
    void setAgcEnabled(bool on) override { agc = on; }
    std::int32_t agcLowLevel() const override { return lo; }
    void setAgcLowLevel(std::int32_t v) override { lo = v; }
    std::int32_t agcHighLevel() const override { return hi; }
    void setAgcHighLevel(std::int32_t v) override { hi = v; }
    std::int32_t agcAttackTime() const override { return at; }
    void setAgcAttackTime(std::int32_t v) override { at = v; }
};

struct Transform : audio::Transform
{
    RecordingEngine *e;
    bool smooth = false;
    std::int32_t smoothTime = 20;
    explicit Transform(RecordingEngine *engine) : e(engine) {}
    void Amplify(int p) override { e->log("Amplify", num(p)); }
    void DeleteSilence(int a, int b, int c) override
    {
        e->log("DeleteSilence", QStringLiteral("%1,%2,%3").arg(a).arg(b).arg(c));
    }
    void InsertSilence(int ms) override { e->log("InsertSilence", num(ms)); }
    void SilenceSelection() override { e->log("SilenceSelection"); }
    void Fade(int a, int b) override { e->log("Fade", QStringLiteral("%1,%2").arg(a).arg(b)); }
    void Delay(int a, int b, int c) override
    {
        e->log("Delay", QStringLiteral("%1,%2,%3").arg(a).arg(b).arg(c));
    }
    void Flanger(int a, int b, int c, int d, int f, int g) override
    {
        e->log("Flanger",
               QStringLiteral("%1,%2,%3,%4,%5,%6").arg(a).arg(b).arg(c).arg(d).arg(f).arg(g));
    }
    void Invert() override { e->log("Invert"); }
    void MixChannels(int a, int b, int c, int d) override
    {
        e->log("MixChannels", QStringLiteral("%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d));
    }
    void Normalize(int p, bool j) override
    {
        e->log("Normalize", num(p) + (j ? QStringLiteral(",true") : QStringLiteral(",false")));
    }
    void PitchShift(int p) override { e->log("PitchShift", num(p)); }
    void Reverse() override { e->log("Reverse"); }
    void TimeStretch(int p) override { e->log("TimeStretch", num(p)); }
    void ChangeSpeed(int p) override { e->log("ChangeSpeed", num(p)); }
    void Vibrato(int a, int b, int c) override
    {
        e->log("Vibrato", QStringLiteral("%1,%2,%3").arg(a).arg(b).arg(c));
    }
    void BandPass(double f, int s) override { e->log("BandPass", num(f) + "," + num(s)); }
    void LowPass(double f, int s) override { e->log("LowPass", num(f) + "," + num(s)); }
    void HighPass(double f, int s) override { e->log("HighPass", num(f) + "," + num(s)); }
    void LowShelf(double f, int g, int s) override
    {
        e->log("LowShelf", num(f) + "," + num(g) + "," + num(s));
    }
    void HighShelf(double f, int g, int s) override
    {
        e->log("HighShelf", num(f) + "," + num(g) + "," + num(s));
    }
    bool smoothing() const override { return smooth; }
    void setSmoothing(bool on) override { smooth = on; }
    std::int32_t smoothingTime() const override { return smoothTime; }
    void setSmoothingTime(std::int32_t ms) override { smoothTime = ms; }
};

struct Position : audio::Position
{
    RecordingEngine *e;
    SamplePos start = 0, end = 0, rs = 0;
    bool shown = false;
    explicit Position(RecordingEngine *engine) : e(engine) {}
    SamplePos selectionStart() const override { return start; }
    void setSelectionStart(SamplePos pos) override
    {
        start = pos;
        e->calls << QStringLiteral("setSelectionStart(%1)").arg(pos);
    }
    SamplePos selectionEnd() const override { return end; }
    void setSelectionEnd(SamplePos pos) override
    {
        end = pos;
        e->calls << QStringLiteral("setSelectionEnd(%1)").arg(pos);
    }
    SamplePos rangeStart() const override { return rs; }
    void setRangeStart(SamplePos pos) override { rs = pos; }
    SamplePos rangeEnd() const override { return e->frames; }
    void setRangeEnd(SamplePos) override {}
    bool selectionShown() const override { return shown; }
    void setSelectionShown(bool on) override
    {
        shown = on;
        e->calls << QStringLiteral("setSelectionShown(%1)").arg(on ? "true" : "false");
    }
    SamplePos length() const override { return e->frames; }
    void goToMarker(int number) override { e->log("goToMarker", num(number)); }
};

struct Markers : audio::Markers
{
    RecordingEngine *e;
    int cur = 0;
    explicit Markers(RecordingEngine *engine) : e(engine) {}
    int count() const override { return 0; }
    int current() const override { return cur; }
    void setCurrent(int number) override
    {
        cur = number;
        e->log("Markers.setCurrent", num(number));
    }
    SamplePos start() const override { return 0; }
    void setStart(SamplePos) override {}
    SamplePos length() const override { return 0; }
    void setLength(SamplePos) override {}
    QString label() const override { return {}; }
    void setLabel(const QString &) override {}
    QString text(int) const override { return {}; }
    void setText(int, const QString &) override {}
    std::int32_t number(int) const override { return 0; }
    void setNumber(int, std::int32_t) override {}
    void add(SamplePos, SamplePos, const QString &) override {}
    void deleteCurrent() override {}
};

struct OutputFormat : audio::OutputFormat
{
    RecordingEngine *e;
    explicit OutputFormat(RecordingEngine *engine) : e(engine) {}
    void setPcm(int r, int c, int b) override
    {
        e->log("setPcm", QStringLiteral("%1,%2,%3").arg(r).arg(c).arg(b));
    }
    void setMp3(int r, int k, int c) override
    {
        e->log("setMp3", QStringLiteral("%1,%2,%3").arg(r).arg(k).arg(c));
    }
    void setMp3(const audio::Mp3Format &f) override
    {
        e->log("setMp3", QStringLiteral("%1,%2,%3").arg(f.sampleRate).arg(f.kbps).arg(f.channels));
    }
};

} // namespace

struct RecordingEngine::State
{
    explicit State(RecordingEngine *e)
        : fileInfo(e), input(e, &e->inputLines, QStringLiteral("Input")),
          output(e, &e->outputLines, QStringLiteral("Output")), transform(e), position(e),
          markers(e), outputFormat(e)
    {}
    Colors colors;
    Scale horizontal, vertical;
    FileInfo fileInfo;
    Device input, output;
    Dynamics dynamics;
    Transform transform;
    Position position;
    Markers markers;
    OutputFormat outputFormat;
};

RecordingEngine::RecordingEngine() : state(std::make_unique<State>(this)) {}

RecordingEngine::~RecordingEngine() = default;

void RecordingEngine::load(int sampleRate, int channelCount, SamplePos frameCount)
{
    rate = sampleRate;
    channels = channelCount;
    frames = frameCount;
}

void RecordingEngine::log(const QString &name, const QString &arguments)
{
    calls << name + QLatin1Char('(') + arguments + QLatin1Char(')');
    if (failing.contains(name))
        throw EngineError(name + QStringLiteral(" failed"));
}

void RecordingEngine::Open(const QString &path)
{
    log("Open", path);
    load(openRate, openChannels, openFrames);
}
void RecordingEngine::New(int c, int r)
{
    log("New", QStringLiteral("%1,%2").arg(c).arg(r));
    load(r, c, 0);
}
void RecordingEngine::Close()
{
    log("Close");
    load(0, 0, 0);
}
void RecordingEngine::Save(bool selectionOnly, const QString &path)
{
    log("Save", QStringLiteral("%1,%2").arg(selectionOnly ? "true" : "false", path));
}
void RecordingEngine::SaveImage(const QString &path)
{
    log("SaveImage", path);
}
void RecordingEngine::Play(int mode)
{
    log("Play", num(mode));
}
void RecordingEngine::Pause()
{
    log("Pause");
}
void RecordingEngine::Continue()
{
    log("Continue");
}
void RecordingEngine::Stop()
{
    log("Stop");
}
void RecordingEngine::ZoomIn()
{
    log("ZoomIn");
}
void RecordingEngine::ZoomOut()
{
    log("ZoomOut");
}
void RecordingEngine::ZoomFull()
{
    log("ZoomFull");
}
void RecordingEngine::ZoomVertical(int percent)
{
    log("ZoomVertical", num(percent));
    m_vzoom = percent;
}
void RecordingEngine::Undo()
{
    log("Undo");
}
void RecordingEngine::Redo()
{
    log("Redo");
}
void RecordingEngine::Copy()
{
    log("Copy");
}
void RecordingEngine::Cut()
{
    log("Cut");
}
void RecordingEngine::Paste()
{
    log("Paste");
}
void RecordingEngine::DeleteSelection()
{
    log("DeleteSelection");
}
void RecordingEngine::PasteFile(const QString &path)
{
    log("PasteFile", path);
}
void RecordingEngine::Mix(float a, float b)
{
    log("Mix", num(a) + "," + num(b));
}
void RecordingEngine::MixFile(float a, const QString &path, float b)
{
    log("MixFile", num(a) + "," + path + "," + num(b));
}
void RecordingEngine::ConvertSampleType(int c, int r)
{
    log("ConvertSampleType", QStringLiteral("%1,%2").arg(c).arg(r));
}
void RecordingEngine::setRecordVisualization(std::int16_t type)
{
    m_recordVis = type;
}

audio::Colors &RecordingEngine::colors()
{
    return state->colors;
}
audio::Scale &RecordingEngine::horizontalScale()
{
    return state->horizontal;
}
audio::Scale &RecordingEngine::verticalScale()
{
    return state->vertical;
}
audio::FileInfo &RecordingEngine::fileInfo()
{
    return state->fileInfo;
}
audio::Device &RecordingEngine::inputDevice()
{
    return state->input;
}
audio::Device &RecordingEngine::outputDevice()
{
    return state->output;
}
audio::Dynamics &RecordingEngine::dynamics()
{
    return state->dynamics;
}
audio::Transform &RecordingEngine::transform()
{
    return state->transform;
}
audio::Position &RecordingEngine::position()
{
    return state->position;
}
audio::Markers &RecordingEngine::markers()
{
    return state->markers;
}
audio::OutputFormat &RecordingEngine::outputFormat()
{
    return state->outputFormat;
}

void RecordingEngine::peaks(int, double, double, int pixels, float *minimum, float *maximum) const
{
    std::fill(minimum, minimum + pixels, 0.0f);
    std::fill(maximum, maximum + pixels, 0.0f);
}

} // namespace tonvik::test
