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
    int mismatches = 0; // samples of the capture that differ by more than 2
};

// Where in the image a capture lies: the track and frame of its first
// sample, found from a probe in its middle and checked over the whole of it.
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
    return std::nullopt;
}

} // namespace tonvik::test
