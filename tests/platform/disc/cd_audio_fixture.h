#pragma once
// The CD audio service's tests: a three-track audio image listed in
// TONVIK_DISC_IMAGES as the only drive, a listener on the null sink's
// monitor, and a search for what it heard in the image's own samples.

#include "platform/audio/audio_record.h"
#include "platform/audio/pulse_devices.h"
#include "platform/disc/cd_audio_service.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace tonvik::test {

// Track lengths in sectors: 20 s, 15 s 5 frames, 12 s 40 frames.
inline const std::vector<ImageTrack> kThreeTracks = {
    {ImageTrack::Audio, 1500}, {ImageTrack::Audio, 1130}, {ImageTrack::Audio, 940}};

inline void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

// The image as the only drive of the service (no optical drive counts).
class CdImage
{
public:
    explicit CdImage(const std::vector<ImageTrack> &tracks = kThreeTracks)
        : m_old(qgetenv("TONVIK_DISC_IMAGES"))
    {
        image = makeImage(m_dir.path(), QStringLiteral("disc"), tracks);
        qputenv("TONVIK_DISC_IMAGES", image.cue.toLocal8Bit());
    }
    ~CdImage() { qputenv("TONVIK_DISC_IMAGES", m_old); }

    static disc::CdAudioOptions noDrives()
    {
        disc::CdAudioOptions options;
        options.listDrives = [] { return QStringList(); };
        return options;
    }
    // Absolute address of a track's first sector (1-based track).
    long start(int track) const { return image.starts[std::size_t(track - 1)] + 150; }
    long leadOut() const { return image.leadOut + 150; }
    QString dir() const { return m_dir.path(); }

    DiscImage image;

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// Records the null sink's monitor while it lives.
class Monitor
{
public:
    Monitor() : m_record(audio::createAudioRecord())
    {
        auto devices = audio::createInputDevice();
        for (int i = 0; i < devices->count(); ++i) {
            devices->select(i);
            if (devices->isMonitor()) {
                m_record->selectDevice(i);
                m_found = true;
                break;
            }
        }
        m_record->setFormat(44100, 2);
        m_record->setBlockLength(m_record->blockLengthFor(100));
        m_record->start();
    }
    ~Monitor() { m_record->stop(); }
    bool ok() const { return m_found && m_record->startStatus() == 0; }
    // The last `frames` stereo frames heard.
    std::vector<std::int16_t> last(int frames) const { return m_record->latestSamples(frames * 2); }

private:
    std::unique_ptr<audio::AudioRecord> m_record;
    bool m_found = false;
};

inline int peak(const std::vector<std::int16_t> &samples)
{
    int p = 0;
    for (std::int16_t s : samples)
        p = std::max(p, std::abs(int(s)));
    return p;
}

struct Heard
{
    int track = 0;      // 1-based
    long frame = 0;     // stereo frame in the track where the capture starts
    int mismatches = 0; // samples (blocks, when resampled) that do not follow the image
};

namespace detail {

inline double dot(const std::int16_t *a, const std::int16_t *b, std::size_t n)
{
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += std::int64_t(a[k]) * b[k];
    return double(sum);
}

// Normalised correlation of n samples, and the heard level against the
// image's (1 when equal).
struct Likeness
{
    double correlation = 0;
    double level = 0;
};

inline Likeness likeness(const std::int16_t *image, const std::int16_t *heard, std::size_t n)
{
    const double ii = dot(image, image, n);
    const double hh = dot(heard, heard, n);
    if (ii <= 0 || hh <= 0)
        return {};
    return {dot(image, heard, n) / std::sqrt(ii * hh), std::sqrt(hh / ii)};
}

// A server whose sink runs at another rate than the disc (PipeWire runs at
// 48000 Hz unless told otherwise) resamples what is played and again what
// its monitor records, so no sample comes back unchanged and the capture
// lies a fraction of a frame off the image's own samples. The image's noise
// still shows through such a round trip as a clear correlation at the
// nearest whole frame (about 0.65 at half a frame off), which noise from
// elsewhere on the disc never reaches; the level must stay the image's.
inline bool follows(const Likeness &l)
{
    return l.correlation >= 0.4 && l.level >= 0.75 && l.level <= 1.25;
}

inline std::optional<Heard> locateResampled(const DiscImage &image,
                                            const std::vector<std::int16_t> &heard)
{
    const std::size_t probe = 512, first = 32, second = 128;
    if (heard.size() < 2 * probe)
        return std::nullopt;
    const std::size_t at = (heard.size() / 2) & ~std::size_t(1);
    const std::int16_t *h = heard.data() + at;
    const double h1 = dot(h, h, first), h2 = dot(h, h, second);
    if (h1 <= 0 || h2 <= 0)
        return std::nullopt;
    for (std::size_t t = 0; t < image.audio.size(); ++t) {
        const auto &audio = image.audio[t];
        for (std::size_t i = at; i + probe <= audio.size(); i += 2) {
            const std::int16_t *a = audio.data() + i;
            // Cheap first looks on a few samples pass about one place in
            // twelve; only those are compared in full.
            const double c1 = dot(a, h, first);
            if (c1 <= 0 || c1 * c1 < 0.0625 * dot(a, a, first) * h1)
                continue;
            const double c2 = dot(a, h, second);
            if (c2 <= 0 || c2 * c2 < 0.09 * dot(a, a, second) * h2)
                continue;
            const Likeness here = likeness(a, h, probe);
            if (!follows(here))
                continue;
            // The capture lies between this frame and the next: take the
            // closer of the two (the earlier ones were looked at already).
            if (i + 2 + probe <= audio.size()
                && likeness(a + 2, h, probe).correlation > here.correlation)
                i += 2;
            Heard result;
            result.track = int(t) + 1;
            result.frame = long((i - at) / 2);
            // Every block of 10 ms must follow the image at that place.
            const std::size_t block = 882, start = i - at;
            for (std::size_t k = 0; k < heard.size(); k += block) {
                const std::size_t n = std::min(block, heard.size() - k);
                if (start + k + n > audio.size()
                    || !follows(likeness(audio.data() + start + k, heard.data() + k, n)))
                    ++result.mismatches;
            }
            return result;
        }
    }
    return std::nullopt;
}

} // namespace detail

// Where in the image a capture lies: the track and frame of its first
// sample, found from a probe in its middle and checked over the whole of it.
// A server that passes the disc's samples through unchanged must give them
// back within 2 of each; one that resamples them is checked by likeness.
inline std::optional<Heard> locate(const DiscImage &image, const std::vector<std::int16_t> &heard)
{
    const std::size_t probe = 64;
    if (heard.size() < 4 * probe)
        return std::nullopt;
    const std::size_t at = (heard.size() / 2) & ~std::size_t(1);
    const auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
    for (std::size_t t = 0; t < image.audio.size(); ++t) {
        const auto &audio = image.audio[t];
        for (std::size_t i = 0; i + probe <= audio.size(); i += 2) {
            if (!close(audio[i], heard[at]))
                continue;
            bool same = true;
            for (std::size_t k = 1; k < probe && same; ++k)
                same = close(audio[i + k], heard[at + k]);
            if (!same || i < at)
                continue;
            Heard h;
            h.track = int(t) + 1;
            h.frame = long((i - at) / 2);
            const std::size_t first = i - at;
            for (std::size_t k = 0; k < heard.size(); ++k)
                if (first + k >= audio.size() || !close(audio[first + k], heard[k]))
                    ++h.mismatches;
            return h;
        }
    }
    return detail::locateResampled(image, heard);
}

} // namespace tonvik::test
