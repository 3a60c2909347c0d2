#pragma once
// Reading sound files into the block model and writing sounds out, on the
// caller's thread (the engine runs both on a worker). Failures throw
// EngineError with a message for the user.

#include "platform/audio/sound.h"

#include <QByteArray>
#include <QString>

#include <sndfile.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tonvik::audio {

// What a file held, for the format description and the default save format.
struct SourceFormat
{
    enum Kind { None, Pcm, Float, Mpeg, Vorbis, Flac, Other };
    Kind kind = None;
    int bits = 16; // Pcm and Flac
    int layer = 3; // Mpeg
    int kbps = 0;  // Mpeg (nominal)
    // Mpeg: the file's leading ID3v2 tag (its footer included) and trailing
    // ID3v1 tag, byte for byte, so a save to MPEG audio carries them over.
    QByteArray id3v2, id3v1;
};

// "PCM 16 bit, 44100 Hz, Stereo", "MPEG Layer 3, 128 kbit/s, 44100 Hz, Stereo", ...
QString describeFormat(const SourceFormat &format, int sampleRate, int channels);

struct DecodeHooks
{
    std::function<void(int)> progress;                            // 0..100
    std::function<void(const SoundData &, std::int64_t)> partial; // decoded so far, expected length
    const std::atomic<bool> *cancel = nullptr;
    // A file whose sound data is cut off fails unless this is set; then what
    // decodes before the cut is returned, with Decoded::cutOff set.
    bool keepCutOff = false;
    // Where decoded material is written (see spill.h); empty: the folder of
    // the spill scope active on the thread, or the default one.
    QString spillFolder;
};

// Reads a sound file. A WAV of 16-bit, 24-bit or float samples is not read at all
// beyond its header: its blocks refer to the file's own samples (see
// spill.h); everything else is decoded into a spill file.
struct Decoded
{
    SoundData sound;
    SourceFormat format;
    bool cutOff = false; // the file ended early or in damage; sound holds what decoded
};
Decoded decodeFile(const QString &path, const DecodeHooks &hooks = {});

// True for the file name endings decoded as MPEG audio (lower case, without
// the dot: "mp3", "mp2", "mp1", "mpeg", "mpg", "mpa").
bool isMpegName(const QString &suffix);

// True when the sound of a file whose first bytes are head (sixteen will do)
// and whose name ends in suffix (lower case, without the dot) is MPEG audio:
// a format that names itself in its first bytes (RIFF, RF64, FORM, fLaC,
// OggS, MP4's ftyp, ASF, APE, WavPack, TTA, Musepack, an ADTS AAC frame, ...)
// is not, whatever its name; bytes that start an MPEG audio frame are; the
// name's ending decides only when the bytes say neither. For a file that
// opens with an ID3v2 tag, head is the tag's ten-byte header followed by the
// first bytes after the tag (as isMpegFile reads them): it is MPEG unless
// those name another format.
// Every reader of sound files picks its decoder by this rule.
bool isMpegContent(const QByteArray &head, const QString &suffix);
// The same for a file on disk (its first bytes read, and those after an
// ID3v2 tag; a file that cannot be read goes by its name).
bool isMpegFile(const QString &path);

// True when the file starts as an Ogg stream that was cut off: its last
// whole page does not end the stream, or a page runs past the end. Only the
// file's tail is read. False for anything that is not Ogg or cannot be read
// (the decoder then says why).
bool oggFileCutOff(const QString &path);

// libsndfile on a file, read the way the editor reads it: a WAV whose writer
// never finished its header (sizes left at 0, 0xFFFFFFFF or 0x7FFFF000) is
// read to the end of its data, its header corrected in passing; a WAV that
// states more data than it holds is marked cut off. Anything but a regular
// file is refused.
class SndfileInput
{
public:
    explicit SndfileInput(const QString &path);
    ~SndfileInput();
    SndfileInput(const SndfileInput &) = delete;
    SndfileInput &operator=(const SndfileInput &) = delete;

    // Null when the file could not be opened; error() then says why.
    SNDFILE *sf() const;
    const SF_INFO &info() const;
    bool cutOff() const;
    QString error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

struct OutputSpec
{
    enum Kind { Pcm, Mp3, Mp2, Vorbis, Flac };
    Kind kind = Pcm;
    int sampleRate = 44100;
    int channels = 2;
    int bits = 16;   // Pcm: 8, 16, 24, 32 (32 is float)
    int kbps = 128;  // Mp3, Mp2
    int quality = 3; // Mp3: LAME's 0 (best) .. 9
    int mode = -1;   // Mp3: 0 stereo, 1 joint stereo, 3 mono; -1 by channels
    bool infoFrame = true;
    // Mp3, Mp2: raw tags written before (ID3v2) and after (ID3v1) the stream.
    QByteArray id3v2, id3v1;
    // The target did not exist when the work was planned: a file that
    // appears there meanwhile (another program, a second run into the same
    // folder) is left as it is and the save fails instead of replacing it.
    bool keepExisting = false;
};

struct CuePoint
{
    std::int64_t position = 0;
    QString label;
};

// Writes frames [from, to) of sound to path, converting rate and channels as
// spec asks. The file is written beside the target under a temporary name
// and renamed over it only when complete, so a failure leaves an existing
// file as it was. Returns how many samples were clipped because they lay
// past full scale and the format holds integers.
std::int64_t encodeFile(const SoundData &sound,
                        std::int64_t from,
                        std::int64_t to,
                        const OutputSpec &spec,
                        const QString &path,
                        const std::vector<CuePoint> &cues,
                        const std::function<void(int)> &progress = {});

// The container for PCM of the given length: WAV, or RF64 (the broadcast
// WAV for long files) when the data would not fit WAV's 32-bit sizes, which
// would otherwise wrap and leave a file that reads as a few minutes.
int pcmContainerFor(std::int64_t frames, int channels, int bits);
// The libsndfile format a PCM save to path writes: AIFF for a name that
// asks for it, else pcmContainerFor's.
int pcmFormatFor(const QString &path, std::int64_t frames, int channels, int bits);

// MPEG audio settings an encoder of the given layer (2 or 3) can write:
// the asked sample rate, or the nearest rate the layer has when it has not
// that one; and the asked bitrate, or the nearest one the layer allows at
// that rate (MPEG-2.5 layer III, for one, tops out at 64 kbit/s). Empty when
// kbps is no MPEG bitrate at all. The editor's saves and the recorder's
// writer both follow this rule.
struct MpegSettings
{
    int sampleRate = 44100;
    int kbps = 128;
};
std::optional<MpegSettings> fitMpegSettings(int layer, int sampleRate, int kbps, int channels);

// Rate and channel conversion of float material (soxr, very high quality).
std::vector<std::vector<float>> convertRateAndChannels(std::vector<std::vector<float>> audio,
                                                       int fromRate,
                                                       int toRate,
                                                       int channels);

} // namespace tonvik::audio
