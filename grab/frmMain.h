#pragma once
// The grabber's main window.

#include "widgets/look.h"

#include <QMainWindow>

namespace tonvik {
class UiServices;
}

namespace tonvik::grab {

inline const QString kAppName = QStringLiteral("Tonvik Grab");
inline const QString kCaption = QStringLiteral("Tonvik Grab");

class frmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmMain(UiServices &ui, QWidget *parent = nullptr);

private:
    UiServices &m_ui;
    widgets::MainWindowLook m_look;
};

} // namespace tonvik::grab
