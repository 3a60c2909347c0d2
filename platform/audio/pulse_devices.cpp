// Placeholder until the sound server devices land: no devices.
#include "platform/audio/pulse_devices.h"

#include "platform/audio/sound_output.h"

namespace tonvik::audio {

namespace {

class NoLines : public Lines
{
public:
    int count() const override { return 0; }
    int current() const override { return 0; }
    void select(int) override { throw EngineError(QStringLiteral("No such line")); }
    QString name() const override { return {}; }
    int volume() const override { return 0; }
    void setVolume(int) override {}
    bool selected() const override { return false; }
};

class NoDevice : public ServerDevice
{
public:
    int count() const override { return 0; }
    int current() const override { return 0; }
    void select(int) override { throw EngineError(QStringLiteral("No such device")); }
    QString name() const override { return {}; }
    int volume() const override { return 0; }
    void setVolume(int) override {}
    std::int32_t bufferSize() const override { return m_bufferSize; }
    void setBufferSize(std::int32_t v) override { m_bufferSize = v; }
    std::int16_t timerInterval() const override { return m_timer; }
    void setTimerInterval(std::int16_t v) override { m_timer = v; }
    std::int16_t bufferCount() const override { return m_count; }
    void setBufferCount(std::int16_t v) override { m_count = v; }
    Lines &lines() override { return m_lines; }
    QString serverName() const override { return {}; }
    void refresh() override {}

private:
    NoLines m_lines;
    std::int32_t m_bufferSize = 16384;
    std::int16_t m_timer = 50;
    std::int16_t m_count = 4;
};

class NoOutput : public SoundOutput
{
public:
    bool start(int, int, const QString &, Pull, QString *error) override
    {
        if (error)
            *error = QStringLiteral("No playback device");
        return false;
    }
    void setPaused(bool) override {}
    void stop() override {}
    bool running() const override { return false; }
};

} // namespace

std::unique_ptr<ServerDevice> createOutputDevice()
{
    return std::make_unique<NoDevice>();
}

std::unique_ptr<ServerDevice> createInputDevice()
{
    return std::make_unique<NoDevice>();
}

std::unique_ptr<SoundOutput> SoundOutput::create(QObject *parent)
{
    Q_UNUSED(parent);
    return std::make_unique<NoOutput>();
}

} // namespace tonvik::audio
