#include "platform/disc/virtual_recorder.h"

#include "shared/disc_engine.h"
#include "shared/native_path.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tonvik::disc {

namespace {

const QStringList kMediaNames = {QStringLiteral("CD-ROM"),
                                 QStringLiteral("CD-R"),
                                 QStringLiteral("CD-RW"),
                                 QStringLiteral("DVD-ROM"),
                                 QStringLiteral("DVD+R"),
                                 QStringLiteral("DVD+RW"),
                                 QStringLiteral("DVD-R"),
                                 QStringLiteral("DVD-RW"),
                                 QStringLiteral("DVD-RAM")};

// A word from a list (case-insensitive) or its number; fallback otherwise.
int choice(const QString &text, const QStringList &words, int fallback)
{
    if (text.isEmpty())
        return fallback;
    for (int i = 0; i < words.size(); ++i)
        if (text.compare(words[i], Qt::CaseInsensitive) == 0)
            return i;
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= 0 && n < words.size() ? n : fallback;
}

bool yes(const QString &text, bool fallback)
{
    if (text.isEmpty())
        return fallback;
    const QString t = text.toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("no") || t == QLatin1String("false") || t == QLatin1String("0"))
        return false;
    return fallback;
}

// A count of bytes or sectors; numbers past any disc (2^50) are refused,
// so sums made of them cannot overflow.
qint64 number(const QString &text, qint64 fallback)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok && n >= 0 && n < (qint64(1) << 50) ? n : fallback;
}

QString keyOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('#')))
        return {};
    const int eq = t.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : t.left(eq).trimmed().toLower();
}

bool exists(const QString &path)
{
    return pathKind(path) == PathKind::Regular;
}

// Writes a new file beside `path` and renames it into place.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString temp =
        QStringLiteral("%1.%2.tmp")
            .arg(path, QString::number(QRandomGenerator::global()->generate64(), 36));
    const int fd =
        ::open(nativePath(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
        ok = ::close(fd) == 0 && ok;
        ok = ok && renameNative(temp, path);
        if (!ok)
            removeNative(temp);
    }
    if (!ok && error)
        *error = QStringLiteral("Cannot write %1: %2")
                     .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(errno)));
    return ok;
}

QString msf(long sector)
{
    return QStringLiteral("%1:%2:%3")
        .arg(sector / 75 / 60, 2, 10, QLatin1Char('0'))
        .arg(sector / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(sector % 75, 2, 10, QLatin1Char('0'));
}

BurnFailure aborted()
{
    return BurnFailure(CDWriter::kQuiet, QStringLiteral("The write was aborted."));
}

} // namespace

// RecorderDescription -------------------------------------------------------

