#include "platform/audio/pulse_devices.h"

#include "platform/audio/pulse_context.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <type_traits>

namespace tonvik::audio {

namespace {

struct PortInfo
{
    QByteArray name;
    QString description;
};

struct DeviceInfo
{
    QByteArray name;
    QString description;
    pa_cvolume volume{};
    QVector<PortInfo> ports;
    QByteArray activePort;
    bool monitor = false;
};

struct ListResult
{
    PulseContext *pulse = nullptr;
    QVector<DeviceInfo> devices;
    bool done = false;
};

template <typename Info> void collect(ListResult *r, const Info *info, int eol)
{
    if (eol || !info) {
        r->done = true;
        r->pulse->signal();
        return;
    }
    DeviceInfo d;
    d.name = info->name;
    d.description = QString::fromUtf8(info->description ? info->description : info->name);
    d.volume = info->volume;
    for (std::uint32_t i = 0; i < info->n_ports; ++i) {
        const auto *port = info->ports[i];
        d.ports.append(
            {port->name, QString::fromUtf8(port->description ? port->description : port->name)});
    }
    if (info->active_port)
        d.activePort = info->active_port->name;
    if constexpr (std::is_same_v<Info, pa_source_info>)
        d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    r->devices.append(d);
}

void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    collect(static_cast<ListResult *>(userdata), info, eol);
}

void sourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    collect(static_cast<ListResult *>(userdata), info, eol);
}

struct ServerNames
{
    PulseContext *pulse;
    QByteArray sink, source;
};

void serverNames(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *r = static_cast<ServerNames *>(userdata);
    if (info) {
        r->sink = info->default_sink_name ? info->default_sink_name : "";
        r->source = info->default_source_name ? info->default_source_name : "";
    }
    r->pulse->signal();
}

struct SuccessResult
{
    PulseContext *pulse;
    int success = 0;
};

void successCallback(pa_context *, int success, void *userdata)
{
    auto *r = static_cast<SuccessResult *>(userdata);
    r->success = success;
    r->pulse->signal();
}

class PulseDevice;

class PulseLines : public Lines
{
public:
    explicit PulseLines(PulseDevice &device) : m_device(device) {}
    int count() const override;
    int current() const override { return m_current; }
    void select(int line) override;
    QString name() const override;
    int volume() const override;
    void setVolume(int volume) override;
    bool selected() const override;

    void reset(int current) { m_current = current; }

private:
    PulseDevice &m_device;
    int m_current = 0;
};

class PulseDevice : public ServerDevice
{
public:
    explicit PulseDevice(bool sinks) : m_sinks(sinks), m_lines(*this)
    {
        auto pulse = std::make_unique<PulseContext>();
        if (pulse->connect(sinks ? QStringLiteral("Tonvik output devices")
                                 : QStringLiteral("Tonvik input devices"))) {
            m_pulse = std::move(pulse);
            refresh();
        }
    }

    int count() const override { return int(m_devices.size()); }
    int current() const override { return m_devices.empty() ? 0 : m_current + 1; }
    void select(int device) override
    {
        if (device < 0 || device >= count())
            throw EngineError(QStringLiteral("No such device: %1").arg(device));
        m_current = device;
        m_lines.reset(activeLineOf(device));
    }
    QString name() const override { return valid() ? m_devices[m_current].description : QString(); }
    int volume() const override
    {
        if (!valid())
            return 0;
        if (m_sinks)
            return m_playbackVolume;
        reread();
        return fromPulseVolume(pa_cvolume_avg(&m_devices[m_current].volume));
    }
    void setVolume(int volume) override
    {
        if (!valid())
            return;
        if (m_sinks) {
            m_playbackVolume = std::clamp(volume, 0, 65535);
            if (volumeChanged)
                volumeChanged(m_playbackVolume);
            return;
        }
        DeviceInfo &d = m_devices[m_current];
        pa_cvolume v = d.volume;
        if (v.channels == 0)
            v.channels = 2;
        pa_cvolume_set(&v, v.channels, toPulseVolume(volume));
        SuccessResult r{m_pulse.get()};
        PulseContext::Lock lock(*m_pulse);
        pa_operation *op =
            m_sinks ? pa_context_set_sink_volume_by_name(
                          m_pulse->context(), d.name.constData(), &v, &successCallback, &r)
                    : pa_context_set_source_volume_by_name(
                          m_pulse->context(), d.name.constData(), &v, &successCallback, &r);
        if (!m_pulse->wait(op) || !r.success)
            throw EngineError(
                QStringLiteral("The volume cannot be set: %1").arg(m_pulse->lastError()));
        d.volume = v;
    }
    std::int32_t bufferSize() const override { return m_settings.bufferSize; }
    void setBufferSize(std::int32_t v) override
    {
        m_settings.bufferSize = std::clamp<std::int32_t>(v, 256, 16 * 1024 * 1024);
    }
    std::int16_t timerInterval() const override { return m_settings.timerInterval; }
    void setTimerInterval(std::int16_t v) override
    {
        m_settings.timerInterval = std::clamp<std::int16_t>(v, 5, 5000);
    }
    std::int16_t bufferCount() const override { return m_settings.bufferCount; }
    void setBufferCount(std::int16_t v) override
    {
        m_settings.bufferCount = std::clamp<std::int16_t>(v, 1, 64);
    }
    Lines &lines() override { return m_lines; }

