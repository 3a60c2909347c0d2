#include "cli/cli_common.h"

#include "shared/native_path.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace tonvik::cli {

namespace {

void write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.trimmed();
}

} // namespace

void out(const QString &text)
{
    write(stdout, text.toUtf8());
}

void outBytes(const QByteArray &bytes)
{
    write(stdout, bytes);
}

QByteArray pathBytes(const QString &path)
{
    return nativePath(path);
}

void fileError(const QString &file, const QString &reason)
{
    std::fflush(stdout);
    write(stderr,
          (QStringLiteral("tonvik: ") + displayPath(file) + QStringLiteral(": ") + oneLine(reason) +
           QLatin1Char('\n'))
              .toUtf8());
    std::fflush(stderr);
}

void usageError(const QString &command, const QString &message)
{
    const QString who =
        command.isEmpty() ? QStringLiteral("tonvik") : QStringLiteral("tonvik ") + command;
    const QString help = command.isEmpty()
                             ? QStringLiteral("tonvik --help")
                             : QStringLiteral("tonvik ") + command + QStringLiteral(" --help");
    write(stderr,
          (who + QStringLiteral(": ") + oneLine(message) + QStringLiteral(" (see ") + help +
           QStringLiteral(")\n"))
              .toUtf8());
}

void note(const QString &text)
{
    std::fflush(stdout);
    write(stderr, (QStringLiteral("tonvik: ") + oneLine(text) + QLatin1Char('\n')).toUtf8());
}

bool progressShown()
{
    return ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(const QString &label) : m_label(label), m_on(progressShown())
{
    draw();
}

Progress::~Progress()
{
    done();
}

void Progress::setLabel(const QString &label)
{
    m_label = label;
    m_drawn = -1;
    draw();
}

void Progress::set(int perMille)
{
    m_perMille = std::clamp(perMille, 0, 1000);
    draw();
}

void Progress::done()
{
    if (m_on && m_drawn >= 0)
        write(stderr, QByteArray("\r\033[K"));
    m_drawn = -1;
    m_on = false;
}

void Progress::draw()
{
    if (!m_on || m_perMille / 10 == m_drawn)
        return;
    m_drawn = m_perMille / 10;
    constexpr int kWidth = 30;
    const int filled = m_perMille * kWidth / 1000;
    QString label = displayPath(m_label);
    if (label.size() > 40)
        label = QStringLiteral("...") + label.right(37);
    const QString line =
        QStringLiteral("\r\033[K[%1%2] %3% %4")
            .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char(' ')))
            .arg(m_drawn, 3)
            .arg(label);
    write(stderr, line.toUtf8());
    std::fflush(stderr);
}

QString commandHelp(const Command &command)
{
    QString text = QStringLiteral("Usage: tonvik %1 %2\n\n%3\n")
                       .arg(command.name, command.synopsis, command.summary);
    if (!command.description.isEmpty())
        text += QLatin1Char('\n') + command.description + QLatin1Char('\n');
    text += QStringLiteral("\nOptions:\n");
    QList<QPair<QString, QString>> rows;
    for (const QCommandLineOption &o : command.options) {
        QStringList names;
        for (const QString &n : o.names())
            names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        QString left = names.join(QStringLiteral(", "));
        if (!o.valueName().isEmpty())
            left += QLatin1Char(' ') + o.valueName();
        rows.append({left, o.description()});
    }
    rows.append({QStringLiteral("-h, --help"), QStringLiteral("Shows this help.")});
    int width = 0;
    for (const auto &r : rows)
        width = std::max(width, int(r.first.size()));
    for (const auto &r : rows)
        text +=
            QStringLiteral("  ") + r.first.leftJustified(width + 2) + r.second + QLatin1Char('\n');
    return text;
}

int runCommand(const Command &command, const QStringList &args)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOption(help);
    parser.addOptions(command.options);
    if (!parser.parse(QStringList{QStringLiteral("tonvik")} + args)) {
        usageError(command.name, parser.errorText());
        return kBadUsage;
    }
    if (parser.isSet(help)) {
        out(commandHelp(command));
        return kSuccess;
    }
    // An option given twice is a slip the parser would resolve silently.
    for (const QCommandLineOption &o : command.options) {
        if (!o.valueName().isEmpty() && parser.values(o).size() > 1) {
            usageError(command.name,
                       QStringLiteral("--%1 is given more than once").arg(o.names().last()));
            return kBadUsage;
        }
    }
    return command.run(parser, parser.positionalArguments());
}

bool parseInt(const QString &text, int min, int max, int &value)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    value = int(v);
    return true;
}

} // namespace tonvik::cli
