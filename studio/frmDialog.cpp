#include "studio/frmDialog.h"

#include "shared/product.h"

#include <QStatusBar>

namespace tonvik::studio {

frmDialog::frmDialog(UiServices &ui, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("frmDialog"));
    m_look = widgets::setUpMainWindow(this, ui, kTitleInitialPrefix + vendorAddress(kAppName),
                                      9285, 5040);
    SkinLabel1 = new QLabel(this);
    SkinLabel1->setObjectName(QStringLiteral("SkinLabel1"));
    SkinLabel2 = new QLabel(this);
    SkinLabel2->setObjectName(QStringLiteral("SkinLabel2"));
    statusBar()->addWidget(SkinLabel2, 1);
    statusBar()->addPermanentWidget(SkinLabel1);
    m_look.resizer->capture();
}

} // namespace tonvik::studio
