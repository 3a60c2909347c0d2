// Reading sound files: libsndfile for WAV, Ogg Vorbis and FLAC (and whatever
// else it knows), mpg123 directly for MPEG audio so the gapless length of
// LAME-tagged files comes out exact.
#include "platform/audio/codec.h"

#include "platform/audio/spill.h"

#include "platform/audio/ffmpeg_input.h"
#include "shared/audio_engine.h"
#include "shared/native_path.h"

#include <QFileInfo>

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik::audio {

namespace {

QString channelsText(int channels)
{
    if (channels == 1)
        return QStringLiteral("Mono");
    if (channels == 2)
        return QStringLiteral("Stereo");
    return QStringLiteral("%1 channels").arg(channels);
}

bool cancelled(const DecodeHooks &hooks)
{
    return hooks.cancel && hooks.cancel->load(std::memory_order_relaxed);
}

// Gathers interleaved chunks of Block::kFrames frames into per-channel blocks
// and hands the decoded part out now and then so the waveform fills in.
// Every decoder appends its samples here and nowhere else: the blocks go
// to the spill file of the decode (decodeFile opens its scope), so a long
// sound never sits in memory. A full disk throws EngineError from add*.
class Collector
{
public:
    Collector(int rate, int channels, const DecodeHooks &hooks)
        : m_rate(rate), m_blocks(std::size_t(channels)), m_hooks(hooks),
          m_started(std::chrono::steady_clock::now()), m_lastPartial(m_started)
    {}

    void addInt16(const std::int16_t *interleaved, int frames)
    {
        const int channels = int(m_blocks.size());
        for (int c = 0; c < channels; ++c) {
            Int16Samples v(static_cast<std::size_t>(frames));
            const std::int16_t *p = interleaved + c;
            for (int i = 0; i < frames; ++i)
                v[i] = p[i * channels];
            m_blocks[c].push_back(Block::fromInt16(std::move(v)));
        }
        m_frames += frames;
    }

    void addFloat(const float *interleaved, int frames)
    {
        const int channels = int(m_blocks.size());
        for (int c = 0; c < channels; ++c) {
            FloatSamples v(static_cast<std::size_t>(frames));
            const float *p = interleaved + c;
            for (int i = 0; i < frames; ++i)
                v[i] = p[i * channels];
            m_blocks[c].push_back(Block::fromFloat(std::move(v)));
        }
        m_frames += frames;
    }

    // expected: the whole length as far as known, for progress and preview.
    void report(std::int64_t expected)
    {
        if (m_hooks.progress && expected > 0)
            m_hooks.progress(int(std::min<std::int64_t>(99, m_frames * 100 / expected)));
        if (!m_hooks.partial)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The first screen early, then a few times a second.
        const bool first = !m_sentPartial && m_blocks.front().size() >= 8;
        if (first || (m_sentPartial && now - m_lastPartial > std::chrono::milliseconds(250))) {
            m_sentPartial = true;
            m_lastPartial = now;
            m_hooks.partial(build(), std::max(expected, m_frames));
        }
    }

    SoundData build() const
    {
        SoundData s;
        s.rate = m_rate;
        for (const auto &b : m_blocks)
            s.tracks.push_back(std::make_shared<const Track>(b));
        return s;
    }

    std::int64_t frames() const { return m_frames; }

private:
    int m_rate;
    std::vector<std::vector<BlockRef>> m_blocks;
    const DecodeHooks &m_hooks;
    std::int64_t m_frames = 0;
    std::chrono::steady_clock::time_point m_started, m_lastPartial;
    bool m_sentPartial = false;
};

const QString kCutOff = QStringLiteral("The file is damaged: its sound data is cut off.");

// A regular file opened on its name's own bytes, read at offsets, closed at
// the end. O_NONBLOCK: should a pipe have taken the file's place since it
// was checked, opening it does not wait for a writer (it is refused).
class RawFile
{
public:
    explicit RawFile(const QString &path)
        : m_fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat st
        {
        };
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
            errno = EINVAL;
        }
        if (m_fd >= 0)
            m_size = st.st_size;
    }
    ~RawFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    qint64 size() const { return m_size; }
    // Up to n bytes at offset; fewer at the end of the file or on an error.
    qint64 readAt(void *data, qint64 n, qint64 offset) const
    {
        qint64 done = 0;
        while (done < n) {
            const ssize_t r = ::pread(m_fd,
                                      static_cast<char *>(data) + done,
                                      std::size_t(n - done),
                                      off_t(offset + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += r;
        }
        return done;
    }
    QByteArray readAt(qint64 n, qint64 offset) const
    {
        QByteArray b(n, Qt::Uninitialized);
        b.resize(readAt(b.data(), n, offset));
        return b;
    }

private:
    int m_fd = -1;
    qint64 m_size = 0;
};

std::uint32_t le32(const char *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the suite runs on little-endian machines only
}

// A WAV header to correct before libsndfile reads the file: the RIFF and
// data sizes as they should have been written.
struct WavFix
{
    qint64 dataSizeAt = 0;
    std::uint32_t riffSize = 0, dataSize = 0;
};

// A writer that never finished its header leaves a placeholder for the data
// size: 0 (a recorder that died), 0xFFFFFFFF (a stream) or 0x7FFFF000 (sox
// writing to a pipe). The sound data then runs to the end of the file, and
// the header is corrected for libsndfile, which would read nothing or stop
// at the placeholder. A data size past the end of the file that is none of
// these means the file was cut off: libsndfile would quietly shorten it.
// cutOff is set for a file that was cut off.
std::optional<WavFix> inspectWav(const RawFile &f, bool &cutOff)
{
    const QByteArray head = f.readAt(12, 0);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return std::nullopt;
    const std::uint32_t riff = le32(head.constData() + 4);
    const qint64 size = f.size();
    qint64 pos = 12;
    while (pos + 8 <= size) {
        const QByteArray ch = f.readAt(8, pos);
        if (ch.size() < 8)
            break;
        const std::uint32_t len = le32(ch.constData() + 4);
        if (!ch.startsWith("data")) {
            pos += 8 + qint64(len) + (len & 1);
            continue;
        }
        const qint64 start = pos + 8;
        const qint64 there = size - start;
        // A RIFF size that claims nothing past the data header was never
        // written either; one that does may cover chunks after an empty
        // data chunk, which are not sound.
        const bool riffUnwritten = riff == 0 || riff == 0xFFFFFFFFu || qint64(riff) + 8 <= start;
        const bool placeholder =
            ((len == 0xFFFFFFFFu || len == 0x7FFFF000u) && qint64(len) > there) ||
            (len == 0 && there > 0 && riffUnwritten);
        if (placeholder) {
            if (there >= 0xFFFFFFFFLL - start)
                return std::nullopt; // no 32-bit header says it; libsndfile reads on
            return WavFix{pos + 4, std::uint32_t(start + there - 8), std::uint32_t(there)};
        }
        cutOff = qint64(len) > there;
        return std::nullopt;
    }
    return std::nullopt;
}

// libsndfile's view of a file whose WAV header is corrected in passing.
struct FixedWav
{
    const RawFile *file;
    WavFix fix;
    sf_count_t pos = 0;

    static sf_count_t length(void *self) { return static_cast<FixedWav *>(self)->file->size(); }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        auto *w = static_cast<FixedWav *>(self);
        const sf_count_t base = whence == SEEK_CUR   ? w->pos
                                : whence == SEEK_END ? w->file->size()
                                                     : 0;
        if (base + offset < 0)
            return -1;
        w->pos = base + offset;
        return w->pos;
    }
    static sf_count_t read(void *data, sf_count_t count, void *self)
    {
        auto *w = static_cast<FixedWav *>(self);
        const sf_count_t n = w->file->readAt(data, count, w->pos);
        auto patch = [&](qint64 at, std::uint32_t value) {
            unsigned char bytes[4];
            for (int i = 0; i < 4; ++i)
                bytes[i] = static_cast<unsigned char>(value >> (8 * i));
            for (int i = 0; i < 4; ++i) {
                const sf_count_t off = at + i - w->pos;
                if (off >= 0 && off < n)
                    static_cast<unsigned char *>(data)[off] = bytes[i];
            }
        };
        patch(4, w->fix.riffSize);
        patch(w->fix.dataSizeAt, w->fix.dataSize);
        w->pos += n;
        return n;
    }
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t tell(void *self) { return static_cast<FixedWav *>(self)->pos; }
};

// Ogg's page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, over the
// page with its checksum field read as zero.
std::uint32_t oggCrc(const unsigned char *p, std::size_t n)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = (i >= 22 && i < 26) ? 0 : p[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

// An Ogg stream ends with a whole page marked end-of-stream. A file whose
// last page is incomplete, or whose last whole page does not end the
// stream, was cut off; libsndfile decodes what is there without a word.
// Only the tail is read: a page is at most 65,307 bytes.
bool oggCutOff(const RawFile &f)
{
    constexpr qint64 kMaxPage = 27 + 255 + 255 * 255;
    const qint64 from = std::max<qint64>(0, f.size() - 2 * kMaxPage);
    const QByteArray tail = f.readAt(f.size() - from, from);
    const auto *b = reinterpret_cast<const unsigned char *>(tail.constData());
    const qint64 n = tail.size();
    qint64 partialAt = -1; // the latest page start that runs past the end
    for (qint64 i = n - 4; i >= 0; --i) {
        if (std::memcmp(b + i, "OggS", 4) != 0)
            continue;
        if (i + 27 > n) {
            partialAt = std::max(partialAt, i);
            continue;
        }
        if (b[i + 4] != 0)
            continue; // not a page of this version: data that looks like one
        const int segments = b[i + 26];
        if (i + 27 + segments > n) {
            partialAt = std::max(partialAt, i);
            continue;
        }
        qint64 end = i + 27 + segments;
        for (int s = 0; s < segments; ++s)
            end += b[i + 27 + s];
        if (end > n) {
            partialAt = std::max(partialAt, i);
            continue;
        }
        if (oggCrc(b + i, std::size_t(end - i)) != le32(tail.constData() + i + 22))
            continue;
        // The last whole page: it must end the stream, and no page may
        // start after it.
        return (b[i + 5] & 0x04) == 0 || partialAt >= end;
    }
    return partialAt >= 0 && from == 0;
}

// Where a WAV's sound data starts: just after the header of its first
// "data" chunk (RF64, the WAV of more than 4 GiB, the same). -1 for anything
// else.
qint64 wavDataStart(const RawFile &f)
{
    const QByteArray head = f.readAt(12, 0);
    if (head.size() < 12 || !(head.startsWith("RIFF") || head.startsWith("RF64")) ||
        head.mid(8, 4) != "WAVE")
        return -1;
    qint64 pos = 12;
    while (pos + 8 <= f.size()) {
        const QByteArray ch = f.readAt(8, pos);
        if (ch.size() < 8)
            break;
        if (ch.startsWith("data"))
            return pos + 8;
        const std::uint32_t len = le32(ch.constData() + 4);
        pos += 8 + qint64(len) + (len & 1);
    }
    return -1;
}

// The sound of a WAV of 16-bit, 24-bit or float samples (bytes: 2, 3, 4) as
// blocks that refer to the file's own data, each channel's samples read
// where they lie (24-bit ones as float blocks, with the values decoding
// gives). Null when the data cannot be used so (not found where libsndfile
// reads it, say); the caller then decodes as usual. cutOff is set when the
// file holds fewer frames than its header says.
std::optional<SoundData>
wavInPlace(const QString &path, SNDFILE *sf, const SF_INFO &info, int bytes, bool &cutOff)
{
    const bool int16 = bytes == 2, int24 = bytes == 3;
    const RawFile raw(path);
    if (!raw.isOpen())
        return std::nullopt;
    const qint64 start = wavDataStart(raw);
    if (start < 0)
        return std::nullopt;
    const int channels = info.channels;
    const int size = bytes;
    const qint64 frameBytes = qint64(size) * channels;
    const qint64 there = std::max<qint64>(0, raw.size() - start) / frameBytes;
    const qint64 frames = std::min<qint64>(info.frames, there);
    if (frames <= 0)
        return std::nullopt;
    // The first frames as libsndfile reads them must be the bytes found: a
    // header this reading misunderstands is decoded instead.
    const qint64 probe = std::min<qint64>(frames, 4096);
    std::vector<char> ours(std::size_t(probe * frameBytes));
    if (raw.readAt(ours.data(), qint64(ours.size()), start) != qint64(ours.size()))
        return std::nullopt;
    if (int24) {
        // libsndfile gives 24-bit samples in the top bits of 32.
        std::vector<int> theirs(std::size_t(probe * channels));
        if (sf_readf_int(sf, theirs.data(), probe) != probe)
            return std::nullopt;
        const auto *u = reinterpret_cast<const unsigned char *>(ours.data());
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            const std::uint32_t v = (std::uint32_t(u[3 * i]) << 8) |
                                    (std::uint32_t(u[3 * i + 1]) << 16) |
                                    (std::uint32_t(u[3 * i + 2]) << 24);
            if (std::int32_t(v) != theirs[i])
                return std::nullopt;
        }
    } else {
        std::vector<char> theirs(ours.size());
        const sf_count_t got =
            int16 ? sf_readf_short(sf, reinterpret_cast<short *>(theirs.data()), probe)
                  : sf_readf_float(sf, reinterpret_cast<float *>(theirs.data()), probe);
        if (got != probe || std::memcmp(theirs.data(), ours.data(), ours.size()) != 0)
            return std::nullopt;
    }
    const auto file = SampleFile::openSource(path);
    // A file still being written (a take the recorder is writing) would
    // count as changed at its writer's next write: it is decoded, as it
    // stands now, instead. So is a file saved over by renaming since the
    // header above was read: the blocks would read another file's bytes
    // by this one's layout.
    if (!file || !file->isSameFileAs(raw.fd()) || file->openForWriting())
        return std::nullopt;
    if (frames < info.frames)
        cutOff = true;
    SoundData out;
    out.rate = info.samplerate;
    const SampleType type = int16 ? SampleType::Int16 : SampleType::Float;
    for (int c = 0; c < channels; ++c) {
        std::vector<BlockRef> blocks;
        blocks.reserve(std::size_t(frames / Block::kFrames + 1));
        for (qint64 pos = 0; pos < frames; pos += Block::kFrames) {
            const int n = int(std::min<qint64>(Block::kFrames, frames - pos));
            blocks.push_back(Block::fromFile(
                file, type, start + (pos * channels + c) * size, int(frameBytes), n, bytes));
        }
        out.tracks.push_back(std::make_shared<const Track>(blocks));
    }
    return out;
}

Decoded decodeSndfile(const QString &path, const DecodeHooks &hooks)
{
    const SndfileInput input(path);
    if (!input.sf())
        throw EngineError(input.error());
    SNDFILE *sf = input.sf();
    const SF_INFO &info = input.info();
    bool cutOff = input.cutOff();
    if (info.samplerate < 1000 || info.samplerate > 384000)
        throw EngineError(QStringLiteral("The file claims a sample rate of %1 Hz; sound has 1000 "
                                         "to 384000 Hz, so the file is damaged.")
                              .arg(info.samplerate));
    if (info.channels < 1 || info.channels > 8)
        throw EngineError(
            QStringLiteral("The file has %1 channels; a sound has 1 to 8.").arg(info.channels));

    Decoded out;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    bool asInt16 = false;
    switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        out.format = {SourceFormat::Pcm, 8};
        asInt16 = true;
        break;
    case SF_FORMAT_PCM_16:
        out.format = {SourceFormat::Pcm, 16};
        asInt16 = true;
        break;
    case SF_FORMAT_PCM_24:
        out.format = {SourceFormat::Pcm, 24};
        break;
    case SF_FORMAT_PCM_32:
        out.format = {SourceFormat::Pcm, 32};
        break;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        out.format = {SourceFormat::Float, 32};
        break;
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
        out.format = {SourceFormat::Vorbis, 16};
        break;
    default:
        out.format = {SourceFormat::Other, 16};
        break;
    }
    if (major == SF_FORMAT_FLAC)
        out.format.kind = SourceFormat::Flac;
    if (major == SF_FORMAT_OGG && oggFileCutOff(path))
        cutOff = true;
    if (cutOff && !hooks.keepCutOff)
        throw EngineError(kCutOff);

    // 16-bit, 24-bit and float samples in a WAV are used where they lie.
    if ((major == SF_FORMAT_WAV || major == SF_FORMAT_RF64) &&
        (sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_FLOAT)) {
        const int bytes = sub == SF_FORMAT_PCM_16 ? 2 : sub == SF_FORMAT_PCM_24 ? 3 : 4;
        if (auto sound = wavInPlace(path, sf, info, bytes, cutOff)) {
            if (cutOff && !hooks.keepCutOff)
                throw EngineError(kCutOff);
            out.cutOff = cutOff;
            out.sound = std::move(*sound);
            return out;
        }
        if (sf_seek(sf, 0, SEEK_SET) != 0)
            throw EngineError(QStringLiteral("The file cannot be read as sound: %1")
                                  .arg(QString::fromUtf8(sf_strerror(sf))));
    }

    // 24- and 32-bit integers are read as integers and scaled by a power of
    // two, so 24-bit material is held exactly and saves back unchanged.
    const bool asInt32 = sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32;
    Collector col(info.samplerate, info.channels, hooks);
    const int chunk = Block::kFrames;
    std::vector<std::int16_t> i16;
    std::vector<std::int32_t> i32;
    std::vector<float> f32;
    if (asInt16)
        i16.resize(std::size_t(chunk) * info.channels);
    else
        f32.resize(std::size_t(chunk) * info.channels);
    if (asInt32)
        i32.resize(f32.size());
    for (;;) {
        if (cancelled(hooks))
            throw EngineError(QStringLiteral("Opening was cancelled."));
        const sf_count_t n = asInt16   ? sf_readf_short(sf, i16.data(), chunk)
                             : asInt32 ? sf_readf_int(sf, i32.data(), chunk)
                                       : sf_readf_float(sf, f32.data(), chunk);
        if (n <= 0)
            break;
        if (asInt32)
            for (std::size_t i = 0; i < std::size_t(n) * std::size_t(info.channels); ++i)
                f32[i] = float(i32[i]) * (1.0f / 2147483648.0f);
        if (asInt16)
            col.addInt16(i16.data(), int(n));
        else
            col.addFloat(f32.data(), int(n));
        col.report(info.frames);
        if (n < chunk)
            break;
    }
    if (sf_error(sf) != SF_ERR_NO_ERROR && !(cutOff && col.frames() > 0))
        throw EngineError(
            QStringLiteral("The file is damaged: %1").arg(QString::fromUtf8(sf_strerror(sf))));
    if (info.frames > 0 && col.frames() < info.frames && major != SF_FORMAT_OGG)
        cutOff = true;
    // A header that promises sound none of which decodes (a damaged Ogg
    // page can do that) is no empty sound.
    if (info.frames > 0 && col.frames() == 0 && !cutOff)
        throw EngineError(QStringLiteral("The file is damaged: none of its sound decodes."));
    if (cutOff && (!hooks.keepCutOff || col.frames() == 0))
        throw EngineError(kCutOff);
    out.cutOff = cutOff;
    out.sound = col.build();
    return out;
}

