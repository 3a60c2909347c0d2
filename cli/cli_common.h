#pragma once
// What every command of the tonvik tool shares: its exit statuses, output to
// standard output and standard error, the progress bar, and the description
// and parsing of a command's options.

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace tonvik::cli {

// 0 when everything succeeded, 1 when some files (or the whole run) failed,
// 2 for bad usage (nothing was done).
enum ExitStatus { kSuccess = 0, kSomeFailed = 1, kBadUsage = 2 };

// Text to standard output, UTF-8; bytes as they are (paths that are not
// valid UTF-8 keep their bytes).
void out(const QString &text);
void outBytes(const QByteArray &bytes);
// A path for standard output: its own bytes, so a script can use it, with
// control characters (a line break, an escape) shown as escapes as below,
// so one name stays one line and cannot drive the terminal.
QByteArray pathBytes(const QString &path);

// Text from files (tag fields, file names) for plain text output: control
// characters, which could move the cursor, retitle or recolour the user's
// terminal, are shown as escapes: C0 and DEL as "\x1b", C1 as "\u009b".
// The bytes form keeps bytes that are not UTF-8 as they are.
QString escapeControls(const QString &text);
QByteArray escapeControls(const QByteArray &bytes);

// A JSON object as one compact line ending in a line end. A path that holds
// bytes that are not UTF-8 (escaped as shared/native_path.h does) keeps
// each such byte as the escape "\udcXX", as Python's file name decoding
// has it, so a script gets the path's bytes back.
QByteArray jsonLine(const QJsonObject &object);

// One line to standard error: "tonvik: FILE: REASON" (reason made one line;
// the file name's own bytes).
void fileError(const QString &file, const QString &reason);
// One line to standard error about the command line.
void usageError(const QString &command, const QString &message);
// A note to standard error that is no failure.
void note(const QString &text);

// True when standard error is a terminal: only then a progress bar is drawn.
bool progressShown();

// A progress bar on standard error, redrawn in place; drawn only on a
// terminal, wiped when done or destroyed.
class Progress
{
public:
    explicit Progress(const QString &label);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    void setLabel(const QString &label);
    // perMille: 0..1000 of the whole run.
    void set(int perMille);
    void done();

private:
    void draw();
    QString m_label;
    int m_perMille = 0;
    int m_drawn = -1;
    bool m_on = false;
};

// One command: its name, synopsis, one-line summary, longer description,
// options and the function that runs it with the parsed command line.
struct Command
{
    QString name;
    QString synopsis; // after "tonvik NAME "
    QString summary;
    QString description;
    QList<QCommandLineOption> options;
    std::function<int(const QCommandLineParser &parser, const QStringList &arguments)> run;
};

QString commandHelp(const Command &command);

// Parses args (the words after the command's name) and runs the command:
// "--help" prints its help; a bad command line says why and gives 2.
int runCommand(const Command &command, const QStringList &args);

// While alive, Ctrl-C, SIGTERM and SIGHUP only raise a flag, so a command
// can stop its work, remove its unfinished files and then end as the signal
// asks (endAsSignalled()).
class StopOnSignal
{
public:
    StopOnSignal();
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;
    static const std::atomic<bool> &flag();
    bool stopped() const { return flag().load(); }
    // Puts the usual handling back and raises the signal that came.
    [[noreturn]] void endAsSignalled();
};

// Number parsing for options: false when text is no whole number in range.
bool parseInt(const QString &text, int min, int max, int &value);

} // namespace tonvik::cli
