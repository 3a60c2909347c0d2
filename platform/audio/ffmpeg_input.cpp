// FFmpeg's demultiplexers and decoders behind the engine's reader seam.
#include "platform/audio/ffmpeg_input.h"

#include "platform/audio/codec.h"
#include "shared/audio_engine.h"
#include "shared/native_path.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <sndfile.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace tonvik::audio {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// Packets in a row that do not decode before the sound is taken to end at
// damage: single bad packets are passed over, a file of junk is not chewed
// through to its end.
constexpr int kMaxBadPacketsInARow = 64;

QString averrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The file as FFmpeg reads it: a descriptor of our own, read at our own
// offset, so the name is never parsed as a URL or protocol.
struct FileIo
{
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t pos = 0;
    bool readError = false;

    static int read(void *opaque, std::uint8_t *buf, int bytes)
    {
        auto *f = static_cast<FileIo *>(opaque);
        for (;;) {
            const ssize_t r = ::pread(f->fd, buf, std::size_t(bytes), off_t(f->pos));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                f->readError = true;
                return AVERROR(EIO);
            }
            if (r == 0)
                return AVERROR_EOF;
            f->pos += r;
            return int(r);
        }
    }

    static std::int64_t seek(void *opaque, std::int64_t offset, int whence)
    {
        auto *f = static_cast<FileIo *>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return f->size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += f->pos;
            break;
        case SEEK_END:
            offset += f->size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < 0)
            return AVERROR(EINVAL);
        f->pos = offset;
        return offset;
    }
};

// A demultiplexer asks for other files by name (an HLS or concat playlist's
// entries, an MP4's external data references): none is opened.
int refuseOtherFiles(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

void quietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

bool isInt16Format(AVSampleFormat f)
{
    return f == AV_SAMPLE_FMT_U8 || f == AV_SAMPLE_FMT_U8P || f == AV_SAMPLE_FMT_S16 ||
           f == AV_SAMPLE_FMT_S16P;
}

// One sample of a decoded frame, as FFmpeg's converter (libswresample)
// makes it for 16-bit output and for floats.
inline std::int16_t toInt16(const std::uint8_t *p, AVSampleFormat packed)
{
    switch (packed) {
    case AV_SAMPLE_FMT_U8:
        return std::int16_t((int(*p) - 0x80) * 256);
    case AV_SAMPLE_FMT_S16:
        return *reinterpret_cast<const std::int16_t *>(p);
    case AV_SAMPLE_FMT_S32:
        return std::int16_t(*reinterpret_cast<const std::int32_t *>(p) >> 16);
    case AV_SAMPLE_FMT_S64:
        return std::int16_t(*reinterpret_cast<const std::int64_t *>(p) >> 48);
    case AV_SAMPLE_FMT_FLT:
        return std::int16_t(std::clamp<long>(
            std::lrintf(*reinterpret_cast<const float *>(p) * 32768.0f), -32768, 32767));
    case AV_SAMPLE_FMT_DBL:
        return std::int16_t(std::clamp<long>(
            std::lrint(*reinterpret_cast<const double *>(p) * 32768.0), -32768, 32767));
    default:
        return 0;
    }
}

inline float toFloat(const std::uint8_t *p, AVSampleFormat packed)
{
    switch (packed) {
    case AV_SAMPLE_FMT_U8:
        return float(int(*p) - 0x80) * (1.0f / 128.0f);
    case AV_SAMPLE_FMT_S16:
        return float(*reinterpret_cast<const std::int16_t *>(p)) * (1.0f / 32768.0f);
    case AV_SAMPLE_FMT_S32:
        return float(*reinterpret_cast<const std::int32_t *>(p)) * (1.0f / 2147483648.0f);
    case AV_SAMPLE_FMT_S64:
        return float(double(*reinterpret_cast<const std::int64_t *>(p)) * (1.0 / 9223372036854775808.0));
    case AV_SAMPLE_FMT_FLT:
        return *reinterpret_cast<const float *>(p);
    case AV_SAMPLE_FMT_DBL:
        return float(*reinterpret_cast<const double *>(p));
    default:
        return 0.0f;
    }
}

// A float sample as FFmpeg's converter makes it 16-bit: x * 32768 rounded
// to the nearest integer (ties to even) and limited; NaN ends at the lower
// limit, as the converter's vector code leaves it. Written without a
// library call: adding and taking away 1.5 * 2^23 rounds a float exactly
// as lrintf does within the limited range, and the loops vectorise.
inline std::int16_t floatSampleToInt16(float v)
{
    float x = v * 32768.0f;
    x = x < -32768.0f ? -32768.0f : x;
    x = x > 32767.0f ? 32767.0f : x;
    x = x == x ? x : -32768.0f;
    constexpr float kRound = 12582912.0f;
    x = (x + kRound) - kRound;
    return std::int16_t(x);
}

// n samples in a row of a decoded frame into n places in a row. The common
// formats have loops of their own (which vectorise); the rare ones go
// sample by sample.
void convertRun(const std::uint8_t *from, AVSampleFormat packed, std::int16_t *to, std::size_t n)
{
    switch (packed) {
    case AV_SAMPLE_FMT_S16:
        std::memcpy(to, from, n * sizeof(std::int16_t));
        return;
    case AV_SAMPLE_FMT_FLT: {
        const auto *p = reinterpret_cast<const float *>(from);
        std::size_t i = 0;
#ifdef __SSE2__
        // Eight at a time as FFmpeg's converter does it: round to the
        // nearest (ties to even), then pack with saturation.
        const __m128 scale = _mm_set1_ps(32768.0f);
        for (; i + 8 <= n; i += 8) {
            const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(p + i), scale));
            const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(p + i + 4), scale));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_packs_epi32(a, b));
        }
