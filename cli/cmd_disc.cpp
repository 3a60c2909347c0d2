// tonvik drives and tonvik rip: the disc engine's drives (disc images as
// drives too), and ripping audio tracks with their CRC32 and AccurateRip
// checksums, a drive read offset and a look-up in the AccurateRip database.

#include "cli/commands.h"

#include "grab/core/rip.h"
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

#include <algorithm>
#include <exception>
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

// Fetches the AccurateRip answer for the disc over HTTP; empty with *error
// set when there is none.
QByteArray
fetchAccurateRip(const QString &server, const grab::AccurateRipDiscId &id, QString *error)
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

// What tonvik rip was asked for.
struct RipRequest
{
    int drive = 1, mode = 1, offset = 0;
    bool mp3 = false;
    std::set<int> wanted; // track numbers; empty for all
    QString folder;       // ends in "/"
};

// Reads the command line; kSuccess, or the status to end with after the
// message was given.
int parseRipRequest(const QCommandLineParser &parser, const QStringList &arguments, RipRequest &r)
{
    const QString name = QStringLiteral("rip");
    if (!arguments.isEmpty()) {
        usageError(name, QStringLiteral("takes no arguments besides its options"));
        return kBadUsage;
    }
    if (parser.isSet(QStringLiteral("drive")) &&
        !parseInt(parser.value(QStringLiteral("drive")), 1, 99, r.drive)) {
        usageError(
            name,
            QStringLiteral("--drive is a drive number from 1 on, as tonvik drives lists them"));
        return kBadUsage;
    }
    if (parser.isSet(QStringLiteral("mode")) &&
        !parseInt(parser.value(QStringLiteral("mode")), 1, 4, r.mode)) {
        usageError(name, QStringLiteral("--mode is 1 burst, 2 synch, 3 secure or 4 paranoid"));
        return kBadUsage;
    }
    if (parser.isSet(QStringLiteral("offset")) && !parseInt(parser.value(QStringLiteral("offset")),
                                                            -5 * grab::kFramesPerSector * 10,
                                                            5 * grab::kFramesPerSector * 10,
                                                            r.offset)) {
        usageError(name, QStringLiteral("--offset is a number of samples from -29400 to 29400"));
        return kBadUsage;
    }
    const QString format = parser.value(QStringLiteral("format")).toLower();
    if (!format.isEmpty() && format != QLatin1String("wav") && format != QLatin1String("mp3")) {
        usageError(name, QStringLiteral("--format is wav or mp3"));
        return kBadUsage;
    }
    r.mp3 = format == QLatin1String("mp3");
    if (parser.isSet(QStringLiteral("tracks"))) {
        bool ok = false;
        r.wanted = parseTrackList(parser.value(QStringLiteral("tracks")), &ok);
        if (!ok) {
            usageError(name, QStringLiteral("--tracks is a list such as 1,3-5"));
            return kBadUsage;
        }
    }
    if (!parser.isSet(QStringLiteral("out"))) {
        usageError(name, QStringLiteral("--out DIR is needed"));
        return kBadUsage;
    }
    r.folder = parser.value(QStringLiteral("out"));
    if (const PathKind kind = pathKind(r.folder); kind != PathKind::Folder) {
        fileError(r.folder,
                  kind == PathKind::Missing ? QStringLiteral("no such folder")
                                            : QStringLiteral("is no folder (--out names the "
                                                             "folder to write in)"));
        return kSomeFailed;
    }
    if (!r.folder.endsWith(QLatin1Char('/')))
        r.folder += QLatin1Char('/');
    return kSuccess;
}

// Album information as the grabber loads it (the first entry); false, with
// a note, when none came.
bool lookUpAlbum(disc::AudioCDGrabber &g)
{
    disc::FreeDBInfo info;
    info.setServerAddress(setting(QStringLiteral("CDDBServer"), info.serverAddress()));
    info.setPort(setting(QStringLiteral("CDDBPort"), QString::number(info.port())).toInt());
    info.setMusicBrainzServer(
        setting(QStringLiteral("MusicBrainzServer"), info.musicBrainzServer()));
    info.setApplication(QStringLiteral("tonvik"));
    bool found = false;
    try {
        g.queryAlbumInfo(info, 0);
        found = waitForAlbumInfo(g, info.timeoutMs() * 4) && g.albumCount() > 0;
        if (found)
            g.selectAlbum(0);
    } catch (const std::exception &) {
        found = false;
    }
    if (!found)
        note(QStringLiteral("no album information for this disc; tracks are named Track1, "
                            "Track2 ..."));
    return found;
}

