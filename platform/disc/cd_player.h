#pragma once
// The CD audio player: a queue of CD audio arrays played through the audio
// engine's PulseAudio output.

#include "shared/disc_engine.h"

#include <memory>

namespace tonvik::disc {

std::unique_ptr<AudioPlayer> createAudioPlayer();

} // namespace tonvik::disc