// Where an MPEG file's frames lie: after a leading ID3v2 tag (with its
// footer when it has one) and before a trailing ID3v1 tag. The tags are
// kept byte for byte, so a save to MPEG audio writes them again exactly.
struct MpegTags
{
    qint64 first = 0, last = 0; // the frames' bytes
    QByteArray id3v2, id3v1;
};

MpegTags readMpegTags(const QString &path)
{
    MpegTags out;
    const RawFile f(path);
    if (!f.isOpen())
        return out;
    out.last = f.size();
    unsigned char h[10] = {};
    if (f.readAt(h, 10, 0) == 10 && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF && h[4] != 0xFF &&
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
        qint64 size =
            10 + ((qint64(h[6]) << 21) | (qint64(h[7]) << 14) | (qint64(h[8]) << 7) | h[9]);
        if (h[3] >= 4 && (h[5] & 0x10))
            size += 10; // footer
        // A size past the end of the file is damage, not a tag to copy.
        if (size <= out.last) {
            QByteArray tag = f.readAt(size, 0);
            if (tag.size() == size) {
                out.first = size;
                out.id3v2 = std::move(tag);
            }
        }
    }
    if (out.last - out.first >= 128) {
        QByteArray tail = f.readAt(128, out.last - 128);
        if (tail.size() == 128 && tail.startsWith("TAG")) {
            out.last -= 128;
            out.id3v1 = std::move(tail);
        }
    }
    return out;
}

