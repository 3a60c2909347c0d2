#pragma once
// The splitter's numbers and texts that are not a window's: the sample rates
// pieces are written at, the MP3 bitrate they are asked for, and how a mark's
// number and place are written. The splitter's window and `tonvik split`
// share them.

#include <QString>

#include <array>
#include <cstdint>

namespace tonvik::splitter {

// The sample rates of the eight rate buttons opFq 1 to 8.
inline constexpr std::array<int, 8> kRates = {
    8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100};

// MP3 pieces are asked for at 128 kbit/s; at the MPEG-2.5 rates (8000,
// 11025, 12000 Hz), which carry at most 64 kbit/s, the engine's writer takes
// that highest bitrate instead.
inline constexpr int kPieceKbps = 128;

// value * numerator / denominator rounded to the nearest integer, halves to
// even; 0 for a denominator of 0.
std::int64_t scaleHalfEven(std::int64_t value, std::int64_t numerator, std::int64_t denominator);

// A number as the list writes it: a blank in the sign place of a number
// that is not negative (" 1000", "-5").
QString signedText(std::int64_t value);

} // namespace tonvik::splitter
