// Reading sound files: libsndfile for WAV, Ogg Vorbis and FLAC (and whatever
// else it knows), mpg123 directly for MPEG audio so the gapless length of
// LAME-tagged files comes out exact.
#include "platform/audio/codec.h"

#include "shared/audio_engine.h"

#include <QFile>
#include <QFileInfo>

#include <mpg123.h>
#include <sndfile.h>

#include <chrono>
#include <cstring>
#include <mutex>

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
            std::vector<std::int16_t> v(static_cast<std::size_t>(frames));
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
            std::vector<float> v(static_cast<std::size_t>(frames));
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

// libsndfile quietly shortens a WAV whose data chunk claims more bytes than
// the file holds; a cut-off file is damaged and must say so.
void checkWavComplete(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray head = f.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return;
    const qint64 size = f.size();
    qint64 pos = 12;
    while (pos + 8 <= size) {
        f.seek(pos);
        const QByteArray ch = f.read(8);
        if (ch.size() < 8)
            break;
        quint32 len;
        std::memcpy(&len, ch.constData() + 4, 4);
        if (ch.startsWith("data")) {
            // 0 and 0xFFFFFFFF are the placeholders of a writer that never
            // finished its header; libsndfile reads to the end then.
            if (len != 0 && len != 0xFFFFFFFFu && pos + 8 + qint64(len) > size)
                throw EngineError(
                    QStringLiteral("The file is damaged: its sound data is cut off."));
            return;
        }
        pos += 8 + qint64(len) + (len & 1);
    }
}

Decoded decodeSndfile(const QString &path, const DecodeHooks &hooks)
{
    checkWavComplete(path);
    SF_INFO info{};
    SNDFILE *sf = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!sf)
        throw EngineError(QStringLiteral("The file cannot be read as sound: %1")
                              .arg(QString::fromUtf8(sf_strerror(nullptr))));
    struct Closer
    {
        SNDFILE *sf;
        ~Closer() { sf_close(sf); }
    } closer{sf};
    if (info.channels < 1 || info.channels > 8 || info.samplerate < 1000 ||
        info.samplerate > 384000)
        throw EngineError(QStringLiteral("The file has an unsupported sound format."));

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
    if (sf_error(sf) != SF_ERR_NO_ERROR)
        throw EngineError(
            QStringLiteral("The file is damaged: %1").arg(QString::fromUtf8(sf_strerror(sf))));
    if (info.frames > 0 && col.frames() < info.frames && major != SF_FORMAT_OGG)
        throw EngineError(QStringLiteral("The file is damaged: its sound data is cut off."));
    out.sound = col.build();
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
    const QByteArray name = QFile::encodeName(path);
    if (mpg123_open(mh, name.constData()) != MPG123_OK)
        throw EngineError(QStringLiteral("The file cannot be opened: %1").arg(path));
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1)
        throw EngineError(QStringLiteral("The file is not MPEG audio or is damaged."));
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
    (void)badFrames; // a damaged tail keeps what decoded before it
    out.sound = col.build();
    return out;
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

} // namespace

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

Decoded decodeFile(const QString &path, const DecodeHooks &hooks)
{
    const QFileInfo fi(path);
    const QString suffix = fi.suffix().toLower();
    if (suffix == QLatin1String("cda"))
        throw EngineError(QStringLiteral(
            "CD audio tracks cannot be opened: no disc drive support is available."));
    if (!fi.isFile())
        throw EngineError(QStringLiteral("The file does not exist: %1").arg(path));
    if (fi.size() == 0)
        throw EngineError(QStringLiteral("The file is empty: %1").arg(path));
    Decoded d = isMpegName(suffix) ? decodeMpeg(path, hooks) : decodeSndfile(path, hooks);
    if (hooks.progress)
        hooks.progress(100);
    return d;
}

} // namespace tonvik::audio