#endif
        for (; i < n; ++i)
            to[i] = floatSampleToInt16(p[i]);
        return;
    }
    case AV_SAMPLE_FMT_S32: {
        const auto *p = reinterpret_cast<const std::int32_t *>(from);
        for (std::size_t i = 0; i < n; ++i)
            to[i] = std::int16_t(p[i] >> 16);
        return;
    }
    default: {
        const std::size_t bytes = std::size_t(av_get_bytes_per_sample(packed));
        for (std::size_t i = 0; i < n; ++i)
            to[i] = toInt16(from + i * bytes, packed);
        return;
    }
    }
}

void convertRun(const std::uint8_t *from, AVSampleFormat packed, float *to, std::size_t n)
{
    switch (packed) {
    case AV_SAMPLE_FMT_FLT:
        std::memcpy(to, from, n * sizeof(float));
        return;
    case AV_SAMPLE_FMT_S16: {
        const auto *p = reinterpret_cast<const std::int16_t *>(from);
        for (std::size_t i = 0; i < n; ++i)
            to[i] = float(p[i]) * (1.0f / 32768.0f);
        return;
    }
    case AV_SAMPLE_FMT_S32: {
        const auto *p = reinterpret_cast<const std::int32_t *>(from);
        for (std::size_t i = 0; i < n; ++i)
            to[i] = float(p[i]) * (1.0f / 2147483648.0f);
        return;
    }
    default: {
        const std::size_t bytes = std::size_t(av_get_bytes_per_sample(packed));
        for (std::size_t i = 0; i < n; ++i)
            to[i] = toFloat(from + i * bytes, packed);
        return;
    }
    }
}

} // namespace

