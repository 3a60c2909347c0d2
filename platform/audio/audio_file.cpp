#include "platform/audio/audio_file.h"

#include "platform/audio/codec.h"
#include "platform/audio/ffmpeg_input.h"
#include "shared/audio_engine.h"
#include "shared/native_path.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>

#include <lame/lame.h>
#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace tonvik::audio {

namespace {

void putLe(unsigned char *p, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The reading side: libsndfile for WAV and its other types, mpg123 for MPEG
// audio, FFmpeg for the formats neither reads (the engine's rule,
// decodesWithFfmpeg), all streamed in 16-bit samples.
class Reader
{
public:
    ~Reader() { close(); }

    // Empty on success, else the reason.
    QString open(const QString &path)
    {
        close();
        // Nothing of the file read before carries over, should this one
        // fail before its own format is known.
        m_rate = 0;
        m_channels = 0;
        const QString reason = unreadableFileReason(path);
        if (!reason.isEmpty())
            return reason;
        const QByteArray name = nativePath(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("The file cannot be opened: %1").arg(errnoText());
        struct stat st
        {
        };
        const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
        if (empty) {
            ::close(fd);
            return QStringLiteral("The file is empty.");
        }
        QString error;
        if (isMpegFile(path)) {
            error = openMpeg(fd); // takes the descriptor
        } else if (decodesWithFfmpeg(path)) {
            ::close(fd);
            error = openFfmpeg(path);
        } else {
            ::close(fd);
            error = openSndfile(path);
        }
        if (error.isEmpty()) {
            if (m_rate < 1000 || m_rate > 384000)
                error = QStringLiteral("The file's sample rate (%1 Hz) is not usable.").arg(m_rate);
            else if (m_channels < 1 || m_channels > 2)
                error = QStringLiteral("Only mono and stereo files can be read (this one has %1 "
                                       "channels).")
                            .arg(m_channels);
        }
        if (!error.isEmpty())
            close();
        return error;
    }

    bool isOpen() const { return m_sf || m_mh || m_ff; }
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    std::int64_t totalFrames() const { return m_total; }
    // The channels read() hands out (see setReadChannels).
    int outChannels() const { return m_mixTo > 0 ? m_mixTo : m_channels; }
    void setOutChannels(int channels)
    {
        m_mixTo = (channels == 1 || channels == 2) && channels != m_channels ? channels : 0;
    }

    // Appends up to `frames` frames to out; empty error unless damage ended
    // the reading.
    QString read(int frames, QByteArray &out)
    {
        if (frames <= 0 || !isOpen() || m_done)
            return {};
        const std::size_t frameBytes = std::size_t(m_channels) * 2;
        out.resize(qsizetype(std::size_t(frames) * frameBytes));
        std::size_t have = 0; // frames
        bool mixed = false;   // already at one channel
        QString error;
        if (m_ff) {
            have = m_ff->readInt16(reinterpret_cast<std::int16_t *>(out.data()),
                                   std::size_t(frames));
            m_read += std::int64_t(have);
            if (have < std::size_t(frames)) {
                m_done = true;
                if (m_ff->damaged())
                    error = QStringLiteral("The file is damaged: its sound data is cut off.");
            }
        } else if (m_sf) {
            short *to = reinterpret_cast<short *>(out.data());
            sf_count_t n = 0;
            if (m_floating) {
                // libsndfile hands floating-point sound to a short reader
                // unscaled (0.5 becomes 0), so it is read as floats and
                // scaled here, clipped at full scale; a mix down to mono is
                // made before the clipping.
                m_floats.resize(std::size_t(frames) * std::size_t(m_channels));
                n = sf_readf_float(m_sf, m_floats.data(), frames);
                const auto clip = [](float v) {
                    return short(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
                };
                const std::size_t got = std::size_t(std::max<sf_count_t>(n, 0));
                if (m_mixTo == 1 && m_channels == 2) {
                    for (std::size_t f = 0; f < got; ++f)
                        to[f] = clip((m_floats[2 * f] + m_floats[2 * f + 1]) * 0.5f);
                    mixed = true;
                } else {
                    for (std::size_t i = 0; i < got * std::size_t(m_channels); ++i)
                        to[i] = clip(m_floats[i]);
                }
            } else {
                n = sf_readf_short(m_sf, to, frames);
            }
            have = n > 0 ? std::size_t(n) : 0;
            m_read += std::int64_t(have);
            if (have < std::size_t(frames)) {
                m_done = true;
                if (m_cutOff || m_read < m_total || sf_error(m_sf) != SF_ERR_NO_ERROR)
                    error = QStringLiteral("The file is damaged: its sound data is cut off.");
            }
        } else {
            std::size_t bytes = 0;
            const std::size_t want = std::size_t(frames) * frameBytes;
            while (bytes < want) {
                std::size_t done = 0;
                const int r = mpg123_read(m_mh,
                                          reinterpret_cast<unsigned char *>(out.data()) + bytes,
                                          want - bytes,
                                          &done);
                bytes += done;
                if (r == MPG123_DONE) {
                    m_done = true;
                    break;
                }
                if (r == MPG123_NEW_FORMAT) {
                    long rate = 0;
                    int channels = 0, enc = 0;
                    mpg123_getformat(m_mh, &rate, &channels, &enc);
                    if (rate != m_rate || channels != m_channels) {
                        error = QStringLiteral("The file changes its sound format midway.");
                        m_done = true;
                        break;
                    }
                    continue;
                }
                if (r != MPG123_OK) {
                    error = QStringLiteral("The file is damaged: its MPEG audio stops decoding.");
                    m_done = true;
                    break;
                }
            }
            have = bytes / frameBytes;
            m_read += std::int64_t(have);
        }
        if (mixed) {
            out.resize(qsizetype(have * 2));
        } else {
            out.resize(qsizetype(have * frameBytes));
            if (outChannels() != m_channels) {
                // Integer sound: the mix of two 16-bit samples never clips.
                const auto *s = reinterpret_cast<const std::int16_t *>(out.constData());
                QByteArray changed(qsizetype(have * std::size_t(outChannels()) * 2), '\0');
                auto *d = reinterpret_cast<std::int16_t *>(changed.data());
                for (std::size_t f = 0; f < have; ++f) {
                    if (outChannels() == 1)
                        d[f] = std::int16_t((int(s[2 * f]) + int(s[2 * f + 1])) / 2);
                    else
                        d[2 * f] = d[2 * f + 1] = s[f];
                }
                out = changed;
            }
        }
        return error;
    }

    void close()
    {
        m_input.reset();
        m_ff.reset();
        m_sf = nullptr;
        if (m_mh) {
            mpg123_close(m_mh);
            mpg123_delete(m_mh);
        }
        m_mh = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_total = 0;
        m_read = 0;
        m_mixTo = 0;
        m_done = false;
        m_cutOff = false;
        m_floating = false;
    }

private:
    QString openSndfile(const QString &path)
    {
        // The editor's own way in, so a file the editor opens (a recording
        // whose writer died before it wrote any size, say) reads here too.
        m_input = std::make_unique<SndfileInput>(path);
        m_sf = m_input->sf();
        if (!m_sf)
            return QStringLiteral("The file is not a sound file this program reads, or it is "
                                  "damaged.");
        m_cutOff = m_input->cutOff();
        const SF_INFO &info = m_input->info();
        m_rate = info.samplerate;
        m_channels = info.channels;
        m_total = std::max<sf_count_t>(0, info.frames);
        const int sub = info.format & SF_FORMAT_SUBMASK;
        m_floating = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        // A file that states no sound: an empty copy is no result.
        if (m_total == 0)
            return QStringLiteral("The file holds no sound (or states none).");
        // Floating-point files clip at full scale instead of wrapping.
        sf_command(m_sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return {};
    }

    QString openMpeg(int fd)
    {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        m_fd = fd;
        int err = MPG123_OK;
        m_mh = mpg123_new(nullptr, &err);
        if (!m_mh)
            return QStringLiteral("The MPEG decoder cannot start.");
        mpg123_param(m_mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
        mpg123_format_none(m_mh);
        const long *rates = nullptr;
        std::size_t nrates = 0;
        mpg123_rates(&rates, &nrates);
        for (std::size_t i = 0; i < nrates; ++i)
            mpg123_format(m_mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_open_fd(m_mh, fd) != MPG123_OK ||
            mpg123_getformat(m_mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1)
            return QStringLiteral("The file is not MPEG audio or is damaged.");
        mpg123_format_none(m_mh);
        mpg123_format(m_mh, rate, channels, MPG123_ENC_SIGNED_16);
        m_rate = int(rate);
        m_channels = channels;
        // The exact length: a scan of the frame headers (cheap) when the
        // stream has no info frame that gives it.
        mpg123_scan(m_mh);
        m_total = std::max<off_t>(0, mpg123_length(m_mh));
        return {};
    }

    // FFmpeg's formats: read as 16-bit samples the way FFmpeg's own tools
    // convert them, so a conversion to WAV equals `ffmpeg -i FILE -f wav`.
    QString openFfmpeg(const QString &path)
    {
        try {
            m_ff = std::make_unique<FfmpegInput>(path);
        } catch (const EngineError &e) {
            return e.message();
        }
        m_rate = m_ff->sampleRate();
        m_channels = m_ff->channels();
        // The length the container states (for progress); the sound read
        // is what decodes.
        m_total = std::max<std::int64_t>(0, m_ff->statedFrames());
        return {};
    }

    std::unique_ptr<SndfileInput> m_input;
    std::unique_ptr<FfmpegInput> m_ff;
    SNDFILE *m_sf = nullptr; // m_input's
    mpg123_handle *m_mh = nullptr;
    int m_fd = -1; // the descriptor mpg123 reads (libsndfile closes its own)
    int m_rate = 0;
    int m_mixTo = 0; // the channels read() hands out, 0: the file's own
    int m_channels = 0;
    std::int64_t m_total = 0;
    std::int64_t m_read = 0;
    bool m_done = false;
    bool m_cutOff = false;
    bool m_floating = false;     // floating-point samples, read as floats
    std::vector<float> m_floats; // their buffer
};

class FileWriter : public AudioFile
{
public:
    ~FileWriter() override { close(); }

    void setMp3Quality(int quality) override { m_quality = std::clamp(quality, -1, 9); }

    void setSourceFormat(int sampleRate, int channels) override
    {
        if (channels < 1 || channels > 2 || sampleRate < 1000 || sampleRate > 384000) {
            fail(QStringLiteral("Unsupported source format: %1 Hz, %2 channels")
                     .arg(sampleRate)
                     .arg(channels));
            return;
        }
        m_srcRate = sampleRate;
        m_srcChannels = channels;
    }

    void abandon() override
    {
        if (!m_file)
            return;
        std::fclose(m_file);
        m_file = nullptr;
        closeEncoder();
        closeResampler();
        ::unlink((m_temp.isEmpty() ? m_target : m_temp).constData());
        m_temp.clear();
    }

    void openRead(const QString &path) override
    {
        close();
        m_readMode = true;
        m_status = 0;
        m_error.clear();
        const QString error = m_reader.open(path);
        if (!error.isEmpty())
            fail(error);
    }

    void setReadChannels(int channels) override
    {
        if (m_readMode)
            m_reader.setOutChannels(channels);
    }

    int bytesPerFrame() const override
    {
        return (m_readMode ? m_reader.outChannels() : m_channels) * 2;
    }
    std::int64_t totalFrames() const override
    {
        return m_readMode ? m_reader.totalFrames() : m_frames;
    }

    QByteArray read(int frames) override
    {
        QByteArray out;
        if (!m_readMode || m_status < 0)
            return out;
        const QString error = m_reader.read(frames, out);
        if (!error.isEmpty())
            fail(error);
        return out;
    }

    void setPcmFormat(int sampleRate, int channels, int bits) override
    {
        m_readMode = false;
        m_mp3 = false;
        m_rate = sampleRate;
        m_channels = channels;
        m_bits = bits;
        m_kbps = 0;
    }

    void setMp3Format(int sampleRate, int kbps, int channels) override
    {
        m_readMode = false;
        m_mp3 = true;
        m_rate = sampleRate;
        m_channels = channels;
        m_bits = 16;
        m_kbps = kbps;
    }

    void create(const QString &path, int flags) override
    {
        close();
        m_readMode = false;
        m_status = 0;
        m_error.clear();
        m_frames = 0;
        m_dataBytes = 0;
        m_srcRate = 0;
        m_srcChannels = 0;
        m_flags = flags;
        m_temp.clear();
        if (m_channels < 1 || m_channels > 2)
            return fail(QStringLiteral("Unsupported channel count: %1").arg(m_channels));
        if (m_rate < 1000 || m_rate > 384000)
            return fail(QStringLiteral("Unsupported sample rate: %1").arg(m_rate));
        if (!m_mp3 && m_bits != 8 && m_bits != 16 && m_bits != 24)
            return fail(QStringLiteral("Unsupported sample size: %1 bits").arg(m_bits));
        if (m_mp3 && !openEncoder())
            return;

        m_target = nativePath(path); // the name's own bytes
        struct stat there
        {
        };
        if ((flags & kKeepExisting) && (flags & kReplaceWhenDone) &&
            ::lstat(m_target.constData(), &there) == 0) {
            // The rename at the end would refuse it: say so before any work.
            closeEncoder();
            return fail(QStringLiteral("Cannot create %1: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(EEXIST))));
        }
        if (flags & kReplaceWhenDone) {
            m_file = openTemporary();
        } else {
            // "x": never replace a file the caller wants kept, even one that
            // appears between a check and the open.
            m_file = std::fopen(m_target.constData(), (flags & kKeepExisting) ? "wbx" : "wb");
        }
        if (!m_file) {
            closeEncoder();
            return fail(QStringLiteral("Cannot create %1: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (!m_mp3)
            writeWavHeader();
    }

    int status() const override { return m_status; }
    QString errorText() const override { return m_error; }
    int sampleRate() const override { return m_readMode ? m_reader.sampleRate() : m_rate; }
    int channels() const override { return m_readMode ? m_reader.outChannels() : m_channels; }
    int kbps() const override { return m_mp3 ? m_kbps : 0; }
    std::int64_t framesWritten() const override { return m_frames; }

    void appendBlock(const std::int16_t *samples, std::size_t count) override
    {
        if (!m_file || m_status < 0 || !samples)
            return;
        const int srcChannels = m_srcChannels > 0 ? m_srcChannels : m_channels;
        const int srcRate = m_srcRate > 0 ? m_srcRate : m_rate;
        count -= count % std::size_t(srcChannels);
        if (count == 0)
            return;
        if (srcChannels != m_channels) {
            const std::size_t frames = count / std::size_t(srcChannels);
            m_mixed.resize(frames * std::size_t(m_channels));
            for (std::size_t f = 0; f < frames; ++f) {
                if (m_channels == 1) {
                    const int sum = int(samples[2 * f]) + int(samples[2 * f + 1]);
                    m_mixed[f] = std::int16_t(sum / 2);
                } else {
                    m_mixed[2 * f] = m_mixed[2 * f + 1] = samples[f];
                }
            }
            samples = m_mixed.data();
            count = m_mixed.size();
        }
        if (srcRate != m_rate) {
            if (!m_soxr && !openResampler(srcRate))
                return;
            std::size_t left = count / std::size_t(m_channels);
            const std::size_t room = left * std::size_t(m_rate) / std::size_t(srcRate) + 64;
            m_resampled.resize(room * std::size_t(m_channels));
            while (left > 0 && m_status == 0) {
                std::size_t done = 0, produced = 0;
                const soxr_error_t err =
                    soxr_process(m_soxr, samples, left, &done, m_resampled.data(), room, &produced);
                if (err) {
                    fail(QStringLiteral("The sample rate conversion failed: %1")
                             .arg(QString::fromUtf8(err)));
                    return;
                }
                if (produced > 0)
                    writeSamples(m_resampled.data(), produced * std::size_t(m_channels));
                if (done == 0 && produced == 0)
                    break;
                samples += done * std::size_t(m_channels);
                left -= done;
            }
            return;
        }
        writeSamples(samples, count);
    }

    void writeSamples(const std::int16_t *samples, std::size_t count)
    {
        if (m_mp3)
            appendMp3(samples, count);
        else
            appendPcm(samples, count);
        if (m_status == 0)
            m_frames += std::int64_t(count / std::size_t(m_channels));
    }

    void close() override
    {
        m_reader.close();
        if (!m_file) {
            closeEncoder();
            closeResampler();
            return;
        }
        flushResampler();
        if (m_mp3 && m_lame && m_status == 0) {
            std::vector<unsigned char> out(7200);
            const int n = lame_encode_flush(m_lame, out.data(), int(out.size()));
            if (n > 0)
                write(out.data(), std::size_t(n));
            const std::size_t tag = lame_get_lametag_frame(m_lame, out.data(), out.size());
            if (tag > 0 && tag <= out.size() && std::fseek(m_file, 0, SEEK_SET) == 0)
                write(out.data(), tag);
        } else if (!m_mp3 && m_status == 0 && (m_dataBytes & 1)) {
            // RIFF chunks are padded to an even size.
            const unsigned char pad = 0;
            std::fseek(m_file, 0, SEEK_END);
            write(&pad, 1);
            updateWavSizes(1);
        }
        if (std::fclose(m_file) != 0 && m_status == 0)
            fail(QStringLiteral("Cannot finish the file: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        m_file = nullptr;
        closeEncoder();
        closeResampler();
        if (!m_temp.isEmpty()) {
            finishTemporary();
            m_temp.clear();
        }
    }

private:
    // A new file beside the target under a name no other file has (created
    // exclusively, so nothing else is ever overwritten), with the ordinary
    // permissions of a new file.
    std::FILE *openTemporary()
    {
        const int slash = m_target.lastIndexOf('/');
        const QByteArray folder = slash >= 0 ? m_target.left(slash + 1) : QByteArray();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = folder + ".tonvik-" +
                                    QByteArray::number(QRandomGenerator::global()->generate(), 16) +
                                    ".part";
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_temp = name;
                std::FILE *f = ::fdopen(fd, "wb");
                if (!f) {
                    ::close(fd);
                    ::unlink(name.constData());
                    m_temp.clear();
                }
                return f;
            }
            if (errno != EEXIST)
                return nullptr;
        }
        return nullptr;
    }

    // Renames a complete temporary file into place, or removes a failed one.
    void finishTemporary()
    {
        if (m_status < 0) {
            ::unlink(m_temp.constData());
            return;
        }
        bool ok;
        if (m_flags & kKeepExisting) {
            // link() fails on an existing target, where rename() replaces it.
            ok = ::link(m_temp.constData(), m_target.constData()) == 0;
            const int saved = errno;
            ::unlink(m_temp.constData());
            errno = saved;
        } else {
            ok = ::rename(m_temp.constData(), m_target.constData()) == 0;
            if (!ok) {
                const int saved = errno;
                ::unlink(m_temp.constData());
                errno = saved;
            }
        }
        if (!ok)
            fail(QStringLiteral("Cannot put the finished file in place: %1").arg(errnoText()));
    }

    bool openResampler(int fromRate)
    {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        m_soxr = soxr_create(
            double(fromRate), double(m_rate), unsigned(m_channels), &err, &io, &q, nullptr);
        if (!m_soxr || err) {
            m_soxr = nullptr;
            fail(QStringLiteral("The sample rate conversion cannot start."));
            return false;
        }
        return true;
    }

    // Writes what the resampler still holds (the end of the sound).
    void flushResampler()
    {
        if (!m_soxr || m_status < 0)
            return;
        m_resampled.resize(4096 * std::size_t(m_channels));
        for (int guard = 0; guard < 1000; ++guard) {
            std::size_t produced = 0;
            if (soxr_process(m_soxr, nullptr, 0, nullptr, m_resampled.data(), 4096, &produced) ||
                produced == 0)
                break;
            writeSamples(m_resampled.data(), produced * std::size_t(m_channels));
            if (m_status < 0)
                break;
        }
    }

    void closeResampler()
    {
        if (m_soxr)
            soxr_delete(m_soxr);
        m_soxr = nullptr;
    }

    void fail(const QString &message)
    {
        m_status = -1;
        m_error = message;
    }

    bool write(const void *data, std::size_t bytes)
    {
        if (std::fwrite(data, 1, bytes, m_file) != bytes) {
            fail(QStringLiteral("Cannot write the file: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        return true;
    }

    bool openEncoder()
    {
        // The editor's rule for MPEG settings; a recording is never
        // resampled, so a rate MP3 has not is refused rather than moved.
        const auto fit = fitMpegSettings(3, m_rate, m_kbps, m_channels);
        if (!fit || fit->sampleRate != m_rate) {
            fail(QStringLiteral("MP3 cannot be written at %1 Hz, %2 kbit/s")
                     .arg(m_rate)
                     .arg(m_kbps));
            return false;
        }
        m_lame = lame_init();
        if (!m_lame) {
            fail(QStringLiteral("The MP3 encoder cannot start"));
            return false;
        }
        lame_set_in_samplerate(m_lame, m_rate);
        lame_set_out_samplerate(m_lame, m_rate); // never resample behind the caller's back
        lame_set_num_channels(m_lame, m_channels);
        lame_set_mode(m_lame, m_channels == 1 ? MONO : JOINT_STEREO);
        lame_set_VBR(m_lame, vbr_off);
        lame_set_brate(m_lame, fit->kbps);
        if (m_quality >= 0)
            lame_set_quality(m_lame, m_quality);
        lame_set_bWriteVbrTag(m_lame, 1);
        if (lame_init_params(m_lame) < 0) {
            closeEncoder();
            fail(QStringLiteral("MP3 cannot be written at %1 Hz, %2 kbit/s")
                     .arg(m_rate)
                     .arg(m_kbps));
            return false;
        }
        m_kbps = lame_get_brate(m_lame);
        return true;
    }

    void closeEncoder()
    {
        if (m_lame)
            lame_close(m_lame);
        m_lame = nullptr;
    }

    void writeWavHeader()
    {
        unsigned char h[44] = {};
        const int blockAlign = m_channels * (m_bits / 8);
        std::memcpy(h, "RIFF", 4);
        putLe(h + 4, 36, 4);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        putLe(h + 16, 16, 4);
        putLe(h + 20, 1, 2); // PCM
        putLe(h + 22, std::uint32_t(m_channels), 2);
        putLe(h + 24, std::uint32_t(m_rate), 4);
        putLe(h + 28, std::uint32_t(m_rate * blockAlign), 4);
        putLe(h + 32, std::uint32_t(blockAlign), 2);
        putLe(h + 34, std::uint32_t(m_bits), 2);
        std::memcpy(h + 36, "data", 4);
        putLe(h + 40, 0, 4);
        if (write(h, sizeof h))
            std::fflush(m_file);
    }

    // Rewrites the RIFF and data sizes, then returns to the end, so the file
    // on disk is a complete WAV after every block.
    void updateWavSizes(std::uint32_t padding = 0)
    {
        unsigned char size[4];
        putLe(size, std::uint32_t(36 + m_dataBytes + padding), 4);
        bool ok = std::fseek(m_file, 4, SEEK_SET) == 0 && write(size, 4);
        putLe(size, std::uint32_t(m_dataBytes), 4);
        ok = ok && std::fseek(m_file, 40, SEEK_SET) == 0 && write(size, 4);
        ok = ok && std::fseek(m_file, 0, SEEK_END) == 0;
        if (std::fflush(m_file) != 0 || !ok)
            if (m_status == 0)
                fail(QStringLiteral("Cannot write the file: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }

    void appendPcm(const std::int16_t *samples, std::size_t count)
    {
        const std::size_t bytes = count * std::size_t(m_bits / 8);
        if (m_dataBytes + bytes > std::numeric_limits<std::uint32_t>::max() - 44) {
            fail(QStringLiteral("The WAV file has reached its largest size (4 GB)"));
            return;
        }
        m_buffer.resize(bytes);
        unsigned char *out = m_buffer.data();
        if (m_bits == 16 && QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            // The samples are already the file's bytes: one copy, not a
            // store per byte (a whole disc's rip spent a quarter of its
            // time here).
            std::memcpy(out, samples, bytes);
            count = 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::int16_t s = samples[i];
            if (m_bits == 8) {
                *out++ = static_cast<unsigned char>((s >> 8) + 128);
            } else if (m_bits == 16) {
                putLe(out, std::uint16_t(s), 2);
                out += 2;
            } else {
                putLe(out, std::uint32_t(std::int32_t(s) * 256), 3);
                out += 3;
            }
        }
        if (!write(m_buffer.data(), bytes))
            return;
        m_dataBytes += bytes;
        updateWavSizes();
    }

    void appendMp3(const std::int16_t *samples, std::size_t count)
    {
        const std::size_t frames = count / std::size_t(m_channels);
        m_buffer.resize(frames * 5 / 4 + 7200);
        int n;
        if (m_channels == 2) {
            n = lame_encode_buffer_interleaved(m_lame,
                                               const_cast<short *>(samples),
                                               int(frames),
                                               m_buffer.data(),
                                               int(m_buffer.size()));
        } else {
            n = lame_encode_buffer(
                m_lame, samples, nullptr, int(frames), m_buffer.data(), int(m_buffer.size()));
        }
        if (n < 0) {
            fail(QStringLiteral("The MP3 encoder failed (%1)").arg(n));
            return;
        }
        if (n > 0 && write(m_buffer.data(), std::size_t(n)))
            std::fflush(m_file);
    }

    bool m_mp3 = false;
    int m_rate = 44100;
    int m_channels = 2;
    int m_bits = 16;
    int m_kbps = 128;
    int m_status = 0;
    QString m_error;
    std::FILE *m_file = nullptr;
    lame_t m_lame = nullptr;
    std::uint64_t m_dataBytes = 0;
    std::int64_t m_frames = 0;
    std::vector<unsigned char> m_buffer;
    int m_quality = 2;
    int m_flags = 0;
    int m_srcRate = 0;     // 0: the file's own
    int m_srcChannels = 0; // 0: the file's own
    QByteArray m_target;
    QByteArray m_temp; // with kReplaceWhenDone, the file being written
    soxr_t m_soxr = nullptr;
    std::vector<std::int16_t> m_mixed;
    std::vector<std::int16_t> m_resampled;
    bool m_readMode = false;
    Reader m_reader;
};

} // namespace

std::unique_ptr<AudioFile> createAudioFile()
{
    return std::make_unique<FileWriter>();
}

} // namespace tonvik::audio
