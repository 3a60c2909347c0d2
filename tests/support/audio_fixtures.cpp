#include "tests/support/audio_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <lame/lame.h>
#include <sndfile.h>

namespace tonvik::test {

SampleFunction sine(double frequency, double rate, double amplitude)
{
    return [=](std::int64_t frame, int) {
        return amplitude * std::sin(2.0 * M_PI * frequency * double(frame) / rate);
    };
}

namespace {

std::int16_t toPcm16(double v)
{
    const double scaled = std::lround(std::clamp(v, -1.0, 1.0) * 32767.0);
    return std::int16_t(scaled);
}

} // namespace

std::vector<std::int16_t> renderPcm16(const WavSpec &spec, const SampleFunction &signal)
{
    std::vector<std::int16_t> out(std::size_t(spec.frames * spec.channels));
    for (std::int64_t f = 0; f < spec.frames; ++f)
        for (int c = 0; c < spec.channels; ++c)
            out[std::size_t(f * spec.channels + c)] = toPcm16(signal(f, c));
    return out;
}

bool writeWav(const QString &path, const WavSpec &spec, const SampleFunction &signal)
{
    SF_INFO info{};
    info.samplerate = spec.rate;
    info.channels = spec.channels;
    int subtype = SF_FORMAT_PCM_16;
    switch (spec.bits) {
    case 8: subtype = SF_FORMAT_PCM_U8; break;
    case 16: subtype = SF_FORMAT_PCM_16; break;
    case 24: subtype = SF_FORMAT_PCM_24; break;
    case 32: subtype = SF_FORMAT_FLOAT; break;
    default: return false;
    }
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE *file = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<double> block;
    const std::int64_t chunk = 4096;
    bool ok = true;
    for (std::int64_t start = 0; start < spec.frames && ok; start += chunk) {
        const std::int64_t n = std::min(chunk, spec.frames - start);
        block.resize(std::size_t(n * spec.channels));
        for (std::int64_t f = 0; f < n; ++f)
            for (int c = 0; c < spec.channels; ++c)
                block[std::size_t(f * spec.channels + c)] = signal(start + f, c);
        // 16-bit files get exactly the samples renderPcm16 gives.
        if (spec.bits == 16) {
            std::vector<short> pcm(block.size());
            for (std::size_t i = 0; i < block.size(); ++i)
                pcm[i] = toPcm16(block[i]);
            ok = sf_writef_short(file, pcm.data(), n) == n;
        } else {
            ok = sf_writef_double(file, block.data(), n) == n;
        }
    }
    ok = sf_close(file) == 0 && ok;
    if (!ok)
        QFile::remove(path);
    return ok;
}

bool writeMp3(const QString &path, const Mp3Spec &spec, const SampleFunction &signal)
{
    lame_global_flags *lame = lame_init();
    if (!lame)
        return false;
    lame_set_in_samplerate(lame, spec.rate);
    lame_set_out_samplerate(lame, spec.rate);
    lame_set_num_channels(lame, spec.channels);
    lame_set_mode(lame, spec.channels == 1 ? MONO : JOINT_STEREO);
    if (spec.vbr) {
        lame_set_VBR(lame, vbr_default);
        lame_set_VBR_quality(lame, 4);
    } else {
        lame_set_VBR(lame, vbr_off);
        lame_set_brate(lame, spec.bitrate);
    }
    lame_set_bWriteVbrTag(lame, spec.infoTag ? 1 : 0);
    lame_set_quality(lame, 7);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return false;
    }

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        lame_close(lame);
        return false;
    }
    const int chunk = 4608;
    std::vector<short> left(chunk), right(chunk);
    std::vector<unsigned char> mp3(std::size_t(1.25 * chunk + 7200));
    bool ok = true;
    for (std::int64_t start = 0; start < spec.frames && ok; start += chunk) {
        const int n = int(std::min<std::int64_t>(chunk, spec.frames - start));
        for (int f = 0; f < n; ++f) {
            left[std::size_t(f)] = toPcm16(signal(start + f, 0));
            right[std::size_t(f)] = spec.channels > 1 ? toPcm16(signal(start + f, 1)) : left[std::size_t(f)];
        }
        const int bytes = lame_encode_buffer(lame, left.data(), right.data(), n, mp3.data(),
                                             int(mp3.size()));
        ok = bytes >= 0 && out.write(reinterpret_cast<const char *>(mp3.data()), bytes) == bytes;
    }
    if (ok) {
        const int bytes = lame_encode_flush(lame, mp3.data(), int(mp3.size()));
        ok = bytes >= 0 && out.write(reinterpret_cast<const char *>(mp3.data()), bytes) == bytes;
    }
    if (ok && spec.infoTag) {
        // The info frame is written last, over the placeholder at the start.
        std::vector<unsigned char> tag(2880);
        const std::size_t size = lame_get_lametag_frame(lame, tag.data(), tag.size());
        ok = size > 0 && out.seek(0)
             && out.write(reinterpret_cast<const char *>(tag.data()), qint64(size)) == qint64(size);
    }
    lame_close(lame);
    out.close();
    if (!ok)
        QFile::remove(path);
    return ok;
}

QByteArray id3v1Bytes(const Id3v1 &tag, char pad)
{
    QByteArray out(128, pad);
    auto put = [&](int offset, int length, const QByteArray &value) {
        for (int i = 0; i < length && i < value.size(); ++i)
            out[offset + i] = value[i];
    };
    put(0, 3, tag.tagId);
    put(3, 30, tag.title);
    put(33, 30, tag.artist);
    put(63, 30, tag.album);
    put(93, 4, tag.year);
    if (tag.track > 0) {
        put(97, 28, tag.comment);
        out[125] = '\0';
        out[126] = char(tag.track);
    } else {
        put(97, 30, tag.comment);
    }
    out[127] = char(std::uint8_t(tag.genre));
    return out;
}

bool appendId3v1(const QString &path, const Id3v1 &tag, char pad)
{
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return false;
    return file.write(id3v1Bytes(tag, pad)) == 128;
}

bool prependId3v2(const QString &path, const Id3v2 &tag)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray body = file.readAll();
    file.close();

    QByteArray frames;
    auto frame = [&](const char *id, const QString &value, bool comment = false) {
        if (value.isEmpty())
            return;
        QByteArray data(1, '\0'); // ISO-8859-1
        if (comment)
            data += QByteArray("eng") + '\0';
        data += value.toLatin1();
        frames += id;
        const quint32 size = quint32(data.size());
        frames += char(size >> 24);
        frames += char(size >> 16);
        frames += char(size >> 8);
        frames += char(size);
        frames += QByteArray(2, '\0');
        frames += data;
    };
    frame("TIT2", tag.title);
    frame("TPE1", tag.artist);
    frame("TALB", tag.album);
    frame("TYER", tag.year);
    frame("TCON", tag.genre);
    frame("COMM", tag.comment, true);

    QByteArray header("ID3\x03\x00\x00", 6);
    const quint32 size = quint32(frames.size());
    header += char((size >> 21) & 0x7f);
    header += char((size >> 14) & 0x7f);
    header += char((size >> 7) & 0x7f);
    header += char(size & 0x7f);

    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(header + frames + body) == header.size() + frames.size() + body.size();
}

std::vector<std::int16_t> ffmpegSamples(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
             QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QByteArray bytes = p.readAllStandardOutput();
    const auto *s = reinterpret_cast<const std::int16_t *>(bytes.constData());
    return std::vector<std::int16_t>(s, s + bytes.size() / 2);
}

bool runProgram(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

} // namespace tonvik::test
