#include "platform/disc/cd_grabber.h"
#include "platform/disc/cdio_handle.h"

#include "platform/audio/audio_file.h"
#include "platform/disc/album_lookup.h"
#include "platform/disc/cddb_id.h"
#include "platform/disc/media_poll.h"
#include "platform/disc/musicbrainz.h"
#include "platform/info/id3_tags.h"
#include "shared/native_path.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_hl_cmds.h>
#include <cdio/mmc_ll_cmds.h>

#include <id3v2tag.h>
#include <infotag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <tstring.h>
#include <wavfile.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace tonvik::disc {

using tonvik::audio::AudioFile;

namespace {

QString takeCString(char *text)
{
    if (!text)
        return {};
    QString result = QString::fromUtf8(text);
    cdio_free(text);
    return result;
}

struct Drive
{
    QString path;
    bool image = false;
};

QString imageFormat(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("cue") || suffix == QLatin1String("bin"))
        return QStringLiteral("CUE/BIN");
    if (suffix == QLatin1String("toc"))
        return QStringLiteral("TOC");
    if (suffix == QLatin1String("nrg"))
        return QStringLiteral("NRG");
    if (suffix == QLatin1String("iso"))
        return QStringLiteral("ISO");
    return suffix.toUpper();
}

// The drive's own view of its tray: CDS_NO_DISC, CDS_TRAY_OPEN,
// CDS_DRIVE_NOT_READY, CDS_DISC_OK, or -1 when it cannot be asked.
int driveStatus(const QString &device)
{
    const int fd = ::open(nativePath(device).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    ::close(fd);
    return status;
}

struct TrackInfo
{
    int number = 0;
    int session = 0;
    long first = 0; // logical sector
    long sectors = 0;
    long pregap = 0; // sectors of index 0 before `first`
    int type = -1;
    // The track starts at or after the end of what can be read (a track
    // of a disc image placed beyond the end of its data file).
    bool beyondEnd = false;
    std::optional<QString> isrc; // read on first use
};

struct Disc
{
    int state = 0;
    int media = 0;
    std::uint32_t id = 0;
    int sessions = 0;
    long leadOut = 0;
    std::optional<QString> mcn; // read on first use
    std::vector<TrackInfo> tracks;
    // CD-TEXT: the album (index 0) and the tracks (1..n).
    QStringList cdTextTitles;
    QStringList cdTextPerformers;
    QString cdTextGenre;
};

int bytesPerSectorOf(int type)
{
    switch (type) {
    case 1:
    case 21:
        return 2048;
    case 2:
        return 2336;
    case 22:
        return 2324;
    default:
        return 2352;
    }
}

int mediaTypeOf(cdio_mmc_feature_profile_t profile)
{
    return mediaTypeOfProfile(int(profile));
}

// Data mode 2 tracks tell their form in the sub-header of each sector.
int modeTwoType(CdIo_t *cdio, long lsn)
{
    unsigned char sector[M2RAW_SECTOR_SIZE];
    if (cdio_read_mode2_sector(cdio, sector, lsn_t(lsn), true) != DRIVER_OP_SUCCESS)
        return 2;
    return (sector[2] & 0x20) ? 22 : 21;
}

int trackTypeOf(CdIo_t *cdio, track_t track, long lsn)
{
    switch (cdio_get_track_format(cdio, track)) {
    case TRACK_FORMAT_AUDIO:
        return 0;
    case TRACK_FORMAT_DATA:
        return 1;
    case TRACK_FORMAT_XA:
    case TRACK_FORMAT_CDI:
    case TRACK_FORMAT_PSX:
        return modeTwoType(cdio, lsn);
    default:
        return -1;
    }
}

bool validIsrc(const QString &isrc)
{
    if (isrc.size() != 12)
        return false;
    for (QChar c : isrc)
        if (!(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    return true;
}

QString cdText(const cdtext_t *text, cdtext_field_t field, track_t track)
{
    const char *value = text ? cdtext_get_const(text, field, track) : nullptr;
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

// Reads the disc of one drive. The handle stays open for preview reading.
Disc readDisc(const Drive &drive, CdioHandle &handle)
{
    Disc disc;
    handle.reset();
    if (drive.image) {
        if (pathKind(drive.path) != PathKind::Regular)
            return disc; // no image, no disc
        handle = openSource(drive.path);
        if (!handle) {
            disc.state = 2;
            return disc;
        }
    } else {
        const int status = driveStatus(drive.path);
        if (status == CDS_NO_DISC || status == CDS_TRAY_OPEN || status == CDS_DRIVE_NOT_READY)
            return disc;
        handle = openSource(drive.path);
        if (!handle)
            return disc;
    }
    CdIo_t *cdio = handle.get();
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) {
        disc.state = 2;
        return disc;
    }
    disc.state = 1;
    if (!drive.image) {
        cdio_mmc_feature_profile_t profile;
        if (mmc_get_disctype(cdio, 0, &profile) == DRIVER_OP_SUCCESS)
            disc.media = mediaTypeOf(profile);
    }
    if (count == 0)
        return disc;

    const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN) {
        disc.state = 2;
        return disc;
    }
    disc.leadOut = leadOut;
    lsn_t lastSession = 0;
    if (!drive.image && cdio_get_last_session(cdio, &lastSession) != DRIVER_OP_SUCCESS)
        lastSession = 0;

    std::vector<long> starts;
    for (int i = 0; i < count; ++i) {
        const track_t t = track_t(first + i);
        TrackInfo info;
        info.number = t;
        info.first = cdio_get_track_lsn(cdio, t);
        if (info.first == CDIO_INVALID_LSN) {
            disc.state = 2;
            disc.tracks.clear();
            return disc;
        }
        info.session = (lastSession > 0 && info.first >= lastSession) ? 1 : 0;
        // Index 0, where the disc (or the sheet) has one: the pregap runs
        // from it up to index 1.
        const lsn_t pregap = cdio_get_track_pregap_lsn(cdio, t);
        if (pregap != CDIO_INVALID_LSN && pregap >= 0 && pregap < info.first)
            info.pregap = info.first - pregap;
        disc.tracks.push_back(info);
        starts.push_back(info.first);
    }
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
        TrackInfo &info = disc.tracks[i];
        const long next = i + 1 < disc.tracks.size() ? disc.tracks[i + 1].first : leadOut;
        info.sectors = next - info.first;
        // A track before a new session ends before that session's lead-out
        // and lead-in (11400 sectors).
        if (i + 1 < disc.tracks.size() && disc.tracks[i + 1].session != info.session)
            info.sectors = std::max(0L, info.sectors - 11400);
        info.beyondEnd = info.first >= leadOut;
        info.sectors = std::max(0L, info.sectors);
        info.type = trackTypeOf(cdio, track_t(info.number), info.first);
    }
    disc.sessions = disc.tracks.back().session + 1;
    disc.id = cddbDiscId(starts, leadOut);

    if (const cdtext_t *text = cdio_get_cdtext(cdio)) {
        for (int i = 0; i <= count; ++i) {
            const track_t t = i == 0 ? 0 : track_t(first + i - 1);
            disc.cdTextTitles << cdText(text, CDTEXT_FIELD_TITLE, t);
            disc.cdTextPerformers << cdText(text, CDTEXT_FIELD_PERFORMER, t);
        }
        disc.cdTextGenre = cdText(text, CDTEXT_FIELD_GENRE, 0);
    }
    return disc;
}

// Renames without ever replacing what is at `to`.
bool renameNoReplace(const QString &from, const QString &to, QString *error)
{
    const QByteArray a = nativePath(from), b = nativePath(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the flag: a hard link fails on an existing
        // name just the same.
        if (::link(a.constData(), b.constData()) == 0) {
            ::unlink(a.constData());
            return true;
        }
    }
    *error = errno == EEXIST ? QStringLiteral("%1 already exists").arg(displayPath(to))
                             : QStringLiteral("Cannot write %1: %2")
                                   .arg(displayPath(to), QString::fromLocal8Bit(strerror(errno)));
    return false;
}

// Reads end at the lead-out: libcdio answers a read of an image that runs
// past the end of its data file as a success and leaves the rest of the
// buffer as it was, so those sectors are refused here as a drive refuses
// them, and the reader's retries and error action take over.
ReadFilter endingAt(long leadOut, ReadFilter inner)
{
    return [leadOut, inner = std::move(inner)](
               long lsn, long count, void *buffer, const RawRead &read) -> long {
        if (lsn >= leadOut)
            return -1;
        const long n = std::min(count, leadOut - lsn);
        return inner ? inner(lsn, n, buffer, read) : read(lsn, n, buffer);
    };
}

// What becomes of a sector that never read (or lies past the lead-out),
// one rule for grabs and previews: error action 0 ends the reading with
// *error naming the sector (counted from the track start), 1 keeps it as
// the silence it reads as, 2 leaves it out.
enum class UnreadSector { Stop, Keep, LeaveOut };
UnreadSector unreadSector(int action, long at, QString *error)
{
    if (action == 0) {
        *error = QStringLiteral("Sector %1 of the track cannot be read").arg(at);
        return UnreadSector::Stop;
    }
    return action == 2 ? UnreadSector::LeaveOut : UnreadSector::Keep;
}

struct GrabJob
{
    QString device;
    long first = 0;
    long sectors = 0;
    long readable = 0; // sectors from the first before the lead-out
    bool beyondEnd = false;
    ReadFilter filter;
    QString path;
    bool mp3 = false;
    int rate = 44100;
    int kbps = 128;
    int channels = 2;
    GrabTags tags;
};

class CdGrabber final : public AudioCDGrabber
{
public:
    explicit CdGrabber(GrabberOptions options)
        : m_options(std::move(options)), m_output(tonvik::audio::createAudioFile())
    {
        if (!m_options.listDrives)
            m_options.listDrives = &systemDrives;
        m_poll = std::make_unique<MediaPoll>(std::max(10, m_options.pollIntervalMs), [this] {
            QMetaObject::invokeMethod(
                this, [this] { emit MediaChange(); }, Qt::QueuedConnection);
        });
    }

    ~CdGrabber() override
    {
        release();
        m_poll.reset();
    }

    // Drives ---------------------------------------------------------------

    void initialize() override
    {
        stopWork();
        m_drives.clear();
        for (const QString &path : m_options.listDrives())
            m_drives.push_back({path, false});
        const QString images = qEnvironmentVariable("TONVIK_DISC_IMAGES");
        for (const QString &path : images.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            m_drives.push_back({path, true});
        m_current = 0;
        m_cdio.reset();
        m_disc = {};
        m_poll->watch({}, false);
    }

    int driveCount() const override { return int(m_drives.size()); }

    void selectDrive(int drive) override
    {
        if (drive < 1 || drive > driveCount())
            throw EngineError(QStringLiteral("There is no drive %1").arg(drive));
        if (m_grabbing)
            throw EngineError(QStringLiteral("A grab is running"));
        stopReading();
        m_current = drive;
        m_cdio.reset();
        m_lock.reset();
        ++m_queryGeneration;
        m_disc = {};
        m_albums.clear();
        m_session = m_track = m_album = 0;
        m_info.reset();
        m_poll->watch(selected().path, selected().image);
    }

    int currentDrive() const override { return m_current; }

    QString driveLetter() const override
    {
        if (!m_current)
            return {};
        const Drive &d = selected();
        return d.image ? QFileInfo(d.path).fileName() : d.path;
    }

    QString driveText(int index) const override
    {
        if (!m_current || index < 1 || index > 3)
            return {};
        const Drive &d = selected();
        if (d.image) {
            switch (index) {
            case 1:
                return QStringLiteral("Image");
            case 2:
                return imageFormat(d.path);
            default:
                return QFileInfo(d.path).fileName();
            }
        }
        if (!m_info) {
            m_info.emplace();
            CdioHandle h = openSource(d.path);
            cdio_hwinfo_t hw{};
            if (h && cdio_get_hwinfo(h.get(), &hw)) {
                (*m_info)[0] = QString::fromLatin1(hw.psz_vendor).trimmed();
                (*m_info)[1] = QString::fromLatin1(hw.psz_model).trimmed();
                (*m_info)[2] = QString::fromLatin1(hw.psz_revision).trimmed();
            }
        }
        return (*m_info)[index - 1];
    }

    void eject() override
    {
        const Drive &d = realDrive(QStringLiteral("eject"));
        m_cdio.reset();
        if (cdio_eject_media_drive(nativePath(d.path).constData()) != DRIVER_OP_SUCCESS)
            throw EngineError(QStringLiteral("The drive did not eject the disc"));
    }

    void closeTray() override
    {
        const Drive &d = realDrive(QStringLiteral("close its tray"));
        driver_id_t driver = DRIVER_DEVICE;
        if (cdio_close_tray(nativePath(d.path).constData(), &driver) != DRIVER_OP_SUCCESS)
            throw EngineError(QStringLiteral("The drive did not close its tray"));
    }

    void lockTray() override { preventRemoval(true); }
    void unlockTray() override { preventRemoval(false); }

    void release() override
    {
        stopWork();
        stopReading();
        m_cdio.reset();
        m_lock.reset();
    }

    // Disc -----------------------------------------------------------------

    void refresh() override
    {
        if (!m_current)
            throw EngineError(QStringLiteral("No drive is selected"));
        if (m_grabbing)
            throw EngineError(QStringLiteral("A grab is running"));
        stopReading();
        m_disc = readDisc(selected(), m_cdio);
        ++m_queryGeneration;
        m_albums.clear();
        m_session = m_track = m_album = 0;
    }

    int discState() const override { return m_disc.state; }
    int mediaType() const override { return m_disc.media; }
    std::uint32_t cddbId() const override { return m_disc.id; }
    int sessionCount() const override { return m_disc.state == 1 ? m_disc.sessions : 0; }

    void selectSession(int session) override
    {
        if (session < 0 || session >= sessionCount())
            throw EngineError(QStringLiteral("There is no session %1").arg(session));
        m_session = session;
        m_track = 0;
    }

    int currentSession() const override { return m_session; }

    int trackCount() const override
    {
        if (m_disc.state != 1)
            return 0;
        return int(std::count_if(m_disc.tracks.begin(), m_disc.tracks.end(), [&](const auto &t) {
            return t.session == m_session;
        }));
    }

    void selectTrack(int track) override
    {
        if (track < 0 || track >= trackCount())
            throw EngineError(QStringLiteral("There is no track %1").arg(track));
        m_track = track;
    }

    int currentTrack() const override { return m_track; }

    int trackType() const override { return track().type; }

    TrackLength trackLength() const override
    {
        const long ms = track().sectors * 1000 / 75;
        return {int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000)};
    }

    int trackSectors() const override { return int(track().sectors); }
    int bytesPerSector() const override { return bytesPerSectorOf(track().type); }

    QString isrc() const override
    {
        TrackInfo &t = const_cast<TrackInfo &>(track());
        if (!t.isrc) {
            QString value;
            if (m_cdio) {
                value = takeCString(cdio_get_track_isrc(m_cdio.get(), track_t(t.number)));
                if (value.isEmpty() && !selected().image)
                    value = takeCString(mmc_get_track_isrc(m_cdio.get(), track_t(t.number)));
            }
            value = value.trimmed().toUpper();
            t.isrc = validIsrc(value) ? value : QString();
        }
        return *t.isrc;
    }

    long trackStart() const override { return track().first; }
    long trackPregap() const override { return track().pregap; }
    long leadOut() const override { return m_disc.state == 1 ? m_disc.leadOut : 0; }

    QString mcn() const override
    {
        if (m_disc.state != 1)
            return {};
        Disc &disc = const_cast<Disc &>(m_disc);
        if (!disc.mcn) {
            QString value = m_cdio ? takeCString(cdio_get_mcn(m_cdio.get())).trimmed() : QString();
            // Thirteen digits; a drive answers all zeros for a disc without one.
            const bool digits =
                value.size() == 13 && std::all_of(value.begin(), value.end(), [](QChar c) {
                    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                });
            disc.mcn = digits && value != QString(13, QLatin1Char('0')) ? value : QString();
        }
        return *disc.mcn;
    }

    // Album information ------------------------------------------------------

    void queryAlbumInfo(const FreeDBInfo &info, int source) override;

    int albumCount() const override { return int(m_albums.size()); }

    void selectAlbum(int entry) override
    {
        if (entry < 0 || entry >= std::max(1, albumCount()))
            throw EngineError(QStringLiteral("There is no album entry %1").arg(entry));
        m_album = entry;
    }

    int currentAlbum() const override { return m_album; }
    QString albumTitle() const override { return album() ? album()->album : QString(); }
    QString albumArtist() const override { return album() ? album()->artist : QString(); }
    QString albumGenre() const override { return album() ? album()->genre : QString(); }
    int albumYear() const override { return album() ? album()->year : 0; }

    QString trackTitle() const override
    {
        const AlbumEntry *a = album();
        if (!a || m_disc.state != 1)
            return {};
        return a->titles.value(discIndexOfSelected());
    }

    // Read options ----------------------------------------------------------

    void setReadMode(int mode) override
    {
        if (mode < 0 || mode > 4)
            throw EngineError(QStringLiteral("There is no read mode %1").arg(mode));
        m_mode = mode;
        if (mode >= 3)
            m_retries = std::max(m_retries.load(), kSecureRetries);
    }

    int readMode() const override { return m_mode; }
    void setRetries(int retries) override { m_retries = std::clamp(retries, 0, 1000); }
    int retries() const override { return m_retries; }

    void setErrorAction(int action) override
    {
        if (action < 0 || action > 2)
            throw EngineError(QStringLiteral("There is no error action %1").arg(action));
        m_action = action;
    }

    int errorAction() const override { return m_action; }

    // Grab -----------------------------------------------------------------

    AudioFile &outputFile() override { return *m_output; }

    using AudioCDGrabber::grab;
    void grab(const QString &path, const GrabTags &tags) override
    {
        if (m_grabbing)
            throw EngineError(QStringLiteral("A grab is running"));
        if (m_disc.state != 1 || trackCount() == 0)
            throw EngineError(QStringLiteral("There is no disc to grab from"));
        if (track().type != 0)
            throw EngineError(QStringLiteral("The selected track is not an audio track"));
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix != QLatin1String("wav") && suffix != QLatin1String("mp3"))
            throw EngineError(QStringLiteral("Cannot write a file of type \"%1\"").arg(suffix));
        // Known before a sector is read: a re-grab of a whole disc into the
        // same folder ends at once instead of after each track's reading.
        if (const QString problem = GrabOutput::targetProblem(path); !problem.isEmpty())
            throw EngineError(problem);
        if (m_worker.joinable())
            m_worker.join();
        GrabJob job;
        job.device = selected().path;
        job.first = track().first;
        job.sectors = track().sectors;
        job.beyondEnd = track().beyondEnd;
        job.readable = m_disc.leadOut - track().first;
        job.filter = endingAt(m_disc.leadOut, m_options.readFilter);
        job.path = path;
        job.mp3 = suffix == QLatin1String("mp3");
        job.tags = tags;
        if (m_output->kbps() > 0) {
            job.rate = m_output->sampleRate();
            job.kbps = m_output->kbps();
            job.channels = m_output->channels();
        }
        m_grabError.clear();
        m_unread = 0;
        m_stop = false;
        m_grabbing = true;
        m_worker = std::thread([this, job] { runGrab(job); });
    }

    void stopGrab() override { m_stop = true; }
    bool grabbing() const override { return m_grabbing; }
    QString grabError() const override { return m_grabError; }
    int grabUnreadSectors() const override { return m_unread; }

    // Preview ----------------------------------------------------------------

    void startReading() override
    {
        if (m_disc.state != 1 || trackCount() == 0 || !m_cdio)
            throw EngineError(QStringLiteral("There is no disc to read"));
        if (track().type != 0)
            throw EngineError(QStringLiteral("The selected track is not an audio track"));
        m_reader = std::make_unique<TrackReader>(m_cdio.get(),
                                                 track().first,
                                                 track().sectors,
                                                 ReadSettings{m_mode, m_retries},
                                                 endingAt(m_disc.leadOut, m_options.readFilter),
                                                 &m_previewStop,
                                                 nullptr);
        QString error;
        if (!m_reader->open(&error)) {
            m_reader.reset();
            throw EngineError(error);
        }
    }

    QByteArray readSectors(int count) override
    {
        if (!m_reader)
            throw EngineError(QStringLiteral("Reading has not been started"));
        QByteArray out;
        out.reserve(std::max(0, count) * kSectorBytes);
        std::int16_t sector[kSectorSamples];
        for (int i = 0; i < count; ++i) {
            const long at = m_reader->position();
            auto result = m_reader->next(sector);
            if (result == TrackReader::Result::End || result == TrackReader::Result::Stopped)
                break;
            if (result == TrackReader::Result::Ok && track().first + at >= m_disc.leadOut) {
                std::fill(sector, sector + kSectorSamples, std::int16_t(0));
                result = TrackReader::Result::Bad;
            }
            if (result == TrackReader::Result::Bad) {
                QString error;
                const UnreadSector what = unreadSector(m_action, at, &error);
                if (what == UnreadSector::Stop)
                    throw EngineError(error);
                if (what == UnreadSector::LeaveOut)
                    continue;
            }
            out.append(reinterpret_cast<const char *>(sector), kSectorBytes);
        }
        return out;
    }

    void seekSector(int sector, int) override
    {
        if (!m_reader)
            throw EngineError(QStringLiteral("Reading has not been started"));
        m_reader->seek(sector);
    }

    void stopReading() override { m_reader.reset(); }

private:
    static constexpr int kSecureRetries = 20;

    const Drive &selected() const { return m_drives[std::size_t(m_current - 1)]; }

    const Drive &realDrive(const QString &what) const
    {
        if (!m_current)
            throw EngineError(QStringLiteral("No drive is selected"));
        if (selected().image)
            throw EngineError(QStringLiteral("A disc image cannot %1").arg(what));
        return selected();
    }

    void preventRemoval(bool prevent)
    {
        const Drive &d = realDrive(prevent ? QStringLiteral("lock its tray")
                                           : QStringLiteral("unlock its tray"));
        // The system unlocks a tray when its last user closes the drive, so
        // a locked drive stays open here until it is unlocked.
        CdioHandle h = m_lock ? std::move(m_lock) : openSource(d.path);
        if (!h || mmc_prevent_allow_medium_removal(h.get(), false, prevent, 0) != DRIVER_OP_SUCCESS)
            throw EngineError(prevent ? QStringLiteral("The drive did not lock its tray")
                                      : QStringLiteral("The drive did not unlock its tray"));
        if (prevent)
            m_lock = std::move(h);
    }

    int discIndexOfSelected() const
    {
        int seen = 0;
        for (std::size_t i = 0; i < m_disc.tracks.size(); ++i)
            if (m_disc.tracks[i].session == m_session && seen++ == m_track)
                return int(i);
        return -1;
    }

    const TrackInfo &track() const
    {
        const int i = discIndexOfSelected();
        if (i < 0)
            throw EngineError(QStringLiteral("No track is selected"));
        return m_disc.tracks[std::size_t(i)];
    }

    const AlbumEntry *album() const
    {
        if (m_album < 0 || m_album >= albumCount())
            return nullptr;
        return &m_albums[std::size_t(m_album)];
    }

    DiscToc toc() const
    {
        DiscToc t;
        t.cddbId = m_disc.id;
        for (const TrackInfo &info : m_disc.tracks)
            t.starts.push_back(info.first);
        t.leadOut = m_disc.leadOut;
        std::vector<bool> data;
        for (const TrackInfo &info : m_disc.tracks)
            data.push_back(info.type != 0);
        std::vector<long> audioStarts;
        long audioLeadOut = 0;
        musicBrainzToc(t.starts, data, t.leadOut, audioStarts, audioLeadOut);
        t.musicBrainzId = musicBrainzDiscId(audioStarts, audioLeadOut);
        t.musicBrainzTracks = int(audioStarts.size());
        return t;
    }

    // Ends a grab and a look-up and waits for their threads.
    void stopWork()
    {
        m_stop = true;
        if (m_worker.joinable())
            m_worker.join();
        cutQuery();
        m_grabbing = false;
    }

    void post(std::function<void()> f)
    {
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    }

    void runGrab(const GrabJob &job);

    GrabberOptions m_options;
    std::unique_ptr<AudioFile> m_output;
    std::unique_ptr<MediaPoll> m_poll;
    std::vector<Drive> m_drives;
    int m_current = 0;
    mutable std::optional<std::array<QString, 3>> m_info;
    CdioHandle m_cdio;
    CdioHandle m_lock; // the selected drive, held open while its tray is locked
    Disc m_disc;
    int m_session = 0;
    int m_track = 0;

    std::vector<AlbumEntry> m_albums;
    int m_album = 0;
    // The album look-up runs on a worker of its own that the UI thread
    // never waits for: stopping it sets its cancel flag (the look-up ends
    // at once then) and cuts it off from the grabber, so nothing it finds
    // later arrives here.
    struct QueryRun
    {
        std::atomic<bool> cancel{false};
        std::mutex lock;
        QObject *receiver = nullptr; // null once cut off
    };
    std::shared_ptr<QueryRun> m_query;
    void cutQuery()
    {
        if (!m_query)
            return;
        m_query->cancel = true;
        std::lock_guard hold(m_query->lock);
        m_query->receiver = nullptr;
        m_query.reset();
    }
    quint64 m_queryGeneration = 0;

    // Read by a running grab before each sector, so a change made during
    // the grab (the scratched-disc warning opens the options for it)
    // reaches the track being read.
    std::atomic<int> m_mode{1};
    std::atomic<int> m_retries{1};
    std::atomic<int> m_action{0};

    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    bool m_grabbing = false;
    QString m_grabError;
    int m_unread = 0;

    std::unique_ptr<TrackReader> m_reader;
    std::atomic<bool> m_previewStop{false};
};