Decoded decodeMpeg(const QString &path, const DecodeHooks &hooks)
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh)
        throw EngineError(QStringLiteral("The MPEG decoder cannot start."));
    struct Closer
    {
        mpg123_handle *mh;
        ~Closer()
        {
            mpg123_close(mh);
            mpg123_delete(mh);
        }
    } closer{mh};
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    std::size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (std::size_t i = 0; i < nrates; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    const QByteArray name = nativePath(path);
    if (mpg123_open(mh, name.constData()) != MPG123_OK)
        throw EngineError(QStringLiteral("The file cannot be opened: %1").arg(displayPath(path)));
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1) {
        // mpg123 confirms a frame by the header of the next one, so a stream
        // of one frame (a short sound saved as Layer II) finds none. A file
        // no longer than two frames is tried again without that check.
        struct stat st
        {
        };
        if (::stat(name.constData(), &st) != 0 || st.st_size > 2 * 1728 + 128)
            throw EngineError(QStringLiteral("The file is not MPEG audio or is damaged."));
        mpg123_close(mh);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0);
        if (mpg123_open(mh, name.constData()) != MPG123_OK ||
            mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1)
            throw EngineError(QStringLiteral("The file is not MPEG audio or is damaged."));
    }
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);

    Decoded out;
    out.format.kind = SourceFormat::Mpeg;
    mpg123_frameinfo fi{};
    if (mpg123_info(mh, &fi) == MPG123_OK) {
        out.format.layer = fi.layer;
        out.format.kbps = fi.vbr == MPG123_ABR ? fi.abr_rate : fi.bitrate;
    }
    const off_t expected = mpg123_length(mh);

    Collector col(int(rate), channels, hooks);
    const int chunk = Block::kFrames;
    std::vector<std::int16_t> buf(static_cast<std::size_t>(chunk) * channels);
    std::size_t filled = 0; // samples (not frames) in buf
    bool badFrames = false;
    for (;;) {
        if (cancelled(hooks))
            throw EngineError(QStringLiteral("Opening was cancelled."));
        std::size_t done = 0;
        const int r = mpg123_read(mh,
                                  reinterpret_cast<unsigned char *>(buf.data() + filled),
                                  (buf.size() - filled) * sizeof(std::int16_t),
                                  &done);
        filled += done / sizeof(std::int16_t);
        if (filled == buf.size()) {
            col.addInt16(buf.data(), chunk);
            col.report(expected);
            filled = 0;
        }
        if (r == MPG123_DONE)
            break;
        if (r == MPG123_NEW_FORMAT) {
            long r2 = 0;
            int c2 = 0, e2 = 0;
            mpg123_getformat(mh, &r2, &c2, &e2);
            if (r2 != rate || c2 != channels)
                throw EngineError(QStringLiteral("The file changes its sound format midway."));
            continue;
        }
        if (r != MPG123_OK) {
            if (col.frames() == 0 && filled == 0)
                throw EngineError(QStringLiteral("The file is not MPEG audio or is damaged."));
            badFrames = true;
            break;
        }
    }
    if (filled > 0)
        col.addInt16(buf.data(), int(filled / channels));
    if (col.frames() == 0)
        throw EngineError(QStringLiteral("The file holds no MPEG audio."));
    MpegTags tags = readMpegTags(path);
    out.cutOff = badFrames; // a damaged tail keeps what decoded before it
    // A VBR stream's first frame says little (a -V2 file averaging 101 kbit/s
    // may open at 320): its bitrate is the average over the whole stream, so
    // a save in the source's format does not inflate it.
    if (fi.vbr == MPG123_VBR && rate > 0) {
        const double seconds = double(col.frames()) / double(rate);
        const qint64 bytes = tags.last - tags.first;
        if (seconds > 0 && bytes > 0)
            out.format.kbps = int(std::lround(double(bytes) * 8.0 / seconds / 1000.0));
    }
    out.format.id3v2 = std::move(tags.id3v2);
    out.format.id3v1 = std::move(tags.id3v1);
    out.sound = col.build();
    return out;
}

