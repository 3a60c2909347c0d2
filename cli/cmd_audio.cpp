// tonvik convert and tonvik split: the batch converter's rules and core, and
// the splitter's chop rules on the audio engine.

#include "cli/commands.h"

#include "jukebox/core/convert_job.h"
#include "jukebox/core/library_logic.h"
#include "platform/audio/audio_editor.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/ffmpeg_input.h"
#include "shared/native_path.h"
#include "splitter/core/chop.h"
#include "splitter/core/splitter_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <optional>
#include <vector>

namespace tonvik::cli {

namespace {

template <std::size_t N> QString listed(const std::array<int, N> &values)
{
    QStringList texts;
    for (int v : values)
        texts << QString::number(v);
    return texts.join(QStringLiteral(", "));
}

template <std::size_t N> bool oneOf(const std::array<int, N> &values, int v)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}

// The folder an output option names, ending in "/"; empty (after saying why)
// when it is no folder.
QString outputFolder(const QString &folder)
{
    const PathKind kind = pathKind(folder);
    if (kind != PathKind::Folder) {
        fileError(folder,
                  kind == PathKind::Missing ? QStringLiteral("no such folder")
                                            : QStringLiteral("is no folder (--out names the "
                                                             "folder to write in)"));
        return QString();
    }
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Why convert passes over a file the converter's rule gives no job: a file
// that is not there or cannot be read says so, a file in a container FFmpeg
// knows gets the reader's reason (cut short, damaged, no sound in it), and
// the rest is no sound at all.
QString skippedReason(const QString &file)
{
    const auto lowerFirst = [](QString why) {
        if (!why.isEmpty())
            why[0] = why[0].toLower();
        return why;
    };
    if (const QString why = unreadableFileReason(file); !why.isEmpty())
        return lowerFirst(why);
    if (audio::decodesWithFfmpeg(file)) {
        const auto reader = audio::createAudioFile();
        reader->openRead(file);
        QString why = reader->status() < 0 ? reader->errorText() : QString();
        reader->close();
        // The reason opens with the file's name, which the line gives first.
        const QString lead = displayPath(file) + QStringLiteral(": ");
        if (why.startsWith(lead))
            why.remove(0, lead.size());
        if (!why.isEmpty())
            return lowerFirst(why);
    }
    return QStringLiteral("not a sound file this program reads");
}

struct Running
{
    jukebox::ConvertJob job;
    int index = 0; // among the jobs
    int pair = 0;  // of file objects
    std::atomic<int> progress{0};
    std::future<QString> result;
};

int runConvert(const QCommandLineParser &parser, const QStringList &files)
{
    const QString name = QStringLiteral("convert");
    int rate = 44100, channels = 2, kbps = 128;
    if (parser.isSet(QStringLiteral("rate")) &&
        (!parseInt(parser.value(QStringLiteral("rate")), 1, 1000000, rate) ||
         !oneOf(jukebox::kFrequencies, rate))) {
        usageError(name, QStringLiteral("--rate is one of ") + listed(jukebox::kFrequencies));
        return kBadUsage;
    }
    if (parser.isSet(QStringLiteral("channels")) &&
        !parseInt(parser.value(QStringLiteral("channels")), 1, 2, channels)) {
        usageError(name, QStringLiteral("--channels is 1 or 2"));
        return kBadUsage;
    }
    if (parser.isSet(QStringLiteral("bitrate")) &&
        (!parseInt(parser.value(QStringLiteral("bitrate")), 1, 1000, kbps) ||
         !oneOf(jukebox::kMp3Bitrates, kbps))) {
        usageError(name, QStringLiteral("--bitrate is one of ") + listed(jukebox::kMp3Bitrates));
        return kBadUsage;
    }
    if (!parser.isSet(QStringLiteral("out"))) {
        usageError(name, QStringLiteral("--out DIR is needed"));
        return kBadUsage;
    }
    if (files.isEmpty()) {
        usageError(name, QStringLiteral("no FILE given"));
        return kBadUsage;
    }
    const QString folder = outputFolder(parser.value(QStringLiteral("out")));
    if (folder.isEmpty())
        return kSomeFailed;
    const bool replace = parser.isSet(QStringLiteral("replace"));

    int status = kSuccess;
    QList<jukebox::ConvertJob> jobs;
    QStringList outputs; // of the jobs taken, to find two files bound for one name
    for (const QString &file : files) {
        const jukebox::ConvertJob job = jukebox::convertJobFor(file, folder, rate, channels, kbps);
        if (job.source.isEmpty()) {
            fileError(file, QStringLiteral("skipped: ") + skippedReason(file));
            status = kSomeFailed;
            continue;
        }
        // An input is never an output, not even with --replace: the job that
        // wrote it would change what a later job reads.
        const QString refused = jukebox::convertJobRefusal(job, files, outputs);
        if (!refused.isEmpty()) {
            fileError(file,
                      sameFile(job.source, job.output)
                          ? refused
                          : QStringLiteral("not converted: ") + refused);
            status = kSomeFailed;
        } else if (!replace && pathKind(job.output) != PathKind::Missing) {
            fileError(file,
                      QStringLiteral("%1 already exists and was left as it is (--replace "
                                     "replaces it)")
                          .arg(displayPath(job.output)));
            status = kSomeFailed;
        } else {
            jobs << job;
            // Without --replace a file that appears meanwhile (another run
            // into the same folder) is left as it is too.
            jobs.last().keepExisting = !replace;
            outputs << job.output;
        }
    }

    // MP3 bitrates the sample rate allows: a bitrate given outside them is a
    // slip; the default one is brought inside, and said so, rather than
    // changed by the encoder without a word. The window follows the same rule.
    const bool anyMp3 =
        std::any_of(jobs.begin(), jobs.end(), [](const jukebox::ConvertJob &j) { return j.toMp3; });
    if (anyMp3 && jukebox::mp3BitrateFor(rate, kbps) != kbps) {
        const QString range = jukebox::mp3BitrateRangeText(rate);
        if (parser.isSet(QStringLiteral("bitrate"))) {
            usageError(name, range);
            return kBadUsage;
        }
        kbps = jukebox::mp3BitrateFor(rate, kbps);
        note(range + QStringLiteral(": %1 kbit/s is used").arg(kbps));
        for (jukebox::ConvertJob &j : jobs)
            j.kbps = kbps;
    }

    // Both cores: two pairs of file objects, each taking the next job as
    // soon as its own is done (one job may take much longer than another),
    // as long as the next shares no file with the one still running. The
    // outputs are printed in the order the files were given.
    std::unique_ptr<audio::AudioFile> readers[2] = {audio::createAudioFile(),
                                                    audio::createAudioFile()};
    std::unique_ptr<audio::AudioFile> writers[2] = {audio::createAudioFile(),
                                                    audio::createAudioFile()};
    // A stop by signal ends the running conversions, which remove their
    // unfinished files, and starts no more.
    StopOnSignal stop;
    Progress progress{QString()};
    const int count = int(jobs.size());
    std::vector<std::unique_ptr<Running>> running;
    std::vector<std::optional<QString>> results(static_cast<std::size_t>(count));
    bool pairBusy[2] = {false, false};
    int next = 0, finished = 0, printed = 0;
    const auto start = [&](int index) {
        const int pair = pairBusy[0] ? 1 : 0;
        pairBusy[pair] = true;
        auto r = std::make_unique<Running>();
        r->job = jobs.at(index);
        r->index = index;
        r->pair = pair;
        Running *raw = r.get();
        audio::AudioFile *reader = readers[pair].get();
        audio::AudioFile *writer = writers[pair].get();
        r->result = std::async(std::launch::async, [raw, reader, writer] {
            try {
                return jukebox::convertOneFile(
                    *reader, *writer, raw->job, &raw->progress, &StopOnSignal::flag());
            } catch (const std::exception &e) {
                writer->abandon();
                reader->close();
                return QString::fromLocal8Bit(e.what());
            }
        });
        running.push_back(std::move(r));
    };
    while (printed < count) {
        while (next < count && running.size() < 2 && !stop.stopped() &&
               std::none_of(running.begin(), running.end(), [&](const auto &r) {
                   return jukebox::convertJobsShareFile(r->job, jobs.at(next));
               }))
            start(next++);
        if (!running.empty())
            progress.setLabel(running.front()->job.source);
        int sum = 0;
        for (const auto &r : running)
            sum += r->progress.load();
        progress.set(int((qint64(finished) * 1000 + sum) / count));
        bool collected = false;
        for (auto it = running.begin(); it != running.end();) {
            if ((*it)->result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                ++it;
                continue;
            }
            results[std::size_t((*it)->index)] = (*it)->result.get();
            pairBusy[(*it)->pair] = false;
            ++finished;
            collected = true;
            it = running.erase(it);
        }
        if (stop.stopped()) {
            for (const auto &r : running)
                r->result.wait();
            progress.done();
            stop.endAsSignalled();
        }
        for (; printed < count && results[std::size_t(printed)]; ++printed) {
            const QString &why = *results[std::size_t(printed)];
            progress.done();
            if (why.isEmpty()) {
                outBytes(pathBytes(jobs.at(printed).output) + '\n');
            } else {
                fileError(jobs.at(printed).source, why);
                status = kSomeFailed;
            }
        }
        if (!collected && !running.empty())
            running.front()->result.wait_for(std::chrono::milliseconds(50));
    }
    return status;
}

// A position as frames ("88200") or as a time ("1:23.5", "83.5s",
// "1:02:03"); -1 when it is neither.
std::int64_t parsePosition(const QString &text, int rate)
{
    const QString t = text.trimmed();
    static const QRegularExpression frames(QStringLiteral("^\\d+$"));
    if (frames.match(t).hasMatch()) {
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        return ok ? v : -1;
    }
    static const QRegularExpression time(
        QStringLiteral("^(?:(?:(\\d+):)?(\\d+):)?(\\d+(?:\\.\\d+)?)s?$"));
    const QRegularExpressionMatch m = time.match(t);
    if (!m.hasMatch() || (!t.contains(QLatin1Char(':')) && !t.endsWith(QLatin1Char('s')) &&
                          !t.contains(QLatin1Char('.'))))
        return -1;
    // Seconds after minutes, and minutes after hours, stay below 60: "1:75"
    // is a slip, not 2:15.
    if ((m.hasCaptured(2) && m.captured(3).toDouble() >= 60) ||
        (m.hasCaptured(1) && m.captured(2).toDouble() >= 60))
        return -1;
    const double seconds =
        m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    if (!std::isfinite(seconds) || seconds > 1e7)
        return -1;
    return std::llround(seconds * rate);
}

int runSplit(const QCommandLineParser &parser, const QStringList &files)
{
    const QString name = QStringLiteral("split");
    if (files.size() != 1) {
        usageError(name,
                   files.isEmpty() ? QStringLiteral("no FILE given")
                                   : QStringLiteral("give one FILE"));
        return kBadUsage;
    }
    const QString format = parser.value(QStringLiteral("format")).toLower();
    if (!format.isEmpty() && format != QLatin1String("wav") && format != QLatin1String("mp3")) {
        usageError(name, QStringLiteral("--format is wav or mp3"));
        return kBadUsage;
    }
    const bool mp3 = format == QLatin1String("mp3");
    int rate = 44100;
    if (parser.isSet(QStringLiteral("rate")) &&
        (!parseInt(parser.value(QStringLiteral("rate")), 1, 1000000, rate) ||
         !oneOf(splitter::kRates, rate))) {
        usageError(name, QStringLiteral("--rate is one of ") + listed(splitter::kRates));
        return kBadUsage;
    }
    const QStringList marks =
        parser.value(QStringLiteral("marks")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (marks.size() < 2) {
        usageError(name, QStringLiteral("--marks needs at least two positions"));
        return kBadUsage;
    }
    // Every mark is checked before the file is read; two marks at one place
    // would make a piece of nothing.
    for (const QString &m : marks) {
        if (marks.count(m) > 1) {
            usageError(name, QStringLiteral("the mark \"%1\" is given twice").arg(m));
            return kBadUsage;
        }
        if (parsePosition(m, 44100) < 0) {
            usageError(name,
                       QStringLiteral("\"%1\" is no position (frames, or a time such as "
                                      "1:23.5)")
                           .arg(m));
            return kBadUsage;
        }
    }
    if (!parser.isSet(QStringLiteral("out"))) {
        usageError(name, QStringLiteral("--out DIR is needed"));
        return kBadUsage;
    }
    const QString folder = outputFolder(parser.value(QStringLiteral("out")));
    if (folder.isEmpty())
        return kSomeFailed;
    const QString path = files.first();
    const QString unreadable = unreadableFileReason(path);
    if (!unreadable.isEmpty()) {
        fileError(path, unreadable);
        return kSomeFailed;
    }

    std::unique_ptr<audio::AudioEditor2> engine = audio::createAudioEditor(nullptr);
    Progress progress(path);
    QObject::connect(engine.get(), &audio::AudioEditor2::Progress, [&progress](int percent) {
        progress.set(percent * 10);
    });
    try {
        engine->Open(path);
    } catch (const std::exception &e) {
        progress.done();
        fileError(path, QString::fromUtf8(e.what()));
        return kSomeFailed;
    }
    const int soundRate = engine->fileInfo().sampleRate();
    const std::int64_t length = engine->position().length();
    try {
        for (int i = 0; i < marks.size(); ++i) {
            const std::int64_t at = parsePosition(marks.at(i), soundRate);
            if (at > length) {
                progress.done();
                fileError(path,
                          QStringLiteral("the mark %1 lies past the end of the sound (%2 "
                                         "frames)")
                              .arg(marks.at(i))
                              .arg(length));
                return kSomeFailed;
            }
            engine->markers().add(
                audio::SamplePos(at), 0, QStringLiteral("Marker ") + splitter::signedText(i + 1));
        }
    } catch (const std::exception &e) {
        progress.done();
        fileError(path, QString::fromUtf8(e.what()));
        return kSomeFailed;
    }
    const std::vector<audio::SamplePos> starts = splitter::sortedMarkStarts(*engine);
    // The chop's own checks, as the windows make them: two marks at one place
    // (given in different forms, "0.5s" and "22050") are bad usage; the sound
    // being cut is never one of its pieces, not even with --replace.
    if (const splitter::ChopRefusal refusal = splitter::checkChop(starts, folder, mp3, path)) {
        progress.done();
        if (refusal.why == splitter::ChopRefusal::Why::MarksAtOnePlace) {
            QStringList same;
            for (const QString &m : marks) {
                if (parsePosition(m, soundRate) == refusal.at)
                    same << m;
            }
            usageError(name,
                       QStringLiteral("the marks %1 and %2 are the same place")
                           .arg(same.value(0), same.value(1)));
            return kBadUsage;
        }
        fileError(path,
                  QStringLiteral("piece %1 would be written over the file being cut; choose "
                                 "another --out folder")
                      .arg(refusal.piece));
        return kSomeFailed;
    }
    const QStringList existing = splitter::existingPieces(folder, int(starts.size()), mp3);
    if (!existing.isEmpty() && !parser.isSet(QStringLiteral("replace"))) {
        progress.done();
        fileError(folder + existing.first(),
                  QStringLiteral("already exists and was left as it is (--replace replaces the "
                                 "pieces)"));
        return kSomeFailed;
    }
    const int pieces = int(starts.size()) - 1;
    progress.set(0);
    // Ctrl-C, SIGTERM and SIGHUP end the chop after the piece under way,
    // which is then complete: no half-written piece or temporary file is
    // left behind, and the pieces not written are named.
    StopOnSignal stop;
    int done = 0;
    const splitter::ChopFailure failure = splitter::writePieces(
        *engine,
        folder,
        starts,
        mp3,
        rate,
        splitter::kPieceKbps,
        existing,
        [&stop] { return !stop.stopped(); },
        [&](int piece, const QString &written) {
            done = piece;
            progress.set(piece * 1000 / pieces);
            progress.done();
            outBytes(pathBytes(written) + '\n');
            progress.setLabel(path);
        });
    progress.done();
    if (failure.failed())
        fileError(path, failure.message());
    if (stop.stopped()) {
        if (!failure.failed() && done < pieces)
            note(displayPath(path) + QStringLiteral(": stopped; pieces %1 to %2 were not written")
                                         .arg(done + 1)
                                         .arg(pieces));
        // The sound's spill files go with the engine; ending by the signal
        // skips every destructor.
        engine.reset();
        stop.endAsSignalled();
    }
    if (failure.failed())
        return kSomeFailed;
    return kSuccess;
}

} // namespace

Command convertCommand()
{
    Command c;
    c.name = QStringLiteral("convert");
    c.synopsis = QStringLiteral(
        "[--rate HZ] [--channels 1|2] [--bitrate KBPS] [--replace] --out DIR FILE...");
    c.summary = QStringLiteral("Converts WAV files to MP3 and MP3 files to WAV, as the hub's "
                               "batch converter does, and other sound files to MP3.");
    c.description = QStringLiteral(
        "Each output has the source's name with the other ending, in DIR; other sound files\n"
        "(AAC, FLAC, Opus, WMA, ...) become MP3; files that are no sound are skipped with a\n"
        "message. Two files convert at once when they share no file. A file\n"
        "already in DIR is left as it is unless --replace is given. Prints each output.");
    c.options = {
        QCommandLineOption(QStringLiteral("rate"),
                           QStringLiteral("Sample rate of the outputs (44100)."),
                           QStringLiteral("HZ")),
        QCommandLineOption(QStringLiteral("channels"),
                           QStringLiteral("1 mono or 2 stereo (2)."),
                           QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("bitrate"),
                           QStringLiteral("MP3 bitrate in kbit/s (128)."),
                           QStringLiteral("KBPS")),
        QCommandLineOption(
            QStringLiteral("out"), QStringLiteral("Output folder."), QStringLiteral("DIR")),
        QCommandLineOption(QStringLiteral("replace"),
                           QStringLiteral("Replace outputs that already exist.")),
    };
    c.run = runConvert;
    return c;
}

Command splitCommand()
{
    Command c;
    c.name = QStringLiteral("split");
    c.synopsis = QStringLiteral(
        "FILE --marks POS,POS,... [--format wav|mp3] [--rate HZ] [--replace] --out DIR");
    c.summary =
        QStringLiteral("Cuts a sound into numbered pieces between marks, as the splitter does.");
    c.description = QStringLiteral(
        "Piece 1 runs from the earliest mark to the next, and so on: k marks give k-1\n"
        "pieces named 1.wav, 2.wav ... (or .mp3 at 128 kbit/s), stereo, at --rate (44100).\n"
        "A position is a frame number (88200) or a time (1:23.5, 83.5s, 1:02:03).\n"
        "Existing pieces are left as they are unless --replace is given.");
    c.options = {
        QCommandLineOption(QStringLiteral("marks"),
                           QStringLiteral("The cut marks."),
                           QStringLiteral("POS,POS,...")),
        QCommandLineOption(QStringLiteral("format"),
                           QStringLiteral("wav (default) or mp3."),
                           QStringLiteral("FORMAT")),
        QCommandLineOption(QStringLiteral("rate"),
                           QStringLiteral("Sample rate of the pieces (44100)."),
                           QStringLiteral("HZ")),
        QCommandLineOption(
            QStringLiteral("out"), QStringLiteral("Output folder."), QStringLiteral("DIR")),
        QCommandLineOption(QStringLiteral("replace"),
                           QStringLiteral("Replace pieces that already exist.")),
    };
    c.run = runSplit;
    return c;
}

} // namespace tonvik::cli
