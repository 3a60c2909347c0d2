#include "tests/support/scripted_ui.h"

#include <gtest/gtest.h>

namespace tonvik::test {

namespace {

const char *kindName(ScriptedUi::Kind kind)
{
    switch (kind) {
    case ScriptedUi::Kind::Message:
        return "message box";
    case ScriptedUi::Kind::OpenFile:
        return "open dialog";
    case ScriptedUi::Kind::SaveFile:
        return "save dialog";
    case ScriptedUi::Kind::Folder:
        return "folder dialog";
    case ScriptedUi::Kind::Color:
        return "colour dialog";
    }
    return "?";
}

} // namespace

MsgAnswer ScriptedUi::dismissed(MsgButtons buttons)
{
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel;
}

ScriptedUi::~ScriptedUi()
{
    if (!m_script.empty())
        ADD_FAILURE() << m_script.size() << " scripted answer(s) never used; the next was for a "
                      << kindName(m_script.front().kind);
}

ScriptedUi &ScriptedUi::expectMessage(MsgAnswer answer, const QString &textContains)
{
    Answer a{Kind::Message};
    a.message = answer;
    a.textContains = textContains;
    m_script.push_back(a);
    return *this;
}

ScriptedUi &ScriptedUi::expectDismissed(const QString &textContains)
{
    Answer a{Kind::Message};
    a.dismiss = true;
    a.textContains = textContains;
    m_script.push_back(a);
    return *this;
}

ScriptedUi &ScriptedUi::expectOpenFile(std::optional<QStringList> paths, int filterIndex)
{
    Answer a{Kind::OpenFile};
    a.paths = std::move(paths);
    a.filterIndex = filterIndex;
    m_script.push_back(a);
    return *this;
}

ScriptedUi &ScriptedUi::expectSaveFile(std::optional<QString> path, int filterIndex)
{
    Answer a{Kind::SaveFile};
    if (path)
        a.paths = QStringList{*path};
    a.filterIndex = filterIndex;
    m_script.push_back(a);
    return *this;
}

ScriptedUi &ScriptedUi::expectFolder(std::optional<QString> folder)
{
    Answer a{Kind::Folder};
    if (folder)
        a.paths = QStringList{*folder};
    m_script.push_back(a);
    return *this;
}

ScriptedUi &ScriptedUi::expectColor(std::optional<std::uint32_t> color)
{
    Answer a{Kind::Color};
    a.color = color;
    m_script.push_back(a);
    return *this;
}

QStringList ScriptedUi::messageTexts() const
{
    QStringList texts;
    for (const Prompt &p : prompts) {
        if (p.kind == Kind::Message)
            texts << p.message.text;
    }
    return texts;
}

std::optional<ScriptedUi::Answer> ScriptedUi::take(Kind kind, const QString &what)
{
    if (m_script.empty()) {
        ADD_FAILURE() << "unexpected " << kindName(kind) << ": " << what.toStdString();
        return std::nullopt;
    }
    if (m_script.front().kind != kind) {
        ADD_FAILURE() << "expected a " << kindName(m_script.front().kind) << " but got a "
                      << kindName(kind) << ": " << what.toStdString();
        return std::nullopt;
    }
    Answer a = m_script.front();
    m_script.pop_front();
    return a;
}

MsgAnswer ScriptedUi::messageBox(const MessageBoxOptions &options)
{
    Prompt p{Kind::Message};
    p.message = options;
    p.title = options.title;
    prompts.append(p);
    const auto a = take(Kind::Message, options.text);
    if (!a)
        return dismissed(options.buttons); // the test has failed already
    if (!a->textContains.isEmpty() && !options.text.contains(a->textContains))
        ADD_FAILURE() << "message \"" << options.text.toStdString() << "\" lacks \""
                      << a->textContains.toStdString() << "\"";
    return a->dismiss ? dismissed(options.buttons) : a->message;
}

std::optional<FileDialogResult> ScriptedUi::openFileDialog(const FileDialogOptions &options)
{
    Prompt p{Kind::OpenFile};
    p.file = options;
    p.title = options.title;
    prompts.append(p);
    const auto a = take(Kind::OpenFile, options.title);
    if (!a || !a->paths)
        return std::nullopt;
    return FileDialogResult{*a->paths, a->filterIndex};
}

std::optional<FileDialogResult> ScriptedUi::saveFileDialog(const FileDialogOptions &options)
{
    Prompt p{Kind::SaveFile};
    p.file = options;
    p.title = options.title;
    prompts.append(p);
    const auto a = take(Kind::SaveFile, options.title);
    if (!a || !a->paths)
        return std::nullopt;
    return FileDialogResult{*a->paths, a->filterIndex};
}

std::optional<QString> ScriptedUi::folderDialog(const QString &title, const QString &initialDir)
{
    Prompt p{Kind::Folder};
    p.title = title;
    p.initialDir = initialDir;
    prompts.append(p);
    const auto a = take(Kind::Folder, title);
    if (!a || !a->paths)
        return std::nullopt;
    return a->paths->value(0);
}

std::optional<std::uint32_t> ScriptedUi::colorDialog(const QString &title, std::uint32_t)
{
    Prompt p{Kind::Color};
    p.title = title;
    prompts.append(p);
    const auto a = take(Kind::Color, title);
    if (!a)
        return std::nullopt;
    return a->color;
}

bool ScriptedUi::startProgram(const QString &path, const QStringList &arguments)
{
    startedPrograms.append({path, arguments});
    return startResult;
}

bool ScriptedUi::openUrl(const QString &url)
{
    openedUrls << url;
    return startResult;
}

bool ScriptedUi::openDocument(const QString &path)
{
    openedDocuments << path;
    return startResult;
}

} // namespace tonvik::test
