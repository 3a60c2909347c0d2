#include "platform/disc/burn_source.h"

#include "platform/audio/codec.h"
#include "platform/audio/ffmpeg_input.h"
#include "platform/audio/stream_decoder.h"
#include "shared/audio_engine.h"
#include "shared/native_path.h"

#include <QFile>
#include <QFileInfo>

#include <mpg123.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tonvik::disc {

using tonvik::audio::EngineError;
using tonvik::audio::StreamDecoder;

namespace {

constexpr int kDiscRate = 44100;
constexpr std::size_t kChunkFrames = 4096;

std::int64_t atDiscRate(std::int64_t frames, int rate)
{
    if (rate == kDiscRate || frames <= 0)
        return std::max<std::int64_t>(frames, 0);
    return std::int64_t(std::llround(double(frames) * kDiscRate / rate));
}

// mpg123 reads its own descriptors a frame (a few hundred bytes) at a time;
// through this it reads 64 kB at a time.
struct BufferedFile
{
    int fd = -1;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(64 * 1024);
    std::size_t at = 0, length = 0;

    ~BufferedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }

    static mpg123_ssize_t read(void *handle, void *out, std::size_t bytes)
    {
        auto *f = static_cast<BufferedFile *>(handle);
        auto *dst = static_cast<unsigned char *>(out);
        std::size_t done = 0;
        while (done < bytes) {
            if (f->at == f->length) {
                const ssize_t r = ::read(f->fd, f->buffer.data(), f->buffer.size());
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0)
                    return done ? mpg123_ssize_t(done) : -1;
                if (r == 0)
                    break;
                f->at = 0;
                f->length = std::size_t(r);
            }
            const std::size_t n = std::min(bytes - done, f->length - f->at);
            std::memcpy(dst + done, f->buffer.data() + f->at, n);
            f->at += n;
            done += n;
        }
        return mpg123_ssize_t(done);
    }

    static off_t seek(void *handle, off_t offset, int whence)
    {
        auto *f = static_cast<BufferedFile *>(handle);
        const off_t ahead = off_t(f->length - f->at);
        if (whence == SEEK_CUR && offset == 0) {
            const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
            return at < 0 ? at : at - ahead;
        }
        if (whence == SEEK_CUR)
            offset -= ahead;
        f->at = f->length = 0;
        return ::lseek(f->fd, offset, whence);
    }

    // Opens path and hands it to mh; false when either fails.
    bool attach(mpg123_handle *mh, const QString &path)
    {
        fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 &&
               mpg123_replace_reader_handle(
                   mh, &BufferedFile::read, &BufferedFile::seek, nullptr) == MPG123_OK &&
               mpg123_open_handle(mh, this) == MPG123_OK;
    }
};

QString namedFailure(const QString &path, const QString &reason)
{
    // A decoder's reason may open with the name already (FFmpeg's reader:
    // "x.m4a: the file is damaged"): the message names the file once.
    const QString name = displayPath(path);
    const QString lead = name + QStringLiteral(": ");
    const QString why = reason.startsWith(lead) ? reason.mid(lead.size()) : reason;
    return QStringLiteral("%1 cannot be decoded: %2").arg(name, why);
}

// The exact decoded length of an MPEG stream (gapless, as the streaming
// decoder plays it) from a scan of its frame headers; -1 when the scan
// cannot tell.
std::int64_t scanMpegLength(const QString &path)
{
    mpg123_init();
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh)
        return -1;
    std::int64_t length = -1;
    {
        BufferedFile file;
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
        mpg123_format_none(mh);
        const long *rates = nullptr;
        std::size_t nrates = 0;
        mpg123_rates(&rates, &nrates);
        for (std::size_t i = 0; i < nrates; ++i)
            mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (file.attach(mh, path) && mpg123_scan(mh) == MPG123_OK) {
            const off_t n = mpg123_length(mh);
            if (n > 0)
                length = std::int64_t(n);
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return length;
}

} // namespace

