#pragma once
// Sound files the field's own readers do not take (AAC and ALAC in MP4,
// Opus, WMA, Musepack, WavPack, APE, TTA and whatever else FFmpeg's build
// decodes), read through FFmpeg's libraries (libavformat, libavcodec).
//
// Which reader takes a file is one rule for the whole engine
// (decodesWithFfmpeg below): mpg123 keeps MPEG audio with its gapless
// handling, libsndfile keeps WAV, AIFF, FLAC, Ogg Vorbis and the rest it
// knows, so everything already read there reads as before; FFmpeg gets
// what is left, and Ogg Opus.
//
// Only the file's first audio stream is decoded; video, pictures and other
// streams are passed over, and a file without an audio stream is no sound.
// Decoding honours what the container says of the encoder's delay and
// padding (MP4 edit lists and iTunSMPB, Opus pre-skip and end trimming), so
// a file gives exactly the samples `ffmpeg -i FILE -f s16le -` gives.
//
// The file is read through a descriptor of the reader's own: nothing the
// file names (a playlist's entries, an MP4's external references, a URL)
// is ever opened. Only regular files are read.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tonvik::audio {

class FfmpegInput
{
public:
    // Opens the file and its first audio stream. Throws EngineError with a
    // message naming the file when it cannot be read, is no container FFmpeg
    // knows, has no audio stream, or its sound format is not usable
    // (1000 to 384000 Hz, 1 to 8 channels).
    explicit FfmpegInput(const QString &path);
    ~FfmpegInput();
    FfmpegInput(const FfmpegInput &) = delete;
    FfmpegInput &operator=(const FfmpegInput &) = delete;

    int sampleRate() const;
    int channels() const;
    // The codec's samples are 16-bit integers (or fewer bits): readInt16()
    // hands them out unchanged.
    bool holdsInt16() const;
    // Bits per sample of a lossless codec's source (16, 24, ...); 0 for
    // lossy codecs.
    int losslessBits() const;
    // The codec's name for people ("AAC (Advanced Audio Coding)", ...).
    QString codecName() const;
    // The length in frames as the container states it, for progress; -1
    // when it states none. It may leave the decoder's delay and padding in
    // or out: ffmpegExactFrames() below is the number decoding gives.
    std::int64_t statedFrames() const;

    // Up to `frames` interleaved frames; fewer only at the end of the sound
    // (0 after it) or where damage ends it (damaged() then says so).
    // Floats: full scale 1.0. 16-bit: floating-point codecs' samples are
    // rounded and limited as FFmpeg's own converter does (x * 32768).
    std::size_t readFloat(float *interleaved, std::size_t frames);
    std::size_t readInt16(std::int16_t *interleaved, std::size_t frames);

    // The sound ended at damaged data: a read error, a demuxer that gave
    // up, a packet the file ends inside of, a long run of packets that
    // would not decode, or an end far before the length the container
    // states. Single bad packets are passed over, as FFmpeg's own tools do.
    bool damaged() const;
    // Decodes the rest of the sound without handing it out; returns how
    // many frames it held.
    std::int64_t skipToEnd();

private:
    friend bool decodesWithFfmpeg(const QString &path);
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The exact number of frames a file gives when decoded by FfmpegInput.
// Found by decoding (without converting a sample): what the containers
// state (MP4's edit list, Ogg's granules, ASF's play time) and what the
// decoders give differ by their delay and padding, and the decoded count is
// the one every reader here and FFmpeg's own tools give. Throws EngineError
// naming the file when it cannot be read.
std::int64_t ffmpegExactFrames(const QString &path);

// The engine's rule for which reader decodes a file: true when it is
// neither MPEG audio (mpg123's) nor a file libsndfile reads, other than Ogg
// Opus, and FFmpeg's probe knows its container, which is not one of those
// readers' own (WAV, AIFF, FLAC, MPEG audio, Ogg Vorbis): such a file that
// libsndfile refuses stays refused with its reason. A file FFmpeg's probe
// knows but cannot open (a damaged WMA, a video without sound) is FFmpeg's
// too, so its message says what is wrong. Every reader of sound files in
// the suite asks this, so a file plays, burns and converts wherever it
// opens.
bool decodesWithFfmpeg(const QString &path);

} // namespace tonvik::audio
