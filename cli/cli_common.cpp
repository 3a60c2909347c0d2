#include "cli/cli_common.h"

#include "shared/native_path.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    return escapeControls(nativePath(path));
}

QString escapeControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u >= 0x80 && u < 0xA0)
            shown += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QByteArray escapeControls(const QByteArray &bytes)
{
    QByteArray shown;
    shown.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = std::uint8_t(bytes[i]);
        const auto next = i + 1 < bytes.size() ? std::uint8_t(bytes[i + 1]) : 0;
        if (b < 0x20 || b == 0x7F) {
            shown += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
        } else if (b == 0xC2 && next >= 0x80 && next < 0xA0) {
            // A C1 control written as UTF-8.
            shown += "\\u00" + QByteArray::number(next, 16);
            ++i;
        } else {
            shown += char(b);
        }
    }
    return shown;
}

namespace {

void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool pairedHigh = QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                                QChar::isLowSurrogate(text.at(i + 1).unicode());
        if (pairedHigh) {
            out += text.mid(i, 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // A byte that is not UTF-8, or a stray surrogate: its code as
            // an escape, which JSON readers that keep surrogates give back.
            out += "\\u" + QByteArray::number(int(c), 16).rightJustified(4, '0');
        } else if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            static const char *const named[] = {"b", "t", "n", nullptr, "f", "r"};
            const char *name = c >= 8 && c <= 13 ? named[c - 8] : nullptr;
            out += name ? QByteArray("\\") + name
                        : "\\u" + QByteArray::number(int(c), 16).rightJustified(4, '0');
        } else {
            out += QString(QChar(c)).toUtf8();
        }
    }
    out += '"';
}

void appendJson(QByteArray &out, const QJsonValue &value)
{
    if (value.isString()) {
        appendJsonString(out, value.toString());
    } else if (value.isObject()) {
        const QJsonObject o = value.toObject();
        out += '{';
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendJsonString(out, it.key());
            out += ':';
            appendJson(out, it.value());
        }
        out += '}';
    } else if (value.isArray()) {
        const QJsonArray a = value.toArray();
        out += '[';
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i)
                out += ',';
            appendJson(out, a.at(i));
        }
        out += ']';
    } else {
        // Numbers, true, false and null exactly as Qt writes them.
        const QByteArray one = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out += one.mid(1, one.size() - 2);
    }
}

} // namespace

QByteArray jsonLine(const QJsonObject &object)
{
    QByteArray out;
    appendJson(out, object);
    return out + '\n';
}

void fileError(const QString &file, const QString &reason)
{
    // Reasons written for the windows often end by naming the file, which
    // the line already names first.
    QString why = oneLine(reason);
    const QString whole = displayPath(file);
    const QString name = whole.section(QLatin1Char('/'), -1);
    for (const QString &named : {whole, name}) {
        for (const QString &lead : {QStringLiteral(": "), QStringLiteral(" ")}) {
            if (!named.isEmpty() && why.endsWith(lead + named) &&
                why.size() > lead.size() + named.size()) {
                why.chop(lead.size() + named.size());
                break;
            }
        }
    }
    // Others open with it, as this line does ("x.m4a: the file is
    // damaged"): the line's own lead says it. Only the name as given, and
    // not one that reads like a word ("skipped: ..." stays whole).
    if (whole.contains(QLatin1Char('.')) || whole.contains(QLatin1Char('/'))) {
        const QString lead = whole + QStringLiteral(": ");
        if (why.startsWith(lead) && why.size() > lead.size())
            why.remove(0, lead.size());
    }
    // A reason that names the file inside ("Cannot open x.wav: ...", "x.wav
    // is no ...") calls it "the file": the line names it once, first.
    // A name that could be taken for a word ("a", "is") is replaced only
    // where a colon follows it.
    if (!whole.isEmpty()) {
        const bool wordLike = !whole.contains(QLatin1Char('.')) && !whole.contains(QLatin1Char('/'));
        const QString follows = wordLike ? QStringLiteral(":")
                                         : QStringLiteral("$|[\\s\"'):,;]|\\.($|\\s)");
        const QRegularExpression named(QStringLiteral("(^|(?<=[\\s\"'(]))%1(?=%2)")
                                           .arg(QRegularExpression::escape(whole), follows));
        if (!wordLike && why.startsWith(whole + QLatin1Char(' ')))
            why = QStringLiteral("The file") + why.mid(whole.size());
        why.replace(named, QStringLiteral("the file"));
    }
    // Where the reason still names the file, it does so with its own bytes.
    QByteArray text = why.toUtf8();
    if (hasEscapedBytes(file))
        text.replace(whole.toUtf8(), nativePath(file));
    // Control characters of the name or the reason are shown escaped.
    std::fflush(stdout);
    write(stderr,
          QByteArray("tonvik: ") + escapeControls(nativePath(file)) + ": " +
              escapeControls(text) + '\n');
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
    write(stderr, "tonvik: " + escapeControls(oneLine(text).toUtf8()) + '\n');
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
    QString text =
        QStringLiteral("Usage: tonvik %1%2\n\n%3\n")
            .arg(command.name,
                 command.synopsis.isEmpty() ? QString() : QLatin1Char(' ') + command.synopsis,
                 command.summary);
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

namespace {

std::atomic<bool> g_stop{false};
volatile std::sig_atomic_t g_signal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

extern "C" void onStopSignal(int number)
{
    g_signal = number;
    g_stop.store(true);
}

} // namespace

StopOnSignal::StopOnSignal()
{
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &action, &g_previous[i]);
}

StopOnSignal::~StopOnSignal()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

const std::atomic<bool> &StopOnSignal::flag()
{
    return g_stop;
}

void StopOnSignal::endAsSignalled()
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int number = g_signal ? int(g_signal) : SIGTERM;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);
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
