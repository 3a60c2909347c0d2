#include "studio/core/configuration.h"

#include "shared/audio_engine.h"
#include "shared/paths.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "studio/core/editor_texts.h"

#include <QDir>

#include <functional>
#include <limits>
#include <vector>

namespace tonvik::studio {

using audio::AudioEditor2;
using audio::ColorRole;

QString formatColor(std::uint32_t value)
{
    return QStringLiteral("&H") + QString::number(value, 16).toUpper();
}

std::optional<std::uint32_t> parseColor(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    if (t.startsWith(QLatin1String("&H"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        if (digits.isEmpty() || digits.startsWith(QLatin1Char('+')) ||
            digits.startsWith(QLatin1Char('-')))
            return std::nullopt;
        const qulonglong v = digits.toULongLong(&ok, 16);
        if (!ok || v > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return std::uint32_t(v);
    }
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<std::int32_t>::min() ||
        v > qlonglong(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return std::uint32_t(v);
}

QString formatInteger(std::int64_t value)
{
    return QString::number(value);
}

std::optional<std::int32_t> parseInteger(const QString &text, int bits)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text.at(i).isDigit(); ++i) {
        value = value * 10 + text.at(i).digitValue();
        if (value > (std::int64_t(1) << 40))
            return std::nullopt; // far outside any range asked for
    }
    if (negative)
        value = -value;
    const std::int64_t lo = bits == 16 ? std::numeric_limits<std::int16_t>::min()
                                       : std::numeric_limits<std::int32_t>::min();
    const std::int64_t hi = bits == 16 ? std::numeric_limits<std::int16_t>::max()
                                       : std::numeric_limits<std::int32_t>::max();
    if (value < lo || value > hi)
        return std::nullopt;
    return std::int32_t(value);
}

QString formatFlag(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

std::optional<bool> parseFlag(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v != 0.0;
}

namespace {

enum class Form {
    Color,
    Int16,
    Int32,
    TypeView, // read as a colour, written as a decimal number
    Flag,
    Text,
};

struct KeyDef
{
    QString key;
    Form form;
    // Numeric forms: the engine value as a number. Text form: via getText/setText.
    std::function<std::int64_t(AudioEditor2 &)> get;
    std::function<void(AudioEditor2 &, std::int64_t)> set;
    std::optional<std::int64_t> def;
    std::function<QString(AudioEditor2 &)> getText;
    std::function<void(AudioEditor2 &, const QString &)> setText;
};

KeyDef color(const char *key, ColorRole role, std::optional<std::int64_t> def = {})
{
    return {
        QString::fromLatin1(key),
        Form::Color,
        [role](AudioEditor2 &e) { return std::int64_t(e.colors().color(role)); },
        [role](AudioEditor2 &e, std::int64_t v) { e.colors().setColor(role, std::uint32_t(v)); },
        def,
        {},
        {}};
}

template <typename Get, typename Set>
KeyDef number(const char *key, Form form, Get get, Set set, std::optional<std::int64_t> def = {})
{
    return {QString::fromLatin1(key),
            form,
            [get](AudioEditor2 &e) { return std::int64_t(get(e)); },
            set,
            def,
            {},
            {}};
}

const std::vector<KeyDef> &keyTable()
{
    using F = Form;
    using I = std::int64_t;
    static const std::vector<KeyDef> table = {
        color("DigitalWaveform", ColorRole::DigitalWaveform, 65280),
        color("AnalogWaveform", ColorRole::AnalogWaveform),
        color("Background", ColorRole::Background, 8404992),
        color("CenterLine", ColorRole::CenterLine),
        color("SelectDigitalWaveform", ColorRole::SelectDigitalWaveform),
        color("SelectAnalogWaveform", ColorRole::SelectAnalogWaveform),
        color("SelectBackground", ColorRole::SelectBackground, 255),
        color("SelectCenterLine", ColorRole::SelectCenterLine),
        color("Grid", ColorRole::Grid),
        color("Cursor", ColorRole::Cursor),
        color("PlayCursor", ColorRole::PlayCursor),
        color("Boundary", ColorRole::Boundary),
        color("Scales", ColorRole::Scales),
        color("Font", ColorRole::Font),
        color("CueMarker", ColorRole::CueMarker),
        color("RangeMarker", ColorRole::RangeMarker),
        color("RangeMarkerBackground", ColorRole::RangeMarkerBackground),
        number(
            "TypeView",
            F::TypeView,
            [](AudioEditor2 &e) { return e.ViewType(); },
            [](AudioEditor2 &e, I v) { e.setViewType(std::int32_t(v)); }),
        number(
            "TypeBorderValue",
            F::Int16,
            [](AudioEditor2 &e) { return e.BorderType(); },
            [](AudioEditor2 &e, I v) { e.setBorderType(std::int16_t(v)); }),
        number(
            "ScaleXTypeValue",
            F::Int16,
            [](AudioEditor2 &e) { return e.horizontalScale().type(); },
            [](AudioEditor2 &e, I v) { e.horizontalScale().setType(std::int16_t(v)); },
            2),
        number(
            "ScaleYTypeValue",
            F::Int16,
            [](AudioEditor2 &e) { return e.verticalScale().type(); },
            [](AudioEditor2 &e, I v) { e.verticalScale().setType(std::int16_t(v)); },
            3),
        number(
            "ScaleYOrientationValue",
            F::Int16,
            [](AudioEditor2 &e) { return e.verticalScale().orientation(); },
            [](AudioEditor2 &e, I v) { e.verticalScale().setOrientation(std::int16_t(v)); }),
        number(
            "ScaleYGrid",
            F::Flag,
            [](AudioEditor2 &e) { return e.verticalScale().grid(); },
            [](AudioEditor2 &e, I v) { e.verticalScale().setGrid(v != 0); }),
        number(
            "ScaleXGrid",
            F::Flag,
            [](AudioEditor2 &e) { return e.horizontalScale().grid(); },
            [](AudioEditor2 &e, I v) { e.horizontalScale().setGrid(v != 0); }),
        number(
            "ScaleXVisible",
            F::Flag,
            [](AudioEditor2 &e) { return e.horizontalScale().visible(); },
            [](AudioEditor2 &e, I v) { e.horizontalScale().setVisible(v != 0); }),
        number(
            "ScaleYVisible",
            F::Flag,
            [](AudioEditor2 &e) { return e.verticalScale().visible(); },
            [](AudioEditor2 &e, I v) { e.verticalScale().setVisible(v != 0); }),
        KeyDef{QStringLiteral("TempDirectory"),
               F::Text,
               {},
               {},
               {},
               [](AudioEditor2 &e) { return e.TempFolder(); },
               [](AudioEditor2 &e, const QString &v) { e.setTempFolder(v); }},
        number(
            "DeviceInputBufferSize",
            F::Int32,
            [](AudioEditor2 &e) { return e.inputDevice().bufferSize(); },
            [](AudioEditor2 &e, I v) { e.inputDevice().setBufferSize(std::int32_t(v)); }),
        number(
            "DeviceInputTimerInterval",
            F::Int16,
            [](AudioEditor2 &e) { return e.inputDevice().timerInterval(); },
            [](AudioEditor2 &e, I v) { e.inputDevice().setTimerInterval(std::int16_t(v)); }),
        number(
            "DeviceInputBufferCount",
            F::Int16,
            [](AudioEditor2 &e) { return e.inputDevice().bufferCount(); },
            [](AudioEditor2 &e, I v) { e.inputDevice().setBufferCount(std::int16_t(v)); }),
        number(
            "UndoRedoCount",
            F::Int32,
            [](AudioEditor2 &e) { return e.UndoDepth(); },
            [](AudioEditor2 &e, I v) { e.setUndoDepth(std::int32_t(v)); }),
        number(
            "FileInfoSaveExtraInfoEnabled",
            F::Flag,
            [](AudioEditor2 &e) { return e.fileInfo().saveExtraInformation(); },
            [](AudioEditor2 &e, I v) { e.fileInfo().setSaveExtraInformation(v != 0); }),
        number(
            "TransformSmoothEnabled",
            F::Flag,
            [](AudioEditor2 &e) { return e.transform().smoothing(); },
            [](AudioEditor2 &e, I v) { e.transform().setSmoothing(v != 0); }),
        number(
            "TransformSmoothTime",
            F::Int32,
            [](AudioEditor2 &e) { return e.transform().smoothingTime(); },
            [](AudioEditor2 &e, I v) { e.transform().setSmoothingTime(std::int32_t(v)); }),
        number(
            "MarkerBarEnabled",
            F::Flag,
            [](AudioEditor2 &e) { return e.MarkerBar(); },
            [](AudioEditor2 &e, I v) { e.setMarkerBar(v != 0); }),
        number(
            "MarkerBackgroundEnabled",
            F::Flag,
            [](AudioEditor2 &e) { return e.MarkerBackground(); },
            [](AudioEditor2 &e, I v) { e.setMarkerBackground(v != 0); }),
        number(
            "RecordVisualizationTypeValue",
            F::Int16,
            [](AudioEditor2 &e) { return e.RecordVisualization(); },
            [](AudioEditor2 &e, I v) { e.setRecordVisualization(std::int16_t(v)); },
            2),
        number(
            "RecorderAccuEnabled",
            F::Flag,
            [](AudioEditor2 &e) { return e.dynamics().accuEnabled(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAccuEnabled(v != 0); }),
        number(
            "RecorderAccuAttackTime",
            F::Int32,
            [](AudioEditor2 &e) { return e.dynamics().accuAttackTime(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAccuAttackTime(std::int32_t(v)); }),
        number(
            "RecorderAccuReleaseTime",
            F::Int32,
            [](AudioEditor2 &e) { return e.dynamics().accuReleaseTime(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAccuReleaseTime(std::int32_t(v)); }),
        number(
            "RecorderAccuAttackLevel",
            F::Int32,
            [](AudioEditor2 &e) { return e.dynamics().accuAttackLevel(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAccuAttackLevel(std::int32_t(v)); }),
        number(
            "RecorderAccuReleaseLevel",
            F::Int32,
            [](AudioEditor2 &e) { return e.dynamics().accuReleaseLevel(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAccuReleaseLevel(std::int32_t(v)); }),
        number(
            "RecorderAGCLowLevel",
            F::Int32,
            [](AudioEditor2 &e) { return e.dynamics().agcLowLevel(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAgcLowLevel(std::int32_t(v)); }),
        number(
            "RecorderAGCHighLevel",
            F::Int32,
            [](AudioEditor2 &e) { return e.dynamics().agcHighLevel(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAgcHighLevel(std::int32_t(v)); }),
        number(
            "RecorderAGCAttackTime",
            F::Int32,
            [](AudioEditor2 &e) { return e.dynamics().agcAttackTime(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAgcAttackTime(std::int32_t(v)); },
            100),
        // The stored key ends in a blank; it is read and written so.
        number(
            "RecorderAGCEnabled ",
            F::Flag,
            [](AudioEditor2 &e) { return e.dynamics().agcEnabled(); },
            [](AudioEditor2 &e, I v) { e.dynamics().setAgcEnabled(v != 0); }),
    };
    return table;
}

const QString kSequenceNameKey = QStringLiteral("Sequence Name");
const QString kSequencePathKey = QStringLiteral("Sequence Path");

QString g_sequenceName;
QString g_sequencePath;

// A failed read counts as an empty text, so the key's default applies.
QString readKey(const QString &key)
{
    try {
        return GetRegString(kAppName, kConfigSection, key, QString());
    } catch (const std::exception &) {
        return QString();
    }
}

std::optional<std::int64_t> parse(Form form, const QString &text)
{
    switch (form) {
    case Form::Color:
        if (auto v = parseColor(text))
            return std::int64_t(*v);
        return std::nullopt;
    case Form::TypeView:
        if (auto v = parseColor(text))
            return std::int64_t(std::int32_t(*v));
        return std::nullopt;
    case Form::Int16:
        if (auto v = parseInteger(text, 16))
            return *v;
        return std::nullopt;
    case Form::Int32:
        if (auto v = parseInteger(text, 32))
            return *v;
        return std::nullopt;
    case Form::Flag:
        if (auto v = parseFlag(text))
            return std::int64_t(*v);
        return std::nullopt;
    case Form::Text:
        break;
    }
    return std::nullopt;
}

QString format(Form form, std::int64_t value)
{
    switch (form) {
    case Form::Color:
        return formatColor(std::uint32_t(value));
    case Form::Flag:
        return formatFlag(value != 0);
    default:
        return formatInteger(value);
    }
}

} // namespace

QStringList configurationKeys()
{
    QStringList keys;
    for (const KeyDef &k : keyTable())
        keys << k.key;
    keys << kSequenceNameKey << kSequencePathKey;
    return keys;
}

QString defaultTempDirectory()
{
    const QString folder = privateTempFolder();
    QDir().mkpath(folder); // a failure is ignored: the folder is applied all the same
    return folder;
}

QString defaultSequencePath()
{
    QString path = homeSubfolder(QStringLiteral("Recorder Tracks"));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

Configuration readConfiguration(audio::AudioEditor2 *engine)
{
    Configuration config;
    for (const KeyDef &k : keyTable()) {
        const QString text = readKey(k.key);
        try {
            if (k.form == Form::Text) {
                const QString value = text.isEmpty() ? defaultTempDirectory() : text;
                if (engine)
                    k.setText(*engine, value);
                continue;
            }
            std::optional<std::int64_t> value;
            if (text.isEmpty())
                value = k.def;
            else
                value = parse(k.form, text);
            if (!value)
                continue;
            // The level bars take the waveform and background colours too;
            // their background has a default of its own.
            if (k.key == QLatin1String("DigitalWaveform"))
                config.levelBarColor = std::uint32_t(*value);
            else if (k.key == QLatin1String("Background") && !text.isEmpty())
                config.levelBarBackColor = std::uint32_t(*value);
            if (engine)
                k.set(*engine, *value);
        } catch (const std::exception &) {
            // the engine refused the value: this key is skipped
        }
    }
    const QString name = readKey(kSequenceNameKey);
    g_sequenceName = name.isEmpty() ? QStringLiteral("Project1") : name;
    const QString path = readKey(kSequencePathKey);
    g_sequencePath = path.isEmpty() ? defaultSequencePath() : path;
    return config;
}

void writeConfiguration(audio::AudioEditor2 *engine)
{
    if (!engine)
        return; // nothing to report: keep what is stored
    for (const KeyDef &k : keyTable()) {
        QString text;
        try {
            if (k.form == Form::Text)
                text = k.getText(*engine);
            else
                text = format(k.form, k.get(*engine));
        } catch (const std::exception &) {
            text.clear(); // reads back as absent
        }
        try {
            SetRegString(kAppName, kConfigSection, k.key, text);
        } catch (const std::exception &) {
            // a failed write is lost; the next key follows
        }
    }
}

QString sequenceName()
{
    return g_sequenceName;
}

QString sequencePath()
{
    return g_sequencePath;
}

} // namespace tonvik::studio
