#include "platform/disc/cd_audio_service.h"
#include "platform/disc/cdio_handle.h"
#include "platform/disc/image_check.h"

#include "platform/audio/sound_output.h"
#include "platform/disc/cd_grabber.h"
#include "shared/native_path.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tonvik::disc {

namespace {

// The absolute address of logical sector 0: the two seconds of lead-in
// before the first track's usual start.
constexpr long kLeadIn = 150;
constexpr long kSectorsPerSecond = 75;
constexpr long kSectorsPerMinute = 60 * kSectorsPerSecond;
constexpr int kFramesPerSector = 588;
constexpr int kRate = 44100;
// Read-ahead of the worker, and the size of one read.
constexpr std::size_t kAheadFrames = 2 * kRate;
constexpr long kChunkSectors = 25;
// Unreadable sectors in a row that end a play (one second of them).
constexpr long kDeadRun = kSectorsPerSecond;

struct TrackToc
{
    int number = 0;
    long start = 0; // absolute address
    long sectors = 0;
    long readable = 0; // sectors from the start that can be read
    bool audio = false;
};

struct Toc
{
    bool present = false;
    std::vector<TrackToc> tracks;
    long leadOut = 0; // absolute address

    bool hasAudio() const
    {
        return std::any_of(tracks.begin(), tracks.end(), [](const TrackToc &t) { return t.audio; });
    }
    long start() const { return tracks.empty() ? kLeadIn : tracks.front().start; }
    // Index of the track holding the address; the first before it.
    std::size_t indexAt(long address) const
    {
        std::size_t i = 0;
        while (i + 1 < tracks.size() && tracks[i + 1].start <= address)
            ++i;
        return i;
    }
};

struct Drive
{
    QString path;
    bool image = false;
};

Toc readToc(const Drive &drive)
{
    Toc toc;
    if (drive.path.isEmpty())
        return toc;
    if (drive.image) {
        if (pathKind(drive.path) != PathKind::Regular)
            return toc;
    } else {
        const int fd =
            ::open(nativePath(drive.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return toc;
        const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        ::close(fd);
        if (status == CDS_NO_DISC || status == CDS_TRAY_OPEN || status == CDS_DRIVE_NOT_READY)
            return toc;
    }
    std::optional<ImageCheck> check;
    if (drive.image) {
        check = checkImage(drive.path);
        if (!check->ok)
            return toc;
    }
    CdioHandle handle = openSource(drive.path);
    if (!handle)
        return toc;
    if (check && check->kind != ImageCheck::Kind::Nrg) {
        // A sheet's own table: it keeps the tracks that lie past the end of
        // a data file cut short, which cannot be read (libcdio puts them
        // after its lead-out).
        for (const CheckedTrack &c : check->tracks) {
            TrackToc track;
            track.number = c.number;
            track.start = c.start + kLeadIn;
            track.sectors = c.sectors;
            track.readable = c.readable;
            track.audio = c.audio;
            toc.tracks.push_back(track);
        }
        toc.leadOut = toc.tracks.back().start + toc.tracks.back().sectors;
        toc.present = true;
        return toc;
    }
    CdIo_t *cdio = handle.get();
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 ||
        leadOut == CDIO_INVALID_LSN)
        return toc;
    for (int i = 0; i < count; ++i) {
        const track_t t = track_t(first + i);
        const lsn_t lsn = cdio_get_track_lsn(cdio, t);
        if (lsn == CDIO_INVALID_LSN || lsn < 0 || lsn > leadOut)
            return {};
        TrackToc track;
        track.number = i + 1;
        track.start = long(lsn) + kLeadIn;
        track.audio = cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO;
        if (!toc.tracks.empty() && track.start < toc.tracks.back().start)
            return {};
        toc.tracks.push_back(track);
    }
    toc.leadOut = long(leadOut) + kLeadIn;
    for (std::size_t i = 0; i < toc.tracks.size(); ++i) {
        const long next = i + 1 < toc.tracks.size() ? toc.tracks[i + 1].start : toc.leadOut;
        toc.tracks[i].sectors = next - toc.tracks[i].start;
        toc.tracks[i].readable = toc.tracks[i].sectors;
    }
    toc.present = true;
    return toc;
}

// What tells that a disc changed without reading it: the image file's
// identity and time, or the drive's tray state and its media-change count.
struct Look
{
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long stamp = 0;
    bool operator==(const Look &) const = default;
};

Look lookAt(const Drive &drive, long long &changes)
{
    Look l;
    if (drive.image) {
        struct stat st;
        if (::stat(nativePath(drive.path).constData(), &st) == 0) {
            l.present = S_ISREG(st.st_mode);
            l.device = st.st_dev;
            l.inode = st.st_ino;
            l.size = st.st_size;
            l.stamp = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        }
        return l;
    }
    // Opened for each look and closed at once: a descriptor kept open would
    // make the drive refuse to eject.
    const int fd = ::open(nativePath(drive.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        l.present = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK;
        if (::ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT) == 1)
            ++changes;
        l.stamp = changes;
        ::close(fd);
    }
    return l;
}

QString twoDigits(long value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString msfText(long sectors)
{
    return twoDigits(sectors / kSectorsPerMinute) + QLatin1Char(':') +
           twoDigits(sectors / kSectorsPerSecond % 60) + QLatin1Char(':') +
           twoDigits(sectors % kSectorsPerSecond);
}

QString msText(long sectors)
{
    return QString::number(qint64(sectors) * 1000 / kSectorsPerSecond);
}

// One play: a worker reads the disc from `first` up to `end` (addresses)
// ahead of the sound server, which pulls from the queue on its own thread.
// Gaps of silence the output had to fill while a read was late are recorded
// so that the position counts only the disc's own frames.
class Stream
{
public:
    Stream(Drive drive, long first, long end, const std::atomic<bool> *mute)
        : m_drive(std::move(drive)), m_first(first), m_end(end), m_mute(mute)
    {}

    ~Stream()
    {
        // No pull runs once the output is stopped; then the worker ends.
        if (m_output)
            m_output->stop();
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_reader.joinable())
            m_reader.join();
    }

    // kCdOk, kCdNoDisc when the disc cannot be opened for reading, or
    // kCdNoOutput.
    int start(std::function<void()> finished, QString *error)
    {
        m_reader = std::thread([this] { read(); });
        {
            // Let the first sectors arrive before the server starts asking
            // (a drive may have to spin up first).
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(3), [this] {
                return !m_chunks.empty() || m_readerDone;
            });
            if (m_unreadable)
                return kCdNoDisc;
        }
        m_output = audio::SoundOutput::create();
        QObject::connect(
            m_output.get(), &audio::SoundOutput::finished, m_output.get(), [this, finished] {
                m_finished = true;
                finished();
            });
        const bool ok = m_output->start(
            kRate,
            2,
            QString(),
            [this](float *out, std::size_t frames) { return pull(out, frames); },
            error);
        return ok ? kCdOk : kCdNoOutput;
    }

    bool finished() const { return m_finished; }
    // Where the play ended: its end, or where the disc could no longer be
    // read.
    long end() const
    {
        std::lock_guard lock(m_mutex);
        return m_readerDone ? std::min(m_end, m_readTo) : m_end;
    }

    // The address the listener has reached.
    long position() const
    {
        if (m_finished)
            return end();
        const qint64 played = m_output ? m_output->playedFrames() : 0;
        qint64 silent = 0;
        {
            std::lock_guard lock(m_mutex);
            for (const Gap &g : m_gaps)
                if (g.at < played)
                    silent += std::min(played, g.at + g.frames) - g.at;
        }
        const qint64 disc = std::max<qint64>(0, played - silent);
        return std::min(m_end, m_first + long(disc / kFramesPerSector));
    }

private:
    struct Gap
    {
        qint64 at = 0; // frames handed to the output before the gap
        qint64 frames = 0;
    };

    // On the worker.
    void read()
    {
        CdioHandle cdio = openSource(m_drive.path);
        if (!cdio) {
            {
                std::lock_guard lock(m_mutex);
                m_unreadable = true;
                m_readerDone = true;
                m_readTo = m_first;
            }
            m_wake.notify_all();
            return;
        }
        std::vector<std::int16_t> buffer;
        long next = m_first;
        long deadRun = 0;
        while (next < m_end && deadRun < kDeadRun) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || m_queued < kAheadFrames; });
                if (m_quit)
                    break;
            }
            const long count = std::min(kChunkSectors, m_end - next);
            buffer.assign(std::size_t(count) * kFramesPerSector * 2, 0);
            const bool whole =
                cdio && cdio_read_audio_sectors(cdio.get(),
                                                buffer.data(),
                                                lsn_t(next - kLeadIn),
                                                std::uint32_t(count)) == DRIVER_OP_SUCCESS;
            if (whole) {
                deadRun = 0;
            } else {
                // Sector by sector; one that never reads plays as silence.
                for (long s = 0; s < count; ++s) {
                    std::int16_t *at = buffer.data() + std::size_t(s) * kFramesPerSector * 2;
                    if (cdio &&
                        cdio_read_audio_sectors(cdio.get(), at, lsn_t(next + s - kLeadIn), 1) ==
                            DRIVER_OP_SUCCESS) {
                        deadRun = 0;
                    } else {
                        std::fill(at, at + kFramesPerSector * 2, std::int16_t(0));
                        ++deadRun;
                    }
                }
            }
            next += count;
            {
                std::lock_guard lock(m_mutex);
                m_queued += buffer.size() / 2;
                m_chunks.push_back(std::move(buffer));
            }
            m_wake.notify_all();
            buffer = {};
        }
        {
            std::lock_guard lock(m_mutex);
            m_readerDone = true;
            m_readTo = next;
        }
        m_wake.notify_all();
    }

    // On the sound server's thread.
    std::size_t pull(float *out, std::size_t frames)
    {
        std::size_t done = 0;
        {
            std::lock_guard lock(m_mutex);
            const bool mute = m_mute && m_mute->load();
            while (done < frames && !m_chunks.empty()) {
                const std::vector<std::int16_t> &front = m_chunks.front();
                const std::size_t available = front.size() / 2 - m_offset;
                const std::size_t n = std::min(available, frames - done);
                const std::int16_t *samples = front.data() + m_offset * 2;
                for (std::size_t i = 0; i < 2 * n; ++i)
                    out[2 * done + i] = mute ? 0.f : float(samples[i]) / 32768.f;
                done += n;
                m_offset += n;
                m_queued -= n;
                if (m_offset * 2 >= front.size()) {
                    m_chunks.pop_front();
                    m_offset = 0;
                }
            }
            if (done < frames && !m_readerDone) {
                // A late read: fill with silence and remember where.
                const std::size_t quiet = frames - done;
                std::fill(out + 2 * done, out + 2 * frames, 0.f);
                const qint64 at = m_written + qint64(done);
                if (!m_gaps.empty() && m_gaps.back().at + m_gaps.back().frames == at)
                    m_gaps.back().frames += qint64(quiet);
                else
                    m_gaps.push_back({at, qint64(quiet)});
                done = frames;
            }
            m_written += qint64(done);
        }
        m_wake.notify_all();
        return done;
    }

    Drive m_drive;
    const long m_first;
    const long m_end;
    const std::atomic<bool> *m_mute;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::vector<std::int16_t>> m_chunks;
    std::size_t m_offset = 0; // frames of the front chunk already played
    std::size_t m_queued = 0; // frames waiting
    qint64 m_written = 0;     // frames handed to the output
    std::vector<Gap> m_gaps;
    bool m_readerDone = false;
    bool m_unreadable = false; // the disc could not be opened at all
    long m_readTo = 0;         // where the reader stopped
    bool m_quit = false;
    bool m_finished = false;

    std::thread m_reader;
    std::unique_ptr<audio::SoundOutput> m_output;
};

