#pragma once
// The desktop implementation of the UI services: Qt dialogs, QProcess and
// QDesktopServices. Dialogs are owned by the active window.

#include "shared/ui_services.h"

namespace tonvik::widgets {

class QtUiServices : public UiServices
{
public:
    MsgAnswer messageBox(const MessageBoxOptions &options) override;
    std::optional<FileDialogResult> openFileDialog(const FileDialogOptions &options) override;
    std::optional<FileDialogResult> saveFileDialog(const FileDialogOptions &options) override;
    std::optional<QString> folderDialog(const QString &title, const QString &initialDir) override;
    std::optional<std::uint32_t> colorDialog(const QString &title, std::uint32_t initial) override;
    bool startProgram(const QString &path, const QStringList &arguments) override;
    bool openUrl(const QString &url) override;
    bool openDocument(const QString &path) override;
};

// "Name|*.a;*.b|..." as Qt name filters ("Name (*.a *.b)").
QStringList qtNameFilters(const QString &filter);

} // namespace tonvik::widgets