std::int64_t analyseTrack(const QString &path, bool *cutOff)
{
    if (cutOff)
        *cutOff = false;
    std::unique_ptr<StreamDecoder> decoder;
    try {
        decoder = StreamDecoder::open(path);
    } catch (const EngineError &e) {
        throw EngineError(namedFailure(path, e.message()));
    }
    const int rate = decoder->sampleRate();
    // The most frames of this file a CD can take, with a little to spare so
    // that a longer file is still seen to be too long.
    const std::int64_t most =
        std::int64_t(double(kMaxDiscFrames) * rate / kDiscRate) + kFramesPerSector;
    std::int64_t frames = -1;
    if (tonvik::audio::isMpegFile(path)) {
        frames = scanMpegLength(path);
    } else if (tonvik::audio::decodesWithFfmpeg(path)) {
        // What FFmpeg's containers state is not what their decoders give
        // (delay and padding): the exact length is counted by decoding.
        try {
            frames = tonvik::audio::ffmpegExactFrames(path);
        } catch (const EngineError &e) {
            throw EngineError(namedFailure(path, e.message()));
        }
    } else {
        frames = decoder->totalFrames();
    }
    // A cut-off Ogg stream states no length (or the one it was meant to
    // have); only decoding tells what is there.
    const bool cut = tonvik::audio::oggFileCutOff(path);
    if (frames < 0 || frames > most || cut) {
        // Neither the file nor a scan tells, or what it tells cannot be
        // right for a CD: count by decoding, no further than a CD holds.
        std::vector<float> buffer(kChunkFrames * std::size_t(decoder->channels()));
        frames = 0;
        while (frames <= most) {
            const std::size_t n = decoder->read(buffer.data(), kChunkFrames);
            if (n == 0)
                break;
            frames += std::int64_t(n);
        }
    }
    // A cut-off Ogg stream is written up to the cut (and named after the
    // write); FFmpeg's reader calls a cut Opus file damaged for the others.
    if (decoder->damaged() && !cut)
        throw EngineError(namedFailure(path, QStringLiteral("the file is damaged")));
    if (frames <= 0)
        throw EngineError(namedFailure(path,
                                       cut ? QStringLiteral("the file is cut off before its sound")
                                           : QStringLiteral("the file holds no sound")));
    if (cutOff)
        *cutOff = cut;
    return atDiscRate(frames, rate);
}

QString cutOffNote(const QString &path)
{
    return QStringLiteral("%1: the file is cut off; its track holds the sound up to the cut")
        .arg(displayPath(path));
}

// TrackPcm ------------------------------------------------------------------

struct TrackPcm::Impl
{
    QString path;
    std::unique_ptr<StreamDecoder> decoder;
    soxr_t resampler = nullptr;
    int channels = 2;
    std::vector<float> raw;          // decoded, file's channels
    std::vector<float> stereo;       // two channels, file's rate
    std::vector<float> converted;    // two channels, disc rate
    std::vector<std::int16_t> ready; // disc samples not yet handed out
    std::size_t readyAt = 0;
    std::int64_t produced = 0; // frames handed out
    bool decoderDone = false;
    bool flushed = false;
    bool damaged = false;      // the decoder stopped at damaged data
    std::int64_t endedAt = -1; // frames of sound given, once it ended early
    // MPEG audio at the disc's rate is decoded by mpg123 straight into the
    // disc's format, with the same settings as the streaming decoder (so
    // the same samples), sparing the round trip through floats.
    mpg123_handle *mpeg = nullptr;
    BufferedFile mpegFile;

    ~Impl()
    {
        if (resampler)
            soxr_delete(resampler);
        if (mpeg) {
            mpg123_close(mpeg);
            mpg123_delete(mpeg);
        }
    }

    bool openMpeg()
    {
        mpg123_init();
        mpeg = mpg123_new(nullptr, nullptr);
        if (!mpeg)
            return false;
        mpg123_param(
            mpeg, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO, 0);
        mpg123_format_none(mpeg);
        mpg123_format(mpeg, kDiscRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        long rate = 0;
        int ch = 0, encoding = 0;
        return mpegFile.attach(mpeg, path) &&
               mpg123_getformat(mpeg, &rate, &ch, &encoding) == MPG123_OK && rate == kDiscRate &&
               ch == 2 && encoding == MPG123_ENC_SIGNED_16;
    }

    // Up to `frames` frames into out; 0 at the end of the stream.
    std::int64_t readMpeg(std::int16_t *out, std::int64_t frames)
    {
        std::int64_t done = 0;
        while (done < frames && !decoderDone) {
            std::size_t bytes = 0;
            const int r = mpg123_read(mpeg,
                                      reinterpret_cast<unsigned char *>(out + done * 2),
                                      std::size_t(frames - done) * 4,
                                      &bytes);
            done += std::int64_t(bytes / 4);
            if (r == MPG123_DONE) {
                decoderDone = true;
            } else if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
                decoderDone = true;
                damaged = true;
            }
        }
        return done;
    }

    void append(const float *frames, std::size_t n)
    {
        const std::size_t had = ready.size();
        ready.resize(had + n * 2);
        for (std::size_t i = 0; i < n * 2; ++i) {
            const long v = std::lrintf(frames[i] * 32768.0f);
            ready[had + i] = std::int16_t(std::clamp(v, -32768L, 32767L));
        }
    }

