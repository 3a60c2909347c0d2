#pragma once
// UI services for tests: every prompt is answered from a script queued in
// advance and recorded. A prompt the script does not expect, or of another
// kind than the next expected one, fails the running test; so does a script
// entry left unused when the object goes away.

#include "shared/ui_services.h"

#include <QList>
#include <QPair>

#include <deque>
#include <optional>

namespace tonvik::test {

class ScriptedUi : public UiServices
{
public:
    enum class Kind { Message, OpenFile, SaveFile, Folder, Color };

    struct Prompt
    {
        Kind kind;
        MessageBoxOptions message; // for Message
        FileDialogOptions file;    // for OpenFile and SaveFile
        QString title;             // every kind
        QString initialDir;        // Folder
    };

    ~ScriptedUi() override;

    // Script. textContains, when given, must occur in the message text.
    ScriptedUi &expectMessage(MsgAnswer answer, const QString &textContains = QString());
    // The user presses Escape or the close box instead of a button. The box
    // answers as the desktop's box does then: Ok for a lone OK, Cancel for
    // any other box, also one without a Cancel button (Yes/No).
    ScriptedUi &expectDismissed(const QString &textContains = QString());
    // What Escape or the close box answers for these buttons.
    static MsgAnswer dismissed(MsgButtons buttons);
    ScriptedUi &expectOpenFile(std::optional<QStringList> paths, int filterIndex = 1);
    ScriptedUi &expectSaveFile(std::optional<QString> path, int filterIndex = 1);
    ScriptedUi &expectFolder(std::optional<QString> folder);
    ScriptedUi &expectColor(std::optional<std::uint32_t> color);

    // What was shown and started.
    QList<Prompt> prompts;
    QList<QPair<QString, QStringList>> startedPrograms;
    QStringList openedUrls;
    QStringList openedDocuments;
    bool startResult = true; // what startProgram, openUrl and openDocument report

    std::size_t pending() const { return m_script.size(); }
    // Messages shown, as their texts.
    QStringList messageTexts() const;

    MsgAnswer messageBox(const MessageBoxOptions &options) override;
    std::optional<FileDialogResult> openFileDialog(const FileDialogOptions &options) override;
    std::optional<FileDialogResult> saveFileDialog(const FileDialogOptions &options) override;
    std::optional<QString> folderDialog(const QString &title, const QString &initialDir) override;
    std::optional<std::uint32_t> colorDialog(const QString &title, std::uint32_t initial) override;
    bool startProgram(const QString &path, const QStringList &arguments) override;
    bool openUrl(const QString &url) override;
    bool openDocument(const QString &path) override;

private:
    struct Answer
    {
        Kind kind;
        MsgAnswer message = MsgAnswer::Ok;
        bool dismiss = false; // Escape or the close box
        QString textContains;
        std::optional<QStringList> paths;
        int filterIndex = 1;
        std::optional<std::uint32_t> color;
    };
    // The next answer if it is of this kind; reports a failure otherwise.
    std::optional<Answer> take(Kind kind, const QString &what);

    std::deque<Answer> m_script;
};

} // namespace tonvik::test
