// tonvik scan and tonvik copy-library: the hub's folder walk, playlists and
// details pass, and its copy of the library into artist and album folders.

#include "cli/commands.h"

#include "jukebox/core/details_reader.h"
#include "jukebox/core/library_logic.h"
#include "shared/native_path.h"
#include "shared/playlist_file.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace tonvik::cli {

namespace {

bool isPlaylistName(const QString &path)
{
    return path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive);
}

// The library's entries for what the user named: a folder adds its MP3 files
// and then its WAV files, each walked as the hub's folder walk does; a
// playlist adds its lines; anything else is one entry. False when a playlist
// could not be read whole (what was read is kept).
bool collectEntries(const QStringList &paths, QStringList &entries)
{
    bool ok = true;
    for (const QString &path : paths) {
        const PathKind kind = pathKind(path);
        if (kind == PathKind::Folder) {
            for (const QString &pattern : {QStringLiteral("*.mp3"), QStringLiteral("*.wav")})
                jukebox::FindFilesAPI(
                    path,
                    pattern,
                    [&entries](const QString &found) { entries << found; },
                    [] { return true; });
        } else if (isPlaylistName(path) && kind == PathKind::Regular) {
            QString why;
            if (!readPlaylistFiles(path, entries, &why)) {
                fileError(path, why);
                ok = false;
            }
        } else {
            entries << path;
        }
    }
    return ok;
}

int runScan(const QCommandLineParser &parser, const QStringList &paths)
{
    if (paths.isEmpty()) {
        usageError(QStringLiteral("scan"), QStringLiteral("no PATH given"));
        return kBadUsage;
    }
    const bool json = parser.isSet(QStringLiteral("json"));
    const QString m3u = parser.value(QStringLiteral("m3u"));
    if (parser.isSet(QStringLiteral("m3u")) && m3u.isEmpty()) {
        usageError(QStringLiteral("scan"), QStringLiteral("--m3u needs a file name"));
        return kBadUsage;
    }
    // The playlist is a new file: one already there is someone's and is kept.
    const auto m3uTaken = [&m3u] {
        if (m3u.isEmpty() || pathKind(m3u) == PathKind::Missing)
            return false;
        fileError(m3u, QStringLiteral("already exists and was left as it is"));
        return true;
    };
    if (m3uTaken())
        return kSomeFailed;
    int status = kSuccess;
    QStringList entries;
    if (!collectEntries(paths, entries))
        status = kSomeFailed;

    jukebox::DetailsReader reader;
    Progress progress{QString()};
    for (int i = 0; i < entries.size(); ++i) {
        const QString &path = entries.at(i);
        progress.setLabel(path);
        progress.set(int(qint64(i) * 1000 / entries.size()));
        const jukebox::FileDetails d = reader.read(path);
        if (d.status == jukebox::FileDetails::Status::Failed) {
            progress.done();
            fileError(path, d.error);
            status = kSomeFailed;
            continue; // no row of empty fields for a file that was not read
        }
        const jukebox::TagColumns &c = d.columns;
        if (json) {
            const QJsonObject o{{QStringLiteral("path"), path},
                                {QStringLiteral("artist"), c.artist},
                                {QStringLiteral("album"), c.album},
                                {QStringLiteral("title"), c.title},
                                {QStringLiteral("genre"), c.genre},
                                {QStringLiteral("duration"), d.duration}};
            progress.done();
            outBytes(jsonLine(o));
        } else {
            // Tabs and line ends inside a field would break the row.
            const auto field = [](QString text) {
                text.replace(QLatin1Char('\t'), QLatin1Char(' '));
                text.replace(QLatin1Char('\n'), QLatin1Char(' '));
                text.replace(QLatin1Char('\r'), QLatin1Char(' '));
                return escapeControls(text);
            };
            progress.done();
            // Control characters from names and tags are shown escaped.
            outBytes(
                escapeControls(pathBytes(path)) + '\t' +
                QStringList{
                    field(c.artist), field(c.album), field(c.title), field(c.genre), d.duration}
                    .join(QLatin1Char('\t'))
                    .toUtf8() +
                '\n');
        }
    }
    progress.done();
    if (!m3u.isEmpty()) {
        // Full paths, so the playlist reads the same from its own folder and
        // from anywhere else.
        QStringList full;
        for (const QString &entry : std::as_const(entries))
            full << absoluteNativePath(entry);
        QStringList leftOut;
        if (m3uTaken()) {
            status = kSomeFailed;
        } else if (!writePlaylist(m3u, full, &leftOut)) {
            fileError(m3u, QStringLiteral("the playlist could not be written"));
            status = kSomeFailed;
        }
        // A name with a line break would read back as several files.
        for (const QString &name : std::as_const(leftOut)) {
            fileError(name,
                      QStringLiteral("left out of %1: a playlist line cannot hold a name with "
                                     "a line break")
                          .arg(displayPath(m3u)));
            status = kSomeFailed;
        }
    }
    return status;
}

