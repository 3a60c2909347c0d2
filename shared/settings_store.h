#pragma once
// Settings store: text values kept per application name and section.
//
// Every call opens the store, does its work and closes it again; nothing is
// cached. Application name and section are trimmed of leading and trailing
// blanks; the key is used exactly as given, so "Key " and "Key" are two
// different values. Failures throw SettingsError with the code and message
// below; callers decide what a failure means for them.
//
// The values live in $TONVIK_CONFIG_DIR, else $XDG_CONFIG_HOME/tonvik, else
// ~/.config/tonvik, one file per application name.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace tonvik {

inline constexpr std::uint32_t kSettingsErrorBase = 0x80040000u;

// Error codes: kSettingsErrorBase + 1000..1002 for empty names, and
// kSettingsErrorBase + 2000 + the backend's failure code (an errno value, or
// for a non-string value its type number) for storage failures.
enum class SettingsErrorKind {
    AppNameEmpty,        // "AppName may not be empty"
    SectionEmpty,        // "Section may not be empty"
    KeyEmpty,            // "Key may not be empty"
    OpenCreateSection,   // "Could not open/create registry section"
    SetValue,            // "Could not set key value"
    OpenSection,         // "Could not open registry section"
    NotAString,          // "Registry data not a string"
};

class SettingsError : public std::runtime_error
{
public:
    SettingsError(SettingsErrorKind kind, std::uint32_t code, const QString &message);
    SettingsErrorKind kind() const { return m_kind; }
    std::uint32_t code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    SettingsErrorKind m_kind;
    std::uint32_t m_code;
};

void SetRegString(const QString &appName,
                  const QString &section,
                  const QString &key,
                  const QString &value);

QString GetRegString(const QString &appName,
                     const QString &section,
                     const QString &key,
                     const QString &defaultValue = QString());

// Stores a value of another type (a type number as the registry numbers
// them: 4 is a 32-bit number). The suite itself writes only strings; this
// exists for tools and tests that must reproduce a foreign value.
void SetRegValue(const QString &appName,
                 const QString &section,
                 const QString &key,
                 std::uint32_t type,
                 const QByteArray &data);

// Folder that holds the settings files.
QString settingsFolder();

} // namespace tonvik
