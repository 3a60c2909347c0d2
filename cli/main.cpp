// tonvik: the suite's command-line tool.

#include "cli/commands.h"

#include "shared/native_path.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>

using namespace tonvik::cli;

namespace {

QString overallHelp()
{
    QString text = QStringLiteral("Usage: tonvik COMMAND [OPTIONS] [ARGUMENTS]\n\n"
                                  "The Tonvik audio suite's command-line tool.\n\nCommands:\n");
    const QList<Command> commands = allCommands();
    for (const Command &c : commands)
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(14), c.summary);
    text += QStringLiteral(
        "\n\"tonvik COMMAND --help\" describes a command. Exit status: 0 when everything\n"
        "succeeded, 1 when some files failed, 2 for bad usage.\n");
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tonvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TONVIK_VERSION));
    // Numbers are written and read the same whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    // A server that hangs up mid-request, or a reader of our output that
    // goes away, is an error of that write, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Arguments keep their bytes: a file name that is not valid UTF-8 still
    // names its file.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << tonvik::pathFromNative(QByteArray(argv[i]));
    if (args.isEmpty()) {
        usageError(QString(), QStringLiteral("no command given"));
        return kBadUsage;
    }
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help")) {
        out(overallHelp());
        return kSuccess;
    }
    if (name == QLatin1String("--version")) {
        out(QStringLiteral("tonvik %1\n").arg(QStringLiteral(TONVIK_VERSION)));
        return kSuccess;
    }
    const QList<Command> commands = allCommands();
    for (const Command &c : commands)
        if (c.name == name)
            return runCommand(c, args);
    usageError(QString(), QStringLiteral("unknown command \"%1\"").arg(name));
    return kBadUsage;
}