int runCopyLibrary(const QCommandLineParser &parser, const QStringList &arguments)
{
    const QString name = QStringLiteral("copy-library");
    if (arguments.size() != 1) {
        usageError(name,
                   arguments.isEmpty() ? QStringLiteral("no PLAYLIST given")
                                       : QStringLiteral("give one PLAYLIST"));
        return kBadUsage;
    }
    QString root = parser.value(QStringLiteral("to"));
    if (root.isEmpty()) {
        usageError(name, QStringLiteral("--to DIR is needed"));
        return kBadUsage;
    }
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString playlist = arguments.first();
    if (!isPlaylistName(playlist)) {
        fileError(playlist, QStringLiteral("is no playlist (a .m3u file is needed)"));
        return kSomeFailed;
    }
    int status = kSuccess;
    QStringList entries;
    QString why;
    if (!readPlaylistFiles(playlist, entries, &why)) {
        fileError(playlist, why);
        status = kSomeFailed;
    } else if (entries.isEmpty()) {
        note(displayPath(playlist) + QStringLiteral(": the playlist names no files"));
    }
    jukebox::DetailsReader reader;
    Progress progress{QString()};
    // Ctrl-C or SIGTERM ends the copy under way, which removes its
    // unfinished file, and copies no more.
    StopOnSignal stop;
    for (int i = 0; i < entries.size(); ++i) {
        const QString &source = entries.at(i);
        progress.setLabel(source);
        progress.set(int(qint64(i) * 1000 / entries.size()));
        // The row's artist, album and title as the details pass fills them.
        const jukebox::FileDetails d = reader.read(source);
        QString destination, failure;
        const jukebox::CopyOutcome outcome = jukebox::copyIntoFolders(
            root,
            source,
            d.columns.artist,
            d.columns.album,
            d.columns.title,
            [&progress](const QString &folder) {
                progress.done();
                fileError(folder,
                          QStringLiteral("Couldn't create directory (%1)")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
            },
            {},
            &destination,
            &failure,
            &StopOnSignal::flag());
        progress.done();
        if (stop.stopped())
            stop.endAsSignalled();
        const bool copied = outcome == jukebox::CopyOutcome::Copied;
        if (!copied) {
            fileError(source,
                      d.status == jukebox::FileDetails::Status::Failed
                          ? d.error
                          : QStringLiteral("not copied to %1: %2")
                                .arg(displayPath(destination), failure));
            status = kSomeFailed;
        }
        outBytes((copied ? QByteArray("Copied\t") : QByteArray("Failed\t")) + pathBytes(source) +
                 '\t' + pathBytes(destination) + '\n');
    }
    return status;
}

} // namespace

Command scanCommand()
{
    Command c;
    c.name = QStringLiteral("scan");
    c.synopsis = QStringLiteral("[--json] [--m3u FILE] PATH...");
    c.summary = QStringLiteral("Lists folders, playlists or files as the hub's library rows.");
    c.description = QStringLiteral(
        "A folder adds its MP3 files, then its WAV files, subfolders included; a .m3u\n"
        "file adds its entries (relative ones read from the playlist's folder, \"#\" lines\n"
        "and blank lines skipped). Each row: path, artist, album, title, genre and\n"
        "duration, tab-separated, from the ID3v1 tag as the hub's details pass reads it.");
    c.options = {
        QCommandLineOption(QStringLiteral("json"),
                           QStringLiteral("One JSON object per row, one per line.")),
        QCommandLineOption(QStringLiteral("m3u"),
                           QStringLiteral("Also write the full paths as a new playlist."),
                           QStringLiteral("FILE")),
    };
    c.run = runScan;
    return c;
}

Command copyLibraryCommand()
{
    Command c;
    c.name = QStringLiteral("copy-library");
    c.synopsis = QStringLiteral("PLAYLIST --to DIR");
    c.summary =
        QStringLiteral("Copies a playlist's files into artist and album folders, as the hub does.");
    c.description = QStringLiteral(
        "Each file goes to DIR/artist/album/ named \"title - artist - album\" with its own\n"
        "ending when its ID3v1 tag names all three, else under its own name. A file of\n"
        "the source's own name already there is not copied again, and a file already\n"
        "at the destination is never replaced: it counts as copied when it holds the\n"
        "same bytes, else the file fails. Relative entries are read from the\n"
        "playlist's folder; \"#\" lines and blank lines are skipped. One line per file:\n"
        "Copied or Failed, the source and the destination, tab-separated.");
    c.options = {QCommandLineOption(
        QStringLiteral("to"), QStringLiteral("The folder to copy into."), QStringLiteral("DIR"))};
    c.run = runCopyLibrary;
    return c;
}

} // namespace tonvik::cli
