#include "shared/settings_store.h"

#include "platform/settings/settings_file.h"
#include "shared/paths.h"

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
           const platform::StoredValue &value)
{
    const Names n = checkNames(appName, section, key);
    platform::SettingsFile file(settingsFolder(), n.app);
    const auto result = file.setValue(n.section, key, value);
    if (result.stage == platform::SettingsFile::Stage::OpenCreate)
        fail(SettingsErrorKind::OpenCreateSection,
             2000 + std::uint32_t(result.error),
             "Could not open/create registry section");
    if (result.stage == platform::SettingsFile::Stage::SetValue)
        fail(SettingsErrorKind::SetValue, 2000 + std::uint32_t(result.error),
             "Could not set key value");
}

} // namespace

void SetRegString(const QString &appName,
                  const QString &section,
                  const QString &key,
                  const QString &value)
{
    store(appName, section, key, platform::StoredValue{platform::kTypeString, value.toUtf8()});
}

void SetRegValue(const QString &appName,
                 const QString &section,
                 const QString &key,
                 std::uint32_t type,
                 const QByteArray &data)
{
    store(appName, section, key, platform::StoredValue{type, data});
}

QString GetRegString(const QString &appName,
                     const QString &section,
                     const QString &key,
                     const QString &defaultValue)
{
    const Names n = checkNames(appName, section, key);
    platform::SettingsFile file(settingsFolder(), n.app);
    platform::SettingsData data;
    const int err = file.load(data);
    if (err == ENOENT)
        return defaultValue;
    if (err != 0)
        fail(SettingsErrorKind::OpenSection, 2000 + std::uint32_t(err),
             "Could not open registry section");
    const platform::StoredValue *value = data.value(n.section, key);
    if (!value)
        return defaultValue;
    if (value->type != platform::kTypeString)
        fail(SettingsErrorKind::NotAString, 2000 + value->type, "Registry data not a string");
    return QString::fromUtf8(value->data);
}

QString settingsFolder()
{
    return configFolder();
}

} // namespace tonvik
