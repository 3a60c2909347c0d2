#pragma once
// Audio information: the tag fields, technical data and duration of an
// audio file (MPEG layers I to III, WAV, FLAC, Ogg Vorbis and the other
// formats TagLib reads).
//
// Durations of MPEG files come from a frame-by-frame scan and are exact for
// every stream, also for VBR files without a Xing header. Lengths that a
// header states are checked against the file's bytes: a WAV has the sound
// data present (also when its header was never finished), a FLAC what its
// last frame header shows (STREAMINFO stands in only for a file cut short,
// and only when the bytes can hold what it states), an Ogg stream what the
// granule positions of its intact pages show; other formats take TagLib's
// length unless the bytes cannot hold it. Bitrates are the rounded average
// over the whole stream. The sound formats accepted are the audio engine's (1000 to 384000
// Hz, 1 to 8 channels), and WAV files whose header was never finished open
// here as they open there. The formats the engine decodes through FFmpeg
// (AAC and ALAC in MP4, Opus, WMA, Musepack, WavPack, APE, ...) are measured
// by decoding, so their length is the exact number of samples the engine
// gives; what neither reads is still described from TagLib's data.
//
// Only regular files are read: a FIFO, socket, device or folder is refused
// with a message that says which it is. Paths are taken byte for byte
// (shared/native_path.h), so names that are not valid UTF-8 open too.
//
// All calls are synchronous, keep no state between calls and are safe to
// use from several threads at once on different objects.

#include <QString>

#include <cstdint>
#include <optional>

namespace tonvik::info {

struct AudioTags
{
    QString title;
    QString artist;
    QString album;
    QString year;
    QString comment;
    QString genre; // the genre as text
    int track = 0; // 0 when none
};

struct AudioProperties
{
    QString format;     // "MPEG 1 Layer 3", "WAV", "FLAC", "Ogg Vorbis", ...
    int sampleRate = 0; // Hz
    int channels = 0;
    int bitrateKbps = 0;   // average for variable bitrate streams
    int bitsPerSample = 0; // 0 where the format has none (compressed)
    bool variableBitrate = false;
    std::int64_t samples = 0; // per channel
    std::int64_t durationMs = 0;
    std::int64_t fileSize = 0; // bytes
};

class AudioInformation
{
public:
    // Reads the file's tags and technical data. False when the file cannot be
    // read or is no audio file this component knows; errorString() says why
    // and the previous contents are cleared.
    bool open(const QString &path);

    const AudioTags &tags() const { return m_tags; }
    const AudioProperties &properties() const { return m_properties; }
    QString errorString() const { return m_error; }

    // Only the duration in milliseconds, without reading the tags: the fast
    // path for list passes. Empty (with *error set when given) when the file
    // cannot be read or holds no audio this component knows.
    static std::optional<std::int64_t> durationMs(const QString &path, QString *error = nullptr);

    // Writes the tag fields into the file (for MPEG files an ID3v2 tag, with
    // an ID3v1 tag kept in step when one is there). False on failure, with
    // *error set when given; the file is then unchanged.
    static bool writeTags(const QString &path, const AudioTags &tags, QString *error = nullptr);

private:
    AudioTags m_tags;
    AudioProperties m_properties;
    QString m_error;
};

} // namespace tonvik::info
