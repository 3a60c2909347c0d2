#pragma once
// The technical data of an audio file as the tag editor shows it, for the
// window and the command-line tool alike.

#include "platform/info/audio_information.h"

#include <QString>

namespace tonvik::studio {

// "PCM 16 bit, 44100 Hz, Stereo"; "MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Stereo".
// formatTag is the file's WAVE format tag (3 reads "IEEE float").
QString formatString(const info::AudioProperties &p, int formatTag);

// Bits per second: an uncompressed file's is exact from its sample format;
// a compressed one's (FLAC included) is the average over the stream, an
// Ogg Vorbis stream's the nominal rate its header states.
qint64 bitsPerSecond(const info::AudioProperties &p);

} // namespace tonvik::studio