void CdGrabber::runGrab(const GrabJob &job)
{
    QString error;
    int unread = 0;
    GrabOutput output;
    auto finish = [&] {
        output.abandon();
        post([this, error, unread] {
            if (m_worker.joinable())
                m_worker.join();
            m_grabbing = false;
            m_grabError = error;
            m_unread = error.isEmpty() ? unread : 0;
            emit OperationProgress(100.0);
        });
    };

    if (job.beyondEnd) {
        error = QStringLiteral("The track lies beyond the end of the disc's data and cannot be "
                               "read");
        return finish();
    }
    CdioHandle cdio = openSource(job.device);
    if (!cdio) {
        error = QStringLiteral("The disc cannot be opened");
        return finish();
    }
    const auto onRetry = [this](int retry, long sector) {
        post([this, retry, sector] { emit GrabRetry(retry, int(sector)); });
    };
    // The options in force when each sector is read: a new mode or number
    // of retries takes a new reader from the sector reached on.
    ReadSettings settings{m_mode, m_retries};
    auto reader = std::make_unique<TrackReader>(
        cdio.get(), job.first, job.sectors, settings, job.filter, &m_stop, onRetry);
    if (!reader->open(&error))
        return finish();
    if (!output.create(job.path, job.mp3, job.rate, job.kbps, job.channels, &error))
        return finish();

    std::vector<std::int16_t> block;
    block.reserve(75 * kSectorSamples);
    std::int16_t sector[kSectorSamples];
    double lastReported = -1;
    auto flush = [&] {
        if (block.empty())
            return true;
        const bool ok = output.append(block.data(), block.size(), &error);
        block.clear();
        return ok;
    };
    for (;;) {
        const ReadSettings now{m_mode, m_retries};
        if (now.mode != settings.mode || now.retries != settings.retries) {
            const long at = reader->position();
            auto changed = std::make_unique<TrackReader>(
                cdio.get(), job.first, job.sectors, now, job.filter, &m_stop, onRetry);
            if (!changed->open(&error))
                break;
            changed->seek(at);
            reader = std::move(changed);
            settings = now;
        }
        const long at = reader->position();
        auto result = reader->next(sector);
        // The verifying modes fill what lies past the lead-out without
        // asking the drive; it was never read.
        if (result == TrackReader::Result::Ok && at >= job.readable) {
            std::fill(sector, sector + kSectorSamples, std::int16_t(0));
            result = TrackReader::Result::Bad;
        }
        if (result == TrackReader::Result::End)
            break;
        if (result == TrackReader::Result::Stopped) {
            error = QStringLiteral("The grab was stopped");
            break;
        }
        if (result == TrackReader::Result::Bad) {
            const UnreadSector what = unreadSector(m_action, at, &error);
            if (what == UnreadSector::Stop)
                break;
            ++unread;
            if (what == UnreadSector::LeaveOut)
                continue;
        }
        block.insert(block.end(), sector, sector + kSectorSamples);
        if (block.size() >= 75 * std::size_t(kSectorSamples) && !flush())
            break;
        // Reported in steps of half a percent; 100 is kept for the end.
        const double percent = std::min(99.99, 100.0 * double(at + 1) / double(job.sectors));
        if (percent - lastReported >= 0.5) {
            lastReported = percent;
            post([this, percent] { emit OperationProgress(percent); });
        }
    }
    if (error.isEmpty() && flush())
        output.finish(job.tags, &error);
    finish();
}