    void resample(const float *in, std::size_t n)
    {
        // Output room for one round; soxr is called until it has taken all
        // input (or, flushing, until it gives nothing more).
        std::size_t offered = 0;
        for (;;) {
            const std::size_t room = kChunkFrames * 2 + 256;
            converted.resize(room * 2);
            std::size_t used = 0, made = 0;
            const soxr_error_t error = soxr_process(resampler,
                                                    in ? in + offered * 2 : nullptr,
                                                    in ? n - offered : 0,
                                                    &used,
                                                    converted.data(),
                                                    room,
                                                    &made);
            if (error)
                throw EngineError(namedFailure(path, QStringLiteral("rate conversion failed")));
            append(converted.data(), made);
            offered += used;
            if (in ? (offered >= n && made < room) : made == 0)
                return;
        }
    }

    // Decodes one more piece into `ready`; false at the end of the sound.
    bool more()
    {
        if (decoderDone) {
            if (resampler && !flushed) {
                flushed = true;
                resample(nullptr, 0);
                return true;
            }
            return false;
        }
        raw.resize(kChunkFrames * std::size_t(channels));
        const std::size_t n = decoder->read(raw.data(), kChunkFrames);
        if (n == 0) {
            decoderDone = true;
            damaged = decoder->damaged();
            return more();
        }
        const float *frames = raw.data();
        if (channels != 2) {
            stereo.resize(n * 2);
            for (std::size_t i = 0; i < n; ++i) {
                const float *f = raw.data() + i * std::size_t(channels);
                stereo[i * 2] = f[0];
                stereo[i * 2 + 1] = channels == 1 ? f[0] : f[1];
            }
            frames = stereo.data();
        }
        if (resampler)
            resample(frames, n);
        else
            append(frames, n);
        return true;
    }
};

TrackPcm::TrackPcm(const QString &path, std::int64_t frames)
    : m_impl(std::make_unique<Impl>()), m_frames(frames)
{
    m_impl->path = path;
    try {
        m_impl->decoder = StreamDecoder::open(path);
    } catch (const EngineError &e) {
        throw EngineError(namedFailure(path, e.message()));
    }
    m_impl->channels = m_impl->decoder->channels();
    const int rate = m_impl->decoder->sampleRate();
    if (rate == kDiscRate && m_impl->decoder->channels() <= 2 &&
        tonvik::audio::isMpegFile(path)) {
        if (m_impl->openMpeg()) {
            m_impl->decoder.reset();
            return;
        }
        // Not as expected after all: the general way.
        if (m_impl->mpeg) {
            mpg123_close(m_impl->mpeg);
            mpg123_delete(m_impl->mpeg);
            m_impl->mpeg = nullptr;
        }
    }
    if (rate != kDiscRate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        m_impl->resampler = soxr_create(rate, kDiscRate, 2, &error, &io, &quality, &runtime);
        if (error || !m_impl->resampler)
            throw EngineError(namedFailure(path, QStringLiteral("rate conversion failed")));
    }
}

TrackPcm::~TrackPcm() = default;

QString TrackPcm::shortfall() const
{
    const Impl &d = *m_impl;
    // Rate conversion may end a frame or two off the rounded length.
    const std::int64_t slack = d.resampler ? 8 : 0;
    if (d.endedAt < 0 || m_frames - d.endedAt <= slack)
        return {};
    const QString what = d.damaged ? QStringLiteral("its sound ended early at damaged data")
                                   : QStringLiteral("its sound ended early");
    return QStringLiteral("%1: %2; the rest of its track is silence")
        .arg(displayPath(d.path), what);
}

