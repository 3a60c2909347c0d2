#pragma once
// A scanner for MPEG audio (layers I to III, MPEG 1, 2 and 2.5) that walks
// the stream frame by frame. Counting the frames gives the exact length of
// any stream, constant or variable bitrate, with or without a Xing, Info or
// VBRI header; an estimate from the first frame's bitrate would be wrong for
// VBR streams without such a header.

#include <cstdint>

namespace tonvik::info {

struct MpegScan
{
    bool valid = false;       // audio frames were found, and they fill most of their span
    int version = 0;          // 10 = MPEG 1, 20 = MPEG 2, 25 = MPEG 2.5
    int layer = 0;            // 1, 2 or 3
    int sampleRate = 0;       // Hz
    int channels = 0;         // 1 or 2
    std::int64_t frames = 0;  // audio frames (an Info/Xing/VBRI frame is not counted)
    std::int64_t samples = 0; // per channel, after the encoder delay and padding are taken off
    std::int64_t streamSamples = 0; // per channel, every audio frame counted in full
    std::int64_t audioBytes = 0;
    std::int64_t streamStart = 0; // offset of the first audio frame
    std::int64_t streamEnd = 0;   // offset behind the last audio frame
    bool variableBitrate = false;
    bool infoHeader = false; // a Xing, Info or VBRI frame was present
    int encoderDelay = 0;    // from a LAME tag, else 0
    int encoderPadding = 0;

    std::int64_t durationMs() const { return sampleRate > 0 ? samples * 1000 / sampleRate : 0; }
    // Total audio bytes over the stream's duration, rounded to whole kbit/s.
    int averageBitrateKbps() const
    {
        return streamSamples > 0 && sampleRate > 0
                   ? int(double(audioBytes) * 8.0 * sampleRate / double(streamSamples) / 1000.0 +
                         0.5)
                   : 0;
    }
};

// The offset behind the ID3v2 tags ("ID3", version, flags, syncsafe size;
// several may follow each other) at the start of data; at most size.
std::int64_t skipId3v2(const unsigned char *data, std::int64_t size);

// Scans a whole file image. Leading ID3v2 tags are skipped; the scan stops at
// a trailing ID3v1, APE or Lyrics tag; junk between frames is stepped over by
// looking for the next header that matches the stream. Never reads outside
// [data, data + size).
MpegScan scanMpeg(const unsigned char *data, std::int64_t size);

} // namespace tonvik::info