// The formats the readers above do not take, through FFmpeg
// (ffmpeg_input.h): 16-bit codecs stay integers, the others are floats.
Decoded decodeFfmpeg(const QString &path, const DecodeHooks &hooks)
{
    FfmpegInput input(path);
    Decoded out;
    out.format = {SourceFormat::Other, input.losslessBits() > 0 ? input.losslessBits() : 16};
    const int chunk = Block::kFrames;
    const bool asInt16 = input.holdsInt16();
    std::vector<std::int16_t> i16(asInt16 ? std::size_t(chunk) * input.channels() : 0);
    std::vector<float> f32(asInt16 ? 0 : std::size_t(chunk) * input.channels());
    Collector col(input.sampleRate(), input.channels(), hooks);
    for (;;) {
        if (cancelled(hooks))
            throw EngineError(QStringLiteral("Opening was cancelled."));
        const std::size_t n = asInt16 ? input.readInt16(i16.data(), std::size_t(chunk))
                                      : input.readFloat(f32.data(), std::size_t(chunk));
        if (n == 0)
            break;
        if (asInt16)
            col.addInt16(i16.data(), int(n));
        else
            col.addFloat(f32.data(), int(n));
        col.report(input.statedFrames());
    }
    out.cutOff = input.damaged();
    if (out.cutOff && (!hooks.keepCutOff || col.frames() == 0))
        throw EngineError(kCutOff);
    out.sound = col.build();
    return out;
}

} // namespace

