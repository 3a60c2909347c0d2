#pragma once
// Runs the built tonvik tool as a process and keeps what it said.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tonvik::test {

inline QString toolPath()
{
    const QString set = qEnvironmentVariable("TONVIK_BIN_DIR");
    return (set.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")
                          : set) +
           QStringLiteral("/tonvik");
}

struct ToolRun
{
    int status = -1;     // exit status; -1 when the tool crashed or never ended
    QByteArray out, err; // standard output and standard error
    QStringList errLines() const
    {
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList outLines() const
    {
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

inline ToolRun runTool(const QStringList &args,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                       int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(toolPath(), args);
    ToolRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace tonvik::test
