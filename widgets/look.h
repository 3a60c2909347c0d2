#pragma once
// The suite's shared look: twips sizing, the skin, balloon tips, proportional
// scaling of a window's controls, and the window menu (always on top, skin
// switch, help) that stands in for the skinned title bar's extra buttons.

#include "shared/ui_services.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;
class QWidget;

namespace tonvik::widgets {

inline constexpr int kTwipsPerPixel = 15;

// Twips to pixels, rounded to the nearest pixel.
constexpr int twips(int value)
{
    return (value >= 0 ? value + kTwipsPerPixel / 2 : value - kTwipsPerPixel / 2) / kTwipsPerPixel;
}
void setTwipsGeometry(QWidget *widget, int left, int top, int width, int height);

// Skin: one style sheet for the whole program, on by default.
void setSkinEnabled(bool on);
bool skinEnabled();

// Balloon tips: a rich tooltip with the title in bold and the lines below it
// in RGB(0,0,200), shown for up to 30 s. The plain texts stay readable as the
// widget properties "balloonTitle" and "balloonText" (lines joined by CR LF).
inline constexpr int kBalloonDurationMs = 30000;
void setBalloonTip(QWidget *widget,
                   const QString &title,
                   const QStringList &lines,
                   MsgIcon icon = MsgIcon::Information);

// Moves and scales every child of a form in proportion to the form's size,
// from the geometry the children had when capture() ran.
class Resizer : public QObject
{
    Q_OBJECT
public:
    // design: the form's size the children's geometry is laid out for; the
    // form's current size when empty.
    explicit Resizer(QWidget *form, QSize design = {});
    void capture();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();
    QPointer<QWidget> m_form;
    QSize m_base;
    QList<QPair<QPointer<QWidget>, QRect>> m_children;
};

// The window menu of a main window: "Always on &Top", "&Disable Skin" and
// "&Help". Lives in the window's menu bar.
class WindowFrame : public QObject
{
    Q_OBJECT
public:
    WindowFrame(QMainWindow *window, std::function<void()> help);

    void setAlwaysOnTop(bool on);
    bool alwaysOnTop() const;

    QMenu *menu() const { return m_menu; }
    QAction *alwaysOnTopAction() const { return m_onTop; }
    QAction *disableSkinAction() const { return m_disableSkin; }
    QAction *helpAction() const { return m_help; }

private:
    QMainWindow *m_window;
    QMenu *m_menu;
    QAction *m_onTop;
    QAction *m_disableSkin;
    QAction *m_help;
};

// Centres a top-level window on its screen.
void centreOnScreen(QWidget *window);

// Starts the help viewer from "Help/" below the program folder; a failure
// passes without a word.
void startHelpViewer(UiServices &ui);

} // namespace tonvik::widgets

namespace tonvik::widgets {

// Common set-up of a program's main window: caption, client size in twips
// (the window may grow but not shrink below minWidth x minHeight twips, or
// below its opening size when those are 0), centred on the screen, a central
// form whose children scale with it, and the window menu with help.
struct MainWindowLook
{
    QWidget *form = nullptr; // the central widget that holds the controls
    Resizer *resizer = nullptr;
    WindowFrame *frame = nullptr;
};
MainWindowLook setUpMainWindow(QMainWindow *window,
                               UiServices &ui,
                               const QString &caption,
                               int widthTwips,
                               int heightTwips,
                               int minWidthTwips = 0,
                               int minHeightTwips = 0);

} // namespace tonvik::widgets
