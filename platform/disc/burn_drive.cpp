// Recorders on libburn. A drive is grabbed only for what is done with it
// (reading the disc's state, a write, an erase) and released at once, so
// the tray buttons, other programs and the disc-change poll find it free in
// between.
//
// Write modes: track-at-once is libburn's BURN_WRITE_TAO; session-at-once
// and disc-at-once are both BURN_WRITE_SAO (libburn writes a CD session in
// one pass with its lead-in and lead-out), disc-at-once always closing the
// disc, session-at-once leaving it open for another session unless
// finalising was asked for. Every track after the first gets the two-second
// pause (a 150-sector pre-gap), so all modes lay the disc out alike.
//
// Drive write methods (0 automatic: libburn's defaults):
//   1 simple raw writing: BURN_WRITE_RAW with 96-byte raw sub-channel
//     blocks (BURN_BLOCK_RAW96R) where the drive offers them;
//   2 forcing unit access: libburn has no switch for it; kept, no effect;
//   3 synchronising the cache: long commands (SYNCHRONIZE CACHE, closing a
//     track or session) are sent without the Immed bit
//     (burn_drive_set_immed 0), so the drive answers only when done;
//   4 switching off OPC: no optimum power calibration before the write
//     (burn_write_opts_set_perform_opc 0).
// Buffer underrun protection is always asked for.
#include "platform/disc/burn_drive.h"

#include "platform/disc/media_poll.h"
#include "shared/disc_engine.h"
#include "shared/native_path.h"

#include <QDir>
#include <QFileInfo>

#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace tonvik::disc {

