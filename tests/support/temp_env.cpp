#include "tests/support/temp_env.h"

#include <QDir>

namespace tonvik::test {

TempEnv::TempEnv()
    : m_oldConfig(qgetenv("TONVIK_CONFIG_DIR"))
    , m_oldData(qgetenv("TONVIK_DATA_DIR"))
    , m_hadConfig(qEnvironmentVariableIsSet("TONVIK_CONFIG_DIR"))
    , m_hadData(qEnvironmentVariableIsSet("TONVIK_DATA_DIR"))
{
    QDir().mkpath(workDir());
    qputenv("TONVIK_CONFIG_DIR", configDir().toUtf8());
    qputenv("TONVIK_DATA_DIR", dataDir().toUtf8());
}

TempEnv::~TempEnv()
{
    if (m_hadConfig)
        qputenv("TONVIK_CONFIG_DIR", m_oldConfig);
    else
        qunsetenv("TONVIK_CONFIG_DIR");
    if (m_hadData)
        qputenv("TONVIK_DATA_DIR", m_oldData);
    else
        qunsetenv("TONVIK_DATA_DIR");
}

} // namespace tonvik::test