struct FfmpegInput::Impl
{
    QString path;
    FileIo io;
    AVIOContext *avio = nullptr;
    AVFormatContext *fmt = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    // What the probe took the file for, once it knew; the first audio
    // stream's codec, once found.
    const AVInputFormat *container = nullptr;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int rate = 0;
    int channels = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int frameAt = 0;       // the next sample of `frame` to hand out
    bool haveFrame = false; // `frame` holds samples not yet handed out
    bool flushing = false;  // the demuxer is done; the decoder gives what it holds
    bool ended = false;
    // Written by the decoding thread, read by the reader at any time.
    std::atomic<bool> damaged{false};
    int badInARow = 0;
    std::int64_t decoded = 0; // frames received from the decoder
    std::vector<std::int16_t> runInt16;
    std::vector<float> runFloat;
    // Named at the open, before decoding runs on: the codec's own fields are
    // the decoding thread's from then on.
    int lossless = 0;
    QString codecTitle;
    std::int64_t statedAtOpen = -1;

    // Decoding runs ahead of the reader on a thread of its own, about two
    // seconds of sound at most (readers take a second at a time), so
    // converting and writing what was read overlap with decoding what comes
    // next. The thread owns the demuxer, the decoder and the
    // state above them (ended, decoded...) until it is done; `finished`
    // carries its end to the reader.
    std::int64_t queued = 0; // frames in `ready`
    // Who waits for the other, so a wake-up is sent only when one does.
    bool readerWaits = false;
    bool decoderWaits = false;
    std::thread ahead;
    std::mutex aheadMutex;
    std::condition_variable aheadChanged;
    std::deque<AVFrame *> ready;
    bool aheadStarted = false;
    bool stopAhead = false;
    bool finished = false;

    template<typename T>
    std::vector<T> &scratch()
    {
        if constexpr (std::is_same_v<T, float>)
            return runFloat;
        else
            return runInt16;
    }

    ~Impl()
    {
        if (ahead.joinable()) {
            {
                std::lock_guard lock(aheadMutex);
                stopAhead = true;
            }
            aheadChanged.notify_all();
            ahead.join();
        }
        for (AVFrame *f : ready)
            av_frame_free(&f);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (fmt)
            avformat_close_input(&fmt);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        if (io.fd >= 0)
            ::close(io.fd);
    }

    [[noreturn]] void fail(const QString &reason) const
    {
        throw EngineError(QStringLiteral("%1: %2").arg(displayPath(path), reason));
    }

    // probeOnly: stops once the container and its first audio stream are
    // known (for the rule of which reader takes a file).
    void open(bool probeOnly = false)
    {
        quietLibraries();
        const QString reason = unreadableFileReason(path);
        if (!reason.isEmpty())
            throw EngineError(reason);
        // O_NONBLOCK: should a pipe have taken the file's place since the
        // check, opening it does not wait for a writer (it is refused).
        io.fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (io.fd < 0)
            fail(QStringLiteral("the file cannot be read (%1)")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        struct stat info
        {
        };
        if (::fstat(io.fd, &info) != 0 || !S_ISREG(info.st_mode))
            fail(QStringLiteral("not a regular file"));
        if (info.st_size == 0)
            fail(QStringLiteral("the file is empty"));
        io.size = info.st_size;

        auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferBytes));
        if (!buffer)
            fail(QStringLiteral("out of memory"));
        avio = avio_alloc_context(
            buffer, kIoBufferBytes, 0, &io, &FileIo::read, nullptr, &FileIo::seek);
        if (!avio) {
            av_free(buffer);
            fail(QStringLiteral("out of memory"));
        }
        fmt = avformat_alloc_context();
        if (!fmt)
            fail(QStringLiteral("out of memory"));
        fmt->pb = avio;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        fmt->io_open = &refuseOtherFiles;
        // The name only helps the probe by its ending; it is never opened.
        const QByteArray name = QFileInfo(path).fileName().toUtf8();
        const AVInputFormat *probed = nullptr;
        if (av_probe_input_buffer2(avio, &probed, name.constData(), nullptr, 0, 0) < 0 || !probed)
            fail(QStringLiteral("the file is no sound file this program reads"));
        container = probed;
        avio_seek(avio, 0, SEEK_SET);
        if (const int r = avformat_open_input(&fmt, name.constData(), probed, nullptr); r < 0) {
            // avformat_open_input frees the context on failure.
            fmt = nullptr;
            fail(QStringLiteral("the file is damaged (%1)").arg(averrorText(r)));
        }
        discardOthers();
        if (const int r = avformat_find_stream_info(fmt, nullptr); r < 0)
            fail(QStringLiteral("the file is damaged (%1)").arg(averrorText(r)));
        discardOthers();
        if (stream < 0)
            fail(QStringLiteral("the file holds no audio"));

