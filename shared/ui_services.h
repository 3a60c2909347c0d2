#pragma once
// The one seam through which a window asks the user something or hands work
// to the desktop: message boxes, file, folder and colour dialogs, starting a
// program, opening an address or a document.
//
// Windows receive an implementation in their constructor. The desktop one
// shows real dialogs; the test one answers from a script and records every
// prompt. There is deliberately no default instance.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tonvik {

enum class MsgIcon { None, Information, Warning, Critical, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct MessageBoxOptions
{
    QString text;
    QString title;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    int defaultButton = 1; // 1-based among the buttons, as the classic message box numbers them

    MessageBoxOptions &Text(QString t) { text = std::move(t); return *this; }
    MessageBoxOptions &Title(QString t) { title = std::move(t); return *this; }
    MessageBoxOptions &Icon(MsgIcon i) { icon = i; return *this; }
    MessageBoxOptions &Buttons(MsgButtons b) { buttons = b; return *this; }
    MessageBoxOptions &DefaultButton(int n) { defaultButton = n; return *this; }
};

struct FileDialogOptions
{
    QString title;
    // Filter pairs in the classic form "Name|pattern|Name|pattern", patterns
    // separated by ";" ("Wave (*.wav)|*.wav|All files|*.*").
    QString filter;
    int filterIndex = 1; // 1-based filter shown first
    QString defaultExt;  // without dot, appended when the typed name has none
    QString initialDir;
    QString fileName;
    bool overwritePrompt = false;
    bool multiSelect = false; // open dialogs only
};

struct FileDialogResult
{
    QStringList paths; // one path, or several for a multi-selection
    int filterIndex = 1; // the filter chosen, 1-based

    QString path() const { return paths.value(0); }
};

class UiServices
{
public:
    virtual ~UiServices() = default;

    virtual MsgAnswer messageBox(const MessageBoxOptions &options) = 0;

    // Empty when the user cancels.
    virtual std::optional<FileDialogResult> openFileDialog(const FileDialogOptions &options) = 0;
    virtual std::optional<FileDialogResult> saveFileDialog(const FileDialogOptions &options) = 0;
    virtual std::optional<QString> folderDialog(const QString &title,
                                                const QString &initialDir) = 0;
    // Colours in the layout 0x00BBGGRR.
    virtual std::optional<std::uint32_t> colorDialog(const QString &title,
                                                     std::uint32_t initial) = 0;

    // Starts a program with an argument list (never a shell line). False when
    // it could not be started.
    virtual bool startProgram(const QString &path, const QStringList &arguments = {}) = 0;
    // Opens a web address in the desktop's browser.
    virtual bool openUrl(const QString &url) = 0;
    // Opens a file in the desktop's application for it (a text file in the editor).
    virtual bool openDocument(const QString &path) = 0;
};

// Converts between the classic filter text and its pairs.
struct FilterPair
{
    QString name;
    QStringList patterns;
};
QList<FilterPair> parseFilter(const QString &filter);

} // namespace tonvik
