#pragma once
// Output and input devices as the sound server's sinks and sources (monitor
// sources count as recording devices, so the speaker output can be
// recorded); their ports are the lines. With no server there are no devices.

#include "shared/audio_engine.h"

#include <memory>

namespace tonvik::audio {

class ServerDevice : public Device
{
public:
    // The server's name of the selected device, for opening streams on it.
    virtual QString serverName() const = 0;
    // Re-reads the server's list.
    virtual void refresh() = 0;
};

std::unique_ptr<ServerDevice> createOutputDevice();
std::unique_ptr<ServerDevice> createInputDevice();

} // namespace tonvik::audio
