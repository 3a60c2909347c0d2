#include "shared/settings_store.h"

#include "shared/paths.h"
#include "shared/settings_backend.h"

#include <cerrno>

namespace tonvik {

SettingsError::SettingsError(SettingsErrorKind kind, std::uint32_t code, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_code(code)
{
}

namespace {

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

[[noreturn]] void fail(SettingsErrorKind kind, std::uint32_t offset, const char *message)
{
    throw SettingsError(kind, kSettingsErrorBase + offset, QString::fromLatin1(message));
}

struct Names
{
    QString app, section;
};

Names checkNames(const QString &appName, const QString &section, const QString &key)
{
    Names n{trimBlanks(appName), trimBlanks(section)};
    if (n.app.isEmpty())
        fail(SettingsErrorKind::AppNameEmpty, 1000, "AppName may not be empty");
    if (n.section.isEmpty())
        fail(SettingsErrorKind::SectionEmpty, 1001, "Section may not be empty");
    if (trimBlanks(key).isEmpty())
        fail(SettingsErrorKind::KeyEmpty, 1002, "Key may not be empty");
    return n;
}

void store(const QString &appName,
           const QString &section,
           const QString &key,
           const StoredSetting &value)
{
    const Names n = checkNames(appName, section, key);
    const SettingsBackend::WriteResult result =
        settingsBackend().write(settingsFolder(), n.app, n.section, key, value);
    if (result.stage == SettingsBackend::WriteStage::OpenCreate)
        fail(SettingsErrorKind::OpenCreateSection,
             2000 + std::uint32_t(result.error),
             "Could not open/create registry section");
    if (result.stage == SettingsBackend::WriteStage::SetValue)
        fail(SettingsErrorKind::SetValue, 2000 + std::uint32_t(result.error),
             "Could not set key value");
}

} // namespace

void SetRegString(const QString &appName,
                  const QString &section,
                  const QString &key,
                  const QString &value)
{
    store(appName, section, key, StoredSetting{kSettingsTypeString, value.toUtf8()});
}

void SetRegValue(const QString &appName,
                 const QString &section,
                 const QString &key,
                 std::uint32_t type,
                 const QByteArray &data)
{
    store(appName, section, key, StoredSetting{type, data});
}

QString GetRegString(const QString &appName,
                     const QString &section,
                     const QString &key,
                     const QString &defaultValue)
{
    const Names n = checkNames(appName, section, key);
    bool found = false;
    StoredSetting value;
    const int err = settingsBackend().read(settingsFolder(), n.app, n.section, key, found, value);
    if (err == ENOENT)
        return defaultValue;
    if (err != 0)
        fail(SettingsErrorKind::OpenSection, 2000 + std::uint32_t(err),
             "Could not open registry section");
    if (!found)
        return defaultValue;
    if (value.type != kSettingsTypeString)
        fail(SettingsErrorKind::NotAString, 2000 + value.type, "Registry data not a string");
    return QString::fromUtf8(value.data);
}

QString settingsFolder()
{
    return configFolder();
}

} // namespace tonvik
