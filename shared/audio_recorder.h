#pragma once
// The recorder and the file writer the recorder pane drives: AudioRecord
// captures from a recording device in blocks, AudioFile writes the blocks to
// a WAV or MP3 file as they arrive.
//
// Units: a block length and CurrentSamples are sample frames per channel;
// block arrays and "latest samples" are interleaved 16-bit samples (frames x
// channels values). Levels are 0..100, volumes 0..65535. Devices and sources
// are numbered from 0.
//
// Threads: every call is made on the UI thread; the signals arrive on the UI
// thread. Capture runs on a thread of its own into a ring buffer that holds
// many blocks, so a busy UI thread delays blocks but loses none. Sound that
// still cannot be kept (the ring full, the server's buffer overrun) is
// counted in droppedFrames() and reported by DataLost; it is never lost in
// silence.

#include "shared/audio_engine.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace tonvik::audio {

class AudioRecord : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioRecord() override = default;

    // Recording devices (the server's sources, monitors of the outputs
    // included). With no sound server the count is 0.
    virtual int deviceCount() const = 0;
    virtual int currentDevice() const = 0;
    virtual void selectDevice(int device) = 0; // throws EngineError out of range
    virtual bool canRecord() const = 0;        // of the selected device
    virtual QString deviceName() const = 0;

    // Sources of the selected device (its ports; a device without ports has
    // one source, itself).
    virtual int sourceCount() const = 0;
    virtual int currentSource() const = 0;
    virtual void selectSource(int source) = 0; // throws EngineError out of range
    virtual QString sourceName() const = 0;
    virtual bool sourceActive() const = 0; // the selected source is the one recorded
    virtual void activateSource() = 0;     // throws EngineError when refused
    virtual int sourceVolume() const = 0;
    virtual void setSourceVolume(int volume) = 0;

    // Format of the next recording. Rates 8000..192000, 1 or 2 channels;
    // other values throw EngineError.
    virtual void setFormat(int sampleRate, int channels) = 0;
    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // Frames in `milliseconds` at the current rate (at least 1).
    virtual int blockLengthFor(int milliseconds) const = 0;
    virtual int blockLength() const = 0;
    virtual void setBlockLength(int frames) = 0; // throws EngineError when <= 0

    // Starts capturing; startStatus() is then 0, or negative with
    // errorText() set when capture could not start (no device, no server).
    virtual void start() = 0;
    virtual int startStatus() const = 0;
    virtual QString errorText() const = 0;
    // Stops capturing. Whole blocks still waiting are delivered first (their
    // EndArrayRecord arrive before stop returns); a partial last block is
    // delivered too, shorter than the block length, so nothing recorded is
    // lost. Harmless when not recording.
    virtual void stop() = 0;
    virtual bool recording() const = 0;

    // The block announced by the last EndArrayRecord.
    virtual std::vector<std::int16_t> lastBlock() const = 0;
    // The latest `count` interleaved samples captured (fewer at the very
    // start); `count` is rounded down to whole frames.
    virtual std::vector<std::int16_t> latestSamples(int count) const = 0;

    virtual std::int64_t droppedFrames() const = 0;
    virtual Dynamics &dynamics() = 0;

signals:
    // Every timer interval while recording: frames captured so far and the
    // peak levels since the last Timer.
    void Timer(qint64 CurrentSamples, int LevelLeft, int LevelRight);
    // Block number nBlock (from 1) is ready in lastBlock().
    void EndArrayRecord(int nBlock);
    // Captured sound was lost; total is the count of frames lost so far.
    void DataLost(qint64 totalFrames);
    // The recording stream ended on its own while recording (the sound
    // server went away or ended the stream); why says so, as errorText()
    // does after it. Nothing more is captured; stop() still hands over the
    // blocks captured before and ends the recording.
    void Failed(const QString &why);
};