enum class Format { Tmsf, Msf, Ms };
enum class Mode { Stopped, Playing, Paused };

} // namespace

struct CdAudioService::Impl
{
    CdAudioService *q = nullptr;
    CdAudioOptions options;

    bool open = false;
    QString alias;
    Drive drive;
    Toc toc;
    std::optional<Look> look;
    long long changes = 0;

    Format format = Format::Msf;
    long position = kLeadIn; // while no stream runs
    std::atomic<bool> mute{false};
    std::unique_ptr<Stream> stream;
    quint64 generation = 0;

    // A pause ends the stream and keeps where the listener was and where
    // the play was to end; resuming starts a new stream from there. (The
    // sound server's clock of a paused stream cannot be trusted: it ran on
    // through pauses after a skip and then stood still to catch up.)
    bool paused = false;
    long pausedEnd = 0;

    Mode mode() const
    {
        if (paused)
            return Mode::Paused;
        if (!stream || stream->finished())
            return Mode::Stopped;
        return Mode::Playing;
    }

    long currentPosition() const { return stream ? stream->position() : position; }

    // Ends a play (or a pause); the position stays where the listener was.
    void endStream()
    {
        paused = false;
        if (!stream)
            return;
        position = stream->finished() ? stream->end() : stream->position();
        stream.reset();
        ++generation;
    }

