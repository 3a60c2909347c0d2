#pragma once
// The file player on the sound server: streams a file through StreamDecoder
// to the default output.

#include "shared/audio_player.h"

#include <memory>

namespace tonvik::audio {

std::unique_ptr<AudioPlayAndRecordX> createFilePlayer();

// The time text the player shows for a number of milliseconds: "mm:ss", or
// "h:mm:ss" from an hour on.
QString playerTimeText(std::int64_t milliseconds);

} // namespace tonvik::audio
