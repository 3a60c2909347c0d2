// tonvik drives and tonvik rip: the disc engine's drives (disc images as
// drives too), and ripping audio tracks with their CRC32 and AccurateRip
// checksums, a drive read offset and a look-up in the AccurateRip database.

#include "cli/accuraterip.h"
#include "cli/commands.h"

#include "grab/core/grab_naming.h"
#include "platform/audio/audio_file.h"
#include "platform/disc/cd_grabber.h"
#include "platform/disc/image_check.h"
#include "shared/native_path.h"
#include "shared/settings_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cdio/cdio.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <set>

namespace tonvik::cli {

namespace {

// The tool's own settings: application "tonvik", section "Config".
const QString kApp = QStringLiteral("tonvik");
const QString kSection = QStringLiteral("Config");
QString setting(const QString &key, const QString &fallback)
{
    try {
        const QString v = GetRegString(kApp, kSection, key).trimmed();
        return v.isEmpty() ? fallback : v;
    } catch (const std::exception &) {
        return fallback;
    }
}

// Waits for the grabber's album look-up to end: true when information came.
bool waitForAlbumInfo(disc::AudioCDGrabber &grabber, int timeoutMs)
{
    QEventLoop loop;
    int outcome = 0;
    QObject::connect(&grabber, &disc::AudioCDGrabber::FreeDBQueryStatus, &loop, [&](int status) {
        if (status == 3 || status < 0) {
            outcome = status;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return outcome == 3;
}

// image: the image's path, empty for a drive (whose tracks are all there).
QString discStateText(disc::AudioCDGrabber &g, const QString &image)
{
    switch (g.discState()) {
    case 1: {
        int audio = 0;
        g.selectSession(0);
        for (int t = 0; t < g.trackCount(); ++t) {
            g.selectTrack(t);
            audio += g.trackType() == 0 ? 1 : 0;
        }
        QString text = QStringLiteral("%1 tracks (%2 audio), CDDB ID %3")
                           .arg(g.trackCount())
                           .arg(audio)
                           .arg(g.cddbId(), 8, 16, QLatin1Char('0'));
        if (!image.isEmpty()) {
            // An image whose data file ends early: the tracks past its end.
            QStringList numbers;
            for (int n : disc::checkImage(image).unreadableTracks())
                numbers << QString::number(n);
            if (numbers.size() == 1)
                text += QStringLiteral(", track %1 cannot be read").arg(numbers.first());
            else if (!numbers.isEmpty())
                text += QStringLiteral(", tracks %1 cannot be read")
                            .arg(numbers.join(QStringLiteral(", ")));
        }
        return text;
    }
    case 2: {
        const QString reason = image.isEmpty() ? QString() : disc::checkImage(image).reason;
        return reason.isEmpty() ? QStringLiteral("unrecognised disc")
                                : QStringLiteral("unrecognised disc: %1").arg(reason);
    }
    default:
        return QStringLiteral("no disc");
    }
}

// The grabber over the machine's drives and the images of
// TONVIK_DISC_IMAGES, and the full path of each drive (the grabber names an
// image by its file name only).
struct Drives
{
    QStringList paths;
    int images = 0; // drives after this number are images
    std::unique_ptr<disc::AudioCDGrabber> grabber;
};
Drives openDrives()
{
    Drives d;
    const QStringList real = disc::systemDrives();
    disc::GrabberOptions options;
    options.listDrives = [real] { return real; };
    d.grabber = disc::createAudioCDGrabber(options);
    d.grabber->initialize();
    d.images = int(real.size());
    d.paths =
        real +
        qEnvironmentVariable("TONVIK_DISC_IMAGES").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return d;
}

int runDrives(const QCommandLineParser &, const QStringList &arguments)
{
    if (!arguments.isEmpty()) {
        usageError(QStringLiteral("drives"), QStringLiteral("takes no arguments"));
        return kBadUsage;
    }
    Drives drives = openDrives();
    disc::AudioCDGrabber *grabber = drives.grabber.get();
    int status = kSuccess;
    for (int d = 1; d <= grabber->driveCount(); ++d) {
        try {
            grabber->selectDrive(d);
            QStringList name;
            for (int i = 1; i <= 3; ++i)
                if (!grabber->driveText(i).trimmed().isEmpty())
                    name << grabber->driveText(i).trimmed();
            grabber->refresh();
            outBytes(QByteArray::number(d) + '\t' + pathBytes(drives.paths.value(d - 1)) + '\t' +
                     name.join(QLatin1Char(' ')).toUtf8() + '\t' +
                     discStateText(*grabber, d > drives.images ? drives.paths.value(d - 1)
                                                               : QString())
                         .toUtf8() +
                     '\n');
        } catch (const std::exception &e) {
            fileError(drives.paths.value(d - 1), QString::fromUtf8(e.what()));
            status = kSomeFailed;
        }
    }
    if (grabber->driveCount() == 0)
        note(QStringLiteral("no CD drive found"));
    grabber->release();
    return status;
}

// "1,3-5" as track numbers (from 1); empty on a bad list.
std::set<int> parseTrackList(const QString &text, bool *ok)
{
    std::set<int> tracks;
    *ok = false;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        int a = 0, b = 0;
        if (ends.size() > 2 || !parseInt(ends.first(), 1, 99, a) ||
            !parseInt(ends.last(), 1, 99, b) || b < a)
            return {};
        for (int t = a; t <= b; ++t)
            tracks.insert(t);
    }
    *ok = !tracks.empty();
    return tracks;
}

// The disc as the checksums see it: every track's first sector (LBA) and
// length, whether it is audio, and the lead-out.
struct DiscTrack
{
    long start = 0;
    long sectors = 0;
    bool audio = false;
};

// Reads the table of contents through libcdio (the drive's device or the
// image file), for the sectors where tracks start; false when it cannot.
bool readToc(const QString &device, std::vector<DiscTrack> &tracks, long &leadOut)
{
    // Images pass our own check before libcdio reads them.
    const disc::CdioHandle handle = disc::openSource(device);
    CdIo_t *cdio = handle.get();
    if (!cdio)
        return false;
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    bool ok = first != CDIO_INVALID_TRACK && count != CDIO_INVALID_TRACK && count > 0;
    for (track_t t = first; ok && t < first + count; ++t) {
        DiscTrack track;
        track.start = long(cdio_get_track_lsn(cdio, t));
        track.audio = cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO;
        ok = track.start != CDIO_INVALID_LSN;
        tracks.push_back(track);
    }
    leadOut = ok ? long(cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK)) : 0;
    ok = ok && leadOut != CDIO_INVALID_LSN;
    for (std::size_t i = 0; ok && i < tracks.size(); ++i)
        tracks[i].sectors =
            (i + 1 < tracks.size() ? tracks[i + 1].start : leadOut) - tracks[i].start;
    return ok;
}

// Thrown out of the reading when Ctrl-C, SIGTERM or SIGHUP came.
struct RipStopped
{
};

// Reads disc frames [from, to) (588 per sector, counted on the disc) through
// the grabber's reading of each track they fall in, with silence outside the
// audio tracks; gives them to `take` in order. Throws EngineError on a read
// failure the error action stops at.
void readFrames(disc::AudioCDGrabber &g,
                const std::vector<DiscTrack> &toc,
                std::int64_t from,
                std::int64_t to,
                const std::function<void(const std::int16_t *, std::size_t)> &take,
                const std::function<void(std::int64_t)> &progress,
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
    for (std::size_t u = 0; u < toc.size() && at < to; ++u) {
        const std::int64_t a = std::int64_t(toc[u].start) * kFramesPerSector;
        const std::int64_t b = a + std::int64_t(toc[u].sectors) * kFramesPerSector;
        if (b <= at || !toc[u].audio)
            continue;
        if (a >= to)
            break;
        if (at < a) {
            feedSilence(a - at);
            at = a;
        }
        const std::int64_t end = std::min(b, to);
        g.selectTrack(int(u));
        const long firstSector = long((at - a) / kFramesPerSector);
        std::int64_t skip = (at - a) - std::int64_t(firstSector) * kFramesPerSector;
        g.startReading();
        g.seekSector(firstSector, 0);
        while (at < end) {
            if (StopOnSignal::flag().load())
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

// Fetches the AccurateRip answer for the disc over HTTP; empty with *error
// set when there is none.
QByteArray fetchAccurateRip(const QString &server, const AccurateRipDiscId &id, QString *error)
{
    const QUrl url(server.endsWith(QLatin1Char('/'))
                       ? server + QStringLiteral("accuraterip/") + id.path()
                       : server + QStringLiteral("/accuraterip/") + id.path());
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        *error =
            QStringLiteral("the AccurateRip server address \"%1\" is no web address").arg(server);
        return {};
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    request.setTransferTimeout(15000);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("tonvik/%1").arg(QCoreApplication::applicationVersion()));
    QNetworkReply *reply = manager.get(request);
    QByteArray body;
    constexpr qint64 kLimit = 1 << 20; // answers are a few kilobytes
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > kLimit)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    body += reply->readAll();
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.size() > kLimit) {
        *error = QStringLiteral("the AccurateRip answer is too large");
        body.clear();
    } else if (code == 404) {
        *error = QStringLiteral("the disc is not in the AccurateRip database");
        body.clear();
    } else if (reply->error() != QNetworkReply::NoError) {
        *error = QStringLiteral("AccurateRip look-up failed: %1").arg(reply->errorString());
        body.clear();
    }
    reply->deleteLater();
    return body;
}

int runRip(const QCommandLineParser &parser, const QStringList &arguments)
{
    const QString name = QStringLiteral("rip");
    if (!arguments.isEmpty()) {
        usageError(name, QStringLiteral("takes no arguments besides its options"));
        return kBadUsage;
    }
    int drive = 1, mode = 1, offset = 0;
    if (parser.isSet(QStringLiteral("drive")) &&
        !parseInt(parser.value(QStringLiteral("drive")), 1, 99, drive)) {
        usageError(
            name,
            QStringLiteral("--drive is a drive number from 1 on, as tonvik drives lists them"));
        return kBadUsage;
    }
    if (parser.isSet(QStringLiteral("mode")) &&
        !parseInt(parser.value(QStringLiteral("mode")), 1, 4, mode)) {
        usageError(name, QStringLiteral("--mode is 1 burst, 2 synch, 3 secure or 4 paranoid"));
        return kBadUsage;
    }
    if (parser.isSet(QStringLiteral("offset")) && !parseInt(parser.value(QStringLiteral("offset")),
                                                            -5 * kFramesPerSector * 10,
                                                            5 * kFramesPerSector * 10,
                                                            offset)) {
        usageError(name, QStringLiteral("--offset is a number of samples from -29400 to 29400"));
        return kBadUsage;
    }
    const QString format = parser.value(QStringLiteral("format")).toLower();
    if (!format.isEmpty() && format != QLatin1String("wav") && format != QLatin1String("mp3")) {
        usageError(name, QStringLiteral("--format is wav or mp3"));
        return kBadUsage;
    }
    const bool mp3 = format == QLatin1String("mp3");
    std::set<int> wanted;
    if (parser.isSet(QStringLiteral("tracks"))) {
        bool ok = false;
        wanted = parseTrackList(parser.value(QStringLiteral("tracks")), &ok);
        if (!ok) {
            usageError(name, QStringLiteral("--tracks is a list such as 1,3-5"));
            return kBadUsage;
        }
    }
    if (!parser.isSet(QStringLiteral("out"))) {
        usageError(name, QStringLiteral("--out DIR is needed"));
        return kBadUsage;
    }
    QString folder = parser.value(QStringLiteral("out"));
    if (const PathKind kind = pathKind(folder); kind != PathKind::Folder) {
        fileError(folder,
                  kind == PathKind::Missing ? QStringLiteral("no such folder")
                                            : QStringLiteral("is no folder (--out names the "
                                                             "folder to write in)"));
        return kSomeFailed;
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    Drives drives = openDrives();
    disc::AudioCDGrabber &g = *drives.grabber;
    if (drive > g.driveCount()) {
        fileError(QStringLiteral("drive %1").arg(drive),
                  g.driveCount() == 0 ? QStringLiteral("no drive found")
                  : g.driveCount() == 1
                      ? QStringLiteral("there is 1 drive")
                      : QStringLiteral("there are %1 drives").arg(g.driveCount()));
        return kSomeFailed;
    }
    const QString device = drives.paths.value(drive - 1);
    int status = kSuccess;
    try {
        g.selectDrive(drive);
        g.refresh();
        if (g.discState() != 1) {
            fileError(device, discStateText(g, drive > drives.images ? device : QString()));
            return kSomeFailed;
        }
        g.setReadMode(mode);
        g.selectSession(0);
    } catch (const std::exception &e) {
        fileError(device, QString::fromUtf8(e.what()));
        return kSomeFailed;
    }
    std::vector<DiscTrack> toc;
    long leadOut = 0;
    if (!readToc(device, toc, leadOut) || int(toc.size()) != g.trackCount()) {
        fileError(device, QStringLiteral("the disc's table of contents cannot be read"));
        return kSomeFailed;
    }
    for (int t : wanted) {
        if (t > int(toc.size())) {
            fileError(
                device,
                QStringLiteral("the disc has no track %1 (it has %2)").arg(t).arg(toc.size()));
            return kSomeFailed;
        }
    }

    // Album information as the grabber loads it: track titles, and the
    // album's title in front of every file name.
    bool albumInfo = false;
    if (parser.isSet(QStringLiteral("lookup"))) {
        disc::FreeDBInfo info;
        info.setServerAddress(setting(QStringLiteral("CDDBServer"), info.serverAddress()));
        info.setPort(setting(QStringLiteral("CDDBPort"), QString::number(info.port())).toInt());
        info.setMusicBrainzServer(
            setting(QStringLiteral("MusicBrainzServer"), info.musicBrainzServer()));
        info.setApplication(QStringLiteral("tonvik"));
        try {
            g.queryAlbumInfo(info, 0);
            albumInfo = waitForAlbumInfo(g, info.timeoutMs() * 4) && g.albumCount() > 0;
            if (albumInfo)
                g.selectAlbum(0);
        } catch (const std::exception &) {
            albumInfo = false;
        }
        if (!albumInfo)
            note(QStringLiteral("no album information for this disc; tracks are named Track1, "
                                "Track2 ..."));
    }
    const QString album = albumInfo ? g.albumTitle() : QString();

    // The disc as the database knows it (data tracks left out of the sums).
    std::vector<long> allStarts;
    std::vector<bool> isAudio;
    for (const DiscTrack &t : toc) {
        allStarts.push_back(t.start);
        isAudio.push_back(t.audio);
    }
    AccurateRipDiscId discId;
    const bool haveDiscId = accurateRipDiscIdOf(allStarts, isAudio, leadOut, g.cddbId(), discId);
    const int lastAudio = int(std::count(isAudio.begin(), isAudio.end(), true));

    struct Result
    {
        int track;
        QString file;
        std::uint32_t crc = 0, v1 = 0, v2 = 0;
        int silenced = 0; // sectors never read, replaced by silence
        bool ok = false;
    };
    QList<Result> results;
    grab::RunNames names;
    // Ctrl-C, SIGTERM and SIGHUP end the track being read: its unfinished
    // file is removed and the tool says which track it was.
    std::optional<StopOnSignal> stop;
    stop.emplace();
    Progress progress{QString()};
    int audioNumber = 0;
    std::int64_t totalFrames = 0, doneFrames = 0;
    for (std::size_t i = 0; i < toc.size(); ++i)
        if (toc[i].audio && (wanted.empty() || wanted.count(int(i) + 1)))
            totalFrames += std::int64_t(std::max(0L, toc[i].sectors)) * kFramesPerSector;
    for (std::size_t i = 0; i < toc.size(); ++i) {
        const int number = int(i) + 1;
        if (toc[i].audio)
            ++audioNumber;
        if (!wanted.empty() && !wanted.count(number))
            continue;
        if (!toc[i].audio) {
            if (!wanted.empty()) {
                fileError(QStringLiteral("track %1").arg(number),
                          QStringLiteral("a data track is not ripped"));
                status = kSomeFailed;
            }
            continue;
        }
        Result r;
        r.track = number;
        QString title;
        disc::GrabTags tags;
        try {
            g.selectTrack(int(i));
            title = albumInfo ? g.trackTitle() : QString();
        } catch (const std::exception &) {
        }
        if (title.trimmed().isEmpty())
            title = QStringLiteral("Track") + QString::number(number);
        if (albumInfo)
            tags = disc::albumTags(g, title, number, int(toc.size()));
        const QString name = names.name(album, title, mp3, number);
        r.file = folder + name;
        progress.setLabel(r.file);

        // Never over a file that is there: a rip adds, it never replaces;
        // known before the track is read.
        const QString taken = disc::GrabOutput::targetProblem(r.file);
        if (!taken.isEmpty() || toc[i].sectors <= 0) {
            progress.done();
            fileError(r.file,
                      taken.isEmpty() ? QStringLiteral("the track lies beyond the end of the "
                                                       "disc's data and cannot be read")
                                      : taken);
            status = kSomeFailed;
            continue;
        }
        disc::GrabOutput output;
        QString why;
        if (!output.create(r.file, mp3, 44100, 128, 2, &why)) {
            progress.done();
            fileError(r.file, why);
            status = kSomeFailed;
            continue;
        }
        const std::int64_t frames = std::int64_t(toc[i].sectors) * kFramesPerSector;
        AccurateRipSum sum(frames, audioNumber == 1, audioNumber == lastAudio);
        Crc32 crc;
        // The drive's read offset: the track's sound lies `offset` samples
        // later on what the drive reads.
        const std::int64_t from = std::int64_t(toc[i].start) * kFramesPerSector + offset;
        std::int64_t silenced = 0;
        bool stopped = false;
        try {
            readFrames(
                g,
                toc,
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
                    progress.set(int((doneFrames + std::clamp<std::int64_t>(at - from, 0, frames)) *
                                     1000 / std::max<std::int64_t>(1, totalFrames)));
                },
                &silenced);
        } catch (const RipStopped &) {
            stopped = true;
        } catch (const std::exception &e) {
            why = QString::fromUtf8(e.what());
        }
        if (stopped) {
            // The unfinished file goes; the user hears which track it was.
            output.abandon();
            progress.done();
            note(QStringLiteral("stopped during track %1; %2 was not written")
                     .arg(number)
                     .arg(escapeControls(displayPath(r.file))));
            g.release();
            stop->endAsSignalled();
        }
        doneFrames += frames;
        if (why.isEmpty())
            output.finish(tags, &why);
        else
            output.abandon();
        progress.done();
        if (!why.isEmpty()) {
            fileError(r.file, why);
            status = kSomeFailed;
            try {
                g.stopReading();
            } catch (const std::exception &) {
            }
            continue;
        }
        names.take(name);
        // Whatever was never read is said, and the run does not count as
        // a success.
        r.silenced = int((silenced + kFramesPerSector - 1) / kFramesPerSector);
        if (r.silenced > 0)
            status = kSomeFailed;
        r.ok = true;
        r.crc = crc.value();
        r.v1 = sum.v1();
        r.v2 = sum.v2();
        results.append(r);
    }
    progress.done();
    g.release();
    // A signal between two tracks ends the run here; from now on (the
    // AccurateRip look-up) signals act as usual.
    if (stop->stopped())
        stop->endAsSignalled();
    stop.reset();

    // The database's word on each track.
    QList<QList<AccurateRipEntry>> pressings;
    bool looked = false;
    if (parser.isSet(QStringLiteral("verify")) && !results.isEmpty()) {
        QString why;
        const QByteArray answer =
            haveDiscId ? fetchAccurateRip(setting(QStringLiteral("AccurateRipServer"),
                                                  QStringLiteral("http://www.accuraterip.com")),
                                          discId,
                                          &why)
                       : QByteArray();
        if (!haveDiscId)
            why = QStringLiteral("the disc's table of contents gives no AccurateRip disc id");
        if (!answer.isEmpty() && !parseAccurateRip(answer, discId, pressings))
            why = QStringLiteral("the AccurateRip answer is not for this disc or is damaged");
        if (!why.isEmpty()) {
            note(why);
            status = kSomeFailed;
        } else {
            looked = true;
        }
    }
    for (const Result &r : results) {
        const auto hex = [](std::uint32_t v) {
            return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
        };
        QByteArray line = QByteArray::number(r.track) + '\t' + pathBytes(r.file) +
                          QStringLiteral("\tCRC32 %1\tAccurateRip v1 %2\tv2 %3")
                              .arg(hex(r.crc), hex(r.v1), hex(r.v2))
                              .toUtf8();
        if (r.silenced > 0)
            line += '\t' + grab::unreadSectorsText(r.silenced, false).toUtf8();
        if (looked) {
            // The answer keeps the tracks in their places on the disc.
            const AccurateRipVerdict v = accurateRipVerdict(pressings, r.track - 1, r.v1, r.v2);
            if (v.matched) {
                line += QStringLiteral("\taccurate (confidence %1, v%2)")
                            .arg(v.confidence)
                            .arg(v.version)
                            .toUtf8();
            } else {
                // A track the database has no rips of cannot be judged.
                line +=
                    v.total == 0
                        ? QByteArray("\tnot in the database (no other rips to compare)")
                        : QStringLiteral("\tnot accurate (%1 other rips)").arg(v.total).toUtf8();
                status = kSomeFailed;
            }
        }
        outBytes(line + '\n');
    }
    return status;
}

} // namespace

Command drivesCommand()
{
    Command c;
    c.name = QStringLiteral("drives");
    c.synopsis = QString();
    c.summary =
        QStringLiteral("Lists the CD drives (and disc images given in TONVIK_DISC_IMAGES).");
    c.description =
        QStringLiteral("One line per drive: its number, device, name and what disc it holds.");
    c.run = runDrives;
    return c;
}

Command ripCommand()
{
    Command c;
    c.name = QStringLiteral("rip");
    c.synopsis = QStringLiteral("[--drive N] [--mode 1-4] [--format wav|mp3] [--tracks 1,3-5] "
                                "[--offset SAMPLES] [--lookup] [--verify] --out DIR");
    c.summary = QStringLiteral("Rips audio tracks with their CRC32 and AccurateRip checksums.");
    c.description = QStringLiteral(
        "Files are named as the grabber names them: TrackN, or with --lookup the album's\n"
        "and the track's titles from the album information. Each track's line gives its\n"
        "CRC32 and AccurateRip v1 and v2 checksums; --offset corrects the drive's read\n"
        "offset (samples). --verify asks the AccurateRip database (the server is the\n"
        "setting AccurateRipServer of application \"tonvik\", section \"Config\") and\n"
        "says per track whether the rip is accurate and with what confidence. Existing\n"
        "files are never replaced.");
    c.options = {
        QCommandLineOption(
            QStringLiteral("drive"), QStringLiteral("Drive number (1)."), QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("mode"),
                           QStringLiteral("Read mode: 1 burst, 2 synch, 3 secure, 4 paranoid (1)."),
                           QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("format"),
                           QStringLiteral("wav (default) or mp3."),
                           QStringLiteral("FORMAT")),
        QCommandLineOption(QStringLiteral("tracks"),
                           QStringLiteral("Tracks to rip (all audio)."),
                           QStringLiteral("LIST")),
        QCommandLineOption(QStringLiteral("offset"),
                           QStringLiteral("The drive's read offset in samples (0)."),
                           QStringLiteral("SAMPLES")),
        QCommandLineOption(QStringLiteral("lookup"),
                           QStringLiteral("Name the files from the album information.")),
        QCommandLineOption(QStringLiteral("verify"),
                           QStringLiteral("Check the rips against the AccurateRip database.")),
        QCommandLineOption(
            QStringLiteral("out"), QStringLiteral("Output folder."), QStringLiteral("DIR")),
    };
    c.run = runRip;
    return c;
}

} // namespace tonvik::cli
