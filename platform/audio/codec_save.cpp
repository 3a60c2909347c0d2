// Writing sounds: libsndfile for WAV, FLAC and Ogg Vorbis, LAME for MP3 (CBR
// at exactly the asked bitrate, with the Xing/LAME info frame written last
// over the frame LAME keeps free for it), twolame for MPEG Layer II, soxr for
// rate conversion.
#include "platform/audio/codec.h"

#include "platform/audio/spill.h"

#include "shared/audio_engine.h"
#include "shared/native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <lame/lame.h>

#include <sndfile.h>
#include <soxr.h>
#include <twolame.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik::audio {

namespace {

constexpr int kChunk = 1 << 16;
using Planar = std::vector<std::vector<float>>;

// Channel mapping then rate conversion, fed in pieces.
class Converter
{
public:
    Converter(int inChannels, int outChannels, int fromRate, int toRate)
        : m_in(inChannels), m_out(outChannels), m_from(fromRate), m_to(toRate)
    {
        if (fromRate != toRate) {
            soxr_error_t err = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
            const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
            m_soxr = soxr_create(fromRate, toRate, unsigned(outChannels), &err, &io, &q, nullptr);
            if (!m_soxr || err)
                throw EngineError(
                    QStringLiteral("The sample rate cannot be converted from %1 to %2 Hz.")
                        .arg(fromRate)
                        .arg(toRate));
        }
    }
    ~Converter()
    {
        if (m_soxr)
            soxr_delete(m_soxr);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // in: m_in channels of n frames; appends the result to out (m_out channels).
    void feed(const Planar &in, std::size_t n, Planar &out)
    {
        Planar mapped = map(in, n);
        if (!m_soxr) {
            append(mapped, n, out);
            return;
        }
        process(&mapped, n, out);
    }
    void finish(Planar &out)
    {
        if (m_soxr)
            process(nullptr, 0, out);
    }

private:
    Planar map(const Planar &in, std::size_t n) const
    {
        if (m_in == m_out)
            return in;
        Planar out(static_cast<std::size_t>(m_out), std::vector<float>(n));
        if (m_out == 1) {
            const float k = 1.0f / float(m_in);
            for (std::size_t i = 0; i < n; ++i) {
                float s = 0;
                for (int c = 0; c < m_in; ++c)
                    s += in[c][i];
                out[0][i] = s * k;
            }
        } else {
            for (int c = 0; c < m_out; ++c)
                std::copy_n(in[std::size_t(c % m_in)].begin(), n, out[c].begin());
        }
        return out;
    }
    static void append(const Planar &in, std::size_t n, Planar &out)
    {
        out.resize(in.size());
        for (std::size_t c = 0; c < in.size(); ++c)
            out[c].insert(out[c].end(), in[c].begin(), in[c].begin() + std::ptrdiff_t(n));
    }
    void process(const Planar *in, std::size_t n, Planar &out)
    {
        out.resize(std::size_t(m_out));
        std::vector<const float *> ip(static_cast<std::size_t>(m_out));
        std::size_t pos = 0;
        for (;;) {
            const std::size_t room = std::size_t(double(n - pos) * m_to / m_from) + 4096;
            Planar buf(static_cast<std::size_t>(m_out), std::vector<float>(room));
            std::vector<float *> op(static_cast<std::size_t>(m_out));
            for (int c = 0; c < m_out; ++c) {
                op[c] = buf[c].data();
                if (in)
                    ip[c] = (*in)[c].data() + pos;
            }
            std::size_t idone = 0, odone = 0;
            soxr_error_t err = soxr_process(m_soxr,
                                            in ? static_cast<soxr_in_t>(ip.data()) : nullptr,
                                            n - pos,
                                            &idone,
                                            static_cast<soxr_out_t>(op.data()),
                                            room,
                                            &odone);
            if (err)
                throw EngineError(QStringLiteral("Sample rate conversion failed."));
            append(buf, odone, out);
            pos += idone;
            if (in ? pos >= n : odone == 0)
                break;
        }
    }

    int m_in, m_out, m_from, m_to;
    soxr_t m_soxr = nullptr;
};

// A file written under a temporary name beside its target and renamed into
// place by commit(); removed again when destroyed uncommitted.
class TempTarget
{
public:
    explicit TempTarget(const QString &path, bool keepExisting = false)
        : m_target(absoluteNativePath(path)), m_keepExisting(keepExisting)
    {
        // Split by hand: QFileInfo would turn bytes of a name that is not
        // valid UTF-8 into "?" when it makes a relative path absolute.
        const qsizetype slash = m_target.lastIndexOf(QLatin1Char('/'));
        const QString folder = m_target.left(slash);
        const QString name = m_target.mid(slash + 1);
        if (name.isEmpty())
            throw EngineError(QStringLiteral("No file name to save to."));
        // Only a regular file is ever replaced: renaming over a pipe or a
        // device would remove something that is not a sound file.
        switch (pathKind(m_target)) {
        case PathKind::Folder:
            throw EngineError(QStringLiteral("A folder has that name: %1").arg(displayPath(path)));
        case PathKind::Other:
            throw EngineError(
                QStringLiteral("This is not a regular file (a pipe, socket or device): %1")
                    .arg(displayPath(path)));
        default:
            break;
        }
        // The name's own bytes: a name that is not valid UTF-8 stays as it is.
        QByteArray tmpl =
            nativePath(folder + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
        m_fd = mkostemp(tmpl.data(), O_CLOEXEC);
        if (m_fd < 0)
            throw EngineError(
                QStringLiteral("The file cannot be written: %1 (%2)")
                    .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(errno))));
        m_temp = tmpl;
    }
    ~TempTarget()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed && !m_temp.isEmpty())
            ::unlink(m_temp.constData());
    }
    int fd() const { return m_fd; }

    void write(const void *data, std::size_t n)
    {
        const char *p = static_cast<const char *>(data);
        while (n > 0) {
            const ssize_t w = ::write(m_fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                fail();
            p += w;
            n -= std::size_t(w);
        }
    }
    void writeAt(const void *data, std::size_t n, off_t offset)
    {
        if (::pwrite(m_fd, data, n, offset) != ssize_t(n))
            fail();
    }
    [[noreturn]] void fail()
    {
        throw EngineError(
            QStringLiteral("The file cannot be written: %1 (%2)")
                .arg(displayPath(m_target), QString::fromLocal8Bit(std::strerror(errno))));
    }

    // Starts writing what is written so far out to the disk, without
    // waiting for it, so commit()'s sync finds little left to do: the disk
    // works while the rest is encoded.
    void startWriteback()
    {
        struct stat st
        {
        };
        if (::fstat(m_fd, &st) != 0)
            return;
        const off_t end = st.st_size;
        if (end - m_writebackFrom >= kWritebackStep) {
            ::sync_file_range(m_fd, m_writebackFrom, end - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
            m_writebackFrom = end;
        }
    }

    void commit()
    {
        // A file saved over keeps its permissions; a new one gets the usual
        // ones for the user's umask (mkstemp makes it private).
        struct stat st
        {
        };
        const QByteArray target = nativePath(m_target);
        const bool replacing = !m_keepExisting && ::stat(target.constData(), &st) == 0;
        if (replacing) {
            ::fchmod(m_fd, st.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(m_fd, 0666 & ~mask);
        }
        // A file saved over is only replaced once the new one is on the
        // disk, so a crash right after can never leave the user with
        // neither. A new file replaces nothing: it is written out by the
        // system in its own time, as any program's new file is (syncing
        // every piece of a chop doubled its time).
        if (replacing && ::fdatasync(m_fd) != 0)
            fail();
        ::close(m_fd);
        m_fd = -1;
        if (m_keepExisting) {
            // link() fails on an existing target, where rename() replaces it;
            // the temporary name goes either way.
            const bool linked = ::link(m_temp.constData(), target.constData()) == 0;
            const int saved = errno;
            ::unlink(m_temp.constData());
            m_committed = true;
            errno = saved;
            if (!linked)
                fail();
            return;
        }
        if (::rename(m_temp.constData(), target.constData()) != 0)
            fail();
        m_committed = true;
    }

private:
    static constexpr off_t kWritebackStep = 8 << 20;
    QString m_target;
    QByteArray m_temp;
    bool m_keepExisting = false;
    int m_fd = -1;
    bool m_committed = false;
    off_t m_writebackFrom = 0;
};

class Sink
{
public:
    virtual ~Sink() = default;
    // Planar float in [-1, 1] (past full scale clipped by the sink).
    virtual void writeFloat(const Planar &audio, std::size_t n) = 0;
    // Planar 16-bit, for material that is exactly 16-bit.
    virtual void writeInt16(const std::vector<std::vector<std::int16_t>> &audio, std::size_t n) = 0;
    // Interleaved 16-bit in the sink's own channel count; false when the
    // sink takes only planar material.
    virtual bool writeInterleavedInt16(const std::int16_t *, std::size_t) { return false; }
    virtual void finish() = 0;
    virtual bool wantsInt16() const = 0;
};

// NaN becomes silence by rule (a NaN converted to an integer is undefined);
// encodeFile() has made every sample finite before it gets here.
std::int16_t toInt16(float v)
{
    return floatToInt16(v);
}

class SndfileSink : public Sink
{
public:
    SndfileSink(
        TempTarget &target, int format, int rate, int channels, const std::vector<CuePoint> &cues)
        : m_channels(channels), m_int16((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16),
          m_int32((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ||
                  (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_32)
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        if (!sf_format_check(&info))
            throw EngineError(QStringLiteral("This sound cannot be written in the chosen format."));
        m_sf = sf_open_fd(target.fd(), SFM_WRITE, &info, SF_FALSE);
        if (!m_sf)
            throw EngineError(QStringLiteral("The file cannot be written: %1")
                                  .arg(QString::fromUtf8(sf_strerror(nullptr))));
        sf_command(m_sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        if (!cues.empty() && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            // SF_CUES with as many points as there are markers (the header's
            // type holds 100): the count, then the points.
            std::vector<std::uint32_t> buf(
                (sizeof(std::uint32_t) + cues.size() * sizeof(SF_CUE_POINT)) /
                    sizeof(std::uint32_t) +
                1);
            buf[0] = std::uint32_t(cues.size());
            auto *points = reinterpret_cast<SF_CUE_POINT *>(buf.data() + 1);
            for (std::size_t i = 0; i < cues.size(); ++i) {
                SF_CUE_POINT p{};
                p.indx = std::int32_t(i + 1);
                p.position = std::uint32_t(cues[i].position);
                p.fcc_chunk = 0x61746164; // "data"
                p.sample_offset = std::uint32_t(cues[i].position);
                const QByteArray label = cues[i].label.toUtf8().left(255);
                std::memcpy(p.name, label.constData(), std::size_t(label.size()));
                std::memcpy(points + i, &p, sizeof p);
            }
            sf_command(m_sf, SFC_SET_CUE, buf.data(), int(buf.size() * sizeof(std::uint32_t)));
        }
    }
    ~SndfileSink() override
    {
        if (m_sf)
            sf_close(m_sf);
    }
    bool wantsInt16() const override { return m_int16; }
    void writeFloat(const Planar &audio, std::size_t n) override
    {
        if (m_int16) {
            m_shorts.resize(n * std::size_t(m_channels));
            std::int16_t *out = m_shorts.data();
            const std::size_t stride = std::size_t(m_channels);
            for (std::size_t c = 0; c < stride; ++c) {
                const float *in = audio[c].data();
                for (std::size_t i = 0; i < n; ++i)
                    out[i * stride + c] = toInt16(in[i]);
            }
            check(sf_writef_short(m_sf, m_shorts.data(), sf_count_t(n)), n);
            return;
        }
        if (m_int32) {
            // The inverse of reading: a power-of-two scale, clipped.
            m_ints.resize(n * std::size_t(m_channels));
            for (int c = 0; c < m_channels; ++c)
                for (std::size_t i = 0; i < n; ++i) {
                    const double v = std::nearbyint(double(audio[c][i]) * 2147483648.0);
                    m_ints[i * m_channels + c] =
                        std::isnan(v) ? 0
                                      : std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
                }
            check(sf_writef_int(m_sf, m_ints.data(), sf_count_t(n)), n);
            return;
        }
        m_floats.resize(n * std::size_t(m_channels));
        for (int c = 0; c < m_channels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                m_floats[i * m_channels + c] = audio[c][i];
        check(sf_writef_float(m_sf, m_floats.data(), sf_count_t(n)), n);
    }
    bool writeInterleavedInt16(const std::int16_t *audio, std::size_t n) override
    {
        if (!m_int16)
            return false;
        check(sf_writef_short(m_sf, audio, sf_count_t(n)), n);
        return true;
    }
    void writeInt16(const std::vector<std::vector<std::int16_t>> &audio, std::size_t n) override
    {
        m_shorts.resize(n * std::size_t(m_channels));
        for (int c = 0; c < m_channels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                m_shorts[i * m_channels + c] = audio[c][i];
        check(sf_writef_short(m_sf, m_shorts.data(), sf_count_t(n)), n);
    }
    void finish() override
    {
        // No sync here: the header is rewritten when the file is closed, and
        // the target's commit() syncs the whole file once, after that, when
        // it replaces one.
        const int err = sf_error(m_sf);
        const int closed = sf_close(m_sf);
        m_sf = nullptr;
        if (err != SF_ERR_NO_ERROR || closed != 0)
            throw EngineError(QStringLiteral("The file could not be completed."));
    }

private:
    void check(sf_count_t written, std::size_t n)
    {
        if (written != sf_count_t(n))
            throw EngineError(QStringLiteral("The file cannot be written: %1")
                                  .arg(QString::fromUtf8(sf_strerror(m_sf))));
    }
    SNDFILE *m_sf = nullptr;
    int m_channels;
    bool m_int16, m_int32;
    std::vector<std::int16_t> m_shorts;
    std::vector<std::int32_t> m_ints;
    std::vector<float> m_floats;
};

class LameSink : public Sink
{
public:
    // The stream starts at streamStart (after a tag written before it), which
    // is where the info frame goes.
    LameSink(TempTarget &target, const OutputSpec &spec, off_t streamStart)
        : m_target(target), m_channels(spec.channels), m_infoFrame(spec.infoFrame),
          m_streamStart(streamStart)
    {
        if (spec.channels < 1 || spec.channels > 2)
            throw EngineError(QStringLiteral("MP3 holds one or two channels."));
        m_lame.reset(lame_init());
        if (!m_lame)
            throw EngineError(QStringLiteral("The MP3 encoder cannot start."));
        lame_global_flags *gf = m_lame.get();
        lame_set_num_channels(gf, spec.channels);
        lame_set_in_samplerate(gf, spec.sampleRate);
        lame_set_out_samplerate(gf, spec.sampleRate);
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, spec.kbps);
        lame_set_quality(gf, std::clamp(spec.quality, 0, 9));
        MPEG_mode mode = spec.channels == 1 ? MONO : JOINT_STEREO;
        if (spec.channels == 2 && spec.mode == 0)
            mode = STEREO;
        lame_set_mode(gf, mode);
        lame_set_bWriteVbrTag(gf, spec.infoFrame ? 1 : 0);
        lame_set_write_id3tag_automatic(gf, 0);
        if (lame_init_params(gf) < 0 || lame_get_out_samplerate(gf) != spec.sampleRate)
            throw EngineError(
                QStringLiteral("MP3 cannot be written at %1 Hz.").arg(spec.sampleRate));
        if (lame_get_brate(gf) != spec.kbps)
            throw EngineError(QStringLiteral("%1 kbit/s is not an MP3 bitrate at %2 Hz.")
                                  .arg(spec.kbps)
                                  .arg(spec.sampleRate));
    }
    bool wantsInt16() const override { return true; }
    void writeFloat(const Planar &audio, std::size_t n) override
    {
        room(n);
        const float *r = audio[std::size_t(m_channels - 1)].data();
        const int bytes = lame_encode_buffer_ieee_float(
            m_lame.get(), audio[0].data(), r, int(n), m_buf.data(), int(m_buf.size()));
        put(bytes);
    }
    void writeInt16(const std::vector<std::vector<std::int16_t>> &audio, std::size_t n) override
    {
        room(n);
        const short *r = audio[std::size_t(m_channels - 1)].data();
        const int bytes = lame_encode_buffer(
            m_lame.get(), audio[0].data(), r, int(n), m_buf.data(), int(m_buf.size()));
        put(bytes);
    }
    void finish() override
    {
        room(0);
        put(lame_encode_flush(m_lame.get(), m_buf.data(), int(m_buf.size())));
        if (m_infoFrame) {
            unsigned char tag[2880];
            const std::size_t n = lame_get_lametag_frame(m_lame.get(), tag, sizeof tag);
            if (n > 0 && n <= sizeof tag)
                m_target.writeAt(tag, n, m_streamStart);
        }
    }

private:
    void room(std::size_t n)
    {
        const std::size_t need = n * 5 / 4 + 7200 + 16384;
        if (m_buf.size() < need)
            m_buf.resize(need);
    }
    void put(int bytes)
    {
        if (bytes < 0)
            throw EngineError(QStringLiteral("MP3 encoding failed."));
        m_target.write(m_buf.data(), std::size_t(bytes));
    }
    // Closed however the sink ends, a constructor that throws included.
    struct Closer
    {
        void operator()(lame_global_flags *gf) const { lame_close(gf); }
    };
    TempTarget &m_target;
    std::unique_ptr<lame_global_flags, Closer> m_lame;
    int m_channels;
    bool m_infoFrame;
    off_t m_streamStart;
    std::vector<unsigned char> m_buf;
};

class TwolameSink : public Sink
{
public:
    TwolameSink(TempTarget &target, const OutputSpec &spec)
        : m_target(target), m_channels(spec.channels)
    {
        if (spec.channels < 1 || spec.channels > 2)
            throw EngineError(QStringLiteral("MPEG Layer II holds one or two channels."));
        m_twolame.reset(twolame_init());
        if (!m_twolame)
            throw EngineError(QStringLiteral("The MPEG Layer II encoder cannot start."));
        twolame_options *opts = m_twolame.get();
        twolame_set_num_channels(opts, spec.channels);
        twolame_set_in_samplerate(opts, spec.sampleRate);
        twolame_set_out_samplerate(opts, spec.sampleRate);
        twolame_set_bitrate(opts, spec.kbps);
        twolame_set_mode(opts,
                         spec.channels == 1 ? TWOLAME_MONO
                         : spec.mode == 0   ? TWOLAME_STEREO
                                            : TWOLAME_JOINT_STEREO);
        if (twolame_init_params(opts) != 0)
            throw EngineError(QStringLiteral("MPEG Layer II cannot be written at %1 Hz, %2 kbit/s.")
                                  .arg(spec.sampleRate)
                                  .arg(spec.kbps));
    }
    bool wantsInt16() const override { return true; }
    void writeFloat(const Planar &audio, std::size_t n) override
    {
        room(n);
        put(twolame_encode_buffer_float32(m_twolame.get(),
                                          audio[0].data(),
                                          audio[std::size_t(m_channels - 1)].data(),
                                          int(n),
                                          m_buf.data(),
                                          int(m_buf.size())));
    }
    void writeInt16(const std::vector<std::vector<std::int16_t>> &audio, std::size_t n) override
    {
        room(n);
        put(twolame_encode_buffer(m_twolame.get(),
                                  audio[0].data(),
                                  audio[std::size_t(m_channels - 1)].data(),
                                  int(n),
                                  m_buf.data(),
                                  int(m_buf.size())));
    }
    void finish() override
    {
        room(0);
        put(twolame_encode_flush(m_twolame.get(), m_buf.data(), int(m_buf.size())));
    }

private:
    void room(std::size_t n)
    {
        const std::size_t need = n * 2 + 16384;
        if (m_buf.size() < need)
            m_buf.resize(need);
    }
    void put(int bytes)
    {
        if (bytes < 0)
            throw EngineError(QStringLiteral("MPEG Layer II encoding failed."));
        m_target.write(m_buf.data(), std::size_t(bytes));
    }
    struct Closer
    {
        void operator()(twolame_options *opts) const { twolame_close(&opts); }
    };
    TempTarget &m_target;
    std::unique_ptr<twolame_options, Closer> m_twolame;
    int m_channels;
    std::vector<unsigned char> m_buf;
};

// libsndfile writes the cue points but not their labels: a LIST "adtl"
// chunk with one "labl" per cue (numbered as the cue points, from 1) goes
// after the data, and the RIFF size is brought up to date.
void appendCueLabels(TempTarget &target, const std::vector<CuePoint> &cues)
{
    auto le32 = [](QByteArray &b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    QByteArray list("adtl");
    for (std::size_t i = 0; i < cues.size(); ++i) {
        QByteArray text = cues[i].label.toUtf8();
        text.append('\0');
        list.append("labl");
        le32(list, std::uint32_t(4 + text.size()));
        le32(list, std::uint32_t(i + 1));
        list.append(text);
        if (text.size() & 1)
            list.append('\0');
    }
    QByteArray chunk("LIST");
    le32(chunk, std::uint32_t(list.size()));
    chunk.append(list);
    off_t end = ::lseek(target.fd(), 0, SEEK_END);
    if (end < 0)
        target.fail();
    if (end & 1) { // chunks start on even offsets
        target.writeAt("", 1, end);
        ++end;
    }
    target.writeAt(chunk.constData(), std::size_t(chunk.size()), end);
    QByteArray riff;
    le32(riff, std::uint32_t(end + chunk.size() - 8));
    target.writeAt(riff.constData(), 4, 4);
}

// Samples that are not numbers become silence and infinite ones full scale
// before anything else sees them: a resampling filter would spread a NaN
// over its whole length, and the encoders assume finite input (LAME's own
// checks abort the program on NaN, infinities and values past about 1e6).
// Returns how many were infinite (clipped, in effect).
std::int64_t makeFinite(Planar &audio, std::size_t n)
{
    std::int64_t clipped = 0;
    for (auto &ch : audio)
        for (std::size_t i = 0; i < n; ++i) {
            float &v = ch[i];
            if (std::isfinite(v))
                continue;
            if (std::isnan(v)) {
                v = 0.0f;
            } else {
                v = v > 0 ? 1.0f : -1.0f;
                ++clipped;
            }
        }
    return clipped;
}

// What goes into the sink: finite always (conversion of values near the
// float limit can overflow), and within full scale when the format clips.
// Returns how many samples were clipped.
std::int64_t clipForSink(Planar &audio, bool clips)
{
    std::int64_t clipped = 0;
    for (auto &ch : audio) {
        for (float &v : ch) {
            if (std::isnan(v)) {
                v = 0.0f;
            } else if (clips ? (v > 1.0f || v < -1.0f) : std::isinf(v)) {
                v = v > 0 ? 1.0f : -1.0f;
                ++clipped;
            }
        }
    }
    return clipped;
}

int pcmSubtype(int bits)
{
    switch (bits) {
    case 8:
        return SF_FORMAT_PCM_U8;
    case 16:
        return SF_FORMAT_PCM_16;
    case 24:
        return SF_FORMAT_PCM_24;
    case 32:
        return SF_FORMAT_FLOAT;
    default:
        throw EngineError(QStringLiteral("PCM cannot be written with %1 bits.").arg(bits));
    }
}

} // namespace

int pcmContainerFor(std::int64_t frames, int channels, int bits)
{
    // Room for the header and the cue and list chunks besides the data.
    constexpr std::int64_t kLargestWavData = 0xFFFFFFFFLL - (1 << 20);
    const std::int64_t bytes = frames * channels * std::max(1, bits / 8);
    return bytes > kLargestWavData ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
}

int pcmFormatFor(const QString &path, std::int64_t frames, int channels, int bits)
{
    // A name ending in .aif or .aiff gets AIFF, as every reader of the name
    // expects; AIFF has no unsigned 8-bit samples.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("aif") || suffix == QLatin1String("aiff"))
        return SF_FORMAT_AIFF | (bits == 8 ? SF_FORMAT_PCM_S8 : pcmSubtype(bits));
    return pcmContainerFor(frames, channels, bits) | pcmSubtype(bits);
}

std::vector<std::vector<float>> convertRateAndChannels(std::vector<std::vector<float>> audio,
                                                       int fromRate,
                                                       int toRate,
                                                       int channels)
{
    if (audio.empty())
        return audio;
    if (int(audio.size()) == channels && fromRate == toRate)
        return audio;
    Converter conv(int(audio.size()), channels, fromRate, toRate);
    Planar out(static_cast<std::size_t>(channels));
    conv.feed(audio, audio[0].size(), out);
    conv.finish(out);
    return out;
}

std::optional<MpegSettings> fitMpegSettings(int layer, int sampleRate, int kbps, int channels)
{
    static constexpr int kAnyMpeg[] = {
        8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320, 384};
    if (std::find(std::begin(kAnyMpeg), std::end(kAnyMpeg), kbps) == std::end(kAnyMpeg))
        return std::nullopt;
    struct Family
    {
        std::array<int, 3> rates;
        std::vector<int> kbps;
    };
    // LAME's tables for layer III: MPEG-1, MPEG-2 and MPEG-2.5 (which LAME
    // keeps to 64 kbit/s). Layer II has no MPEG-2.5; in MPEG-1 its low
    // bitrates are for one channel only and its high ones for two.
    const std::vector<int> lsf = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    std::vector<Family> families;
    if (layer == 3) {
        families = {
            {{32000, 44100, 48000},
             {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
            {{16000, 22050, 24000}, lsf},
            {{8000, 11025, 12000}, {8, 16, 24, 32, 40, 48, 56, 64}},
        };
    } else if (layer == 2) {
        const std::vector<int> mono = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192};
        const std::vector<int> stereo = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};
        families = {
            {{32000, 44100, 48000}, channels == 1 ? mono : stereo},
            {{16000, 22050, 24000}, lsf},
        };
    } else {
        return std::nullopt;
    }
    MpegSettings out{0, 0};
    const Family *family = nullptr;
    for (const Family &f : families)
        for (int rate : f.rates)
            if (!family || std::abs(rate - sampleRate) < std::abs(out.sampleRate - sampleRate) ||
                (std::abs(rate - sampleRate) == std::abs(out.sampleRate - sampleRate) &&
                 rate > out.sampleRate)) {
                family = &f;
                out.sampleRate = rate;
            }
    for (int b : family->kbps)
        if (out.kbps == 0 || std::abs(b - kbps) < std::abs(out.kbps - kbps))
            out.kbps = b;
    return out;
}

std::int64_t encodeFile(const SoundData &sound,
                        std::int64_t from,
                        std::int64_t to,
                        const OutputSpec &asked,
                        const QString &path,
                        const std::vector<CuePoint> &cues,
                        const std::function<void(int)> &progress)
{
    if (sound.empty())
        throw EngineError(QStringLiteral("There is no sound to save."));
    if (asked.channels < 1 || asked.channels > 8)
        throw EngineError(QStringLiteral("%1 channels cannot be saved.").arg(asked.channels));
    if (asked.sampleRate < 1000 || asked.sampleRate > 384000)
        throw EngineError(QStringLiteral("%1 Hz cannot be saved.").arg(asked.sampleRate));
    // MPEG audio: the nearest rate and bitrate the layer has, so "Save as
    // MP3" at the sound's own rate works whatever that rate is.
    OutputSpec spec = asked;
    if (spec.kind == OutputSpec::Mp3 || spec.kind == OutputSpec::Mp2) {
        const auto fit = fitMpegSettings(
            spec.kind == OutputSpec::Mp3 ? 3 : 2, spec.sampleRate, spec.kbps, spec.channels);
        if (!fit)
            throw EngineError(
                QStringLiteral("%1 kbit/s is not an MPEG audio bitrate.").arg(spec.kbps));
        spec.sampleRate = fit->sampleRate;
        spec.kbps = fit->kbps;
    }
    from = std::clamp<std::int64_t>(from, 0, sound.length());
    to = std::clamp<std::int64_t>(to, from, sound.length());

    // Cue positions count frames of the sound; the file counts its own, which
    // differ when the rate is converted on the way.
    std::vector<CuePoint> fileCues = cues;
    if (sound.rate != spec.sampleRate)
        for (auto &cue : fileCues)
            cue.position =
                std::int64_t(std::llround(double(cue.position) * spec.sampleRate / sound.rate));

    TempTarget target(path, spec.keepExisting);
    // MPEG audio carries tags around the stream: ID3v2 first, ID3v1 last.
    const bool mpeg = spec.kind == OutputSpec::Mp3 || spec.kind == OutputSpec::Mp2;
    if (mpeg && !spec.id3v2.isEmpty())
        target.write(spec.id3v2.constData(), std::size_t(spec.id3v2.size()));
    std::unique_ptr<Sink> sink;
    switch (spec.kind) {
    case OutputSpec::Pcm:
        sink = std::make_unique<SndfileSink>(target,
                                             pcmFormatFor(path,
                                                          std::int64_t(std::llround(
                                                              double(to - from) *
                                                              spec.sampleRate / sound.rate)),
                                                          spec.channels,
                                                          spec.bits),
                                             spec.sampleRate,
                                             spec.channels,
                                             fileCues);
        break;
    case OutputSpec::Flac:
        sink = std::make_unique<SndfileSink>(
            target,
            SF_FORMAT_FLAC | (spec.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16),
            spec.sampleRate,
            spec.channels,
            std::vector<CuePoint>{});
        break;
    case OutputSpec::Vorbis:
        sink = std::make_unique<SndfileSink>(target,
                                             SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                                             spec.sampleRate,
                                             spec.channels,
                                             std::vector<CuePoint>{});
        break;
    case OutputSpec::Mp3:
        sink = std::make_unique<LameSink>(target, spec, off_t(spec.id3v2.size()));
        break;
    case OutputSpec::Mp2:
        sink = std::make_unique<TwolameSink>(target, spec);
        break;
    }

    const int inCh = sound.channels();
    const bool convert = inCh != spec.channels || sound.rate != spec.sampleRate;
    bool exact = !convert && sink->wantsInt16();
    for (const auto &t : sound.tracks)
        exact = exact && t->allInt16();

    // Float WAV and Vorbis keep samples past full scale; every other format
    // clips them, and the caller is told how many.
    const bool clips =
        !(spec.kind == OutputSpec::Vorbis || (spec.kind == OutputSpec::Pcm && spec.bits == 32));
    std::int64_t clipped = 0;

    const std::int64_t total = std::max<std::int64_t>(to - from, 1);
    int lastPercent = -1;
    auto report = [&](std::int64_t pos) {
        const int p = int((pos - from) * 99 / total);
        if (progress && p != lastPercent) {
            lastPercent = p;
            progress(p);
        }
    };
    if (exact) {
        std::vector<std::vector<std::int16_t>> buf(static_cast<std::size_t>(inCh),
                                                   std::vector<std::int16_t>(kChunk));
        // A stretch of a 16-bit WAV read where it lies goes out as it lies,
        // read once for all channels.
        std::vector<std::int16_t> inter(std::size_t(kChunk) * std::size_t(inCh));
        for (std::int64_t pos = from; pos < to; pos += kChunk) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(kChunk, to - pos));
            if (sound.readInterleavedInt16(pos, std::int64_t(n), inter.data()) &&
                sink->writeInterleavedInt16(inter.data(), n)) {
                target.startWriteback();
                report(pos);
                continue;
            }
            for (int c = 0; c < inCh; ++c)
                sound.tracks[c]->readInt16(pos, std::int64_t(n), buf[c].data());
            sink->writeInt16(buf, n);
            target.startWriteback();
            report(pos);
        }
    } else if (!convert && spec.kind == OutputSpec::Pcm && spec.bits == 16) {
        // Float material to 16-bit WAV: clipped, counted and converted in one
        // pass per chunk (what makeFinite, clipForSink and the sink's own
        // conversion do one after another below, with the same result).
        std::vector<float> in(kChunk);
        std::vector<std::vector<std::int16_t>> buf(static_cast<std::size_t>(inCh),
                                                   std::vector<std::int16_t>(kChunk));
        for (std::int64_t pos = from; pos < to; pos += kChunk) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(kChunk, to - pos));
            for (int c = 0; c < inCh; ++c) {
                sound.tracks[c]->read(pos, std::int64_t(n), in.data());
                std::int16_t *out = buf[c].data();
                std::int64_t over = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const float v = in[i];
                    over += (v > 1.0f) | (v < -1.0f); // the infinities too; NaN is neither
                    out[i] = floatToInt16(v);
                }
                clipped += over;
            }
            sink->writeInt16(buf, n);
            target.startWriteback();
            report(pos);
        }
    } else if (!convert) {
        // Same rate and channels: each chunk is written as it is read.
        Planar in(static_cast<std::size_t>(inCh));
        for (std::int64_t pos = from; pos < to; pos += kChunk) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(kChunk, to - pos));
            for (int c = 0; c < inCh; ++c) {
                in[c].resize(n);
                sound.tracks[c]->read(pos, std::int64_t(n), in[c].data());
            }
            clipped += makeFinite(in, n);
            clipped += clipForSink(in, clips);
            sink->writeFloat(in, n);
            target.startWriteback();
            report(pos);
        }
    } else {
        Converter conv(inCh, spec.channels, sound.rate, spec.sampleRate);
        Planar in(static_cast<std::size_t>(inCh), std::vector<float>(kChunk));
        for (std::int64_t pos = from; pos < to; pos += kChunk) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(kChunk, to - pos));
            for (int c = 0; c < inCh; ++c)
                sound.tracks[c]->read(pos, std::int64_t(n), in[c].data());
            clipped += makeFinite(in, n);
            Planar out;
            conv.feed(in, n, out);
            clipped += clipForSink(out, clips);
            if (!out.empty() && !out[0].empty())
                sink->writeFloat(out, out[0].size());
            target.startWriteback();
            report(pos);
        }
        Planar out;
        conv.finish(out);
        clipped += clipForSink(out, clips);
        if (!out.empty() && !out[0].empty())
            sink->writeFloat(out, out[0].size());
    }
    sink->finish();
    sink.reset();
    if (mpeg && !spec.id3v1.isEmpty())
        target.write(spec.id3v1.constData(), std::size_t(spec.id3v1.size()));
    if (spec.kind == OutputSpec::Pcm && !fileCues.empty())
        appendCueLabels(target, fileCues);
    // A file the sound reads that changed while it was written would have
    // given silence: the target is left as it was.
    if (const QString lost = sound.lostSource(true); !lost.isEmpty())
        throw EngineError(lostSourceMessage(lost));
    target.commit();
    if (progress)
        progress(100);
    return clipped;
}

} // namespace tonvik::audio
