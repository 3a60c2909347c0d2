#pragma once
// Disc images for the disc engine's tests: a CUE sheet and one BIN file of
// generated audio (noise-like, different in every track, so a sector out of
// place always shows), data tracks in mode 1 or mode 2, ISRCs and CD-TEXT
// in the sheet. Faults puts read errors, slow reads and jitter in front of
// the real read at chosen sectors.

#include "platform/disc/disc_reader.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tonvik::test {

struct ImageTrack
{
    enum Kind { Audio, Mode1, Mode2Form1, Mode2Form2 };
    Kind kind = Audio;
    int sectors = 300;
    QString isrc;
    QString title;
    QString performer;
};

struct DiscImage
{
    QString cue;
    QString bin;
    std::vector<long> starts; // first sector of every track
    long leadOut = 0;
    std::vector<std::vector<std::int16_t>> audio; // per track (empty for data)
};

inline QString msf(long sector)
{
    return QStringLiteral("%1:%2:%3")
        .arg(sector / 75 / 60, 2, 10, QLatin1Char('0'))
        .arg(sector / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(sector % 75, 2, 10, QLatin1Char('0'));
}

inline std::vector<std::int16_t> generatedAudio(int track, long sectors)
{
    std::vector<std::int16_t> samples(std::size_t(sectors) * 1176);
    std::uint32_t x = 0x9e3779b9u * std::uint32_t(track + 1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        samples[i] = std::int16_t(int(x >> 16) - 32768) / 2;
    }
    return samples;
}

// Writes name.cue and name.bin into folder.
inline DiscImage makeImage(const QString &folder,
                           const QString &name,
                           const std::vector<ImageTrack> &tracks,
                           const QString &albumTitle = {},
                           const QString &albumPerformer = {})
{
    DiscImage image;
    image.cue = folder + QLatin1Char('/') + name + QStringLiteral(".cue");
    image.bin = folder + QLatin1Char('/') + name + QStringLiteral(".bin");
    QFile bin(image.bin);
    bin.open(QIODevice::WriteOnly);
    QString cue;
    if (!albumPerformer.isEmpty())
        cue += QStringLiteral("PERFORMER \"%1\"\n").arg(albumPerformer);
    if (!albumTitle.isEmpty())
        cue += QStringLiteral("TITLE \"%1\"\n").arg(albumTitle);
    cue += QStringLiteral("FILE \"%1.bin\" BINARY\n").arg(name);
    long at = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const ImageTrack &t = tracks[i];
        static const char *kinds[] = {"AUDIO", "MODE1/2352", "MODE2/2352", "MODE2/2352"};
        cue += QStringLiteral("  TRACK %1 %2\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(QLatin1String(kinds[t.kind]));
        if (!t.title.isEmpty())
            cue += QStringLiteral("    TITLE \"%1\"\n").arg(t.title);
        if (!t.performer.isEmpty())
            cue += QStringLiteral("    PERFORMER \"%1\"\n").arg(t.performer);
        if (!t.isrc.isEmpty())
            cue += QStringLiteral("    ISRC %1\n").arg(t.isrc);
        cue += QStringLiteral("    INDEX 01 %1\n").arg(msf(at));
        image.starts.push_back(at);
        if (t.kind == ImageTrack::Audio) {
            image.audio.push_back(generatedAudio(int(i), t.sectors));
            bin.write(reinterpret_cast<const char *>(image.audio.back().data()),
                      qint64(image.audio.back().size() * 2));
        } else {
            image.audio.emplace_back();
            for (int s = 0; s < t.sectors; ++s) {
                unsigned char sector[2352] = {};
                std::memset(sector + 1, 0xff, 10); // sync pattern
                const long a = at + s + 150;
                sector[12] = std::uint8_t(((a / 4500) / 10) << 4 | (a / 4500) % 10);
                sector[13] = std::uint8_t(((a / 75 % 60) / 10) << 4 | (a / 75 % 60) % 10);
                sector[14] = std::uint8_t(((a % 75) / 10) << 4 | (a % 75) % 10);
                sector[15] = t.kind == ImageTrack::Mode1 ? 1 : 2;
                if (t.kind != ImageTrack::Mode1) {
                    const std::uint8_t submode = t.kind == ImageTrack::Mode2Form2 ? 0x20 : 0x08;
                    sector[18] = sector[22] = submode;
                }
                for (int b = 24; b < 2048; ++b)
                    sector[b] = std::uint8_t(b + s);
                bin.write(reinterpret_cast<const char *>(sector), sizeof sector);
            }
        }
        at += t.sectors;
    }
    image.leadOut = at;
    QFile out(image.cue);
    out.open(QIODevice::WriteOnly);
    out.write(cue.toUtf8());
    return image;
}

// Read errors, slow failures and jitter at chosen disc sectors.
class Faults
{
public:
    // The sector fails this many times (-1: always).
    void fail(long sector, int times = -1)
    {
        std::lock_guard lock(m_mutex);
        m_fail[sector] = times;
    }
    // The first read that covers `sector` comes back shifted by `bytes`
    // (a multiple of 4: whole stereo frames).
    void jitter(long sector, int bytes)
    {
        std::lock_guard lock(m_mutex);
        m_jitter[sector] = bytes;
    }
    void slowFailures(int ms) { m_delayMs = ms; }
    int failedReads() const { return m_failed; }

    disc::ReadFilter filter()
    {
        return [this](long lsn, long count, void *buffer, const disc::RawRead &read) -> long {
            long failAt = -1;
            int shift = 0;
            {
                std::lock_guard lock(m_mutex);
                for (long s = lsn; s < lsn + count && failAt < 0; ++s) {
                    auto it = m_fail.find(s);
                    if (it != m_fail.end() && it->second != 0) {
                        failAt = s;
                        if (it->second > 0)
                            --it->second;
                    }
                }
                if (failAt < 0)
                    for (auto it = m_jitter.begin(); it != m_jitter.end(); ++it)
                        if (it->first >= lsn && it->first < lsn + count && it->second) {
                            shift = it->second;
                            it->second = 0;
                            break;
                        }
            }
            if (failAt >= 0) {
                ++m_failed;
                if (m_delayMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
                if (failAt == lsn)
                    return -1;
                return read(lsn, failAt - lsn, buffer);
            }
            if (shift) {
                std::vector<unsigned char> wide(std::size_t(count + 1) * 2352);
                const long got = read(lsn, count + 1, wide.data());
                if (got == count + 1) {
                    std::memcpy(buffer, wide.data() + shift, std::size_t(count) * 2352);
                    return count;
                }
            }
            return read(lsn, count, buffer);
        };
    }

private:
    std::mutex m_mutex;
    std::map<long, int> m_fail;
    std::map<long, int> m_jitter;
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_failed{0};
};

// Interleaved 16-bit samples of a sound file, empty when it cannot be read.
inline std::vector<std::int16_t> readSamples(const QString &path, int *channels = nullptr)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<std::int16_t> out(std::size_t(info.frames) * std::size_t(info.channels));
    out.resize(std::size_t(sf_readf_short(f, out.data(), info.frames)) *
               std::size_t(info.channels));
    sf_close(f);
    if (channels)
        *channels = info.channels;
    return out;
}

} // namespace tonvik::test