// One ripped track's line.
struct RipLine
{
    int track;
    QString file;
    grab::TrackRipResult sums;
};

// The AccurateRip database's answer for the disc; false, with a note, when
// there is none to judge by.
bool fetchVerdicts(const grab::RipDisc &disc, QList<QList<grab::AccurateRipEntry>> &pressings)
{
    grab::AccurateRipDiscId discId;
    QString why;
    QByteArray answer;
    if (!disc.accurateRipId(discId))
        why = QStringLiteral("the disc's table of contents gives no AccurateRip disc id");
    else
        answer = fetchAccurateRip(setting(QStringLiteral("AccurateRipServer"),
                                          QStringLiteral("http://www.accuraterip.com")),
                                  discId,
                                  &why);
    if (!answer.isEmpty() && !grab::parseAccurateRip(answer, discId, pressings))
        why = QStringLiteral("the AccurateRip answer is not for this disc or is damaged");
    if (!why.isEmpty())
        note(why);
    return why.isEmpty();
}

// Prints the tracks' lines, with the database's word on each when asked;
// false when a track is not accurate.
bool printRipLines(const QList<RipLine> &lines,
                   const QList<QList<grab::AccurateRipEntry>> *pressings)
{
    bool allAccurate = true;
    const auto hex = [](std::uint32_t v) {
        return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    };
    for (const RipLine &r : lines) {
        QByteArray line = QByteArray::number(r.track) + '\t' + pathBytes(r.file) +
                          QStringLiteral("\tCRC32 %1\tAccurateRip v1 %2\tv2 %3")
                              .arg(hex(r.sums.crc), hex(r.sums.v1), hex(r.sums.v2))
                              .toUtf8();
        if (r.sums.unreadSectors > 0)
            line += '\t' + grab::unreadSectorsText(r.sums.unreadSectors, false).toUtf8();
        if (pressings) {
            // The answer keeps the tracks in their places on the disc.
            const grab::AccurateRipVerdict v =
                grab::accurateRipVerdict(*pressings, r.track - 1, r.sums.v1, r.sums.v2);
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
                allAccurate = false;
            }
        }
        outBytes(line + '\n');
    }
    return allAccurate;
}

// Selects the requested drive, reads its disc's table and checks the
// requested tracks against it; kSuccess, or the status to end with after
// the message was given.
int openRipDisc(const RipRequest &request, Drives &drives, grab::RipDisc &disc)
{
    disc::AudioCDGrabber &g = *drives.grabber;
    if (request.drive > g.driveCount()) {
        fileError(QStringLiteral("drive %1").arg(request.drive),
                  g.driveCount() == 0 ? QStringLiteral("no drive found")
                  : g.driveCount() == 1
                      ? QStringLiteral("there is 1 drive")
                      : QStringLiteral("there are %1 drives").arg(g.driveCount()));
        return kSomeFailed;
    }
    const QString device = drives.paths.value(request.drive - 1);
    try {
        g.selectDrive(request.drive);
        g.refresh();
        if (g.discState() != 1) {
            fileError(device, discStateText(g, request.drive > drives.images ? device : QString()));
            return kSomeFailed;
        }
        g.setReadMode(request.mode);
        g.selectSession(0);
        disc = grab::readRipDisc(g);
    } catch (const std::exception &e) {
        fileError(device, QString::fromUtf8(e.what()));
        return kSomeFailed;
    }
    if (disc.tracks.empty()) {
        fileError(device, QStringLiteral("the disc's table of contents cannot be read"));
        return kSomeFailed;
    }
    for (int t : request.wanted) {
        if (t > int(disc.tracks.size())) {
            fileError(device,
                      QStringLiteral("the disc has no track %1 (it has %2)")
                          .arg(t)
                          .arg(disc.tracks.size()));
            return kSomeFailed;
        }
    }
    return kSuccess;
}