    void pause()
    {
        if (mode() != Mode::Playing)
            return;
        const long end = stream->end();
        endStream();
        paused = true;
        pausedEnd = end;
    }

    int resume()
    {
        if (!paused)
            return kCdOk;
        paused = false;
        if (position >= pausedEnd)
            return kCdOk;
        return startStream(position, pausedEnd);
    }

    int startStream(long start, long end)
    {
        endStream();
        position = start;
        auto next = std::make_unique<Stream>(drive, start, end, &mute);
        const quint64 mine = ++generation;
        QString error;
        const int code = next->start(
            [this, mine] {
                // Posted: the output is still inside its own signal here.
                QMetaObject::invokeMethod(
                    q,
                    [this, mine] {
                        if (mine == generation)
                            endStream();
                    },
                    Qt::QueuedConnection);
            },
            &error);
        if (code != kCdOk)
            return code;
        stream = std::move(next);
        return kCdOk;
    }

    // Takes in a disc change while nothing plays.
    void refresh()
    {
        if (paused || (stream && !stream->finished()))
            return;
        endStream();
        const Look now = lookAt(drive, changes);
        if (look && *look == now)
            return;
        look = now;
        toc = readToc(drive);
        position = toc.start();
    }

    void close()
    {
        endStream();
        open = false;
        alias.clear();
        drive = {};
        toc = {};
        look.reset();
        format = Format::Msf;
        mute = false;
    }

