#pragma once
// One application's settings as a text file: sections of named, typed values.
//
// The file lives in a folder of the caller's choosing and is named after the
// application; the name is encoded so that no application name can reach a
// file outside that folder. Readers take no lock: writers replace the file by
// renaming a complete temporary file over it, so a reader sees the old or the
// new file, never a mixture. Writers serialise on a lock file beside it, so
// two programs writing at once lose neither change.
//
// Failures are reported as errno values; nothing here throws.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tonvik::platform {

// Value type codes, numbered as the classic registry numbers them so a
// caller can report a foreign type by its number.
enum ValueType : std::uint32_t {
    kTypeString = 1,
    kTypeExpandString = 2,
    kTypeBinary = 3,
    kTypeDword = 4,
    kTypeMultiString = 7,
    kTypeQword = 11,
};

struct StoredValue
{
    std::uint32_t type = kTypeString;
    QByteArray data; // UTF-8 text for string types, raw little-endian bytes otherwise
};

struct SettingsValue
{
    QString name;
    StoredValue value;
};

struct SettingsSection
{
    QString name;
    QList<SettingsValue> values;
};

struct SettingsData
{
    QList<SettingsSection> sections;

    const SettingsSection *section(const QString &name) const;
    const StoredValue *value(const QString &section, const QString &name) const;
    void set(const QString &section, const QString &name, const StoredValue &value);
};

// Text form of the file, and its parser. parse() returns false on a damaged file.
QByteArray serialize(const SettingsData &data, const QString &appName);
bool parse(const QByteArray &text, SettingsData &out);

// File name for an application: bytes outside a small safe set, and a
// leading dot, are percent-encoded, so "/" or ".." never form a path.
QString encodeFileName(const QString &appName);

class SettingsFile
{
public:
    SettingsFile(QString folder, QString appName);

    QString path() const { return m_path; }

    // 0 and the data; ENOENT when the file does not exist; another errno when
    // it exists but cannot be read, EBADMSG when it cannot be parsed.
    int load(SettingsData &out) const;

    enum class Stage { None, OpenCreate, SetValue };
    struct WriteResult
    {
        Stage stage = Stage::None;
        int error = 0;
        bool ok() const { return stage == Stage::None; }
    };

    // Sets one value, creating the folder and the file when missing.
    WriteResult setValue(const QString &section, const QString &name, const StoredValue &value);

private:
    QString m_folder;
    QString m_appName;
    QString m_path;
};

} // namespace tonvik::platform
