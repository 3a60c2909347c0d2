#pragma once
// The hub's main window.

#include "widgets/look.h"

#include <QMainWindow>

namespace tonvik {
class UiServices;
}

namespace tonvik::jukebox {

inline const QString kAppName = QStringLiteral("Tonvik_Jukebox");
inline const QString kCaption = QStringLiteral("Tonvik Audio v2.7");

class frmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmMain(UiServices &ui, QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    UiServices &m_ui;
    widgets::MainWindowLook m_look;
};

} // namespace tonvik::jukebox