    QStringList drives() const
    {
        QStringList list = options.listDrives ? options.listDrives() : systemDrives();
        return list;
    }

    // Text of an address or a length in the time format in force.
    QString addressText(long address) const
    {
        switch (format) {
        case Format::Ms:
            return msText(address);
        case Format::Msf:
            return msfText(address);
        case Format::Tmsf:
            break;
        }
        if (toc.tracks.empty())
            return msfText(address);
        const TrackToc &t = toc.tracks[toc.indexAt(address)];
        return twoDigits(t.number) + QLatin1Char(':') + msfText(std::max(0L, address - t.start));
    }
    QString lengthText(long sectors) const
    {
        return format == Format::Ms ? msText(sectors) : msfText(sectors);
    }

    // A position typed in the format in force, as an address.
    int parsePosition(const QString &text, long *address) const
    {
        if (text.isEmpty())
            return kCdBadArgument;
        if (format == Format::Ms) {
            bool ok = false;
            const qlonglong ms = text.toLongLong(&ok);
            if (!ok)
                return kCdBadArgument;
            if (ms < 0 || ms > 100LL * 60 * 60 * 1000)
                return kCdOutOfRange;
            *address = long((ms * kSectorsPerSecond + 500) / 1000);
            return kCdOk;
        }
        const QStringList parts = text.split(QLatin1Char(':'));
        const int most = format == Format::Tmsf ? 4 : 3;
        if (parts.size() > most)
            return kCdBadArgument;
        std::vector<long> values;
        for (const QString &part : parts) {
            bool ok = part.size() <= 6 && !part.isEmpty();
            for (QChar c : part)
                ok = ok && c.isDigit() && c.unicode() < 128;
            if (!ok)
                return kCdBadArgument;
            values.push_back(part.toLong());
        }
        values.resize(std::size_t(most), 0);
        long offset = 0;
        std::size_t at = 0;
        if (format == Format::Tmsf) {
            const long track = values[at++];
            if (track < 1 || track > long(toc.tracks.size()))
                return kCdOutOfRange;
            offset = toc.tracks[std::size_t(track - 1)].start;
        }
        const long minutes = values[at], seconds = values[at + 1], frames = values[at + 2];
        if (seconds > 59 || frames >= kSectorsPerSecond)
            return kCdOutOfRange;
        *address = offset + minutes * kSectorsPerMinute + seconds * kSectorsPerSecond + frames;
        return kCdOk;
    }

