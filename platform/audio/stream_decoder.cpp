// Piecewise readers over libsndfile, mpg123 and FFmpeg. All read from a
// descriptor opened on the name's own bytes, so names that are not valid
// UTF-8 play too.
#include "platform/audio/stream_decoder.h"

#include "platform/audio/codec.h"
#include "platform/audio/ffmpeg_input.h"

#include "shared/audio_engine.h"
#include "shared/native_path.h"

#include <QFileInfo>
#include <QStringList>

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tonvik::audio {

namespace {

// Opens a regular file read-only; throws EngineError otherwise.
int openRegular(const QString &path)
{
    const QString reason = unreadableFileReason(path);
    if (!reason.isEmpty())
        throw EngineError(reason);
    // O_NONBLOCK: should a pipe have taken the file's place since the check,
    // opening it does not wait for a writer.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw EngineError(
            QStringLiteral("The file cannot be read: %1 (%2)")
                .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EngineError(QStringLiteral("Not a regular file: %1").arg(displayPath(path)));
    }
    if (st.st_size == 0) {
        ::close(fd);
        throw EngineError(QStringLiteral("The file is empty: %1").arg(displayPath(path)));
    }
    // Reads may block as on any file from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class SndfileDecoder : public StreamDecoder
{
public:
    explicit SndfileDecoder(int fd)
    {
        // libsndfile closes the descriptor with the file (or on failure).
        m_sf = sf_open_fd(fd, SFM_READ, &m_info, SF_TRUE);
        if (!m_sf)
            throw EngineError(QStringLiteral("The file cannot be read as sound: %1")
                                  .arg(QString::fromUtf8(sf_strerror(nullptr))));
        if (m_info.samplerate < 1000 || m_info.samplerate > 384000 || m_info.channels < 1 ||
            m_info.channels > 8) {
            sf_close(m_sf);
            throw EngineError(
                QStringLiteral("The file's sound format (%1 Hz, %2 channels) is damaged.")
                    .arg(m_info.samplerate)
                    .arg(m_info.channels));
        }
    }
    ~SndfileDecoder() override { sf_close(m_sf); }

    int sampleRate() const override { return m_info.samplerate; }
    int channels() const override { return m_info.channels; }
    std::int64_t totalFrames() const override { return m_info.frames > 0 ? m_info.frames : -1; }

    std::size_t read(float *out, std::size_t frames) override
    {
        if (m_done)
            return 0;
        const sf_count_t n = sf_readf_float(m_sf, out, sf_count_t(frames));
        if (n <= 0) {
            m_done = true;
            m_damaged = sf_error(m_sf) != SF_ERR_NO_ERROR;
            return 0;
        }
        return std::size_t(n);
    }
    bool damaged() const override { return m_damaged; }

private:
    SF_INFO m_info{};
    SNDFILE *m_sf = nullptr;
    bool m_done = false;
    bool m_damaged = false;
};

class MpegDecoder : public StreamDecoder
{
public:
    explicit MpegDecoder(int fd)
    {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        m_fd = fd;
        int err = MPG123_OK;
        m_mh = mpg123_new(nullptr, &err);
        if (!m_mh) {
            ::close(m_fd);
            throw EngineError(QStringLiteral("The MPEG decoder cannot start."));
        }
        try {
            setUp();
        } catch (...) {
            release();
            throw;
        }
    }
    ~MpegDecoder() override { release(); }

    int sampleRate() const override { return int(m_rate); }
    int channels() const override { return m_channels; }
    std::int64_t totalFrames() const override { return m_total; }

    std::size_t read(float *out, std::size_t frames) override
    {
        std::size_t done = 0;
        const std::size_t ch = std::size_t(m_channels);
        m_buf.resize(frames * ch);
        while (done < frames && !m_done) {
            std::size_t bytes = 0;
            const int r = mpg123_read(m_mh,
                                      reinterpret_cast<unsigned char *>(m_buf.data() + done * ch),
                                      (frames - done) * ch * sizeof(std::int16_t),
                                      &bytes);
            done += bytes / (ch * sizeof(std::int16_t));
            if (r == MPG123_DONE) {
                m_done = true;
            } else if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(m_mh, &rate, &channels, &encoding);
                if (rate != m_rate || channels != m_channels) {
                    // A stream that changes format midway ends there.
                    m_done = true;
                    m_damaged = true;
                }
            } else if (r != MPG123_OK) {
                m_done = true;
                m_damaged = true;
            }
        }
        for (std::size_t i = 0; i < done * ch; ++i)
            out[i] = float(m_buf[i]) * (1.0f / 32768.0f);
        return done;
    }
    bool damaged() const override { return m_damaged; }

private:
    void setUp()
    {
        mpg123_param(m_mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
        mpg123_format_none(m_mh);
        const long *rates = nullptr;
        std::size_t nrates = 0;
        mpg123_rates(&rates, &nrates);
        for (std::size_t i = 0; i < nrates; ++i)
            mpg123_format(m_mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_open_fd(m_mh, m_fd) != MPG123_OK)
            throw EngineError(QStringLiteral("The file is not MPEG audio or is damaged."));
        int encoding = 0;
        if (mpg123_getformat(m_mh, &m_rate, &m_channels, &encoding) != MPG123_OK ||
            m_channels < 1) {
            // mpg123 confirms a frame by the header of the next one, so a
            // stream of one frame finds none: a file no longer than two
            // frames is tried again without that check.
            struct stat st
            {
            };
            if (::fstat(m_fd, &st) != 0 || st.st_size > 2 * 1728 + 128)
                throw EngineError(QStringLiteral("The file is not MPEG audio or is damaged."));
            mpg123_close(m_mh);
            ::lseek(m_fd, 0, SEEK_SET);
            mpg123_param(m_mh, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0);
            if (mpg123_open_fd(m_mh, m_fd) != MPG123_OK ||
                mpg123_getformat(m_mh, &m_rate, &m_channels, &encoding) != MPG123_OK ||
                m_channels < 1)
                throw EngineError(QStringLiteral("The file is not MPEG audio or is damaged."));
        }
        mpg123_format_none(m_mh);
        mpg123_format(m_mh, m_rate, m_channels, MPG123_ENC_SIGNED_16);
        const off_t length = mpg123_length(m_mh);
        m_total = length > 0 ? std::int64_t(length) : -1;
    }

    void release()
    {
        if (m_mh) {
            mpg123_close(m_mh);
            mpg123_delete(m_mh);
            m_mh = nullptr;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    mpg123_handle *m_mh = nullptr;
    long m_rate = 0;
    int m_channels = 0;
    std::int64_t m_total = -1;
    std::vector<std::int16_t> m_buf;
    bool m_done = false;
    bool m_damaged = false;
};

class FfmpegDecoder : public StreamDecoder
{
public:
    explicit FfmpegDecoder(const QString &path) : m_input(path) {}

    int sampleRate() const override { return m_input.sampleRate(); }
    int channels() const override { return m_input.channels(); }
    std::int64_t totalFrames() const override { return m_input.statedFrames(); }
    std::size_t read(float *out, std::size_t frames) override
    {
        return m_input.readFloat(out, frames);
    }
    bool damaged() const override { return m_input.damaged(); }

private:
    FfmpegInput m_input;
};

} // namespace

std::unique_ptr<StreamDecoder> StreamDecoder::open(const QString &path)
{
    const bool mpeg = isMpegFile(path);
    if (!mpeg && decodesWithFfmpeg(path)) {
        // The same checks as below, with the same messages.
        ::close(openRegular(path));
        return std::make_unique<FfmpegDecoder>(path);
    }
    const int fd = openRegular(path);
    if (mpeg)
        return std::make_unique<MpegDecoder>(fd);
    return std::make_unique<SndfileDecoder>(fd);
}

} // namespace tonvik::audio
