#pragma once
// Readers for the technical data of WAV, FLAC and Ogg files, taken from the
// file's bytes and checked against them.
//
// The sizes and lengths these containers state are often wrong in files met
// in practice: a recorder that died before fixing its header leaves sizes of
// 0, a stream writer leaves 0xFFFFFFFF or a pipe placeholder, a damaged FLAC
// STREAMINFO or Ogg page claims days of sound in a few kilobytes. So lengths
// are measured from the bytes where they can be: WAV from the data present,
// FLAC from its last frame header (exact when that frame's CRC holds to the
// end; a STREAMINFO length the bytes can hold stands in for a file cut
// short), Ogg from the granule positions of pages whose checksum holds and
// whose packets can have made them.

#include <cstdint>
#include <string>

namespace tonvik::info {

struct ContainerScan
{
    enum class Result {
        NotThisFormat, // the bytes are not this container: try another reader
        Ok,
        Damaged, // this container, but nothing usable in it; error says why
    };
    Result result = Result::NotThisFormat;
    std::string error;

    std::string format; // "WAV", "FLAC", "Ogg Vorbis", "Ogg Opus"
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;      // 0 for lossy codecs
    int nominalBitrateKbps = 0; // what the header states, 0 when it states none
    bool variableBitrate = false;
    std::int64_t samples = 0;    // per channel
    std::int64_t audioBytes = 0; // bytes of coded sound, headers and tags left out
    bool measured = false;       // the length differs from what the header states
};

// Each reader takes the whole file image and never reads outside
// [data, data + size).
ContainerScan scanWav(const unsigned char *data, std::int64_t size);
ContainerScan scanFlac(const unsigned char *data, std::int64_t size);
ContainerScan scanOgg(const unsigned char *data, std::int64_t size);

} // namespace tonvik::info
