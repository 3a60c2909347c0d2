#include "splitter/frmDialog.h"

namespace tonvik::splitter {

frmDialog::frmDialog(UiServices &ui, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("frmDialog"));
    m_look = widgets::setUpMainWindow(this, ui, kCaption, 9000, 6000);
    m_look.resizer->capture();
}

} // namespace tonvik::splitter