        AVStream *st = fmt->streams[stream];
        codecId = st->codecpar->codec_id;
        if (probeOnly)
            return;
        const AVCodec *decoder = avcodec_find_decoder(st->codecpar->codec_id);
        if (!decoder)
            fail(QStringLiteral("its sound is in a format no decoder here reads (%1)")
                     .arg(QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id))));
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, st->codecpar) < 0)
            fail(QStringLiteral("out of memory"));
        // As FFmpeg's own tools set them: packet times in the stream's
        // base, and as many decoding threads as the machine has cores (for
        // the codecs that decode frames in parallel: ALAC, WavPack, ...;
        // the samples are the same).
        codec->pkt_timebase = st->time_base;
        codec->thread_count = 0;
        if (const int r = avcodec_open2(codec, decoder, nullptr); r < 0)
            fail(QStringLiteral("its sound cannot be decoded (%1)").arg(averrorText(r)));
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame)
            fail(QStringLiteral("out of memory"));

        // The first frame tells the sound format as it decodes (the
        // container's numbers can be wrong, or, for HE-AAC, half the rate).
        haveFrame = decodeFrame(frame);
        frameAt = 0;
        if (!haveFrame) {
            if (damaged)
                fail(QStringLiteral("the file is damaged: none of its sound decodes"));
            fail(QStringLiteral("the file holds no sound"));
        }
        rate = frame->sample_rate;
        channels = frame->ch_layout.nb_channels;
        sampleFormat = AVSampleFormat(frame->format);
        if (rate < 1000 || rate > 384000)
            fail(QStringLiteral("the file claims a sample rate of %1 Hz; sound has 1000 to "
                                "384000 Hz, so the file is damaged")
                     .arg(rate));
        if (channels < 1 || channels > 8)
            fail(QStringLiteral("the file has %1 channels; a sound has 1 to 8").arg(channels));
        lossless = losslessBitsNow();
        codecTitle = codecNameNow();
        statedAtOpen = stated();
    }

    int losslessBitsNow() const
    {
        const AVCodecDescriptor *desc = avcodec_descriptor_get(codec->codec_id);
        if (!desc || !(desc->props & AV_CODEC_PROP_LOSSLESS))
            return 0;
        const AVCodecParameters *par = fmt->streams[stream]->codecpar;
        if (par->bits_per_raw_sample > 0)
            return par->bits_per_raw_sample;
        if (codec->bits_per_raw_sample > 0)
            return codec->bits_per_raw_sample;
        return av_get_bytes_per_sample(sampleFormat) * 8;
    }

    QString codecNameNow() const
    {
        const AVCodecDescriptor *desc = avcodec_descriptor_get(codec->codec_id);
        return QString::fromUtf8(desc && desc->long_name ? desc->long_name
                                                         : avcodec_get_name(codec->codec_id));
    }

    // The first audio stream is read; every other stream is skipped by the
    // demultiplexer.
    void discardOthers()
    {
        stream = -1;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            AVStream *st = fmt->streams[i];
            const bool audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                               !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
            if (audio && stream < 0) {
                stream = int(i);
                st->discard = AVDISCARD_DEFAULT;
            } else {
                st->discard = AVDISCARD_ALL;
            }
        }
    }

    // Decodes the next frame with samples into `frame`; false at the end.
    bool decodeFrame(AVFrame *frame)
    {
        while (!ended) {
            const int got = avcodec_receive_frame(codec, frame);
            if (got == 0) {
                if (frame->nb_samples <= 0) {
                    av_frame_unref(frame);
                    continue;
                }
                if (sampleFormat != AV_SAMPLE_FMT_NONE &&
                    (frame->sample_rate != rate || frame->ch_layout.nb_channels != channels ||
                     frame->format != sampleFormat)) {
                    // A stream that changes its sound format midway ends there.
                    av_frame_unref(frame);
                    damaged = true;
                    ended = true;
                    return false;
                }
                decoded += frame->nb_samples;
                return true;
            }
            if (got == AVERROR_EOF) {
                ended = true;
                checkLength();
                return false;
            }
            if (got != AVERROR(EAGAIN)) {
                // A frame that failed to decode: passed over, as a packet
                // that fails to be sent is.
                if (++badInARow > kMaxBadPacketsInARow) {
                    damaged = true;
                    ended = true;
                    return false;
                }
                continue;
            }
            if (flushing) {
                ended = true;
                return false;
            }
            const int r = av_read_frame(fmt, packet);
            if (r < 0) {
                // The end of the file, or damage the demuxer gave up at.
                if (r != AVERROR_EOF || io.readError)
                    damaged = true;
                flushing = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            // A packet the file ends inside of: the file was cut off.
            if (packet->flags & AV_PKT_FLAG_CORRUPT)
                damaged = true;
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                if (++badInARow > kMaxBadPacketsInARow) {
                    damaged = true;
                    ended = true;
                    return false;
                }
                continue;
            }
            badInARow = 0;
        }
        return false;
    }

    // The reader's next frame into `frame`, from the decoding thread (started
    // on the first call); false at the end.
    bool nextFrame()
    {
        haveFrame = false;
        frameAt = 0;
        av_frame_unref(frame);
        std::unique_lock lock(aheadMutex);
        if (!aheadStarted) {
            aheadStarted = true;
            if (!ended) {
                ahead = std::thread([this] { decodeAhead(); });
            } else {
                finished = true;
            }
        }
        readerWaits = true;
        aheadChanged.wait(lock, [this] { return !ready.empty() || finished; });
        readerWaits = false;
        if (ready.empty())
            return false;
        AVFrame *next = ready.front();
        ready.pop_front();
        queued -= next->nb_samples;
        const bool wake = decoderWaits;
        lock.unlock();
        if (wake)
            aheadChanged.notify_all();
        av_frame_move_ref(frame, next);
        av_frame_free(&next);
        haveFrame = true;
        return true;
    }

    void decodeAhead()
    {
        AVFrame *work = av_frame_alloc();
        for (;;) {
            {
                std::unique_lock lock(aheadMutex);
                decoderWaits = true;
                aheadChanged.wait(lock, [this] {
                    return ready.size() < 2 || queued < 2 * std::int64_t(rate) || stopAhead;
                });
                decoderWaits = false;
                if (stopAhead)
                    break;
            }
            if (!work || !decodeFrame(work))
                break;
            AVFrame *f = av_frame_alloc();
            if (!f)
                break;
            av_frame_move_ref(f, work);
            bool wake = false;
            {
                std::lock_guard lock(aheadMutex);
                ready.push_back(f);
                queued += f->nb_samples;
                // A waiting reader is woken for a handful of frames at once,
                // not for each one.
                wake = readerWaits && (ready.size() >= 8 || queued >= std::int64_t(rate) / 4);
            }
            if (wake)
                aheadChanged.notify_all();
        }
        av_frame_free(&work);
        {
            std::lock_guard lock(aheadMutex);
            finished = true;
        }
        aheadChanged.notify_all();
    }

    // The length the container states, in frames at the decoded rate; -1
    // when it states none.
    std::int64_t stated() const
    {
        const AVStream *st = fmt->streams[stream];
        const int at = rate > 0 ? rate : st->codecpar->sample_rate;
        if (at <= 0)
            return -1;
        if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
            return av_rescale_q(st->duration, st->time_base, AVRational{1, at});
        if (fmt->duration > 0)
            return av_rescale_q(fmt->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, at});
        return -1;
    }

    // At the end: a sound far shorter than the container states was cut
    // off, or the container lies about it. Decoders' delay and padding
    // (up to a few thousand frames: WMA's, AAC's) are no shortfall.
    void checkLength()
    {
        const std::int64_t want = stated();
        if (want > 0 && decoded < want - std::max<std::int64_t>(16384, want / 50))
            damaged = true;
        // Containers whose cut FFmpeg passes over in silence: its figures
        // for them come from what is left of the file. An Ogg stream whose
        // last page does not end it (Opus) was cut off, as an ASF file (WMA)
        // shorter than the size its header states was.
        if (std::strcmp(container->name, "ogg") == 0 && oggFileCutOff(path))
            damaged = true;
        if (std::strcmp(container->name, "asf") == 0 && asfCutOff())
            damaged = true;
    }

    // True when the ASF header's File Properties object states a file size
    // beyond the file's own (a file written for broadcast states none).
    bool asfCutOff() const
    {
        static const unsigned char headerId[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
        static const unsigned char propertiesId[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                                       0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                                       0x0C, 0x20, 0x53, 0x65};
        const auto readAt = [this](unsigned char *to, std::size_t n, std::int64_t at) {
            std::size_t done = 0;
            while (done < n) {
                const ssize_t r = ::pread(io.fd, to + done, n - done, off_t(at + std::int64_t(done)));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    return false;
                done += std::size_t(r);
            }
            return true;
        };
        const auto le = [](const unsigned char *p, int bytes) {
            std::uint64_t v = 0;
            for (int i = bytes - 1; i >= 0; --i)
                v = (v << 8) | p[i];
            return v;
        };
        unsigned char head[30];
        if (!readAt(head, sizeof head, 0) || std::memcmp(head, headerId, 16) != 0)
            return false;
        const std::uint64_t headerEnd = std::min<std::uint64_t>(le(head + 16, 8), std::uint64_t(io.size));
        // The header's objects, one after another; a size that cannot be
        // right ends the walk.
        std::uint64_t at = 30;
        while (at + 24 <= headerEnd) {
            unsigned char object[24 + 80];
            if (!readAt(object, 24, std::int64_t(at)))
                return false;
            const std::uint64_t size = le(object + 16, 8);
            if (size < 24 || size > headerEnd - at)
                return false;
            if (std::memcmp(object, propertiesId, 16) == 0) {
                if (size < sizeof object || !readAt(object + 24, 80, std::int64_t(at + 24)))
                    return false;
                const std::uint64_t statedSize = le(object + 40, 8);
                const bool broadcast = (le(object + 88, 4) & 1) != 0;
                return !broadcast && statedSize > std::uint64_t(io.size);
            }
            at += size;
        }
        return false;
    }

    template<typename T>
    std::size_t read(T *out, std::size_t frames)
    {
        const AVSampleFormat packed = av_get_packed_sample_fmt(sampleFormat);
        const bool planar = av_sample_fmt_is_planar(sampleFormat);
        const int bytes = av_get_bytes_per_sample(sampleFormat);
        std::size_t done = 0;
        while (done < frames) {
            if (!haveFrame && !nextFrame())
                break;
            const std::size_t n =
                std::min<std::size_t>(frames - done, std::size_t(frame->nb_samples - frameAt));
            T *to = out + done * std::size_t(channels);
            if (!planar || channels == 1) {
                // Already in the order handed out: one run.
                convertRun(frame->extended_data[0] + std::size_t(frameAt) * channels * bytes,
                           packed,
                           to,
                           n * std::size_t(channels));
            } else if (packed == (std::is_same_v<T, float> ? AV_SAMPLE_FMT_FLT
                                                           : AV_SAMPLE_FMT_S16)) {
                // The samples as they are: each put in its place.
                for (int c = 0; c < channels; ++c) {
                    const T *from = reinterpret_cast<const T *>(frame->extended_data[c]) + frameAt;
                    for (std::size_t i = 0; i < n; ++i)
                        to[i * std::size_t(channels) + std::size_t(c)] = from[i];
                }
            } else {
                // Each channel converted in one run (which vectorises),
                // then put in its places.
                std::vector<T> &run = scratch<T>();
                run.resize(n);
                for (int c = 0; c < channels; ++c) {
                    convertRun(frame->extended_data[c] + std::size_t(frameAt) * bytes,
                               packed,
                               run.data(),
                               n);
                    for (std::size_t i = 0; i < n; ++i)
                        to[i * std::size_t(channels) + std::size_t(c)] = run[i];
                }
            }
            done += n;
            frameAt += int(n);
            if (frameAt >= frame->nb_samples) {
                av_frame_unref(frame);
                haveFrame = false;
            }
        }
        return done;
    }
};