    int openDevice(const QStringList &words)
    {
        // open cdaudio [alias NAME] [shareable]
        if (words.size() < 2)
            return kCdBadArgument;
        if (words[1] != QLatin1String("cdaudio"))
            return kCdNoDevice;
        QString name = QStringLiteral("cdaudio");
        for (int i = 2; i < words.size(); ++i) {
            if (words[i] == QLatin1String("shareable"))
                continue;
            if (words[i] == QLatin1String("alias") && i + 1 < words.size()) {
                name = words[++i];
                continue;
            }
            return kCdBadArgument;
        }
        if (open)
            return kCdAliasInUse;
        std::vector<Drive> all;
        for (const QString &path : drives())
            all.push_back({path, false});
        const QString images = qEnvironmentVariable("TONVIK_DISC_IMAGES");
        for (const QString &path : images.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            all.push_back({path, true});
        if (all.empty())
            return kCdNoDevice;
        drive = all.front();
        for (const Drive &d : all)
            if (readToc(d).hasAudio()) {
                drive = d;
                break;
            }
        open = true;
        alias = name;
        format = Format::Msf;
        mute = false;
        look.reset();
        refresh();
        return kCdOk;
    }

    int play(const QStringList &args)
    {
        refresh();
        if (!toc.present)
            return kCdNoDisc;
        std::optional<long> from, to;
        for (int i = 0; i < args.size(); ++i) {
            const bool isFrom = args[i] == QLatin1String("from");
            if ((!isFrom && args[i] != QLatin1String("to")) || i + 1 >= args.size())
                return kCdBadArgument;
            long address = 0;
            if (const int code = parsePosition(args[++i], &address))
                return code;
            (isFrom ? from : to) = address;
        }
        if (from && *from >= toc.start()) {
            // A place on a track past the end of an image's data (the last
            // of them may have no length at all).
            const TrackToc &t = toc.tracks[toc.indexAt(*from)];
            if (t.audio && t.readable < std::max(1L, t.sectors) && *from >= t.start + t.readable)
                return kCdUnreadable;
        }
        if (from && (*from < toc.start() || *from >= toc.leadOut))
            return kCdOutOfRange;
        if (to && (*to < toc.start() || *to > toc.leadOut))
            return kCdOutOfRange;
        if (!from && !to && mode() != Mode::Stopped)
            return resume();
        long start = from ? *from : currentPosition();
        if (!from) {
            // From where the listener is; from the disc's first audio once
            // nothing is left to play after it.
            bool left = false;
            for (const TrackToc &t : toc.tracks)
                left = left || (t.audio && t.start + t.readable > start);
            if (!left || start >= toc.leadOut) {
                auto first = std::find_if(toc.tracks.begin(),
                                          toc.tracks.end(),
                                          [](const TrackToc &t) { return t.audio && t.readable > 0; });
                if (first == toc.tracks.end())
                    return kCdDataTrack;
                start = first->start;
            }
        }
        start = std::max(start, toc.start());
        const std::size_t index = toc.indexAt(start);
        if (!toc.tracks[index].audio)
            return kCdDataTrack;
        if (start >= toc.tracks[index].start + toc.tracks[index].readable)
            return kCdUnreadable;
        // Up to the next data track, or to where the disc can no longer be
        // read (an image whose data file ends early).
        long end = toc.leadOut;
        for (std::size_t i = index; i < toc.tracks.size(); ++i) {
            const TrackToc &t = toc.tracks[i];
            if (i > index && !t.audio) {
                end = t.start;
                break;
            }
            if (t.readable < t.sectors) {
                end = t.start + t.readable;
                break;
            }
        }
        if (to) {
            if (*to <= start)
                return kCdOutOfRange;
            end = std::min(end, *to);
        }
        return startStream(start, end);
    }

    int seek(const QStringList &args)
    {
        refresh();
        if (!toc.present)
            return kCdNoDisc;
        if (args.size() != 2 || args[0] != QLatin1String("to"))
            return kCdBadArgument;
        long address = 0;
        if (args[1] == QLatin1String("start")) {
            address = toc.start();
        } else if (args[1] == QLatin1String("end")) {
            address = toc.leadOut;
        } else {
            if (const int code = parsePosition(args[1], &address))
                return code;
            if (address < toc.start() || address > toc.leadOut)
                return kCdOutOfRange;
        }
        endStream();
        position = address;
        return kCdOk;
    }

    int set(const QStringList &args, const QString &joined)
    {
        if (joined.startsWith(QLatin1String("time format "))) {
            if (args.size() != 3)
                return kCdBadArgument;
            const QString f = args[2];
            if (f == QLatin1String("tmsf"))
                format = Format::Tmsf;
            else if (f == QLatin1String("msf"))
                format = Format::Msf;
            else if (f == QLatin1String("ms") || f == QLatin1String("milliseconds"))
                format = Format::Ms;
            else
                return kCdBadArgument;
            return kCdOk;
        }
        if (joined == QLatin1String("audio all on") || joined == QLatin1String("audio all off")) {
            mute = joined.endsWith(QLatin1String("off"));
            return kCdOk;
        }
        if (joined == QLatin1String("door open") || joined == QLatin1String("door closed")) {
            if (drive.image)
                return kCdUnsupported;
            const QByteArray path = nativePath(drive.path);
            if (joined.endsWith(QLatin1String("open"))) {
                endStream();
                if (cdio_eject_media_drive(path.constData()) != DRIVER_OP_SUCCESS)
                    return kCdUnsupported;
            } else {
                driver_id_t driver = DRIVER_DEVICE;
                if (cdio_close_tray(path.constData(), &driver) != DRIVER_OP_SUCCESS)
                    return kCdUnsupported;
            }
            look.reset();
            return kCdOk;
        }
        return kCdBadArgument;
    }

    int status(const QString &item, QString *reply)
    {
        if (item == QLatin1String("time format")) {
            *reply = format == Format::Tmsf  ? QStringLiteral("tmsf")
                     : format == Format::Msf ? QStringLiteral("msf")
                                             : QStringLiteral("milliseconds");
            return kCdOk;
        }
        refresh();
        if (item == QLatin1String("media present") || item == QLatin1String("ready")) {
            *reply = toc.present ? QStringLiteral("true") : QStringLiteral("false");
            return kCdOk;
        }
        if (item == QLatin1String("mode")) {
            if (!toc.present)
                *reply = QStringLiteral("not ready");
            else if (mode() == Mode::Playing)
                *reply = QStringLiteral("playing");
            else if (mode() == Mode::Paused)
                *reply = QStringLiteral("paused");
            else
                *reply = QStringLiteral("stopped");
            return kCdOk;
        }
        const QStringList words = item.split(QLatin1Char(' '));
        const bool known = item == QLatin1String("number of tracks") ||
                           item == QLatin1String("current track") ||
                           item == QLatin1String("position") || item == QLatin1String("length") ||
                           (words.size() == 3 && words[0] == QLatin1String("length") &&
                            words[1] == QLatin1String("track"));
        if (!known)
            return kCdBadArgument;
        if (!toc.present)
            return kCdNoDisc;
        if (item == QLatin1String("number of tracks")) {
            *reply = QString::number(toc.tracks.size());
        } else if (item == QLatin1String("current track")) {
            *reply = QString::number(toc.tracks[toc.indexAt(currentPosition())].number);
        } else if (item == QLatin1String("position")) {
            *reply = addressText(currentPosition());
        } else if (item == QLatin1String("length")) {
            *reply = lengthText(toc.leadOut - toc.start());
        } else {
            bool ok = false;
            const int track = words[2].toInt(&ok);
            if (!ok)
                return kCdBadArgument;
            if (track < 1 || track > int(toc.tracks.size()))
                return kCdOutOfRange;
            *reply = lengthText(toc.tracks[std::size_t(track - 1)].sectors);
        }
        return kCdOk;
    }

    int run(const QString &command, QString *reply)
    {
        QStringList words =
            command.simplified().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = words.size() - 1; i >= 2; --i)
            if (words[i] == QLatin1String("wait") || words[i] == QLatin1String("notify"))
                words.removeAt(i);
        if (words.isEmpty())
            return kCdUnknownCommand;
        const QString verb = words[0];
        static const QStringList verbs{QStringLiteral("open"),
                                       QStringLiteral("close"),
                                       QStringLiteral("play"),
                                       QStringLiteral("pause"),
                                       QStringLiteral("resume"),
                                       QStringLiteral("stop"),
                                       QStringLiteral("seek"),
                                       QStringLiteral("set"),
                                       QStringLiteral("status")};
        if (!verbs.contains(verb))
            return kCdUnknownCommand;
        if (words.size() < 2)
            return kCdBadArgument;
        if (verb == QLatin1String("open"))
            return openDevice(words);
        if (verb == QLatin1String("close") && words[1] == QLatin1String("all")) {
            if (words.size() != 2)
                return kCdBadArgument;
            close();
            return kCdOk;
        }
        if (!open || words[1] != alias)
            return kCdNotOpen;
        const QStringList args = words.mid(2);
        const QString joined = args.join(QLatin1Char(' '));
        if (verb == QLatin1String("close")) {
            if (!args.isEmpty())
                return kCdBadArgument;
            close();
            return kCdOk;
        }
        if (verb == QLatin1String("play"))
            return play(args);
        if (verb == QLatin1String("seek"))
            return seek(args);
        if (verb == QLatin1String("set"))
            return set(args, joined);
        if (verb == QLatin1String("status"))
            return status(joined, reply);
        // pause, resume, stop
        if (!args.isEmpty())
            return kCdBadArgument;
        refresh();
        if (!toc.present)
            return kCdNoDisc;
        if (verb == QLatin1String("stop")) {
            endStream();
        } else if (verb == QLatin1String("pause")) {
            pause();
        } else {
            return resume();
        }
        return kCdOk;
    }
};

