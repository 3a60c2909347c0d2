#pragma once
// The editor's main window.

#include "widgets/look.h"

#include <QLabel>
#include <QMainWindow>

namespace tonvik {
class UiServices;
}

namespace tonvik::studio {

inline const QString kAppName = QStringLiteral("Tonvik Audio Editor");
inline const QString kTitleLoaded = QStringLiteral(" - Tonvik Audio Editor and Recorder");
inline const QString kTitleNewFile = QStringLiteral(" - Tonvik Audio Editor and Recorder >>> New File");
// The first title: this text followed by the vendor's web address.
inline const QString kTitleInitialPrefix = QStringLiteral("- Tonvik Audio Editor and Recorder - ");

class frmDialog : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmDialog(UiServices &ui, QWidget *parent = nullptr);

    QLabel *SkinLabel1 = nullptr; // file line: the current sound's full path
    QLabel *SkinLabel2 = nullptr; // info line

private:
    UiServices &m_ui;
    widgets::MainWindowLook m_look;
};

} // namespace tonvik::studio
