#pragma once
// Short audio files written at test time, so no test depends on committed
// binaries. Every writer returns false (and leaves no file) on failure.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace tonvik::test {

// Sample value in [-1, 1] for a frame and channel.
using SampleFunction = std::function<double(std::int64_t frame, int channel)>;

// A sine tone of the given frequency and amplitude (0..1) on every channel.
SampleFunction sine(double frequency, double rate, double amplitude = 0.5);

struct WavSpec
{
    int rate = 44100;
    int channels = 2;
    int bits = 16; // 8, 16, 24, or 32 for 32-bit float
    std::int64_t frames = 44100;
};
bool writeWav(const QString &path, const WavSpec &spec, const SampleFunction &signal);

// Interleaved 16-bit samples as a writer would store them, for comparisons.
std::vector<std::int16_t> renderPcm16(const WavSpec &spec, const SampleFunction &signal);

struct Mp3Spec
{
    int rate = 44100;
    int channels = 2;
    int bitrate = 128;   // kbit/s for CBR
    bool vbr = false;    // variable bitrate (quality 4) instead of CBR
    bool infoTag = true; // the Xing/LAME info frame at the start
    std::int64_t frames = 44100;
};
bool writeMp3(const QString &path, const Mp3Spec &spec, const SampleFunction &signal);

struct Id3v1
{
    QByteArray title, artist, album, year, comment;
    int track = 0;     // ID3v1.1 track number when not 0
    int genre = 255;
    QByteArray tagId = "TAG"; // written as the first three bytes
};
// The 128-byte tag, fields padded with NULs (or the given pad byte).
QByteArray id3v1Bytes(const Id3v1 &tag, char pad = '\0');
bool appendId3v1(const QString &path, const Id3v1 &tag, char pad = '\0');

struct Id3v2
{
    QString title, artist, album, year, comment, genre;
};
// Puts an ID3v2.3 tag (ISO-8859-1 text frames) in front of the file's data.
bool prependId3v2(const QString &path, const Id3v2 &tag);

// What FFmpeg's own program decodes a file to, as interleaved 16-bit
// samples; empty when the program fails.
std::vector<std::int16_t> ffmpegSamples(const QString &file);

// Runs a program made by others (sox, lame, ffmpeg, ...) to its end: true
// when it ran and exited with 0; false when it is not installed, failed or
// took more than two minutes.
bool runProgram(const QString &program, const QStringList &arguments);

} // namespace tonvik::test