void CdGrabber::queryAlbumInfo(const FreeDBInfo &info, int source)
{
    cutQuery();
    m_albums.clear();
    m_album = 0;
    const quint64 generation = ++m_queryGeneration;
    if (m_disc.state != 1 || m_disc.tracks.empty()) {
        post([this] { emit FreeDBQueryStatus(-2); });
        return;
    }
    // CD-TEXT first, when any source will do.
    if (source == 0 && !m_disc.cdTextTitles.isEmpty()) {
        AlbumEntry entry;
        entry.album = m_disc.cdTextTitles.value(0);
        entry.artist = m_disc.cdTextPerformers.value(0);
        entry.genre = m_disc.cdTextGenre;
        entry.titles = m_disc.cdTextTitles.mid(1);
        const bool any = std::any_of(m_disc.cdTextTitles.begin(),
                                     m_disc.cdTextTitles.end(),
                                     [](const QString &s) { return !s.isEmpty(); });
        if (any) {
            m_albums.push_back(entry);
            post([this] { emit FreeDBQueryStatus(3); });
            return;
        }
    }
    const DiscToc discToc = toc();
    if (source == 0) {
        std::vector<AlbumEntry> cached;
        if (readCachedAlbums(discToc, cached)) {
            m_albums = cached;
            post([this] { emit FreeDBQueryStatus(3); });
            return;
        }
    }
    auto run = std::make_shared<QueryRun>();
    run->receiver = this;
    m_query = run;
    // The worker touches nothing of the grabber: what it has to say is
    // posted while it is still connected, and runs on the UI thread.
    CdGrabber *self = this;
    std::thread([run, self, info, discToc, generation, source] {
        const auto send = [run](std::function<void()> f) {
            std::lock_guard hold(run->lock);
            if (run->receiver)
                QMetaObject::invokeMethod(run->receiver, std::move(f), Qt::QueuedConnection);
        };
        std::vector<AlbumEntry> entries;
        QString error;
        const StatusReport report = [send, self, generation](int s) {
            send([self, s, generation] {
                if (generation == self->m_queryGeneration)
                    emit self->FreeDBQueryStatus(s);
            });
        };
        int status = queryCddb(info, discToc, entries, report, &error, &run->cancel);
        // Any source: MusicBrainz when the CDDB server had nothing. The
        // disc is unknown (-2) when either service said so; -1 when
        // neither could be reached or made sense.
        if (status != 3 && source == 0 && !run->cancel) {
            const int cddbStatus = status;
            status = queryMusicBrainz(info, discToc, entries, report, &error, &run->cancel);
            if (status != 3 && cddbStatus == -2)
                status = -2;
        }
        if (run->cancel)
            return;
        if (status == 3)
            writeCachedAlbums(discToc, entries);
        send([self, run, status, entries, generation] {
            if (generation != self->m_queryGeneration)
                return; // a later look-up or a disc change took over
            if (self->m_query == run)
                self->m_query.reset();
            self->m_albums = entries;
            self->m_album = 0;
            emit self->FreeDBQueryStatus(status);
        });
    }).detach();
}

} // namespace