FfmpegInput::FfmpegInput(const QString &path) : d(std::make_unique<Impl>())
{
    d->path = path;
    d->open();
}

FfmpegInput::~FfmpegInput() = default;

int FfmpegInput::sampleRate() const
{
    return d->rate;
}

int FfmpegInput::channels() const
{
    return d->channels;
}

bool FfmpegInput::holdsInt16() const
{
    return isInt16Format(d->sampleFormat);
}

int FfmpegInput::losslessBits() const
{
    return d->lossless;
}

QString FfmpegInput::codecName() const
{
    return d->codecTitle;
}

std::int64_t FfmpegInput::statedFrames() const
{
    return d->statedAtOpen;
}

std::size_t FfmpegInput::readFloat(float *interleaved, std::size_t frames)
{
    return d->read(interleaved, frames);
}

std::size_t FfmpegInput::readInt16(std::int16_t *interleaved, std::size_t frames)
{
    return d->read(interleaved, frames);
}

bool FfmpegInput::damaged() const
{
    return d->damaged;
}

std::int64_t FfmpegInput::skipToEnd()
{
    std::int64_t frames = 0;
    while (d->haveFrame || d->nextFrame()) {
        frames += d->frame->nb_samples - d->frameAt;
        av_frame_unref(d->frame);
        d->haveFrame = false;
    }
    return frames;
}

