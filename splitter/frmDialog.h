#pragma once
// The splitter's main window.

#include "widgets/look.h"

#include <QMainWindow>

namespace tonvik {
class UiServices;
}

namespace tonvik::splitter {

inline const QString kCaption = QStringLiteral(" Tonvik Splitter");

class frmDialog : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmDialog(UiServices &ui, QWidget *parent = nullptr);

private:
    UiServices &m_ui;
    widgets::MainWindowLook m_look;
};

} // namespace tonvik::splitter
