#include "platform/audio/audio_file.h"

#include "platform/audio/codec.h"
#include "shared/native_path.h"

#include <QFile>

#include <lame/lame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tonvik::audio {

namespace {

void putLe(unsigned char *p, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

class FileWriter : public AudioFile
{
public:
    ~FileWriter() override { close(); }

    void setPcmFormat(int sampleRate, int channels, int bits) override
    {
        m_mp3 = false;
        m_rate = sampleRate;
        m_channels = channels;
        m_bits = bits;
        m_kbps = 0;
    }

    void setMp3Format(int sampleRate, int kbps, int channels) override
    {
        m_mp3 = true;
        m_rate = sampleRate;
        m_channels = channels;
        m_bits = 16;
        m_kbps = kbps;
    }

    void create(const QString &path, int flags) override
    {
        close();
        m_status = 0;
        m_error.clear();
        m_frames = 0;
        m_dataBytes = 0;
        if (m_channels < 1 || m_channels > 2)
            return fail(QStringLiteral("Unsupported channel count: %1").arg(m_channels));
        if (m_rate < 1000 || m_rate > 384000)
            return fail(QStringLiteral("Unsupported sample rate: %1").arg(m_rate));
        if (!m_mp3 && m_bits != 8 && m_bits != 16 && m_bits != 24)
            return fail(QStringLiteral("Unsupported sample size: %1 bits").arg(m_bits));
        if (m_mp3 && !openEncoder())
            return;

        const QByteArray name = nativePath(path); // the name's own bytes
        // "x": never replace a file the caller wants kept, even one that
        // appears between a check and the open.
        m_file = std::fopen(name.constData(), (flags & kKeepExisting) ? "wbx" : "wb");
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
    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    int kbps() const override { return m_mp3 ? m_kbps : 0; }
    std::int64_t framesWritten() const override { return m_frames; }

    void appendBlock(const std::int16_t *samples, std::size_t count) override
    {
        if (!m_file || m_status < 0 || !samples)
            return;
        count -= count % std::size_t(m_channels);
        if (count == 0)
            return;
        if (m_mp3)
            appendMp3(samples, count);
        else
            appendPcm(samples, count);
        if (m_status == 0)
            m_frames += std::int64_t(count / std::size_t(m_channels));
    }

    void close() override
    {
        if (!m_file) {
            closeEncoder();
            return;
        }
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
    }

private:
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
        lame_set_quality(m_lame, 2);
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
};

} // namespace

std::unique_ptr<AudioFile> createAudioFile()
{
    return std::make_unique<FileWriter>();
}

} // namespace tonvik::audio