std::int64_t ffmpegExactFrames(const QString &path)
{
    FfmpegInput input(path);
    return input.skipToEnd();
}

bool decodesWithFfmpeg(const QString &path)
{
    if (isMpegFile(path))
        return false;
    {
        const SndfileInput sndfile(path);
        if (sndfile.sf() && (sndfile.info().format & SF_FORMAT_SUBMASK) != SF_FORMAT_OPUS)
            return false;
    }
    // FFmpeg's once its probe knows the container, whether or not the file
    // then opens: a damaged WMA or M4A gets FFmpeg's reason, naming the file.
    // Containers of the field's own readers stay theirs, damaged or not, so
    // a WAV or FLAC libsndfile refuses is refused as before.
    FfmpegInput::Impl probe;
    probe.path = path;
    try {
        probe.open(true);
    } catch (const EngineError &) {
    }
    if (!probe.container)
        return false;
    static const char *const theirs[] = {
        "wav", "w64", "aiff", "au", "caf", "voc", "flac", "mp3", "sox", "nistsphere", "ircam"};
    const char *name = probe.container->name;
    for (const char *own : theirs)
        if (std::strcmp(name, own) == 0)
            return false;
    if (std::strcmp(name, "ogg") == 0)
        return probe.codecId != AV_CODEC_ID_NONE && probe.codecId != AV_CODEC_ID_VORBIS &&
               probe.codecId != AV_CODEC_ID_FLAC;
    return true;
}

} // namespace tonvik::audio