    QString serverName() const override
    {
        return valid() ? QString::fromUtf8(m_devices[m_current].name) : QString();
    }
    bool isMonitor() const override { return valid() && m_devices[m_current].monitor; }

    void refresh() override
    {
        if (!m_pulse)
            return;
        const QByteArray keep = valid() ? m_devices[m_current].name : QByteArray();
        ListResult list{m_pulse.get()};
        ServerNames names{m_pulse.get()};
        {
            PulseContext::Lock lock(*m_pulse);
            pa_context *c = m_pulse->context();
            m_pulse->wait(pa_context_get_server_info(c, &serverNames, &names));
            pa_operation *op = m_sinks ? pa_context_get_sink_info_list(c, &sinkInfo, &list)
                                       : pa_context_get_source_info_list(c, &sourceInfo, &list);
            if (!m_pulse->wait(op))
                list.devices.clear();
        }
        m_devices = list.devices;
        const QByteArray want = keep.isEmpty() ? (m_sinks ? names.sink : names.source) : keep;
        m_current = 0;
        for (int i = 0; i < m_devices.size(); ++i)
            if (m_devices[i].name == want)
                m_current = i;
        m_lines.reset(valid() ? activeLineOf(m_current) : 0);
    }

    void activateLine() override
    {
        if (!valid())
            throw EngineError(QStringLiteral("No device"));
        DeviceInfo &d = m_devices[m_current];
        const int line = m_lines.current();
        if (d.ports.isEmpty())
            return; // the device itself is its only line
        if (line < 0 || line >= d.ports.size())
            throw EngineError(QStringLiteral("No such line: %1").arg(line));
        SuccessResult r{m_pulse.get()};
        PulseContext::Lock lock(*m_pulse);
        const QByteArray &port = d.ports[line].name;
        pa_operation *op = m_sinks ? pa_context_set_sink_port_by_name(m_pulse->context(),
                                                                      d.name.constData(),
                                                                      port.constData(),
                                                                      &successCallback,
                                                                      &r)
                                   : pa_context_set_source_port_by_name(m_pulse->context(),
                                                                        d.name.constData(),
                                                                        port.constData(),
                                                                        &successCallback,
                                                                        &r);
        if (!m_pulse->wait(op) || !r.success)
            throw EngineError(
                QStringLiteral("The line cannot be chosen: %1").arg(m_pulse->lastError()));
        d.activePort = port;
    }

    // For the lines.
    const DeviceInfo *selectedInfo() const { return valid() ? &m_devices[m_current] : nullptr; }

private:
    bool valid() const { return m_pulse && m_current >= 0 && m_current < m_devices.size(); }

    int activeLineOf(int device) const
    {
        const DeviceInfo &d = m_devices[device];
        for (int i = 0; i < d.ports.size(); ++i)
            if (d.ports[i].name == d.activePort)
                return i;
        return 0;
    }

    // The volume may have been changed by someone else since the list was read.
    void reread() const
    {
        ListResult one{m_pulse.get()};
        const QByteArray name = m_devices[m_current].name;
        {
            PulseContext::Lock lock(*m_pulse);
            pa_context *c = m_pulse->context();
            pa_operation *op =
                m_sinks
                    ? pa_context_get_sink_info_by_name(c, name.constData(), &sinkInfo, &one)
                    : pa_context_get_source_info_by_name(c, name.constData(), &sourceInfo, &one);
            if (!m_pulse->wait(op))
                return;
        }
        if (!one.devices.isEmpty())
            m_devices[m_current].volume = one.devices.front().volume;
    }

    bool m_sinks;
    int m_playbackVolume = 65535; // output devices: the program's own volume
    std::unique_ptr<PulseContext> m_pulse; // null: no server
    mutable QVector<DeviceInfo> m_devices;
    int m_current = 0;
    PulseLines m_lines;
    StreamSettings m_settings;
};

int PulseLines::count() const
{
    const DeviceInfo *d = m_device.selectedInfo();
    if (!d)
        return 0;
    return d->ports.isEmpty() ? 1 : int(d->ports.size());
}

void PulseLines::select(int line)
{
    if (line < 0 || line >= count())
        throw EngineError(QStringLiteral("No such line: %1").arg(line));
    m_current = line;
}

QString PulseLines::name() const
{
    const DeviceInfo *d = m_device.selectedInfo();
    if (!d)
        return {};
    if (d->ports.isEmpty())
        return d->description;
    return m_current < d->ports.size() ? d->ports[m_current].description : QString();
}

int PulseLines::volume() const
{
    return m_device.volume();
}

void PulseLines::setVolume(int volume)
{
    m_device.setVolume(volume);
}

bool PulseLines::selected() const
{
    const DeviceInfo *d = m_device.selectedInfo();
    if (!d)
        return false;
    if (d->ports.isEmpty())
        return true;
    return m_current < d->ports.size() && d->ports[m_current].name == d->activePort;
}

} // namespace

std::unique_ptr<ServerDevice> createOutputDevice()
{
    return std::make_unique<PulseDevice>(true);
}

std::unique_ptr<ServerDevice> createInputDevice()
{
    return std::make_unique<PulseDevice>(false);
}

} // namespace tonvik::audio