QStringList systemDrives()
{
    quietLibcdio();
    // libcdio may name one drive twice (/dev/cdrom and /dev/sr0): each
    // device is listed once, under its own name.
    QStringList drives;
    QStringList seen;
    char **list = cdio_get_devices(DRIVER_DEVICE);
    for (char **p = list; p && *p; ++p) {
        const QString path = pathFromNative(QByteArray(*p));
        QString real = QFileInfo(path).canonicalFilePath();
        if (real.isEmpty())
            real = path;
        if (seen.contains(real))
            continue;
        seen << real;
        drives << real;
    }
    if (list)
        cdio_free_device_list(list);
    return drives;
}

GrabTags albumTags(const AudioCDGrabber &grabber, const QString &name, int track, int tracks)
{
    GrabTags tags;
    tags.title = grabber.trackTitle();
    if (tags.title.trimmed().isEmpty())
        tags.title = name;
    tags.artist = grabber.albumArtist();
    tags.album = grabber.albumTitle();
    tags.genre = grabber.albumGenre();
    tags.year = grabber.albumYear();
    tags.track = track;
    tags.tracks = tracks;
    tags.cddbId = grabber.cddbId();
    return tags;
}

GrabOutput::GrabOutput() : m_file(tonvik::audio::createAudioFile()) {}

