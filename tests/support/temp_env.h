#pragma once
// A private settings and data folder for one test: sets TONVIK_CONFIG_DIR and
// TONVIK_DATA_DIR to fresh temporary folders and puts the old values back.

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

} // namespace tonvik::test
