#pragma once
// A private settings and data folder for one test: sets TONVIK_CONFIG_DIR and
// TONVIK_DATA_DIR to fresh temporary folders and puts the old values back;
// and one environment variable set for a test.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tonvik::test {

class TempEnv
{
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv &) = delete;
    TempEnv &operator=(const TempEnv &) = delete;

    QString root() const { return m_dir.path() + QLatin1Char('/'); }
    QString configDir() const { return root() + QStringLiteral("config/"); }
    QString dataDir() const { return root() + QStringLiteral("data/"); }
    // A scratch folder for the test's own files.
    QString workDir() const { return root() + QStringLiteral("work/"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig, m_oldData;
    bool m_hadConfig, m_hadData;
};

// One environment variable set for a test's lifetime; the old value (or
// its absence) comes back after.
class EnvVar
{
public:
    EnvVar(const char *name, const QString &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~EnvVar()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace tonvik::test
