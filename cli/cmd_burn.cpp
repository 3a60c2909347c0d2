// tonvik burn: writes files as an audio CD through the disc engine's CD
// writer (recorders, and virtual recorders given in TONVIK_VIRTUAL_RECORDERS).

#include "cli/commands.h"

#include "platform/disc/cd_writer.h"
#include "shared/native_path.h"

#include <QEventLoop>
#include <QTimer>

#include <exception>

namespace tonvik::cli {

namespace {

int runBurn(const QCommandLineParser &parser, const QStringList &files)
{
    const QString name = QStringLiteral("burn");
    int recorder = 0;
    if (!parser.isSet(QStringLiteral("recorder")) ||
        !parseInt(parser.value(QStringLiteral("recorder")), 1, 99, recorder)) {
        usageError(name, QStringLiteral("--recorder N is needed (a number from 1 on)"));
        return kBadUsage;
    }
    const QString modeText = parser.value(QStringLiteral("mode")).toLower();
    int mode = 0;
    if (modeText == QLatin1String("sao"))
        mode = 1;
    else if (modeText == QLatin1String("dao"))
        mode = 2;
    else if (!modeText.isEmpty() && modeText != QLatin1String("tao")) {
        usageError(name, QStringLiteral("--mode is tao, sao or dao"));
        return kBadUsage;
    }
    if (files.isEmpty()) {
        usageError(name, QStringLiteral("no FILE given"));
        return kBadUsage;
    }

    auto writer = disc::createCDWriter();
    disc::CDWriter &w = *writer;
    // Every failure of the writer arrives here, one line each.
    QStringList errors;
    int lastCode = 0;
    QObject::connect(&w, &disc::CDWriter::ErrorEx, [&](int code, const QString &text) {
        lastCode = code;
        if (code != disc::CDWriter::kQuiet && code != disc::CDWriter::kNoRecorder)
            errors << text;
    });
    const auto flushErrors = [&](const QString &about) {
        for (const QString &e : errors)
            fileError(about, e);
        const bool any = !errors.isEmpty();
        errors.clear();
        return any;
    };
    w.scanBuses();
    errors.clear(); // a scan's complaints about other drives are not this run's
    if (recorder > w.recorderCount()) {
        fileError(QStringLiteral("recorder %1").arg(recorder),
                  w.recorderCount() == 0 ? QStringLiteral("no recorder found")
                  : w.recorderCount() == 1
                      ? QStringLiteral("there is 1 recorder")
                      : QStringLiteral("there are %1 recorders").arg(w.recorderCount()));
        w.close();
        return kSomeFailed;
    }
    w.selectRecorder(recorder);
    const QString device = w.driveLetter();
    w.refreshDisc();
    if (flushErrors(device)) {
        w.close();
        return kSomeFailed;
    }
    if (w.discPresence() != 1 || w.discStatus() == 2) {
        fileError(device,
                  w.discPresence() == 0   ? QStringLiteral("no disc in the recorder")
                  : w.discPresence() == 2 ? QStringLiteral("the disc is not recognised")
                                          : QStringLiteral("the disc is closed"));
        w.close();
        return kSomeFailed;
    }
    int status = kSuccess;
    for (const QString &file : files) {
        const int before = w.trackCount();
        w.addTrack(file);
        if (w.trackCount() == before || !errors.isEmpty()) {
            if (!flushErrors(file))
                fileError(file, QStringLiteral("cannot be written as an audio track"));
            status = kSomeFailed;
        }
    }
    if (status != kSuccess) {
        // One bad file would leave a disc without the tracks it was to hold.
        fileError(device, QStringLiteral("nothing was written"));
        w.close();
        return status;
    }
    w.setWriteMode(mode);
    if (w.writeMode() != mode) {
        fileError(device, QStringLiteral("the recorder cannot write in this mode"));
        w.close();
        return kSomeFailed;
    }
    w.setTestWrite(parser.isSet(QStringLiteral("test")));
    w.setFinalize(true);

    // Ctrl-C, SIGTERM and SIGHUP abort the write, as the window's Cancel
    // does: the recorder leaves the disc as a stopped write leaves it, and
    // the tool then ends as the signal asks.
    StopOnSignal stop;
    Progress progress(device);
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&w, &disc::CDWriter::OperationProgress, &loop, [&](int percent) {
        progress.set(percent * 10);
        if (percent >= 100 && (w.currentOperation() == 12 || !w.busy())) {
            ended = true;
            loop.quit();
        }
    });
    // The end is also seen when the writer stops without a final report.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop.stopped() || !w.busy()) {
            ended = true;
            loop.quit();
        }
    });
    // Whether the list fits the disc is the writer's one check, made before
    // anything is written; its refusal arrives here as an error.
    errors.clear();
    w.writeTracks();
    if (errors.isEmpty() && !stop.stopped()) {
        poll.start(100);
        loop.exec();
    }
    if (stop.stopped()) {
        w.abort(); // waits for the recorder to put the disc in order
        progress.done();
        errors.clear();
        w.close();
        fileError(device, QStringLiteral("the write was stopped"));
        stop.endAsSignalled();
    }
    progress.done();
    (void)ended;
    if (flushErrors(device))
        status = kSomeFailed;
    w.close();
    if (status == kSuccess)
        out(QStringLiteral("%1 %2 %3\n")
                .arg(files.size() == 1 ? QStringLiteral("1 track")
                                       : QStringLiteral("%1 tracks").arg(files.size()))
                .arg(parser.isSet(QStringLiteral("test")) ? QStringLiteral("test-written on")
                                                          : QStringLiteral("written to"))
                .arg(displayPath(device)));
    return status;
}

} // namespace

Command burnCommand()
{
    Command c;
    c.name = QStringLiteral("burn");
    c.synopsis = QStringLiteral("--recorder N [--mode tao|sao|dao] [--test] FILE...");
    c.summary = QStringLiteral("Writes the files as an audio CD, one track each.");
    c.description = QStringLiteral(
        "Recorders count from 1 (virtual recorders from TONVIK_VIRTUAL_RECORDERS follow the\n"
        "machine's own). --mode: track-at-once (default), session-at-once or\n"
        "disc-at-once; --test goes through the motions without burning. Nothing is\n"
        "written when a file cannot be a track or the files do not fit.");
    c.options = {
        QCommandLineOption(
            QStringLiteral("recorder"), QStringLiteral("Recorder number."), QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("mode"),
                           QStringLiteral("tao, sao or dao (tao)."),
                           QStringLiteral("MODE")),
        QCommandLineOption(QStringLiteral("test"), QStringLiteral("A test write.")),
    };
    c.run = runBurn;
    return c;
}

} // namespace tonvik::cli
