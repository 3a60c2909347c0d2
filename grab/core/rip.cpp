#include "grab/core/rip.h"

#include "platform/disc/cd_grabber.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <pthread.h>
#include <signal.h>

namespace tonvik::grab {

namespace {

// Thrown out of the reading when a stop was requested.
struct RipStopped
{
};

// Thrown out of the reading when writing the track failed.
struct WriteFailed
{
};

using FrameSink = std::function<void(const std::int16_t *, std::size_t)>;

// Sums and writes a track's frames on a thread of its own while the next
// blocks are read: the CRC32, the AccurateRip sums and the file take the
// runs in the order they were read. The runs are copied into a few buffers
// that go round (the reading waits while all are taken), so that the
// memory of a block read is given back at once, as without the thread.
class RunWriter
{
public:
    RunWriter(disc::GrabOutput &output, Crc32 &crc, AccurateRipSum &sum)
        : m_output(output), m_crc(crc), m_sum(sum), m_free(spareBuffers())
    {
        m_free.resize(kBuffers);
        // The thread takes no signals: a stop signal reaches the reading
        // thread, as it did before there was a second thread, and never
        // cuts a write short.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            m_thread = std::thread([this] { work(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~RunWriter()
    {
        finish();
        // The buffers serve the next track: a new one costs a page fault
        // every few kilobytes.
        m_free.push_back(std::move(m_filling));
        for (std::vector<std::int16_t> &b : m_queue)
            m_free.push_back(std::move(b));
        std::erase_if(m_free, [](const auto &b) { return b.capacity() == 0; });
        m_free.resize(std::min(m_free.size(), kBuffers));
        spareBuffers(std::move(m_free));
    }
    RunWriter(const RunWriter &) = delete;
    RunWriter &operator=(const RunWriter &) = delete;

    // Queues a copy of the frames; false when writing failed, after which
    // nothing more is taken. Runs are gathered into a buffer of several
    // blocks before the thread is woken.
    bool add(const std::int16_t *samples, std::size_t frames)
    {
        if (m_filling.capacity() == 0) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_failed || !m_free.empty(); });
            if (m_failed)
                return false;
            m_filling = std::move(m_free.back());
            m_free.pop_back();
            m_filling.clear();
            m_filling.reserve((kGather + kFramesPerBlock) * 2);
        }
        m_filling.insert(m_filling.end(), samples, samples + 2 * frames);
        if (m_filling.size() >= kGather * 2)
            return hand();
        return true;
    }

    // Waits until every queued run is written, or writing failed; the
    // thread ends. False, with the reason, when writing failed.
    bool finish(QString *error = nullptr)
    {
        if (!m_filling.empty())
            hand();
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_failed && error)
            *error = m_error;
        return !m_failed;
    }

private:
    static constexpr std::size_t kBuffers = 3;
    // Frames gathered before they are handed over (four blocks read), and
    // the most a run brings.
    static constexpr std::size_t kFramesPerBlock = 75 * kFramesPerSector;
    static constexpr std::size_t kGather = 4 * kFramesPerBlock;

    // Takes the buffers the last track left (none given), or leaves
    // `given` for the next one.
    static std::vector<std::vector<std::int16_t>>
    spareBuffers(std::optional<std::vector<std::vector<std::int16_t>>> given = std::nullopt)
    {
        static std::mutex mutex;
        static std::vector<std::vector<std::int16_t>> spare;
        std::lock_guard lock(mutex);
        if (given) {
            spare = std::move(*given);
            return {};
        }
        return std::exchange(spare, {});
    }

    bool hand()
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return false;
        m_queue.push_back(std::move(m_filling));
        m_filling = {};
        m_changed.notify_all();
        return true;
    }

    void work()
    {
        for (;;) {
            std::vector<std::int16_t> run;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_closed || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                run = std::move(m_queue.front());
                m_queue.pop_front();
            }
            const std::size_t frames = run.size() / 2;
            QString error;
            bool written = false;
            try {
                m_sum.add(run.data(), frames);
                m_crc.add(run.data(), frames * 4);
                written = m_output.append(run.data(), frames * 2, &error);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            std::lock_guard lock(m_mutex);
            if (!written) {
                m_failed = true;
                m_error = error;
                m_queue.clear();
                m_changed.notify_all();
                return;
            }
            m_free.push_back(std::move(run));
            m_changed.notify_all();
        }
    }

    disc::GrabOutput &m_output;
    Crc32 &m_crc;
    AccurateRipSum &m_sum;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<std::int16_t>> m_free;
    std::deque<std::vector<std::int16_t>> m_queue;
    std::vector<std::int16_t> m_filling; // on the reading thread
    bool m_closed = false;
    bool m_failed = false;
    QString m_error;
    std::thread m_thread;
};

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
    bool stopped = false;
    std::optional<RunWriter> writer;
    try {
        writer.emplace(output, crc, sum);
        readFrames(
            g,
            disc,
            from,
            from + frames,
            [&](const std::int16_t *s, std::size_t n) {
                if (!writer->add(s, n))
                    throw WriteFailed();
            },
            [&](std::int64_t at) {
                if (options.progress)
                    options.progress(std::clamp<std::int64_t>(at - from, 0, frames));
            },
            options.stopRequested,
            &silenced);
    } catch (const RipStopped &) {
        stopped = true;
    } catch (const WriteFailed &) {
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    // What was read before a stop or a read failure is written first: a
    // write that failed on it came first and is the reason given.
    if (writer) {
        if (!writer->finish(&result.error))
            stopped = false;
        writer.reset();
    }
    if (stopped) {
        output.abandon();
        result.stopped = true;
        return result;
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