bool RecorderDescription::load(const QString &path)
{
    m_lines.clear();
    QFile file;
    if (!openNative(file, path, QIODevice::ReadOnly))
        return false;
    // A description is a few lines; anything far larger is not one.
    const QByteArray bytes = file.read(64 * 1024);
    m_lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    while (!m_lines.isEmpty() && m_lines.last().trimmed().isEmpty())
        m_lines.removeLast();
    for (QString &line : m_lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return true;
}

bool RecorderDescription::save(const QString &path, QString *error) const
{
    return replaceFile(path, (m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), error);
}

QString RecorderDescription::value(const QString &key) const
{
    for (const QString &line : m_lines)
        if (keyOf(line) == key)
            return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    return {};
}

void RecorderDescription::set(const QString &key, const QString &value)
{
    const QString line = QStringLiteral("%1 = %2").arg(key, value);
    for (QString &l : m_lines)
        if (keyOf(l) == key) {
            l = line;
            return;
        }
    m_lines << line;
}

void RecorderDescription::remove(const QString &key)
{
    m_lines.erase(std::remove_if(m_lines.begin(),
                                 m_lines.end(),
                                 [&](const QString &l) { return keyOf(l) == key; }),
                  m_lines.end());
}

int RecorderDescription::line(const QString &key) const
{
    for (int i = 0; i < m_lines.size(); ++i)
        if (keyOf(m_lines[i]) == key)
            return i + 1;
    return 0;
}

DiscState RecorderDescription::disc() const
{
    DiscState s;
    // A value the recorder does not know leaves the disc unknown, as a
    // drive that cannot read a disc's state reports it: never a guess that
    // could let a write onto it.
    QString problem;
    const auto known = [&](const QString &key, const QStringList &words, int fallback) {
        const QString text = value(key);
        const int n = choice(text, words, -1);
        if (!text.isEmpty() && n < 0 && problem.isEmpty())
            problem = QStringLiteral("Line %1 of %2: \"%3 = %4\" is not a value the recorder "
                                     "knows.")
                          .arg(line(key))
                          .arg(QLatin1String(kDescriptionName), key, text);
        return text.isEmpty() ? fallback : n;
    };
    const auto count = [&](const QString &key) {
        const QString text = value(key);
        const qint64 n = number(text, -1);
        if (!text.isEmpty() && n < 0 && problem.isEmpty())
            problem = QStringLiteral("Line %1 of %2: \"%3 = %4\" is not a value the recorder "
                                     "knows.")
                          .arg(line(key))
                          .arg(QLatin1String(kDescriptionName), key, text);
        return std::max<qint64>(n, 0);
    };
    static const QStringList presence = {
        QStringLiteral("none"), QStringLiteral("present"), QStringLiteral("unrecognised")};
    QStringList presenceWords = presence;
    presenceWords << QStringLiteral("unrecognized");
    s.presence = known(QStringLiteral("disc"), presenceWords, 1);
    if (s.presence == 3)
        s.presence = 2;
    if (s.presence == 0 || s.presence == 2)
        return s;
    if (s.presence < 0)
        s.presence = 1;
    s.media = known(QStringLiteral("media"), kMediaNames, 1);
    static const QStringList status = {QStringLiteral("blank"),
                                       QStringLiteral("open"),
                                       QStringLiteral("closed"),
                                       QStringLiteral("unknown")};
    s.status = known(QStringLiteral("status"), status, 0);
    s.usedBytes = count(QStringLiteral("used_bytes"));
    s.atipCapacity = count(QStringLiteral("atip_capacity"));
    s.atip = s.atipCapacity > 0;
    s.manufacturer = value(QStringLiteral("manufacturer"));
    static const QStringList dyes = {
        QStringLiteral("none"), QStringLiteral("cyanine"), QStringLiteral("phthalocyanine")};
    s.dye = std::max(known(QStringLiteral("dye"), dyes, 0), 0);
    if (!problem.isEmpty()) {
        s.status = 3;
        s.problem = problem;
    }
    return s;
}

std::vector<int> RecorderDescription::speeds() const
{
    QString text = value(QStringLiteral("speeds"));
    if (text.isEmpty())
        text = QStringLiteral("4 8 16 24");
    std::vector<int> list;
    for (QString word :
         text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        word = word.toLower();
        if (word.endsWith(QLatin1Char('x')))
            word.chop(1);
        bool ok = false;
        const int n = word.toInt(&ok);
        if (ok && n >= 1 && n <= 64 && std::find(list.begin(), list.end(), n) == list.end())
            list.push_back(n);
    }
    std::sort(list.begin(), list.end());
    return list;
}

long RecorderDescription::failSector() const
{
    return long(number(value(QStringLiteral("fail_at_sector")), -1));
}

// VirtualRecorder -----------------------------------------------------------

VirtualRecorder::VirtualRecorder(QString folder, std::function<void()> described)
    : m_folder(std::move(folder)), m_described(std::move(described))
{}

QString VirtualRecorder::path(const QString &name) const
{
    return m_folder + QLatin1Char('/') + name;
}

RecorderDescription VirtualRecorder::description() const
{
    RecorderDescription d;
    d.load(path(QLatin1String(kDescriptionName)));
    return d;
}

void VirtualRecorder::store(const RecorderDescription &d)
{
    QString error;
    if (!d.save(path(QLatin1String(kDescriptionName)), &error))
        throw BurnFailure(burn_error::kDrive, error);
    if (m_described)
        m_described();
}

QString VirtualRecorder::text(int index) const
{
    const RecorderDescription d = description();
    static const char *keys[] = {"vendor", "model", "revision"};
    static const char *defaults[] = {"Tonvik", "Virtual recorder", "1.0"};
    if (index < 1 || index > 3)
        return {};
    const QString v = d.value(QLatin1String(keys[index - 1]));
    return v.isEmpty() ? QLatin1String(defaults[index - 1]) : v;
}

qint64 VirtualRecorder::bufferSize() const
{
    return number(description().value(QStringLiteral("buffer_bytes")), 2 * 1024 * 1024);
}

bool VirtualRecorder::burnProof() const
{
    return yes(description().value(QStringLiteral("burn_proof")), true);
}

std::vector<int> VirtualRecorder::speeds()
{
    return description().speeds();
}

bool VirtualRecorder::sessionAtOnce()
{
    return yes(description().value(QStringLiteral("session_at_once")), true);
}

QString VirtualRecorder::watchPath(bool *file) const
{
    *file = true;
    return path(QLatin1String(kDescriptionName));
}

// The folder held for one write or erase, as a real drive is busy while it
// writes: a lock on the folder itself, so no file is made in it and a
// read-only folder locks too. Held by anyone else (another program, or
// another writer of this one), the recorder is busy.
class VirtualRecorder::FolderLock
{
public:
    explicit FolderLock(const QString &folder)
    {
        m_fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            m_busy = errno == EWOULDBLOCK;
            ::close(std::exchange(m_fd, -1));
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool held() const { return m_fd >= 0; }
    bool busy() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

namespace {

QString binOf(const QString &cue)
{
    return QFileInfo(cue).completeBaseName() + QStringLiteral(".bin");
}

qint64 fileSize(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(nativePath(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

int sheetTracks(const QString &sheet)
{
    return int(sheet.count(QStringLiteral("TRACK ")));
}

BurnFailure cannotWrite(const QString &path)
{
    return BurnFailure(burn_error::kDrive,
                       QStringLiteral("Cannot write %1: %2")
                           .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

QString VirtualRecorder::sheet(const RecorderDescription &d) const
{
    const QString cueName = d.value(QStringLiteral("image"));
    if (cueName.isEmpty() || cueName.contains(QLatin1Char('/')))
        return {};
    QFile cue;
    if (!openNative(cue, path(cueName), QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(cue.read(1024 * 1024));
}

// A write that never ended (its program was killed, the machine went down)
// left audio in the BIN past the tracks the sheet names, or a BIN without a
// sheet. The description keeps how far the sheet reaches ("image_sectors");
// anything after it goes, as a real disc holds nothing readable after its
// last finished track. Runs only while the folder is held.
void VirtualRecorder::recover(RecorderDescription &d)
{
    const QString cueName = d.value(QStringLiteral("image"));
    const qint64 sectors = number(d.value(QStringLiteral("image_sectors")), -1);
    if (cueName.isEmpty() || cueName.contains(QLatin1Char('/')) || sectors < 0)
        return;
    const QString binPath = path(binOf(cueName));
    if (!exists(path(cueName))) {
        // The write began this image and finished no track of it.
        if (sectors == 0) {
            if (exists(binPath))
                removeNative(binPath);
            d.remove(QStringLiteral("image"));
            d.remove(QStringLiteral("image_sectors"));
            try {
                store(d);
            } catch (const BurnFailure &) {
            }
        }
        return;
    }
    if (fileSize(binPath) > sectors * kSectorBytes) {
        if (::truncate(nativePath(binPath).constData(), off_t(sectors * kSectorBytes)) != 0) {
            // Left as it is: the next write to the folder tries again.
        }
    }
}

DiscState VirtualRecorder::readDisc()
{
    RecorderDescription d;
    if (!d.load(path(QLatin1String(kDescriptionName))))
        return {};
    {
        const FolderLock lock(m_folder);
        if (lock.held())
            recover(d);
    }
    DiscState disc = d.disc();
    if (disc.presence == 1 && disc.status == 1)
        disc.tracks = sheetTracks(sheet(d));
    return disc;
}

void VirtualRecorder::tray(Tray)
{
    // A virtual tray takes every command; the disc stays as described.
}

void VirtualRecorder::write(const BurnJob &job, SectorFifo &audio, BurnMonitor &monitor)
{
    const FolderLock lock(m_folder);
    if (lock.busy())
        throw BurnFailure(burn_error::kBusy,
                          QStringLiteral("The recorder is busy: another write or erase holds it."));
    RecorderDescription d = description();
    if (lock.held())
        recover(d);
    DiscState disc = d.disc();
    if (disc.presence != 1)
        throw BurnFailure(burn_error::kNoDisc, QStringLiteral("There is no disc in the recorder."));
    if (!disc.problem.isEmpty())
        throw BurnFailure(burn_error::kNotWritable, disc.problem);
    if ((disc.media != 1 && disc.media != 2) || (disc.status != 0 && disc.status != 1))
        throw BurnFailure(burn_error::kNotWritable,
                          QStringLiteral("The disc is not a writable CD-R or CD-RW."));
    if (job.mode != 0 && !sessionAtOnce())
        throw BurnFailure(burn_error::kNotWritable,
                          QStringLiteral("The recorder cannot write session-at-once."));

    // The image: added to when the disc is open and holds our image,
    // otherwise started afresh under a name no other file has.
    QString cueName = d.value(QStringLiteral("image"));
    const bool ours = !cueName.isEmpty() && !cueName.contains(QLatin1Char('/')) &&
                      exists(path(cueName)) && exists(path(binOf(cueName)));
    const bool append = disc.status == 1 && ours;
    const QString oldSheet = append ? sheet(d) : QString();
    if (append)
        disc.tracks = sheetTracks(oldSheet);
    checkListFits(disc, int(job.tracks.size()), job.blocks());
    if (!ours) {
        cueName = QStringLiteral("disc.cue");
        for (int n = 2; pathKind(path(cueName)) != PathKind::Missing ||
                        pathKind(path(binOf(cueName))) != PathKind::Missing;
             ++n)
            cueName = QStringLiteral("disc-%1.cue").arg(n);
    }
    const long failAt = d.failSector();
    const bool paced = yes(d.value(QStringLiteral("pace")), false);
    const auto began = std::chrono::steady_clock::now();
    const long discStart = long(disc.usedBytes / kSectorBytes);
    const QString binName = binOf(cueName);
    const QString binPath = path(binName), cuePath = path(cueName);

    int fd = -1;
    long binStart = 0;
    QString sheetText;
    int number = 1;
    if (!job.test) {
        if (append) {
            binStart = long(std::max<qint64>(fileSize(binPath), 0) / kSectorBytes);
            sheetText = oldSheet;
            number = disc.tracks + 1;
        } else {
            sheetText = QStringLiteral("FILE \"%1\" BINARY\n").arg(binName);
        }
        // Before the first byte: how far the sheet reaches, so a write that
        // never ends is taken back to it (recover()).
        d.set(QStringLiteral("image"), cueName);
        d.set(QStringLiteral("image_sectors"), QString::number(binStart));
        store(d);
        fd = ::open(nativePath(binPath).constData(),
                    O_WRONLY | O_CLOEXEC | (append ? 0 : O_CREAT | O_TRUNC),
                    0644);
        if (fd < 0) {
            const BurnFailure failure = cannotWrite(binPath);
            if (!append) {
                d.remove(QStringLiteral("image"));
                d.remove(QStringLiteral("image_sectors"));
            }
            try {
                store(d);
            } catch (const BurnFailure &) {
            }
            throw failure;
        }
        if (append && ::lseek(fd, off_t(binStart) * kSectorBytes, SEEK_SET) < 0) {
            const BurnFailure failure = cannotWrite(binPath);
            ::close(fd);
            throw failure;
        }
    }

    long written = 0;      // blocks of this list on the disc
    long binAt = binStart; // sectors in the BIN
    // What the sheet on disk names: the tracks before this write and each
    // one finished (track-at-once) or the whole session, once written.
    long binCommitted = binStart;
    QString committed = sheetText, pending;
    bool anyCommitted = append;

    // Puts n sectors on the disc (data null: silence); inBin false for the
    // lead-in's pause, which the BIN does not hold.
    const std::vector<unsigned char> silence(32 * kSectorBytes, 0);
    const auto burn = [&](const unsigned char *data, long n, bool inBin) {
        long fine = n;
        const long at = discStart + written;
        if (failAt >= at && failAt < at + n)
            fine = failAt - at;
        if (fd >= 0 && inBin && fine > 0) {
            for (long done = 0; done < fine;) {
                const long part = std::min<long>(fine - done, 32);
                const unsigned char *src =
                    data ? data + std::size_t(done) * kSectorBytes : silence.data();
                const ssize_t bytes = std::size_t(part) * kSectorBytes;
                if (::write(fd, src, std::size_t(bytes)) != bytes)
                    throw cannotWrite(binPath);
                done += part;
            }
            binAt += fine;
        }
        written += fine;
        if (paced && job.speed > 0) {
            // As long as a real recorder takes: speed x 75 sectors a second.
            std::this_thread::sleep_until(
                began + std::chrono::microseconds(qint64(written) * 1000000 / (75 * job.speed)));
        }
        monitor.written(written);
        if (fine < n)
            throw BurnFailure(
                burn_error::kDrive,
                QStringLiteral("Write error at sector %1: the drive reports MEDIUM ERROR, "
                               "WRITE ERROR (sense key 3, ASC 0C, ASCQ 00).")
                    .arg(failAt));
    };
    // The audio of `track`; a shortage names the file it belongs to.
    const auto take = [&](unsigned char *into, long sectors, const BurnTrack &track) {
        const std::size_t want = std::size_t(sectors) * kSectorBytes;
        if (audio.take(into, want) == want && !monitor.aborted())
            return;
        if (monitor.aborted())
            throw aborted();
        const QString error = audio.error();
        throw BurnFailure(
            burn_error::kDecode,
            error.isEmpty()
                ? QStringLiteral("The audio of %1 ended early.").arg(displayPath(track.path))
                : error);
    };
    // Makes the tracks written so far part of the disc: the sheet names
    // them, then the description counts them. Until both are on disk the
    // tracks are not the disc's, and a failure takes the BIN back.
    const auto commit = [&](const QString &text, const QString &status) {
        QString error;
        if (!replaceFile(cuePath, text.toUtf8(), &error))
            throw BurnFailure(burn_error::kDrive, error);
        d.set(QStringLiteral("status"), status);
        d.set(QStringLiteral("used_bytes"),
              QString::number(disc.usedBytes + qint64(written) * kSectorBytes));
        d.set(QStringLiteral("image"), cueName);
        d.set(QStringLiteral("image_sectors"), QString::number(binAt));
        store(d);
        committed = text;
        binCommitted = binAt;
        anyCommitted = true;
    };

    try {
        std::vector<unsigned char> chunk(32 * kSectorBytes);
        for (std::size_t i = 0; i < job.tracks.size(); ++i) {
            const BurnTrack &track = job.tracks[i];
            monitor.phase(1, int(i));
            long left = track.sectors;
            long n = std::min<long>(left, 32);
            take(chunk.data(), n, track);
            monitor.phase(2, int(i));
            QString entry =
                QStringLiteral("  TRACK %1 AUDIO\n").arg(number, 2, 10, QLatin1Char('0'));
            if (i == 0 && !append) {
                burn(nullptr, kPauseSectors, false);
            } else {
                entry += QStringLiteral("    INDEX 00 %1\n").arg(msf(binAt));
                for (long p = 0; p < kPauseSectors; p += 32)
                    burn(nullptr, std::min<long>(32, kPauseSectors - p), true);
            }
            entry += QStringLiteral("    INDEX 01 %1\n").arg(msf(binAt));
            for (;;) {
                burn(chunk.data(), n, true);
                left -= n;
                if (left == 0)
                    break;
                if (monitor.aborted())
                    throw aborted();
                n = std::min<long>(left, 32);
                take(chunk.data(), n, track);
            }
            ++number;
            if (job.mode == 0) {
                monitor.phase(3, int(i));
                // Each track is closed on its own: it stays, whatever
                // happens to the next one.
                if (!job.test)
                    commit(committed + entry, QStringLiteral("open"));
            } else {
                pending += entry;
            }
        }
        monitor.closing();
        if (job.test)
            return;
        commit(committed + pending,
               job.finalize || job.mode == 2 ? QStringLiteral("closed") : QStringLiteral("open"));
        ::close(std::exchange(fd, -1));
    } catch (const BurnFailure &) {
        if (job.test) {
            throw;
        }
        // The disc as the failure leaves it: what was burned stays burned,
        // but nothing after the last track the sheet names is readable.
        const bool sessionWise = job.mode != 0;
        if (::ftruncate(fd, off_t(binCommitted) * kSectorBytes) != 0) {
            // Nothing better to do: recover() takes the BIN back next time.
        }
        ::close(fd);
        if (anyCommitted) {
            replaceFile(cuePath, committed.toUtf8(), nullptr);
            d.set(QStringLiteral("image"), cueName);
            d.set(QStringLiteral("image_sectors"), QString::number(binCommitted));
        } else {
            removeNative(binPath);
            removeNative(cuePath);
            d.remove(QStringLiteral("image"));
            d.remove(QStringLiteral("image_sectors"));
        }
        if (written > 0) {
            d.set(QStringLiteral("status"),
                  sessionWise ? QStringLiteral("unknown") : QStringLiteral("open"));
            d.set(QStringLiteral("used_bytes"),
                  QString::number(disc.usedBytes + qint64(written) * kSectorBytes));
        }
        try {
            store(d);
        } catch (const BurnFailure &) {
        }
        throw;
    }
}

void VirtualRecorder::erase(bool quick,
                            const std::function<void(int)> &progress,
                            const std::atomic<bool> &abort)
{
    const FolderLock lock(m_folder);
    if (lock.busy())
        throw BurnFailure(burn_error::kBusy,
                          QStringLiteral("The recorder is busy: another write or erase holds it."));
    RecorderDescription d = description();
    if (lock.held())
        recover(d);
    const DiscState disc = d.disc();
    if (disc.presence != 1)
        throw BurnFailure(burn_error::kNoDisc, QStringLiteral("There is no disc in the recorder."));
    if (disc.media != 2)
        throw BurnFailure(burn_error::kNotErasable, QStringLiteral("Only a CD-RW can be erased."));
    const int steps = quick ? 10 : 40;
    for (int s = 0; s < steps; ++s) {
        if (abort) {
            if (s > 0) {
                // Half blanked: neither the old contents nor a blank disc.
                d.set(QStringLiteral("status"), QStringLiteral("unknown"));
                store(d);
            }
            throw BurnFailure(CDWriter::kQuiet, QStringLiteral("The erase was aborted."));
        }
        progress(s * 100 / steps);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const QString cueName = d.value(QStringLiteral("image"));
    if (!cueName.isEmpty() && !cueName.contains(QLatin1Char('/'))) {
        removeNative(path(binOf(cueName)));
        removeNative(path(cueName));
    }
    d.remove(QStringLiteral("image"));
    d.remove(QStringLiteral("image_sectors"));
    d.set(QStringLiteral("status"), QStringLiteral("blank"));
    d.set(QStringLiteral("used_bytes"), QStringLiteral("0"));
    store(d);
}

} // namespace tonvik::disc
