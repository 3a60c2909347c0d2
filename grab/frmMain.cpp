#include "grab/frmMain.h"

namespace tonvik::grab {

frmMain::frmMain(UiServices &ui, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("frmMain"));
    m_look = widgets::setUpMainWindow(this, ui, kCaption, 9000, 6000);
    m_look.resizer->capture();
}

} // namespace tonvik::grab