GrabOutput::~GrabOutput()
{
    abandon();
}

QString GrabOutput::targetProblem(const QString &path)
{
    struct stat st
    {
    };
    // lstat: a link, even one that leads nowhere, is somebody's name too.
    if (::lstat(nativePath(path).constData(), &st) == 0)
        return QStringLiteral("%1 already exists").arg(displayPath(path));
    return {};
}

bool GrabOutput::create(
    const QString &path, bool mp3, int rate, int kbps, int channels, QString *error)
{
    abandon();
    m_target = path;
    m_mp3 = mp3;
    if (mp3) {
        m_file->setMp3Format(rate, kbps, channels);
        // A whole disc is long work: LAME's own default quality, as the
        // lame program uses it, rather than the writer's choice for short
        // recordings.
        m_file->setMp3Quality(-1);
    } else {
        m_file->setPcmFormat(44100, 2, 16);
    }
    // A short name of our own beside the target: the rename stays on one
    // file system, nothing of anyone else's is touched, and it fits every
    // folder the target's own name fits.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
    for (int attempt = 0; attempt < 100 && m_temp.isEmpty(); ++attempt) {
        const QString candidate =
            folder + QStringLiteral(".tonvik-grab-%1.part")
                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        m_file->create(candidate, tonvik::audio::AudioFile::kKeepExisting);
        if (m_file->status() == 0)
            m_temp = candidate;
        else if (pathKind(candidate) == PathKind::Missing)
            break; // not a name clash: the folder refuses
    }
    if (m_temp.isEmpty()) {
        *error = m_file->errorText();
        return false;
    }
    // The disc's own format; the writer converts to the file's.
    m_file->setSourceFormat(44100, 2);
    return true;
}