long TrackPcm::read(unsigned char *out, long count)
{
    Impl &d = *m_impl;
    const std::int64_t total = std::int64_t(sectors()) * kFramesPerSector;
    std::int64_t want =
        std::min<std::int64_t>(std::int64_t(count) * kFramesPerSector, total - d.produced);
    if (want <= 0)
        return 0;
    const long sectorsOut = long(want / kFramesPerSector);
    auto *dst = reinterpret_cast<std::int16_t *>(out);
    if (d.mpeg) {
        const std::int64_t sound = std::min(want, std::max<std::int64_t>(0, m_frames - d.produced));
        const std::int64_t n = d.readMpeg(dst, sound);
        if (n < sound && d.endedAt < 0)
            d.endedAt = d.produced + n;
        // Silence for what the file lacks and to the end of the sector.
        std::memset(dst + n * 2, 0, std::size_t(want - n) * 4);
        d.produced += want;
        return sectorsOut;
    }
    while (want > 0) {
        if (d.produced >= m_frames) {
            // Past the sound: silence to the end of the sector.
            std::memset(dst, 0, std::size_t(want) * 4);
            d.produced += want;
            break;
        }
        if (d.readyAt >= d.ready.size()) {
            d.ready.clear();
            d.readyAt = 0;
            if (!d.more()) {
                // The file gave less than analysed: the rest is silence.
                if (d.endedAt < 0)
                    d.endedAt = d.produced;
                const std::int64_t gap = std::min(want, m_frames - d.produced);
                std::memset(dst, 0, std::size_t(gap) * 4);
                dst += gap * 2;
                d.produced += gap;
                want -= gap;
                continue;
            }
            continue;
        }
        const std::int64_t avail = std::int64_t(d.ready.size() - d.readyAt) / 2;
        const std::int64_t n = std::min({avail, want, m_frames - d.produced});
        std::memcpy(dst, d.ready.data() + d.readyAt, std::size_t(n) * 4);
        dst += n * 2;
        d.readyAt += std::size_t(n) * 2;
        d.produced += n;
        want -= n;
    }
    // Disc audio is little-endian; so is every machine this builds for, but
    // say so where it matters.
    static_assert(std::endian::native == std::endian::little);
    return sectorsOut;
}

// SectorFifo ----------------------------------------------------------------

SectorFifo::SectorFifo(std::size_t capacityBytes) : m_buffer(capacityBytes) {}

bool SectorFifo::put(const unsigned char *data, std::size_t bytes)
{
    std::unique_lock lock(m_mutex);
    while (bytes > 0) {
        m_changed.wait(lock, [&] { return m_cancelled || m_used < m_buffer.size(); });
        if (m_cancelled)
            return false;
        const std::size_t tail = (m_head + m_used) % m_buffer.size();
        const std::size_t n = std::min({bytes, m_buffer.size() - m_used, m_buffer.size() - tail});
        std::memcpy(m_buffer.data() + tail, data, n);
        m_used += n;
        data += n;
        bytes -= n;
        m_changed.notify_all();
    }
    return true;
}

std::size_t SectorFifo::take(unsigned char *data, std::size_t bytes)
{
    std::unique_lock lock(m_mutex);
    std::size_t taken = 0;
    while (taken < bytes) {
        m_changed.wait(lock, [&] { return m_cancelled || m_finished || m_used > 0; });
        if (m_cancelled || m_used == 0)
            break;
        const std::size_t n = std::min({bytes - taken, m_used, m_buffer.size() - m_head});
        std::memcpy(data + taken, m_buffer.data() + m_head, n);
        m_head = (m_head + n) % m_buffer.size();
        m_used -= n;
        taken += n;
        m_changed.notify_all();
    }
    return taken;
}

void SectorFifo::finish(const QString &error)
{
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_error = error;
    m_changed.notify_all();
}

void SectorFifo::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

QString SectorFifo::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void SectorFifo::note(int track, const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_notes.emplace_back(track, text);
}

std::vector<std::pair<int, QString>> SectorFifo::notes() const
{
    std::lock_guard lock(m_mutex);
    return m_notes;
}

int SectorFifo::fillPercent() const
{
    std::lock_guard lock(m_mutex);
    return int(m_used * 100 / m_buffer.size());
}

// DecodePump ----------------------------------------------------------------

DecodePump::DecodePump(std::vector<QString> paths,
                       std::vector<std::int64_t> frames,
                       SectorFifo &fifo)
    : m_paths(std::move(paths)), m_frames(std::move(frames)), m_fifo(fifo),
      m_thread([this] { run(); })
{}

DecodePump::~DecodePump()
{
    m_fifo.cancel();
    m_thread.join();
}

void DecodePump::run()
{
    constexpr long kSectorsPerRound = 16;
    std::vector<unsigned char> chunk(std::size_t(kSectorsPerRound) * kSectorBytes);
    try {
        for (std::size_t i = 0; i < m_paths.size(); ++i) {
            TrackPcm pcm(m_paths[i], m_frames[i]);
            bool noted = false;
            while (const long n = pcm.read(chunk.data(), kSectorsPerRound)) {
                // Noted before the sectors where the sound ended go out, so
                // the note is there by the time the recorder has them all.
                if (!noted) {
                    const QString shortfall = pcm.shortfall();
                    if (!shortfall.isEmpty()) {
                        m_fifo.note(int(i), shortfall);
                        noted = true;
                    }
                }
                if (!m_fifo.put(chunk.data(), std::size_t(n) * kSectorBytes))
                    return;
            }
        }
        m_fifo.finish();
    } catch (const EngineError &e) {
        m_fifo.finish(e.message());
    }
}

} // namespace tonvik::disc
