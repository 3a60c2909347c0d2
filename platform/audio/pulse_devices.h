#pragma once
// Output and input devices as the sound server's sinks and sources (monitor
// sources count as recording devices, so the speaker output can be
// recorded); their ports are the lines. A device without ports has one line,
// the device itself. With no server there are no devices, and every call
// answers at once: nothing blocks longer than the short connect timeout.
//
// Volumes are 0..65535 (65535 = the server's 100 %). A line's volume is its
// device's volume. An input device's volume is the server's volume of that
// source (what the recording hears). An output device's volume is the
// program's own playback volume, the volume of its streams on the server, as
// every program's sound has its own on current desktops; the sink's master
// volume belongs to the user and is never changed.
// The buffer size, timer interval and buffer count are kept here and handed
// to the streams opened on the device (see streamSettings()).

#include "platform/audio/sound_output.h"
#include "shared/audio_engine.h"

#include <functional>
#include <memory>

namespace tonvik::audio {

class ServerDevice : public Device
{
public:
    // The server's name of the selected device, for opening streams on it;
    // empty with no device.
    virtual QString serverName() const = 0;
    // Re-reads the server's list; the selection stays on the same device
    // when it is still there.
    virtual void refresh() = 0;
    // Makes the selected line the device's active port. Throws EngineError
    // when the server refuses.
    virtual void activateLine() = 0;
    // Whether the selected device is a sink's monitor.
    virtual bool isMonitor() const = 0;
    StreamSettings streamSettings() const { return {bufferSize(), timerInterval(), bufferCount()}; }
    // Output devices: told of each change of the playback volume, so a
    // stream already playing follows it.
    std::function<void(int volume)> volumeChanged;
};

std::unique_ptr<ServerDevice> createOutputDevice();
std::unique_ptr<ServerDevice> createInputDevice();

} // namespace tonvik::audio
