#include "widgets/qt_ui_services.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

namespace tonvik::widgets {

namespace {

QWidget *owner()
{
    return QApplication::activeWindow();
}

// A message box that tells a dismissal (Escape, the close box) from a
// button. QMessageBox takes a No button as the answer to Escape and the
// close box when there is no Cancel, so "Save before exit?" closed by Escape
// answered No and lost the work.
class DismissableMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Cancel)) {
            event->accept();
            dismiss();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        dismiss();
        // The close itself goes through: closing every window at the end of
        // a session stops at a window that refuses, and the windows behind
        // the box would stay open.
        event->accept();
    }

private:
    // Ends the box with no button clicked.
    void dismiss() { QDialog::done(QDialog::Rejected); }
};

struct ButtonSpec
{
    QMessageBox::StandardButton button;
    MsgAnswer answer;
};

QList<ButtonSpec> buttonsFor(MsgButtons buttons)
{
    using B = QMessageBox;
    switch (buttons) {
    case MsgButtons::Ok: return {{B::Ok, MsgAnswer::Ok}};
    case MsgButtons::OkCancel: return {{B::Ok, MsgAnswer::Ok}, {B::Cancel, MsgAnswer::Cancel}};
    case MsgButtons::YesNo: return {{B::Yes, MsgAnswer::Yes}, {B::No, MsgAnswer::No}};
    case MsgButtons::YesNoCancel:
        return {{B::Yes, MsgAnswer::Yes}, {B::No, MsgAnswer::No}, {B::Cancel, MsgAnswer::Cancel}};
    case MsgButtons::RetryCancel:
        return {{B::Retry, MsgAnswer::Retry}, {B::Cancel, MsgAnswer::Cancel}};
    case MsgButtons::AbortRetryIgnore:
        return {{B::Abort, MsgAnswer::Abort}, {B::Retry, MsgAnswer::Retry},
                {B::Ignore, MsgAnswer::Ignore}};
    }
    return {{B::Ok, MsgAnswer::Ok}};
}

QString applyDefaultExt(QString path, const QString &defaultExt)
{
    if (!path.isEmpty() && !defaultExt.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + defaultExt;
    return path;
}

} // namespace

QStringList qtNameFilters(const QString &filter)
{
    QStringList out;
    for (const FilterPair &pair : parseFilter(filter)) {
        QString name = pair.name;
        const QString patterns = pair.patterns.join(QLatin1Char(' '));
        if (!name.contains(QLatin1Char('(')))
            name += QStringLiteral(" (") + patterns + QLatin1Char(')');
        else
            name = name.section(QLatin1Char('('), 0, 0).trimmed() + QStringLiteral(" (")
                   + patterns + QLatin1Char(')');
        out << name;
    }
    return out;
}

MsgAnswer QtUiServices::messageBox(const MessageBoxOptions &options)
{
    DismissableMessageBox box(owner());
    box.setWindowTitle(options.title);
    box.setText(options.text);
    switch (options.icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    const QList<ButtonSpec> specs = buttonsFor(options.buttons);
    QList<QAbstractButton *> made;
    for (const ButtonSpec &spec : specs)
        made << box.addButton(spec.button);
    if (options.defaultButton >= 1 && options.defaultButton <= made.size())
        box.setDefaultButton(static_cast<QPushButton *>(made[options.defaultButton - 1]));
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    for (qsizetype i = 0; i < made.size(); ++i) {
        if (made[i] == clicked)
            return specs[i].answer;
    }
    // Dismissed by Escape or the close box: a lone OK is its own answer;
    // any other box answers Cancel, which keeps the work, even where Cancel
    // is not one of its buttons (Yes/No: neither answer is safe to assume).
    return specs.size() == 1 ? specs[0].answer : MsgAnswer::Cancel;
}

std::optional<FileDialogResult> QtUiServices::openFileDialog(const FileDialogOptions &options)
{
    QFileDialog dialog(owner(), options.title, options.initialDir);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(options.multiSelect ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    const QStringList filters = qtNameFilters(options.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.value(options.filterIndex - 1, filters.first()));
    }
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FileDialogResult{dialog.selectedFiles(),
                            int(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

std::optional<FileDialogResult> QtUiServices::saveFileDialog(const FileDialogOptions &options)
{
    QFileDialog dialog(owner(), options.title, options.initialDir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!options.overwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = qtNameFilters(options.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.value(options.filterIndex - 1, filters.first()));
    }
    if (!options.defaultExt.isEmpty())
        dialog.setDefaultSuffix(options.defaultExt);
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FileDialogResult{{applyDefaultExt(dialog.selectedFiles().first(), options.defaultExt)},
                            int(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

std::optional<QString> QtUiServices::folderDialog(const QString &title, const QString &initialDir)
{
    const QString folder = QFileDialog::getExistingDirectory(owner(), title, initialDir);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<std::uint32_t> QtUiServices::colorDialog(const QString &title, std::uint32_t initial)
{
    const QColor start(int(initial & 0xff), int((initial >> 8) & 0xff), int((initial >> 16) & 0xff));
    const QColor chosen = QColorDialog::getColor(start, owner(), title);
    if (!chosen.isValid())
        return std::nullopt;
    return std::uint32_t(chosen.red()) | (std::uint32_t(chosen.green()) << 8)
           | (std::uint32_t(chosen.blue()) << 16);
}

bool QtUiServices::startProgram(const QString &path, const QStringList &arguments)
{
    return QProcess::startDetached(path, arguments);
}

bool QtUiServices::openUrl(const QString &url)
{
    return QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

bool QtUiServices::openDocument(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace tonvik::widgets
