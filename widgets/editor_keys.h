#pragma once
// The editing keys a sound window takes before any of its controls: Delete
// (with any modifier) and Ctrl, exactly, with C, X, V or A. The window
// installs an application event filter and asks here what a key press is.

class QEvent;
class QObject;
class QWidget;

namespace tonvik::widgets {

enum class EditorKey { None, Delete, Copy, Cut, Paste, SelectAll };

// The editing key of a key press that reaches a widget of window; None for
// any other event, another window's keys and other keys.
EditorKey editorKeyOf(const QWidget *window, QObject *watched, QEvent *event);

} // namespace tonvik::widgets
