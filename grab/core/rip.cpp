#include "grab/core/rip.h"

#include "platform/disc/cd_grabber.h"

#include <algorithm>

namespace tonvik::grab {

namespace {

// Thrown out of the reading when a stop was requested.
struct RipStopped
{
};

using FrameSink = std::function<void(const std::int16_t *, std::size_t)>;

// Reads disc frames [from, to) (588 per sector, counted on the disc)
// through the grabber's reading of each track they fall in, with silence
// outside the audio tracks; gives them to `take` in order. Throws
// EngineError on a read failure the error action stops at, RipStopped on a
// stop request.
void readFrames(disc::AudioCDGrabber &g,
                const RipDisc &disc,
                std::int64_t from,
                std::int64_t to,
                const FrameSink &take,
                const std::function<void(std::int64_t)> &progress,
                const std::function<bool()> &stopRequested,
                std::int64_t *silencedFrames)
{
    std::vector<std::int16_t> silence;
    const auto feedSilence = [&](std::int64_t frames) {
        while (frames > 0) {
            const std::int64_t n = std::min<std::int64_t>(frames, 44100);
            silence.assign(std::size_t(n) * 2, 0);
            take(silence.data(), std::size_t(n));
            frames -= n;
        }
    };
    std::int64_t at = from;
    for (std::size_t u = 0; u < disc.tracks.size() && at < to; ++u) {
        const RipTrack &track = disc.tracks[u];
        const std::int64_t a = std::int64_t(track.start) * kFramesPerSector;
        const std::int64_t b = a + std::int64_t(track.sectors) * kFramesPerSector;
        if (b <= at || !track.audio)
            continue;
        if (a >= to)
            break;
        if (at < a) {
            feedSilence(a - at);
            at = a;
        }
        const std::int64_t end = std::min(b, to);
        g.selectSession(track.session);
        g.selectTrack(track.index);
        const long firstSector = long((at - a) / kFramesPerSector);
        std::int64_t skip = (at - a) - std::int64_t(firstSector) * kFramesPerSector;
        g.startReading();
        g.seekSector(firstSector, 0);
        while (at < end) {
            if (stopRequested && stopRequested())
                throw RipStopped();
            const QByteArray bytes = g.readSectors(75);
            if (bytes.isEmpty())
                break;
            const auto *s = reinterpret_cast<const std::int16_t *>(bytes.constData());
            std::int64_t frames = bytes.size() / 4;
            const std::int64_t dropped = std::min(skip, frames);
            s += dropped * 2;
            frames -= dropped;
            skip -= dropped;
            frames = std::min(frames, end - at);
            if (frames > 0) {
                take(s, std::size_t(frames));
                at += frames;
                if (progress)
                    progress(at);
            }
        }
        g.stopReading();
        if (at < end) {
            // The track read short: what is missing reads as silence, and
            // is counted as never read.
            if (silencedFrames)
                *silencedFrames += end - at;
            feedSilence(end - at), at = end;
        }
    }
    if (at < to)
        feedSilence(to - at);
}

} // namespace

int RipDisc::audioTracks() const
{
    return int(
        std::count_if(tracks.begin(), tracks.end(), [](const RipTrack &t) { return t.audio; }));
}

bool RipDisc::accurateRipId(AccurateRipDiscId &id) const
{
    std::vector<long> starts;
    std::vector<bool> audio;
    for (const RipTrack &t : tracks) {
        starts.push_back(t.start);
        audio.push_back(t.audio);
    }
    return accurateRipDiscIdOf(starts, audio, leadOut, cddbId, id);
}

bool RipDisc::beyondEnd(const RipTrack &track) const
{
    return track.sectors <= 0 || track.start >= leadOut;
}

RipDisc readRipDisc(disc::AudioCDGrabber &g)
{
    RipDisc disc;
    disc.leadOut = g.leadOut();
    disc.cddbId = g.cddbId();
    for (int s = 0; s < g.sessionCount(); ++s) {
        g.selectSession(s);
        for (int t = 0; t < g.trackCount(); ++t) {
            g.selectTrack(t);
            RipTrack track;
            track.number = int(disc.tracks.size()) + 1;
            track.session = s;
            track.index = t;
            track.start = g.trackStart();
            track.sectors = g.trackSectors();
            track.pregap = g.trackPregap();
            track.audio = g.trackType() == 0;
            disc.tracks.push_back(track);
        }
    }
    if (g.sessionCount() > 0)
        g.selectSession(0);
    return disc;
}

QString trackName(const QString &title, int number)
{
    return title.trimmed().isEmpty() ? QStringLiteral("Track") + QString::number(number) : title;
}

TrackTarget trackTarget(const RunNames &names,
                        const QString &folder,
                        const QString &albumName,
                        const QString &trackName,
                        bool mp3,
                        int trackNumber)
{
    TrackTarget target;
    target.fileName = names.name(albumName, trackName, mp3, trackNumber);
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    target.path = dir.endsWith(QLatin1Char('/')) ? dir + target.fileName
                                                 : dir + QLatin1Char('/') + target.fileName;
    target.problem = disc::GrabOutput::targetProblem(target.path);
    return target;
}

TrackRipResult ripTrack(disc::AudioCDGrabber &g,
                        const RipDisc &disc,
                        std::size_t index,
                        const QString &path,
                        const TrackRipOptions &options)
{
    TrackRipResult result;
    const RipTrack &track = disc.tracks.at(index);
    // Known before the track is read: a rip adds, it never replaces.
    if (const QString taken = disc::GrabOutput::targetProblem(path); !taken.isEmpty()) {
        result.error = taken;
        return result;
    }
    if (disc.beyondEnd(track)) {
        result.error =
            QStringLiteral("the track lies beyond the end of the disc's data and cannot be read");
        return result;
    }
    disc::GrabOutput output;
    if (!output.create(path, options.mp3, 44100, 128, 2, &result.error))
        return result;

    int audioNumber = 0;
    for (std::size_t i = 0; i <= index; ++i)
        audioNumber += disc.tracks[i].audio ? 1 : 0;
    const std::int64_t frames = trackFrames(track);
    AccurateRipSum sum(frames, audioNumber == 1, audioNumber == disc.audioTracks());
    Crc32 crc;
    const std::int64_t from = std::int64_t(track.start) * kFramesPerSector + options.offset;
    std::int64_t silenced = 0;
    try {
        readFrames(
            g,
            disc,
            from,
            from + frames,
            [&](const std::int16_t *s, std::size_t n) {
                sum.add(s, n);
                crc.add(s, n * 4);
                QString error;
                if (!output.append(s, n * 2, &error))
                    throw audio::EngineError(error);
            },
            [&](std::int64_t at) {
                if (options.progress)
                    options.progress(std::clamp<std::int64_t>(at - from, 0, frames));
            },
            options.stopRequested,
            &silenced);
    } catch (const RipStopped &) {
        output.abandon();
        result.stopped = true;
        return result;
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    if (result.error.isEmpty())
        output.finish(options.tags, &result.error);
    else
        output.abandon();
    if (!result.error.isEmpty()) {
        try {
            g.stopReading();
        } catch (const std::exception &) {
        }
        return result;
    }
    result.unreadSectors = int((silenced + kFramesPerSector - 1) / kFramesPerSector);
    result.crc = crc.value();
    result.v1 = sum.v1();
    result.v2 = sum.v2();
    return result;
}

} // namespace tonvik::grab