// The audio file object: writes a recording or a converted file, and reads
// a sound file frame by frame. One object does one of the two at a time.
//
// Writing: the file is created at once and written block by block: a WAV
// file's header is rewritten after every block, so the file is valid and
// playable whenever the process ends; an MP3 file is a plain stream of
// frames, playable up to its last whole frame, with its info frame (exact
// length) filled in by close(). With kReplaceWhenDone the blocks go to a
// temporary name in the target's folder instead, and close() renames the
// finished file into place; a failed or abandoned file is removed, so an
// existing file is only ever replaced by a complete one.
//
// Reading: openRead() opens WAV (and the other types libsndfile reads) or
// MPEG audio, streamed: read() decodes the next frames as interleaved
// 16-bit samples, never the whole file at once.
class AudioFile
{
public:
    virtual ~AudioFile() = default;

    // PCM: bits 8, 16 or 24. MP3: rate 8000..48000, the bitrate in kbit/s
    // (the nearest one MPEG allows at that rate when it allows not exactly
    // that one). Set before create().
    virtual void setPcmFormat(int sampleRate, int channels, int bits) = 0;
    virtual void setMp3Format(int sampleRate, int kbps, int channels) = 0;

    // LAME's quality 0 (best, slowest) .. 9; the writer's default is 2 (a
    // recording is short work). -1 leaves LAME's own default (3, as the
    // lame program has it). Set before create().
    virtual void setMp3Quality(int quality) = 0;

    // flags: 0 replaces an existing file; kKeepExisting fails on one (also
    // at the rename when combined with kReplaceWhenDone); kReplaceWhenDone
    // writes under a temporary name and renames on close().
    static constexpr int kKeepExisting = 1;
    static constexpr int kReplaceWhenDone = 2;
    virtual void create(const QString &path, int flags) = 0;
    // Format of the blocks given to appendBlock() when it differs from the
    // file's: they are converted (rate by soxr, channels mixed down or
    // copied) on the way in. Set after create() and before the first block;
    // each create() starts with the file's own format.
    virtual void setSourceFormat(int sampleRate, int channels) = 0;
    // 0 while the file is good; negative after a failed create, write or
    // open, with errorText() set.
    virtual int status() const = 0;
    virtual QString errorText() const = 0;
    // The file's: the output format when writing, the open file's when
    // reading.
    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    virtual int kbps() const = 0; // MP3 only; 0 for PCM

    // Interleaved 16-bit samples in the source channel count.
    virtual void appendBlock(const std::int16_t *samples, std::size_t count) = 0;
    void appendBlock(const std::vector<std::int16_t> &block)
    {
        appendBlock(block.data(), block.size());
    }
    // Finishes and closes the file (written or read); harmless when none is
    // open. With kReplaceWhenDone, a file whose status is negative is
    // removed instead of renamed into place.
    virtual void close() = 0;
    // Closes a file being written and removes it (the temporary file with
    // kReplaceWhenDone, which leaves the target as it was).
    virtual void abandon() = 0;
    virtual std::int64_t framesWritten() const = 0;

    // Opens path for reading. status() is then 0, or negative with
    // errorText() set (missing, unreadable, not a sound file, a rate below
    // 1000 Hz, more than two channels).
    virtual void openRead(const QString &path) = 0;
    // The channels read() hands out: 1 mixes a stereo file down to mono, 2
    // gives a mono file on both sides, 0 (as openRead() leaves it) the
    // file's own. A floating-point file is mixed before it is clipped to 16
    // bits, so sound above full scale in one channel mixes clean. channels()
    // and bytesPerFrame() then tell the channels handed out. Set after
    // openRead().
    virtual void setReadChannels(int channels) = 0;
    // Bytes of one frame of what read() returns (2 x channels).
    virtual int bytesPerFrame() const = 0;
    // Frames the file holds (for an MPEG file, after the decoder's delay and
    // padding are removed).
    virtual std::int64_t totalFrames() const = 0;
    // The next frames, at most `frames`, as interleaved 16-bit samples in
    // host order: fewer at the end, none after it. Damage met on the way
    // (an MPEG stream that stops decoding, a WAV file cut off before its
    // stated length) ends the reading and sets status() negative, so a
    // damaged file is never taken for a complete one.
    virtual QByteArray read(int frames) = 0;
};

} // namespace tonvik::audio