namespace {

using namespace std::chrono_literals;
// libburn declares its C interface inside namespace burn for C++.
using namespace burn;

std::mutex &libraryMutex()
{
    static std::mutex m;
    return m;
}

bool initLibburn()
{
    static const bool ok = [] {
        if (!burn_initialize())
            return false;
        // Messages are kept for the error texts, never printed.
        burn_msgs_set_severities(const_cast<char *>("SORRY"),
                                 const_cast<char *>("NEVER"),
                                 const_cast<char *>("tonvik: "));
        return true;
    }();
    return ok;
}

// The most telling message libburn queued since the last call (its sense
// text for drive errors), or `fallback`.
QString takeMessage(const QString &fallback)
{
    QString text;
    char message[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    int code = 0, os = 0;
    while (burn_msgs_obtain(const_cast<char *>("SORRY"), &code, message, &os, severity) == 1) {
        if (text.isEmpty() || std::strcmp(severity, "SORRY") != 0)
            text = QString::fromLocal8Bit(message).trimmed();
    }
    return text.isEmpty() ? fallback : text;
}

// The array of a scan, freed when the last recorder of it goes.
struct Scan
{
    burn_drive_info *infos = nullptr;
    unsigned count = 0;
    ~Scan()
    {
        std::lock_guard lock(libraryMutex());
        if (infos)
            burn_drive_info_free(infos);
    }
};

// One track's audio, taken from the shared buffer (the tracks arrive there
// one after the other, in the order libburn reads them).
struct FifoSource
{
    SectorFifo *fifo = nullptr;
    off_t size = 0;
    off_t done = 0;
    off_t fixed = 0;
};

int fifoRead(burn_source *source, unsigned char *buffer, int size)
{
    auto *f = static_cast<FifoSource *>(source->data);
    const off_t left = f->size - f->done;
    if (left <= 0)
        return 0;
    const std::size_t want = std::size_t(std::min<off_t>(left, size));
    const std::size_t got = f->fifo->take(buffer, want);
    f->done += off_t(got);
    return got < want ? -1 : int(got);
}

off_t fifoSize(burn_source *source)
{
    auto *f = static_cast<FifoSource *>(source->data);
    return f->fixed > 0 ? f->fixed : f->size;
}

int fifoSetSize(burn_source *source, off_t size)
{
    static_cast<FifoSource *>(source->data)->fixed = size;
    return 1;
}

void fifoFree(burn_source *source)
{
    delete static_cast<FifoSource *>(source->data);
}

burn_source *fifoSource(SectorFifo &fifo, off_t bytes)
{
    auto *source = static_cast<burn_source *>(std::calloc(1, sizeof(burn_source)));
    if (!source)
        return nullptr;
    source->refcount = 1;
    source->read = &fifoRead;
    source->get_size = &fifoSize;
    source->set_size = &fifoSetSize;
    source->free_data = &fifoFree;
    source->data = new FifoSource{&fifo, bytes, 0, 0};
    return source;
}

int speedOf(int kbPerSecond)
{
    return int(std::lround(kbPerSecond / 176.4));
}

class BurnDrive final : public Recorder
{
public:
    BurnDrive(std::shared_ptr<Scan> scan, burn_drive_info *info)
        : m_scan(std::move(scan)), m_info(info)
    {
        char adr[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_d_get_adr(info->drive, adr) > 0)
            m_address = pathFromNative(QByteArray(adr));
        if (burn_write_opts *opts = burn_write_opts_new(info->drive)) {
            m_burnProof = burn_write_opts_set_underrun_proof(opts, 1) == 1;
            burn_write_opts_free(opts);
        }
        m_speeds = speedList();
    }

    QString address() const override { return m_address; }

    QString text(int index) const override
    {
        switch (index) {
        case 1:
            return QString::fromLatin1(m_info->vendor).trimmed();
        case 2:
            return QString::fromLatin1(m_info->product).trimmed();
        case 3:
            return QString::fromLatin1(m_info->revision).trimmed();
        default:
            return {};
        }
    }

    qint64 bufferSize() const override { return qint64(m_info->buffer_size) * 1024; }
    bool burnProof() const override { return m_burnProof; }

    std::vector<int> speeds() override
    {
        std::lock_guard lock(m_mutex);
        return m_speeds;
    }

    bool sessionAtOnce() override { return (m_info->sao_block_types & BURN_BLOCK_SAO) != 0; }

    QString watchPath(bool *file) const override
    {
        *file = false;
        return m_address;
    }

    DiscState readDisc() override
    {
        std::lock_guard lock(m_mutex);
        DiscState state;
        if (!grab(false)) {
            // Nothing in the tray is no failure; a drive that will not
            // open is.
            const int fd =
                ::open(nativePath(m_address).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int status = fd >= 0 ? ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) : -1;
            if (fd >= 0)
                ::close(fd);
            if (status == CDS_NO_DISC || status == CDS_TRAY_OPEN)
                return state;
            throw BurnFailure(burn_error::kDrive,
                              takeMessage(QStringLiteral("%1 cannot be opened; another "
                                                         "program may be using it.")
                                              .arg(m_address)));
        }
        burn_drive *d = m_info->drive;
        enum burn_disc_status status = burn_disc_get_status(d);
        for (int i = 0; status == BURN_DISC_UNREADY && i < 50; ++i) {
            std::this_thread::sleep_for(100ms);
            status = burn_disc_get_status(d);
        }
        if (status == BURN_DISC_EMPTY) {
            release();
            return state;
        }
        if (status == BURN_DISC_UNSUITABLE) {
            state.presence = 2;
            release();
            return state;
        }
        state.presence = 1;
        int profile = 0;
        char name[80] = {};
        if (burn_disc_get_profile(d, &profile, name) > 0)
            state.media = mediaTypeOfProfile(profile);
        switch (status) {
        case BURN_DISC_BLANK:
            state.status = 0;
            break;
        case BURN_DISC_APPENDABLE:
            state.status = 1;
            break;
        case BURN_DISC_FULL:
            state.status = 2;
            break;
        default:
            state.status = 3;
        }
        if (state.status == 1 || state.status == 2) {
            if (burn_disc *disc = burn_drive_get_disc(d)) {
                state.usedBytes = qint64(burn_disc_get_sectors(disc)) * 2352;
                int count = 0;
                burn_session **sessions = burn_disc_get_sessions(disc, &count);
                for (int i = 0; sessions && i < count; ++i) {
                    int tracks = 0;
                    burn_session_get_tracks(sessions[i], &tracks);
                    state.tracks += tracks;
                }
                burn_disc_free(disc);
            }
        }
        if ((state.media == 1 || state.media == 2) && burn_disc_read_atip(d) == 1) {
            int start = 0, end = 0;
            if (burn_drive_get_start_end_lba(d, &start, &end, 0) == 1 && end > 0) {
                state.atip = true;
                state.atipCapacity = qint64(end) * 2048;
                int m1, s1, f1, m2, s2, f2;
                burn_lba_to_msf(start, &m1, &s1, &f1);
                burn_lba_to_msf(end, &m2, &s2, &f2);
                if (char *maker = burn_guess_cd_manufacturer(m1, s1, f1, m2, s2, f2, 0)) {
                    state.manufacturer = QString::fromLatin1(maker);
                    std::free(maker);
                }
            }
        }
        // libburn does not tell the dye; it stays 0.
        m_speeds = speedList();
        release();
        return state;
    }

    void tray(Tray command) override
    {
        std::lock_guard lock(m_mutex);
        const int fd = ::open(nativePath(m_address).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int r = -1;
        if (fd >= 0) {
            switch (command) {
            case Tray::Close:
                r = ::ioctl(fd, CDROMCLOSETRAY, 0);
                break;
            case Tray::Lock:
                r = ::ioctl(fd, CDROM_LOCKDOOR, 1);
                break;
            case Tray::Unlock:
                r = ::ioctl(fd, CDROM_LOCKDOOR, 0);
                break;
            case Tray::Eject:
                r = ::ioctl(fd, CDROMEJECT, 0);
                break;
            }
        }
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (r < 0)
            throw BurnFailure(burn_error::kTray,
                              QStringLiteral("The recorder %1 refused the tray command: %2")
                                  .arg(m_address, QString::fromLocal8Bit(std::strerror(error))));
    }

    void write(const BurnJob &job, SectorFifo &audio, BurnMonitor &monitor) override
    {
        std::lock_guard lock(m_mutex);
        m_cancel = false;
        if (!grab(true))
            throw BurnFailure(burn_error::kDrive,
                              takeMessage(QStringLiteral("%1 cannot be opened.").arg(m_address)));
        burn_drive *d = m_info->drive;
        struct Cleanup
        {
            BurnDrive *self;
            burn_disc *disc = nullptr;
            burn_session *session = nullptr;
            burn_write_opts *opts = nullptr;
            ~Cleanup()
            {
                if (opts)
                    burn_write_opts_free(opts);
                if (disc)
                    burn_disc_free(disc);
                if (session)
                    burn_session_free(session);
                self->release();
            }
        } cleanup{this};

        const enum burn_disc_status status = burn_disc_get_status(d);
        if (status == BURN_DISC_EMPTY)
            throw BurnFailure(burn_error::kNoDisc,
                              QStringLiteral("There is no disc in the recorder."));
        if (status != BURN_DISC_BLANK && status != BURN_DISC_APPENDABLE)
            throw BurnFailure(burn_error::kNotWritable,
                              QStringLiteral("The disc is closed or not writable."));

        cleanup.disc = burn_disc_create();
        cleanup.session = burn_session_create();
        burn_disc_add_session(cleanup.disc, cleanup.session, BURN_POS_END);
        std::vector<long> before; // blocks of the list ahead of each track
        long blocks = 0;
        for (std::size_t i = 0; i < job.tracks.size(); ++i) {
            before.push_back(blocks);
            blocks += kPauseSectors + job.tracks[i].sectors;
            burn_track *track = burn_track_create();
            burn_track_define_data(track, 0, 0, 1, BURN_AUDIO);
            if (i > 0)
                burn_track_set_pregap_size(track, kPauseSectors, 0);
            burn_source *source = fifoSource(audio, off_t(job.tracks[i].sectors) * kSectorBytes);
            const bool ok = source && burn_track_set_source(track, source) == BURN_SOURCE_OK;
            if (source)
                burn_source_free(source);
            if (ok)
                burn_session_add_track(cleanup.session, track, BURN_POS_END);
            burn_track_free(track);
            if (!ok)
                throw BurnFailure(burn_error::kDrive,
                                  QStringLiteral("The track list cannot be prepared."));
        }

        cleanup.opts = burn_write_opts_new(d);
        burn_write_opts *opts = cleanup.opts;
        // Raw writing is looked for only when asked: probing the drive's
        // raw modes takes a while.
        if (job.method == 1 && burn_drive_probe_cd_write_modes(m_info) > 0 &&
            (m_info->raw_block_types & BURN_BLOCK_RAW96R))
            burn_write_opts_set_write_type(opts, BURN_WRITE_RAW, BURN_BLOCK_RAW96R);
        else if (job.mode == 0) {
            if (!burn_write_opts_set_write_type(opts, BURN_WRITE_TAO, BURN_BLOCK_MODE1))
                burn_write_opts_set_write_type(opts, BURN_WRITE_TAO, BURN_BLOCK_RAW0);
        } else if (!burn_write_opts_set_write_type(opts, BURN_WRITE_SAO, BURN_BLOCK_SAO))
            throw BurnFailure(burn_error::kNotWritable,
                              QStringLiteral("The recorder cannot write session-at-once."));
        burn_write_opts_set_simulate(opts, job.test ? 1 : 0);
        burn_write_opts_set_underrun_proof(opts, 1);
        burn_write_opts_set_perform_opc(opts, job.method == 4 ? 0 : 1);
        burn_drive_set_immed(d, job.method == 3 ? 0 : 1);
        burn_write_opts_set_multi(opts, job.mode == 2 || job.finalize ? 0 : 1);
        burn_drive_set_speed(d, 0, job.speed > 0 ? int(std::lround(job.speed * 176.4)) : 0);
        char reasons[BURN_REASONS_LEN] = {};
        if (burn_precheck_write(opts, cleanup.disc, reasons, 1) <= 0)
            throw BurnFailure(burn_error::kNotWritable,
                              QStringLiteral("The recorder cannot write this disc: %1")
                                  .arg(QString::fromLocal8Bit(reasons).trimmed()));
        takeMessage({});

        monitor.phase(1, 0);
        burn_disc_write(opts, cleanup.disc);
        burn_progress p{};
        while (burn_drive_get_status(d, nullptr) == BURN_DRIVE_SPAWNING)
            std::this_thread::sleep_for(50ms);
        bool cancelled = false;
        for (;;) {
            const enum burn_drive_status s = burn_drive_get_status(d, &p);
            if (s == BURN_DRIVE_IDLE)
                break;
            if ((monitor.aborted() || m_cancel) && !cancelled) {
                burn_drive_cancel(d);
                cancelled = true;
            }
            const int t = std::clamp(p.track, 0, int(job.tracks.size()) - 1);
            switch (s) {
            case BURN_DRIVE_WRITING:
            case BURN_DRIVE_WRITING_PREGAP:
            case BURN_DRIVE_WRITING_LEADIN:
            case BURN_DRIVE_WRITING_SYNC:
                monitor.phase(2, t);
                monitor.written(before[std::size_t(t)] + kPauseSectors +
                                std::clamp<long>(p.sector, 0, job.tracks[std::size_t(t)].sectors));
                break;
            case BURN_DRIVE_CLOSING_TRACK:
                monitor.phase(3, t);
                break;
            case BURN_DRIVE_CLOSING_SESSION:
            case BURN_DRIVE_WRITING_LEADOUT:
                monitor.closing();
                break;
            default:
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        const bool well = burn_drive_wrote_well(d) == 1;
        if (cancelled || monitor.aborted())
            throw BurnFailure(CDWriter::kQuiet, QStringLiteral("The write was aborted."));
        if (!well) {
            const QString decode = audio.error();
            if (!decode.isEmpty())
                throw BurnFailure(burn_error::kDecode, decode);
            throw BurnFailure(burn_error::kDrive, takeMessage(QStringLiteral("The write failed.")));
        }
        monitor.written(blocks);
        monitor.closing();
    }

    void
    erase(bool quick, const std::function<void(int)> &progress, const std::atomic<bool> &) override
    {
        std::lock_guard lock(m_mutex);
        if (!grab(true))
            throw BurnFailure(burn_error::kDrive,
                              takeMessage(QStringLiteral("%1 cannot be opened.").arg(m_address)));
        burn_drive *d = m_info->drive;
        const enum burn_disc_status status = burn_disc_get_status(d);
        if (status == BURN_DISC_EMPTY) {
            release();
            throw BurnFailure(burn_error::kNoDisc,
                              QStringLiteral("There is no disc in the recorder."));
        }
        if (!burn_disc_erasable(d)) {
            release();
            throw BurnFailure(burn_error::kNotErasable,
                              QStringLiteral("Only a CD-RW can be erased."));
        }
        takeMessage({});
        // Blanking cannot be stopped half-way without ruining the disc, so
        // an abort waits for it.
        burn_disc_erase(d, quick ? 1 : 0);
        burn_progress p{};
        while (burn_drive_get_status(d, nullptr) == BURN_DRIVE_SPAWNING)
            std::this_thread::sleep_for(50ms);
        while (burn_drive_get_status(d, &p) != BURN_DRIVE_IDLE) {
            if (p.sectors > 0)
                progress(int(qint64(p.sector) * 100 / p.sectors));
            std::this_thread::sleep_for(200ms);
        }
        const bool well = burn_drive_wrote_well(d) == 1;
        release();
        if (!well)
            throw BurnFailure(burn_error::kDrive, takeMessage(QStringLiteral("The erase failed.")));
    }

    void cancel() override { m_cancel = true; }

private:
    bool grab(bool load)
    {
        std::lock_guard lock(libraryMutex());
        return burn_drive_grab(m_info->drive, load ? 1 : 0) == 1;
    }

    void release()
    {
        std::lock_guard lock(libraryMutex());
        burn_drive_release(m_info->drive, 0);
    }

    std::vector<int> speedList()
    {
        std::vector<int> list;
        burn_speed_descriptor *speeds = nullptr;
        if (burn_drive_get_speedlist(m_info->drive, &speeds) > 0 && speeds) {
            for (burn_speed_descriptor *s = speeds; s; s = s->next) {
                const int x = speedOf(s->write_speed);
                if (s->write_speed > 0 && x >= 1 &&
                    std::find(list.begin(), list.end(), x) == list.end())
                    list.push_back(x);
            }
            burn_drive_free_speedlist(&speeds);
        }
        if (list.empty()) {
            const int top = speedOf(burn_drive_get_write_speed(m_info->drive));
            if (top >= 1)
                list.push_back(top);
        }
        std::sort(list.begin(), list.end());
        return list;
    }

    std::shared_ptr<Scan> m_scan;
    burn_drive_info *m_info;
    QString m_address;
    bool m_burnProof = false;
    std::mutex m_mutex;
    std::vector<int> m_speeds;
    std::atomic<bool> m_cancel = false;
};

// Why a device node libburn did not list cannot be used; empty when it
// simply is no recorder.
QString deniedReason(const QString &device)
{
    const QByteArray path = nativePath(device);
    int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return QStringLiteral("no access rights (the user is not in the group that owns it)");
        if (errno == ENOENT || errno == ENXIO || errno == ENOMEDIUM)
            return {};
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        return QStringLiteral("in use by another program");
    if (fd >= 0)
        ::close(fd);
    return {};
}

} // namespace

std::vector<std::unique_ptr<Recorder>> scanBurnDrives(QString *denied)
{
    std::vector<std::unique_ptr<Recorder>> recorders;
    if (!initLibburn())
        throw BurnFailure(burn_error::kDrive, QStringLiteral("libburn cannot start."));
    auto scan = std::make_shared<Scan>();
    {
        std::lock_guard lock(libraryMutex());
        int r = 0;
        while ((r = burn_drive_scan(&scan->infos, &scan->count)) == 0)
            std::this_thread::sleep_for(20ms);
        if (r < 0) {
            scan->infos = nullptr;
            scan->count = 0;
        }
    }
    QStringList listed;
    for (unsigned i = 0; i < scan->count; ++i) {
        burn_drive_info *info = &scan->infos[i];
        auto drive = std::make_unique<BurnDrive>(scan, info);
        listed << QFileInfo(drive->address()).canonicalFilePath();
        // Drives that only read are no recorders.
        if (info->write_cdr || info->write_cdrw)
            recorders.push_back(std::move(drive));
    }
    // Optical drives libburn could not open.
    QStringList lines;
    const QStringList nodes =
        QDir(QStringLiteral("/dev"))
            .entryList({QStringLiteral("sr[0-9]*")}, QDir::System, QDir::Name);
    for (const QString &node : nodes) {
        const QString device = QStringLiteral("/dev/") + node;
        if (listed.contains(QFileInfo(device).canonicalFilePath()))
            continue;
        const QString reason = deniedReason(device);
        if (!reason.isEmpty())
            lines << QStringLiteral("%1: %2").arg(device, reason);
    }
    if (denied)
        *denied = lines.join(QLatin1Char('\n'));
    return recorders;
}

} // namespace tonvik::disc
