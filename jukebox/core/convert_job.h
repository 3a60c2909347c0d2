#pragma once
// The batch converter's jobs, as the converter window and the command-line
// tool run them: which files a list gives and where their output goes, what
// refuses a job before anything is written, the MP3 bitrates a sample rate
// allows, and the conversion of one file from one audio file object into
// another. No window: the converter window and `tonvik convert` stand side
// by side on these.

#include "shared/audio_recorder.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>

namespace tonvik::jukebox {

// The slider's bitrates (kbit/s) for its positions 0 to 14.
inline constexpr std::array<int, 15> kMp3Bitrates = {
    8, 16, 24, 32, 48, 56, 64, 96, 112, 128, 160, 192, 224, 256, 320};
inline constexpr std::array<int, 8> kFrequencies = {
    8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100};

// One file's conversion, as the window runs it: reads source with reader,
// writes output with writer (MP3 at kbps, or 16-bit PCM) at rate and
// channels. progress gets 0..100 (from the converting thread); cancel, when
// set, stops the copy and removes the unfinished output. Returns an empty
// text on success, else why the file was not converted.
struct ConvertJob
{
    QString source;
    QString output;
    bool toMp3 = true;
    int rate = 44100;
    int channels = 2;
    int kbps = 128;
    // The output did not exist when the batch was planned: a file another
    // program puts there meanwhile is not ours to replace, and the job
    // fails instead. False only where the user chose to replace it.
    bool keepExisting = false;
};
QString convertOneFile(audio::AudioFile &reader,
                       audio::AudioFile &writer,
                       const ConvertJob &job,
                       std::atomic<int> *progressPerMille,
                       const std::atomic<bool> *cancel);

// The job for one listed file: a ".wav" name (any case) becomes MP3 and an
// ".mp3" name WAV, under the same name with the other ending in
// outputFolder (which ends in "/"); any other file the audio file reader
// decodes (AAC, FLAC, Opus, WMA, ...) becomes MP3 under its name with the
// ending ".mp3". Any other file gives a job with an empty source: it is
// passed over.
ConvertJob convertJobFor(const QString &source,
                         const QString &outputFolder,
                         int rate,
                         int channels,
                         int kbps);

// Why job, one of the files to convert (sources), is refused before
// anything is written, given the outputs of the jobs taken before it: its
// output would be the source itself, one of the files to convert (the job
// writing it would change what a later job reads) or an earlier job's output
// (the second would replace the first). Empty when the job may go ahead. The
// window and the command-line tool refuse by this one rule.
QString convertJobRefusal(const ConvertJob &job,
                          const QStringList &sources,
                          const QStringList &earlierOutputs);

// The MP3 bitrates a sample rate allows (MPEG-1 from 32000 Hz, MPEG-2 from
// 16000 Hz, MPEG-2.5 below), in kbit/s.
struct Mp3BitrateRange
{
    int lowest = 8;
    int highest = 320;
};
Mp3BitrateRange mp3BitrateRange(int rate);
// The bitrate MP3 output at rate is written with when kbps is asked for:
// kbps brought inside the range (the encoder would change it otherwise).
int mp3BitrateFor(int rate, int kbps);
// "MP3 files at 22050 Hz take 8 to 160 kbit/s", for the messages saying so.
QString mp3BitrateRangeText(int rate);

// True when two jobs may touch one file (a source or output of one is a
// source or output of the other), so they must not convert side by side.
bool convertJobsShareFile(const ConvertJob &a, const ConvertJob &b);

} // namespace tonvik::jukebox
