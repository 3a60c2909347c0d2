#pragma once
// Where the settings store keeps its values: typed values by application
// name, section and key, in a folder. The store (settings_store.h) holds the
// rules callers see (names trimmed of blanks, empty names refused, error
// codes and texts); the backend only keeps and finds values, and reports a
// failure as an errno value (it never throws).
//
// The backend is the platform floor's (platform/settings: one text file per
// application, written atomically under a lock); shared/ only names it here,
// so nothing in shared/ reaches up into platform/. Every program that links
// shared/ gets it linked in.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tonvik {

// The type numbers of stored values, as the classic registry numbers them so
// a foreign type can be reported by its number. The suite writes strings.
inline constexpr std::uint32_t kSettingsTypeString = 1;

struct StoredSetting
{
    std::uint32_t type = kSettingsTypeString;
    QByteArray data; // UTF-8 text for string types, raw little-endian bytes otherwise
};

class SettingsBackend
{
public:
    virtual ~SettingsBackend() = default;

    // Reads key of section in appName's settings in folder: 0 with found set
    // and value filled when the value exists, 0 with found cleared when it
    // does not; ENOENT when appName has no settings at all; another errno
    // when they exist but cannot be read (EBADMSG: damaged).
    virtual int read(const QString &folder,
                     const QString &appName,
                     const QString &section,
                     const QString &key,
                     bool &found,
                     StoredSetting &value) const = 0;

    // Which step of a write failed, and its errno.
    enum class WriteStage { None, OpenCreate, SetValue };
    struct WriteResult
    {
        WriteStage stage = WriteStage::None;
        int error = 0;
    };

    // Sets key of section in appName's settings in folder to value, creating
    // the folder and the settings when missing.
    virtual WriteResult write(const QString &folder,
                              const QString &appName,
                              const QString &section,
                              const QString &key,
                              const StoredSetting &value) = 0;
};

// The platform's settings backend (defined in platform/settings).
SettingsBackend &settingsBackend();

} // namespace tonvik