// Rips the requested audio tracks into the request's folder, named from
// the album information when it came; each written track's line goes to
// `results`. A signal ends the tool after the unfinished file is removed.
int ripTracks(const RipRequest &request,
              disc::AudioCDGrabber &g,
              const grab::RipDisc &disc,
              bool albumInfo,
              QList<RipLine> &results)
{
    const QString album = albumInfo ? g.albumTitle() : QString();
    int status = kSuccess;
    grab::RunNames names;
    // Ctrl-C, SIGTERM and SIGHUP end the track being read: its unfinished
    // file is removed and the tool says which track it was.
    StopOnSignal stop;
    Progress progress{QString()};
    const auto ripped = [&](const grab::RipTrack &t) {
        return t.audio && (request.wanted.empty() || request.wanted.count(t.number));
    };
    std::int64_t totalFrames = 0, doneFrames = 0;
    for (const grab::RipTrack &t : disc.tracks)
        if (ripped(t))
            totalFrames += grab::trackFrames(t);
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
        const grab::RipTrack &track = disc.tracks[i];
        if (!track.audio && request.wanted.count(track.number)) {
            fileError(QStringLiteral("track %1").arg(track.number),
                      QStringLiteral("a data track is not ripped"));
            status = kSomeFailed;
        }
        if (!ripped(track))
            continue;
        grab::TrackRipOptions options;
        options.mp3 = request.mp3;
        options.offset = request.offset;
        QString title;
        try {
            g.selectSession(track.session);
            g.selectTrack(track.index);
            title = albumInfo ? g.trackTitle() : QString();
        } catch (const std::exception &) {
        }
        title = grab::trackName(title, track.number);
        if (albumInfo)
            options.tags = disc::albumTags(g, title, track.number, int(disc.tracks.size()));
        const grab::TrackTarget target =
            grab::trackTarget(names, request.folder, album, title, request.mp3, track.number);
        progress.setLabel(target.path);
        options.progress = [&](std::int64_t frames) {
            progress.set(
                int((doneFrames + frames) * 1000 / std::max<std::int64_t>(1, totalFrames)));
        };
        options.stopRequested = [] { return StopOnSignal::flag().load(); };
        const grab::TrackRipResult result = grab::ripTrack(g, disc, i, target.path, options);
        progress.done();
        if (result.stopped) {
            // The unfinished file is gone; the user hears which track it was.
            note(QStringLiteral("stopped during track %1; %2 was not written")
                     .arg(track.number)
                     .arg(escapeControls(displayPath(target.path))));
            g.release();
            stop.endAsSignalled();
        }
        doneFrames += grab::trackFrames(track);
        if (!result.error.isEmpty()) {
            fileError(target.path, result.error);
            status = kSomeFailed;
            continue;
        }
        names.take(target.fileName);
        // Whatever was never read is said, and the run does not count as
        // a success.
        if (result.unreadSectors > 0)
            status = kSomeFailed;
        results.append({track.number, target.path, result});
    }
    progress.done();
    g.release();
    // A signal between two tracks ends the run here; from now on (the
    // AccurateRip look-up) signals act as usual.
    if (stop.stopped())
        stop.endAsSignalled();
    return status;
}

int runRip(const QCommandLineParser &parser, const QStringList &arguments)
{
    RipRequest request;
    if (const int bad = parseRipRequest(parser, arguments, request); bad != kSuccess)
        return bad;
    Drives drives = openDrives();
    grab::RipDisc disc;
    if (const int bad = openRipDisc(request, drives, disc); bad != kSuccess)
        return bad;
    // Album information: track titles, and the album's title in front of
    // every file name.
    const bool albumInfo = parser.isSet(QStringLiteral("lookup")) && lookUpAlbum(*drives.grabber);
    QList<RipLine> results;
    int status = ripTracks(request, *drives.grabber, disc, albumInfo, results);

    // The database's word on each track.
    QList<QList<grab::AccurateRipEntry>> pressings;
    bool looked = false;
    if (parser.isSet(QStringLiteral("verify")) && !results.isEmpty()) {
        looked = fetchVerdicts(disc, pressings);
        if (!looked)
            status = kSomeFailed;
    }
    if (!printRipLines(results, looked ? &pressings : nullptr))
        status = kSomeFailed;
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