bool GrabOutput::append(const std::int16_t *samples, std::size_t count, QString *error)
{
    if (m_temp.isEmpty())
        return false;
    m_file->appendBlock(samples, count);
    if (m_file->status() < 0) {
        *error = m_file->errorText();
        return false;
    }
    return true;
}

bool GrabOutput::finish(const GrabTags &tags, QString *error)
{
    if (m_temp.isEmpty())
        return false;
    m_file->close();
    if (m_file->status() < 0) {
        *error = m_file->errorText();
        abandon();
        return false;
    }
    if (!tags.empty() && !writeGrabTags(m_temp, m_mp3, tags, error)) {
        abandon();
        return false;
    }
    if (!renameNoReplace(m_temp, m_target, error)) {
        abandon();
        return false;
    }
    m_temp.clear();
    return true;
}

void GrabOutput::abandon()
{
    if (m_temp.isEmpty())
        return;
    m_file->abandon();
    removeNative(m_temp);
    m_temp.clear();
}

bool writeGrabTags(const QString &path, bool mp3, const GrabTags &tags, QString *error)
{
    const QString trackText =
        tags.track > 0 ? (tags.tracks > 0 ? QStringLiteral("%1/%2").arg(tags.track).arg(tags.tracks)
                                          : QString::number(tags.track))
                       : QString();
    const QString id = QString::number(tags.cddbId, 16).rightJustified(8, QLatin1Char('0'));
    const auto text = [](const QString &t) { return TagLib::String(t.toUtf8().constData(),
                                                                   TagLib::String::UTF8); };
    const QString refused =
        QStringLiteral("The tag could not be written into %1").arg(displayPath(path));
    if (mp3) {
        // The fields the suite's tag writer knows, then the track total and
        // the disc id it has no field for.
        info::TagFields fields;
        fields.title = tags.title;
        fields.artist = tags.artist;
        fields.album = tags.album;
        fields.genreText = tags.genre;
        fields.year = tags.year;
        fields.track = tags.track;
        if (!info::writeTagFields(path, 2, fields, error))
            return false;
        TagLib::MPEG::File file(nativePath(path).constData(), false);
        TagLib::ID3v2::Tag *tag = file.isValid() ? file.ID3v2Tag(true) : nullptr;
        if (!tag) {
            *error = refused;
            return false;
        }
        tag->removeFrames("TRCK");
        if (!trackText.isEmpty()) {
            auto *frame = new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::UTF8);
            frame->setText(text(trackText));
            tag->addFrame(frame);
        }
        if (tags.cddbId != 0) {
            auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
            frame->setDescription("CDDB DiscID");
            frame->setText(text(id));
            tag->addFrame(frame);
        }
        if (!file.save(TagLib::MPEG::File::ID3v2,
                       TagLib::File::StripNone,
                       TagLib::ID3v2::v4,
                       TagLib::File::DoNotDuplicate)) {
            *error = refused;
            return false;
        }
        return true;
    }
    // A WAV's own tag: the RIFF INFO list.
    TagLib::RIFF::WAV::File file(nativePath(path).constData(), false);
    if (!file.isValid()) {
        *error = refused;
        return false;
    }
    TagLib::RIFF::Info::Tag *info = file.InfoTag();
    const auto set = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            info->setFieldText(key, text(value));
    };
    set("INAM", tags.title);
    set("IART", tags.artist);
    set("IPRD", tags.album);
    set("IGNR", tags.genre);
    set("ICRD", tags.year > 0 ? QString::number(tags.year) : QString());
    set("IPRT", trackText);
    set("ICDB", tags.cddbId != 0 ? id : QString());
    if (!file.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone)) {
        *error = refused;
        return false;
    }
    return true;
}

std::unique_ptr<AudioCDGrabber> createAudioCDGrabber(GrabberOptions options)
{
    return std::make_unique<CdGrabber>(std::move(options));
}

} // namespace tonvik::disc
