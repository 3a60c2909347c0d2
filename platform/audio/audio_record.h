#pragma once
// The recorder on the sound server: captures 16-bit frames from a source on
// the connection's loop thread into a ring buffer and hands them to the UI
// thread block by block.

#include "shared/audio_recorder.h"

#include <memory>

namespace tonvik::audio {

std::unique_ptr<AudioRecord> createAudioRecord();

} // namespace tonvik::audio
