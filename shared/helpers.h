#pragma once
// Small helpers shared by the programs: component registration, path parts
// and the folder picker. None of them throws; each result says what happened.

#include <QString>

#include <cstdint>

namespace tonvik {

class UiServices;

// Registration modes and result codes of RegisterComponent.
enum RegisterMode : std::int32_t { kRegister = 1, kUnregister = 2 };
enum RegisterResult : std::int32_t {
    kRegisterNoPathOrThread = 0, // empty path, or the worker thread did not start
    kRegisterLoadFailed = 1,     // the library does not load
    kRegisterNoEntryPoint = 2,   // no entry point for the mode, or an unknown mode
    kRegisterTimedOut = 3,       // the entry point did not finish in time
    kRegistered = 4,             // "DllRegisterServer" ran to its end
    kUnregistered = 5,           // "DllUnregisterServer" ran to its end
};

inline constexpr int kRegisterTimeoutMs = 10000;

// Loads the library at path (dlopen) and runs its "DllRegisterServer" (mode
// 1) or "DllUnregisterServer" (mode 2) on a thread of its own, waiting at
// most timeoutMs. The entry point's own return value is not looked at. On a
// time-out the thread is left running and the library stays loaded, since
// its code may still be executing.
std::int32_t RegisterComponent(const QString &path,
                               std::int32_t mode,
                               int timeoutMs = kRegisterTimeoutMs);

// "/music/a.mp3" -> "/music/"; a text without "/" gives "". Blanks trimmed first.
QString FolderPart(const QString &path);
// "/music/a.mp3" -> "a.mp3"; a text without "/" is given back whole, trimmed.
QString FileNamePart(const QString &path);

inline const QString kBrowseCanceled = QStringLiteral("You canceled operation");

// Asks for a folder. Gives its path, an empty text when the desktop gives no
// path, or "You canceled operation" when the user cancels.
QString BrowseForFolder(UiServices &ui, const QString &title);

} // namespace tonvik