CdAudioService::CdAudioService(CdAudioOptions options, QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->options = std::move(options);
}

CdAudioService::~CdAudioService()
{
    d->close();
}

int CdAudioService::sendString(const QString &command, QString *reply)
{
    QString text;
    const int code = d->run(command, &text);
    if (reply)
        *reply = code == kCdOk ? text : QString();
    return code;
}

QString CdAudioService::errorString(int code) const
{
    switch (code) {
    case kCdOk:
        return QStringLiteral("The specified command was carried out.");
    case kCdNoDevice:
        return QStringLiteral("There is no CD audio device: no CD drive was found and no disc "
                              "image is listed.");
    case kCdNoDisc:
        return QStringLiteral("There is no audio CD in the drive. Insert a disc and try again.");
    case kCdOutOfRange:
        return QStringLiteral("The position or track given is outside the disc.");
    case kCdUnknownCommand:
        return QStringLiteral("The CD audio device does not know this command.");
    case kCdBadArgument:
        return QStringLiteral("A value of the command is missing or not valid.");
    case kCdNotOpen:
        return QStringLiteral("The CD audio device named in the command is not open.");
    case kCdAliasInUse:
        return QStringLiteral("The CD audio device is already open under that name.");
    case kCdUnsupported:
        return QStringLiteral("The CD audio device cannot do this (a disc image has no door).");
    case kCdNoOutput:
        return QStringLiteral("The sound output cannot be opened: is the sound server running?");
    case kCdDataTrack:
        return QStringLiteral("The position is on a data track, which holds no sound.");
    case kCdUnreadable:
        return QStringLiteral("The track cannot be read: the disc ends before it.");
    default:
        return QStringLiteral("Unknown CD audio error %1.").arg(code);
    }
}

CdAudioService &CdAudioService::instance()
{
    static QPointer<CdAudioService> service;
    if (!service)
        service = new CdAudioService({}, QCoreApplication::instance());
    return *service;
}

} // namespace tonvik::disc
