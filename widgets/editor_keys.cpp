#include "widgets/editor_keys.h"

#include <QKeyEvent>
#include <QWidget>

namespace tonvik::widgets {

EditorKey editorKeyOf(const QWidget *window, QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return EditorKey::None;
    if (static_cast<QWidget *>(watched)->window() != window)
        return EditorKey::None;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Delete)
        return EditorKey::Delete;
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                           Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::ControlModifier)
        return EditorKey::None;
    switch (key->key()) {
    case Qt::Key_C: return EditorKey::Copy;
    case Qt::Key_X: return EditorKey::Cut;
    case Qt::Key_V: return EditorKey::Paste;
    case Qt::Key_A: return EditorKey::SelectAll;
    default: return EditorKey::None;
    }
}

} // namespace tonvik::widgets
