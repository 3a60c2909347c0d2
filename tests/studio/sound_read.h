#pragma once
// Reads back what the editor's windows wrote: WAV through libsndfile, MP3
// through mpg123 (decoded in full, so the length is the one a player gets).

#include <QFile>
#include <QString>

#include <mpg123.h>
#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace tonvik::test {

struct ReadSound
{
    bool ok = false;
    int rate = 0;
    int channels = 0;
    int format = 0;  // libsndfile's format word (WAV only)
    int bitrate = 0; // kbit/s of the first frame (MP3 only)
    bool cbr = false;
    std::int64_t frames = 0;
    std::vector<std::int16_t> samples; // interleaved
};

inline ReadSound readWavFile(const QString &path)
{
    ReadSound out;
    SF_INFO info{};
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return out;
    out.ok = true;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.format = info.format;
    out.frames = info.frames;
    out.samples.resize(std::size_t(info.frames * info.channels));
    sf_readf_short(f, out.samples.data(), info.frames);
    sf_close(f);
    return out;
}

inline ReadSound readMp3File(const QString &path)
{
    ReadSound out;
    mpg123_init();
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    if (!h)
        return out;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    if (mpg123_open(h, QFile::encodeName(path).constData()) == MPG123_OK) {
        long rate = 0;
        int channels = 0, encoding = 0;
        std::vector<unsigned char> buffer(1 << 16);
        std::size_t done = 0;
        int err = mpg123_read(h, buffer.data(), buffer.size(), &done);
        if (mpg123_getformat(h, &rate, &channels, &encoding) == MPG123_OK) {
            out.rate = int(rate);
            out.channels = channels;
            mpg123_frameinfo fi{};
            if (mpg123_info(h, &fi) == MPG123_OK) {
                out.bitrate = fi.bitrate;
                out.cbr = fi.vbr == MPG123_CBR;
            }
            for (;;) {
                if (err == MPG123_NEW_FORMAT) {
                    err = mpg123_read(h, buffer.data(), buffer.size(), &done);
                    continue;
                }
                const auto *s = reinterpret_cast<const std::int16_t *>(buffer.data());
                out.samples.insert(out.samples.end(), s, s + done / 2);
                if (err != MPG123_OK)
                    break;
                err = mpg123_read(h, buffer.data(), buffer.size(), &done);
            }
            out.ok = err == MPG123_DONE;
            out.frames = channels ? std::int64_t(out.samples.size()) / channels : 0;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return out;
}

} // namespace tonvik::test
