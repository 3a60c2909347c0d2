#include "jukebox/frmMain.h"

#include "shared/paths.h"

#include <QCloseEvent>
#include <QFile>

namespace tonvik::jukebox {

frmMain::frmMain(UiServices &ui, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("frmMain"));
    m_look = widgets::setUpMainWindow(this, ui, kCaption, 8910, 5085, 8985, 5175);
    m_look.resizer->capture();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // The burner hand-over list lives only as long as the hub runs.
    QFile::remove(dataFolder() + QStringLiteral("burn_temp.m3u"));
    event->accept();
}

} // namespace tonvik::jukebox
