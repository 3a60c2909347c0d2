#pragma once
// The recording file writer: PCM WAV with a header valid after every block,
// or MP3 through LAME.

#include "shared/audio_recorder.h"

#include <memory>

namespace tonvik::audio {

std::unique_ptr<AudioFile> createAudioFile();

} // namespace tonvik::audio
