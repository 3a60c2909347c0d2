// codecs_decode IN OUT.wav: decodes IN to a 16-bit WAV at its own rate and
// channels through the engine's audio file objects, one file's conversion
// as the converter runs it. Exit status 0 on success; the reason on stderr
// otherwise.
#include "jukebox/core/convert_job.h"
#include "platform/audio/audio_file.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: codecs_decode IN OUT.wav\n");
        return 2;
    }
    const QString in = QString::fromLocal8Bit(argv[1]);
    auto reader = tonvik::audio::createAudioFile();
    auto writer = tonvik::audio::createAudioFile();
    // The source's own rate and channels: nothing but decoding is timed.
    reader->openRead(in);
    if (reader->status() < 0) {
        std::fprintf(stderr, "%s\n", qPrintable(reader->errorText()));
        return 1;
    }
    tonvik::jukebox::ConvertJob job;
    job.source = in;
    job.output = QString::fromLocal8Bit(argv[2]);
    job.toMp3 = false;
    job.rate = reader->sampleRate();
    job.channels = reader->channels();
    reader->close();
    const QString why = tonvik::jukebox::convertOneFile(*reader, *writer, job, nullptr, nullptr);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    return 0;
}