struct SndfileInput::Impl
{
    explicit Impl(const QString &path) : raw(path) {}
    RawFile raw;
    FixedWav fixed{&raw, {}};
    SF_VIRTUAL_IO io{
        &FixedWav::length, &FixedWav::seek, &FixedWav::read, &FixedWav::write, &FixedWav::tell};
    SF_INFO info{};
    SNDFILE *sf = nullptr;
    bool cutOff = false;
    QString error;
};

SndfileInput::SndfileInput(const QString &path) : d(std::make_unique<Impl>(path))
{
    if (!d->raw.isOpen()) {
        d->error = QStringLiteral("The file cannot be read: %1 (%2)")
                       .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (const auto fix = inspectWav(d->raw, d->cutOff)) {
        d->fixed.fix = *fix;
        d->sf = sf_open_virtual(&d->io, SFM_READ, &d->info, &d->fixed);
    } else {
        // libsndfile reads at the descriptor's offset, which RawFile's own
        // reads (pread) leave alone; the descriptor stays RawFile's to close.
        d->sf = sf_open_fd(d->raw.fd(), SFM_READ, &d->info, SF_FALSE);
    }
    if (!d->sf)
        d->error = QStringLiteral("The file cannot be read as sound: %1")
                       .arg(QString::fromUtf8(sf_strerror(nullptr)));
}

SndfileInput::~SndfileInput()
{
    if (d->sf)
        sf_close(d->sf);
}

SNDFILE *SndfileInput::sf() const
{
    return d->sf;
}

const SF_INFO &SndfileInput::info() const
{
    return d->info;
}

bool SndfileInput::cutOff() const
{
    return d->cutOff;
}

QString SndfileInput::error() const
{
    return d->error;
}

QString describeFormat(const SourceFormat &f, int sampleRate, int channels)
{
    const QString tail = QStringLiteral("%1 Hz, %2").arg(sampleRate).arg(channelsText(channels));
    switch (f.kind) {
    case SourceFormat::None:
        return {};
    case SourceFormat::Pcm:
        return QStringLiteral("PCM %1 bit, ").arg(f.bits) + tail;
    case SourceFormat::Float:
        return QStringLiteral("PCM 32 bit float, ") + tail;
    case SourceFormat::Mpeg:
        if (f.kbps > 0)
            return QStringLiteral("MPEG Layer %1, %2 kbit/s, ").arg(f.layer).arg(f.kbps) + tail;
        return QStringLiteral("MPEG Layer %1, ").arg(f.layer) + tail;
    case SourceFormat::Vorbis:
        return QStringLiteral("Ogg Vorbis, ") + tail;
    case SourceFormat::Flac:
        return QStringLiteral("FLAC %1 bit, ").arg(f.bits) + tail;
    case SourceFormat::Other:
        break;
    }
    return tail;
}

bool isMpegName(const QString &suffix)
{
    static const QStringList names = {QStringLiteral("mp3"),
                                      QStringLiteral("mp2"),
                                      QStringLiteral("mp1"),
                                      QStringLiteral("mpeg"),
                                      QStringLiteral("mpg"),
                                      QStringLiteral("mpa")};
    return names.contains(suffix);
}

bool isMpegContent(const QByteArray &head, const QString &suffix)
{
    // Formats that name themselves in their first bytes: containers (WAV,
    // AIFF, FLAC, Ogg, AU, CAF; MP4 by its "ftyp" box, ASF by its header's
    // GUID), Monkey's Audio, WavPack, TTA, Musepack SV8 and SV7, and an
    // ADTS AAC frame (twelve sync bits and layer 0, which MPEG audio never
    // uses, with a sampling rate index that exists).
    const auto namesOtherFormat = [](const QByteArray &bytes) {
        static const char *const magics[] = {"RIFF", "RF64", "RIFX", "FORM", "fLaC", "OggS",
                                             ".snd", "caff", "MAC ", "wvpk", "TTA1", "MPCK",
                                             "MP+"};
        for (const char *magic : magics) {
            if (bytes.startsWith(magic))
                return true;
        }
        static const char asf[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
        if (bytes.startsWith(QByteArrayView(asf, 16)) || bytes.mid(4, 4) == "ftyp")
            return true;
        return bytes.size() >= 3 && std::uint8_t(bytes[0]) == 0xFF &&
               (std::uint8_t(bytes[1]) & 0xF6) == 0xF0 && ((std::uint8_t(bytes[2]) >> 2) & 0x0F) < 13;
    };
    if (head.startsWith("ID3")) {
        // Taggers put ID3v2 in front of ADTS AAC and APE files too: what
        // follows the tag decides. Only a format that names itself there
        // leaves MPEG; an MPEG frame, padding or junk the MPEG decoder
        // skips (or nothing read) stays MPEG.
        return !namesOtherFormat(head.mid(10));
    }
    if (namesOtherFormat(head))
        return false;
    // A frame header: eleven sync bits, then a layer other than "reserved".
    if (head.size() >= 2 && std::uint8_t(head[0]) == 0xFF && (std::uint8_t(head[1]) & 0xE0) == 0xE0 &&
        (std::uint8_t(head[1]) & 0x06) != 0)
        return true;
    return isMpegName(suffix);
}

bool isMpegFile(const QString &path)
{
    const RawFile raw(path);
    QByteArray head = raw.isOpen() ? raw.readAt(16, 0) : QByteArray();
    if (head.size() >= 10 && head.startsWith("ID3")) {
        // Synchsafe size of the tag's body, then a footer when flagged.
        qint64 end = 10;
        for (int i = 6; i < 10; ++i)
            end += qint64(std::uint8_t(head[i]) & 0x7F) << (7 * (9 - i));
        if (std::uint8_t(head[5]) & 0x10)
            end += 10;
        head = head.left(10) + raw.readAt(16, end);
    }
    return isMpegContent(head, QFileInfo(path).suffix().toLower());
}

bool oggFileCutOff(const QString &path)
{
    const RawFile raw(path);
    return raw.isOpen() && raw.readAt(4, 0) == "OggS" && oggCutOff(raw);
}

Decoded decodeFile(const QString &path, const DecodeHooks &hooks)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("cda"))
        throw EngineError(QStringLiteral(
            "CD audio tracks cannot be opened: no disc drive support is available."));
    // Only a regular file: a pipe or a device would block or never end.
    const QString reason = unreadableFileReason(path);
    if (!reason.isEmpty())
        throw EngineError(reason);
    struct stat st
    {
    };
    if (::stat(nativePath(path).constData(), &st) == 0 && st.st_size == 0)
        throw EngineError(QStringLiteral("The file is empty: %1").arg(displayPath(path)));
    // Decoded material goes to a spill file of its own, removed with the
    // last block that uses it.
    const SpillScope scope(hooks.spillFolder);
    Decoded d = isMpegFile(path)           ? decodeMpeg(path, hooks)
                : decodesWithFfmpeg(path) ? decodeFfmpeg(path, hooks)
                                          : decodeSndfile(path, hooks);
    if (hooks.progress)
        hooks.progress(100);
    return d;
}

} // namespace tonvik::audio
