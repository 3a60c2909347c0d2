#include "jukebox/frmMainCDBurner.h"

#include "jukebox/frmChooseRecorder.h"
#include "jukebox/frmDiscInfo.h"
#include "jukebox/frmErase.h"
#include "jukebox/frmMain.h"
#include "jukebox/frmWarning.h"
#include "jukebox/frmWrite.h"
#include "platform/disc/cd_writer.h"
#include "shared/native_path.h"
#include "shared/playlist_file.h"
#include "shared/ui_services.h"
#include "widgets/program.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTreeWidget>


namespace tonvik::jukebox {

namespace {

const QString kAddFileFilter =
    QStringLiteral("Wav files (*.wav)|*.wav|") +
    QStringLiteral("MPEG files (*.mp3;*.mp2;*.mp1;*.mpeg)|*.mp3;*.mp2;*.mp1;*.mpeg|") +
    QStringLiteral("Ogg Vorbis files (*.ogg)|*.ogg|") +
    QStringLiteral("MPPlus files (*.mpc;*.mp+)|*.mpc;*.mp+|") +
    QStringLiteral("WMA files (*.wma)|*.wma");
const QString kPlaylistFilter = QStringLiteral("MU3 Playlist (*.m3u) |*.m3u|");

QPointer<frmMainCDBurner> &lastBurner()
{
    static QPointer<frmMainCDBurner> burner;
    return burner;
}

} // namespace

frmMainCDBurner *frmMainCDBurner::current()
{
    frmMainCDBurner *burner = lastBurner();
    return burner && !burner->isClosed() ? burner : nullptr;
}

frmMainCDBurner::frmMainCDBurner(UiServices &ui, CDWriterFactory factory, QWidget *parent)
    : QMainWindow(parent, Qt::Window), m_ui(ui), m_factory(std::move(factory))
{
    setObjectName(QStringLiteral("frmMainCDBurner"));
    lastBurner() = this;
    m_look = widgets::setUpMainWindow(this, ui, QStringLiteral("Audio CD Burner"), 8400, 4320);
    buildControls();
    buildMenus();
    m_look.resizer->capture();
    // Load: the first activation is still to come; the hourglass shows
    // until the writer has found its recorders.
    m_firstActivation = true;
    m_waitCursor.set(true);
}

frmMainCDBurner::~frmMainCDBurner()
{
    m_waitCursor.set(false);
    if (pWriter) {
        // No report reaches the half-destroyed window.
        pWriter->disconnect(this);
        pWriter->close(); // aborts and waits for anything still running
    }
}

void frmMainCDBurner::buildControls()
{
    QWidget *form = m_look.form;
    const auto place = [](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        widgets::setTwipsGeometry(w, left, top, width, height);
    };
    const auto button = [&](QPushButton *&b, const QString &caption, const char *name, int index) {
        b = new QPushButton(caption, form);
        place(b, name, 120, 120 + index * 435, 1395, 375);
    };
    button(cmdCD, QStringLiteral("&CD"), "cmdCD", 0);
    button(cmdRecorder, QStringLiteral("&Recorder"), "cmdRecorder", 1);
    button(cmdAddFile, QStringLiteral("Add File"), "cmdAddFile", 2);
    button(cmdAddPlaylist, QStringLiteral("Add Playlist"), "cmdAddPlaylist", 3);
    button(cmdDelete, QStringLiteral("Delete"), "cmdDelete", 4);
    button(cmdClearList, QStringLiteral("Clear List"), "cmdClearList", 5);
    button(cmdDown, QStringLiteral("Down"), "cmdDown", 6);
    button(cmdUp, QStringLiteral("Up"), "cmdUp", 7);
    button(cmdWrite, QStringLiteral("Write"), "cmdWrite", 8);
    // The buttons have a fixed width; a caption wider than that with the
    // desktop's font ("Add Playlist" with a large one) is set smaller, so it
    // shows whole instead of losing its first and last letters.
    for (QPushButton *b : {cmdCD,
                           cmdRecorder,
                           cmdAddFile,
                           cmdAddPlaylist,
                           cmdDelete,
                           cmdClearList,
                           cmdDown,
                           cmdUp,
                           cmdWrite}) {
        for (QFont small = b->font();
             b->sizeHint().width() > b->width() && small.pointSizeF() > 6;) {
            small.setPointSizeF(small.pointSizeF() - 0.5);
            b->setFont(small);
        }
    }

    const auto tip = [](QWidget *w, const QString &title, const QString &text) {
        widgets::setBalloonTip(w, title, {text});
    };
    tip(cmdCD, QStringLiteral("CD"), QStringLiteral("CD options..."));
    tip(cmdRecorder, QStringLiteral("Recorder"), QStringLiteral("Set drive"));
    tip(cmdAddFile, QStringLiteral("Add File"), QStringLiteral("Add file to list"));
    tip(cmdDelete, QStringLiteral("Delete"), QStringLiteral("Remove file from list"));
    tip(cmdClearList, QStringLiteral("Clear List"), QStringLiteral("Clear list"));
    tip(cmdDown, QStringLiteral("Down"), QStringLiteral("Move file down in order"));
    tip(cmdUp, QStringLiteral("Up"), QStringLiteral("Move file up in order"));
    tip(cmdWrite, QStringLiteral("Write"), QStringLiteral("Start the writing process..."));

    lstTracks = new QTreeWidget(form);
    place(lstTracks, "lstTracks", 1620, 120, 6660, 3000);
    lstTracks->setColumnCount(2);
    lstTracks->setHeaderLabels({QStringLiteral("Track"), QStringLiteral("File Name - ID Tag")});
    lstTracks->setRootIsDecorated(false);
    lstTracks->setUniformRowHeights(true);
    lstTracks->setSelectionMode(QAbstractItemView::SingleSelection);
    lstTracks->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstTracks->setAllColumnsShowFocus(true);
    lstTracks->header()->setStretchLastSection(true);
    lstTracks->header()->setSectionsMovable(false);
    lstTracks->setColumnWidth(0, widgets::twips(900));
    tip(lstTracks, QStringLiteral("Tracks"), QStringLiteral("Track To Burn List"));

    fraSpace = new QGroupBox(QStringLiteral("Estimated write space"), form);
    place(fraSpace, "fraSpace", 1620, 3240, 6660, 900);
    tip(fraSpace,
        QStringLiteral("Estimated write space"),
        QStringLiteral("Estimated Write Size On 650Mb or 700m disc"));
    picDisc = new QFrame(fraSpace);
    picDisc->setObjectName(QStringLiteral("picDisc"));
    picDisc->setFrameShape(QFrame::Box);
    picDisc->setStyleSheet(
        QStringLiteral("QFrame#picDisc { background-color: #ffffff; border: 1px solid #404040; }"));
    picUsed = new QFrame(fraSpace);
    picUsed->setObjectName(QStringLiteral("picUsed"));
    picUsed->setStyleSheet(QStringLiteral("QFrame#picUsed { background-color: #ffff00; }"));
    picEstimate = new QFrame(fraSpace);
    picEstimate->setObjectName(QStringLiteral("picEstimate"));
    picEstimate->setStyleSheet(QStringLiteral("QFrame#picEstimate { background-color: #0080c0; }"));
    fraSpace->installEventFilter(this);
    layoutBars();

    static const char *const panelTips[] = {
        "Disc Type", "Disk Status", "Used Space", "Estimated Used Space", "Disc total size (ATIP)"};
    static const int panelWidths[] = {1500, 1200, 1500, 1500, 1500};
    for (int i = 0; i < 5; ++i) {
        auto *label = new QLabel(statusBar());
        label->setObjectName(QStringLiteral("sbPanel%1").arg(i + 1));
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        label->setMinimumWidth(widgets::twips(panelWidths[i]));
        tip(label, QStringLiteral("Status"), QString::fromLatin1(panelTips[i]));
        statusBar()->addWidget(label, i == 4 ? 0 : 1);
        sbPanel[i] = label;
    }
    statusBar()->setSizeGripEnabled(false);

    connect(cmdAddFile, &QPushButton::clicked, this, [this] { on_cmdAddFile_clicked(); });
    connect(cmdAddPlaylist, &QPushButton::clicked, this, [this] { on_cmdAddPlaylist_clicked(); });
    connect(cmdDelete, &QPushButton::clicked, this, [this] { on_cmdDelete_clicked(); });
    connect(cmdClearList, &QPushButton::clicked, this, [this] { on_cmdClearList_clicked(); });
    connect(cmdUp, &QPushButton::clicked, this, [this] { on_cmdUp_clicked(); });
    connect(cmdDown, &QPushButton::clicked, this, [this] { on_cmdDown_clicked(); });
    connect(cmdWrite, &QPushButton::clicked, this, [this] { WriteDisc(); });
}

void frmMainCDBurner::buildMenus()
{
    const auto add = [this](QMenu *menu, const QString &text, const char *name, auto handler) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    mnuRecorder = new QMenu(QStringLiteral("&Recorder"), this);
    mnuRecorder->setObjectName(QStringLiteral("mnuRecorder"));
    add(mnuRecorder, QStringLiteral("Choose Recorder ..."), "mnuChooseRecorder", [this] {
        on_mnuChooseRecorder_triggered();
    });
    mnuRecorder->addSeparator();
    add(mnuRecorder, QStringLiteral("Close Drive Tray "), "mnuCloseTray", [this] {
        on_mnuCloseTray_triggered();
    });
    add(mnuRecorder, QStringLiteral("Lock Drive Tray"), "mnuLockTray", [this] {
        on_mnuLockTray_triggered();
    });
    add(mnuRecorder, QStringLiteral("Unlock Drive Tray"), "mnuUnlockTray", [this] {
        on_mnuUnlockTray_triggered();
    });

    mnuCD = new QMenu(QStringLiteral("&CD"), this);
    mnuCD->setObjectName(QStringLiteral("mnuCD"));
    add(mnuCD, QStringLiteral("Refresh"), "mnuRefresh", [this] { on_mnuRefresh_triggered(); });
    add(mnuCD, QStringLiteral("Eject"), "mnuEject", [this] { on_mnuEject_triggered(); });
    add(mnuCD, QStringLiteral("Disc Info ..."), "mnuDiscInfo", [this] {
        on_mnuDiscInfo_triggered();
    });
    add(mnuCD, QStringLiteral("Erase CD-RW ..."), "mnuErase", [this] { on_mnuErase_triggered(); });

    // Two menus no button pops up and no menu bar shows; their keys act
    // through the window.
    mnuFile = new QMenu(QStringLiteral("&File"), this);
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    QAction *addFile =
        add(mnuFile, QStringLiteral("Add ..."), "mnuAdd", [this] { on_cmdAddFile_clicked(); });
    addFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    QAction *exit = add(mnuFile, QStringLiteral("Exit"), "mnuExit", [this] { close(); });
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    mnuWrite = new QMenu(QStringLiteral("&Write"), this);
    mnuWrite->setObjectName(QStringLiteral("mnuWrite"));
    add(mnuWrite, QStringLiteral("Start Write ..."), "mnuStartWrite", [this] { WriteDisc(); });
    addAction(addFile);
    addAction(exit);

    connect(cmdCD, &QPushButton::clicked, this, [this] { mnuCD->popup(QCursor::pos()); });
    connect(
        cmdRecorder, &QPushButton::clicked, this, [this] { mnuRecorder->popup(QCursor::pos()); });
}

QAction *frmMainCDBurner::command(const QString &text) const
{
    for (QMenu *menu : {mnuRecorder, mnuCD, mnuFile, mnuWrite})
        for (QAction *action : menu->actions())
            if (action->text() == text)
                return action;
    return nullptr;
}

frmWrite *frmMainCDBurner::writeDialog() const
{
    return m_write;
}

frmErase *frmMainCDBurner::eraseDialog() const
{
    return m_erase;
}

frmDiscInfo *frmMainCDBurner::discInfoDialog() const
{
    return m_discInfo;
}

frmChooseRecorder *frmMainCDBurner::chooseRecorderDialog() const
{
    return m_choose;
}

frmWarning *frmMainCDBurner::warningWindow() const
{
    return m_warning;
}

QLabel *frmMainCDBurner::panel(int n) const
{
    return n >= 1 && n <= 5 ? sbPanel[n - 1] : nullptr;
}

QString frmMainCDBurner::panelText(int n) const
{
    QLabel *p = panel(n);
    return p ? p->text() : QString();
}

void frmMainCDBurner::message(const QString &text)
{
    m_ui.messageBox(MessageBoxOptions().Text(text).Title(kCaption).Buttons(MsgButtons::Ok));
}

// ---- activation ----

void frmMainCDBurner::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Once the window is on screen (a message of the first activation then
    // has a window to stand over).
    QMetaObject::invokeMethod(
        this, [this] { Form_Activate(); }, Qt::QueuedConnection);
}

void frmMainCDBurner::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

void frmMainCDBurner::Form_Activate()
{
    if (m_activating || m_closed || !isVisible())
        return;
    m_activating = true;
    if (m_firstActivation) {
        m_firstActivation = false;
        pWriter = m_factory ? m_factory() : nullptr;
        if (pWriter) {
            connect(pWriter.get(),
                    &disc::CDWriter::ErrorEx,
                    this,
                    [this](int code, const QString &d) { pWriter_ErrorEx(code, d); });
            connect(pWriter.get(), &disc::CDWriter::MediaChange, this, [this] {
                pWriter_MediaChange();
            });
            connect(pWriter.get(), &disc::CDWriter::OperationProgress, this, [this](int percent) {
                pWriter_OperationProgress(percent);
            });
            InitWriter();
        }
        m_waitCursor.set(false);
    }
    if (burnListFlag() && pWriter) {
        burnListFlag() = false;
        addPathsFromFile(frmMain::burnListFile());
    }
    m_activating = false;
}

void frmMainCDBurner::InitWriter()
{
    errOperation = false;
    pWriter->scanBuses();
    if (errOperation) {
        errOperation = false;
        m_waitCursor.set(false);
        if (!pWriter->deniedDrives().isEmpty()) {
            if (!m_warning)
                m_warning = new frmWarning(this);
            m_warning->showDenied(pWriter->deniedDrives());
        } else if (errCode == disc::CDWriter::kNoRecorder ||
                   errCode == disc::CDWriter::kNoCompliantRecorder) {
            m_ui.messageBox(
                MessageBoxOptions()
                    .Text(QStringLiteral(
                        "Compliant CD-RW recorders not found! (Some old recorders not supported)"))
                    .Title(QStringLiteral("Scanning buses errOperation"))
                    .Buttons(MsgButtons::Ok));
        }
        return;
    }
    pWriter->selectRecorder(1);
    measureBars();
    RefreshDiscInfo();
    m_waitCursor.set(false);
}

// ---- writer events ----

void frmMainCDBurner::pWriter_ErrorEx(int code, const QString &descr)
{
    // The failure is recorded before the box is shown: the box runs events,
    // and the operation's last progress report, handled inside it, must
    // already find the operation failed (the write dialog returns to idle
    // instead of closing as after a finished write).
    errCode = code;
    errOperation = true;
    if (code != disc::CDWriter::kQuiet && code != disc::CDWriter::kNoRecorder)
        message(QStringLiteral("Error: ") + QString::number(code) + QStringLiteral(". ") + descr);
}

void frmMainCDBurner::pWriter_MediaChange()
{
    RefreshDiscInfo();
}

void frmMainCDBurner::pWriter_OperationProgress(int percent)
{
    if (!pWriter)
        return;
    if (pWriter->currentOperation() == 1) {
        if (m_erase)
            m_erase->OperationProgress(percent);
    } else if (m_write) {
        m_write->OperationProgress(percent);
    }
}

// ---- track list ----

void frmMainCDBurner::addPathsFromFile(const QString &path)
{
    QStringList lines;
    const bool whole = readPlaylist(path, lines);
    // The lines read before a failure are added too, as a line-by-line
    // reader would have done before it stopped.
    for (const QString &line : std::as_const(lines))
        pWriter->addTrack(line);
    LoadTracks();
    RefreshCDSpaceInfo();
    Q_UNUSED(whole);
}

void frmMainCDBurner::on_cmdAddFile_clicked()
{
    if (!pWriter)
        return;
    FileDialogOptions options;
    options.title = QStringLiteral("Open audio file");
    options.filter = kAddFileFilter;
    options.fileName = QString();
    const auto chosen = m_ui.openFileDialog(options);
    if (!chosen || chosen->path().isEmpty())
        return;
    pWriter->addTrack(chosen->path());
    LoadTracks();
    RefreshCDSpaceInfo();
}

void frmMainCDBurner::on_cmdAddPlaylist_clicked()
{
    if (!pWriter)
        return;
    FileDialogOptions options;
    options.title = QStringLiteral("Add Playlist");
    options.filter = kPlaylistFilter;
    options.defaultExt = QStringLiteral("m3u");
    const auto chosen = m_ui.openFileDialog(options);
    if (!chosen || chosen->path().isEmpty())
        return;
    QStringList entries;
    readPlaylistFiles(chosen->path(), entries); // what was read counts
    for (const QString &entry : std::as_const(entries))
        pWriter->addTrack(entry);
    LoadTracks();
    RefreshCDSpaceInfo();
}

void frmMainCDBurner::on_cmdDelete_clicked()
{
    if (!pWriter || lstTracks->topLevelItemCount() == 0)
        return;
    QTreeWidgetItem *item = lstTracks->currentItem();
    if (!item || !item->isSelected())
        return;
    pWriter->removeTrack(lstTracks->indexOfTopLevelItem(item));
    LoadTracks();
    RefreshCDSpaceInfo();
}

// Every entry goes, whether a row is selected or not.
void frmMainCDBurner::on_cmdClearList_clicked()
{
    if (!pWriter || lstTracks->topLevelItemCount() == 0)
        return;
    errOperation = false;
    for (int i = pWriter->trackCount() - 1; i >= 0 && !errOperation; --i)
        pWriter->removeTrack(i);
    errOperation = false;
    LoadTracks();
    RefreshCDSpaceInfo();
}

void frmMainCDBurner::on_cmdUp_clicked()
{
    if (!pWriter || pWriter->trackCount() < 2)
        return;
    QTreeWidgetItem *item = lstTracks->currentItem();
    const int row = item && item->isSelected() ? lstTracks->indexOfTopLevelItem(item) : -1;
    if (row <= 0)
        return;
    pWriter->selectTrack(row);
    const QString moved = pWriter->trackPath();
    pWriter->selectTrack(row - 1);
    const QString above = pWriter->trackPath();
    pWriter->setTrackPath(moved);
    pWriter->selectTrack(row);
    pWriter->setTrackPath(above);
    LoadTracks();
    lstTracks->setCurrentItem(lstTracks->topLevelItem(row - 1));
}

void frmMainCDBurner::on_cmdDown_clicked()
{
    if (!pWriter || pWriter->trackCount() < 2)
        return;
    QTreeWidgetItem *item = lstTracks->currentItem();
    const int row = item && item->isSelected() ? lstTracks->indexOfTopLevelItem(item) : -1;
    if (row < 0 || row >= lstTracks->topLevelItemCount() - 1)
        return;
    pWriter->selectTrack(row);
    const QString moved = pWriter->trackPath();
    pWriter->selectTrack(row + 1);
    const QString below = pWriter->trackPath();
    pWriter->setTrackPath(moved);
    pWriter->selectTrack(row);
    pWriter->setTrackPath(below);
    LoadTracks();
    lstTracks->setCurrentItem(lstTracks->topLevelItem(row + 1));
}

void frmMainCDBurner::LoadTracks()
{
    lstTracks->clear();
    m_paths.clear();
    if (!pWriter)
        return;
    const int count = pWriter->trackCount();
    for (int i = 0; i < count; ++i) {
        pWriter->selectTrack(i);
        const QString path = pWriter->trackPath();
        m_paths << path;
        auto *row = new QTreeWidgetItem(lstTracks);
        row->setText(0, QString::number(i + 1));
        row->setText(1, displayPath(path));
    }
    if (count > 0) {
        const int current = pWriter->currentTrack();
        if (QTreeWidgetItem *row = lstTracks->topLevelItem(current))
            lstTracks->setCurrentItem(row);
    }
    lstTracks->update();
}

// ---- space estimate ----

double frmMainCDBurner::CalcCD_ATIPSize() const
{
    return pWriter ? discSizeMB(pWriter->atipPresent(), pWriter->atipCapacity()) : kDefaultDiscMB;
}

void frmMainCDBurner::RefreshCDSpaceInfo()
{
    if (!pWriter)
        return;
    const double capacity = CalcCD_ATIPSize();
    sbPanel[2]->setText(formatUsedMB(pWriter->usedBytes()));
    sbPanel[3]->setText(formatUsedMB(pWriter->estimatedBytes()));
    DrawCDSpaceInfo(pWriter->estimatedBytes(), pWriter->usedBytes(), roundHalfEven(capacity));
}

void frmMainCDBurner::DrawCDSpaceInfo(qint64 volBurnSize, qint64 cdUsedSpace, long cdTotalSize)
{
    m_lastBurnSize = volBurnSize;
    m_lastUsedSpace = cdUsedSpace;
    m_lastTotalSize = cdTotalSize;
    if (cdTotalSize > 1) {
        const double w = m_discBarWidth;
        const long used =
            roundHalfEven(w * (double(cdUsedSpace) / kMegabyte) / double(cdTotalSize));
        const long limit = long(m_discBarWidth) + m_discBarLeft - m_usedBarLeft;
        m_usedBarWidth = int(std::clamp(used, 0L, std::max(0L, limit)));
        const long estimate =
            roundHalfEven(w * (double(volBurnSize) / kMegabyte) / double(cdTotalSize));
        m_estimateBarWidth = int(std::clamp(estimate, 0L, 1000000L));
    }
    applyBarWidths();
}

void frmMainCDBurner::measureBars()
{
    m_discBarWidth = picDisc->width();
    m_discBarLeft = picDisc->x();
    m_usedBarLeft = picUsed->x();
    m_barsMeasured = true;
}

void frmMainCDBurner::layoutBars()
{
    // The disc bar spans the frame; the used bar starts at its left edge and
    // the thinner estimate bar lies over the used one.
    const int margin = widgets::twips(120);
    const int top = widgets::twips(330);
    const int height = std::max(6, fraSpace->height() - top - widgets::twips(150));
    const int width = std::max(1, fraSpace->width() - 2 * margin);
    const int oldWidth = m_discBarWidth;
    picDisc->setGeometry(margin, top, width, height);
    picUsed->move(margin, top);
    picEstimate->move(margin, top + height / 3);
    if (m_barsMeasured) {
        measureBars();
        if (oldWidth > 0 && oldWidth != m_discBarWidth) {
            m_usedBarWidth = int(std::lround(double(m_usedBarWidth) * m_discBarWidth / oldWidth));
            m_estimateBarWidth =
                int(std::lround(double(m_estimateBarWidth) * m_discBarWidth / oldWidth));
        }
    }
    applyBarWidths();
}

void frmMainCDBurner::applyBarWidths()
{
    const int height = picDisc->height();
    picUsed->resize(m_usedBarWidth, height);
    picEstimate->resize(m_estimateBarWidth, std::max(2, height / 3));
    picUsed->setVisible(m_usedBarWidth > 0);
    picEstimate->setVisible(m_estimateBarWidth > 0);
    picUsed->raise();
    picEstimate->raise();
}

bool frmMainCDBurner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == fraSpace && event->type() == QEvent::Resize)
        layoutBars();
    return QMainWindow::eventFilter(watched, event);
}

void frmMainCDBurner::RefreshDiscInfo()
{
    if (!pWriter)
        return;
    pWriter->refreshDisc();
    const int presence = pWriter->discPresence();
    const int status = pWriter->discStatus();
    const qint64 estimate = pWriter->estimatedBytes();
    const qint64 used = pWriter->usedBytes();
    const double capacity = CalcCD_ATIPSize();
    DrawCDSpaceInfo(estimate, used, roundHalfEven(capacity));

    QString texts[5] = {
        QString(), QString(), QStringLiteral("0"), QStringLiteral("0"), formatDiscMb(0.0)};
    bool sizes = true;
    if (presence == 0) {
        texts[0] = QStringLiteral("No disc");
    } else if (presence == 2) {
        texts[0] = QStringLiteral("Unrecognized disc");
    } else {
        texts[0] = DiscMediaTypeString(pWriter->mediaType());
        texts[1] = CdStatusString(status);
        if (status == 3) {
            texts[2] = texts[3] = QStringLiteral("0");
            m_usedBarWidth = m_estimateBarWidth = 0;
            applyBarWidths();
            sizes = false;
        }
    }
    if (sizes) {
        const int media = pWriter->mediaType();
        if (media == kMediaCDR || media == kMediaCDRW) {
            const bool atip = pWriter->atipPresent() && pWriter->atipCapacity() / kMegabyte != 0.0;
            texts[4] = formatDiscMb(atip ? capacity : 0.0);
        }
        texts[2] = formatUsedMB(used);
        texts[3] = formatUsedMB(estimate);
    }
    for (int i = 0; i < 5; ++i)
        sbPanel[i]->setText(texts[i]);
    update();
    emit discRefreshed();
}

// ---- writing and the disc ----

bool frmMainCDBurner::DiscWritable()
{
    if (!pWriter)
        return false;
    pWriter->refreshDisc();
    QString why;
    if (pWriter->discPresence() == 0)
        why =
            QStringLiteral("There is no disc in the drive! Please insert the CD-R or CD-RW disc.");
    else if (pWriter->mediaType() != kMediaCDR && pWriter->mediaType() != kMediaCDRW)
        why = QStringLiteral(
            "Disc is not writable by this control! Please insert the CD-R or CD-RW disc.");
    else if (pWriter->discStatus() != 0 && pWriter->discStatus() != 1)
        why = QStringLiteral(
            "Disc is closed or not writable! Please insert the writable CD-R or CD-RW disc.");
    // A disc the recorder could not make out: the recorder's own reason
    // (for a virtual recorder, the line of its description) follows.
    if (const QString problem = disc::discProblem(*pWriter); !why.isEmpty() && !problem.isEmpty())
        why += QStringLiteral("\r\n\r\n") + problem;
    if (why.isEmpty())
        return true;
    message(why);
    return false;
}

void frmMainCDBurner::WriteDisc()
{
    if (!pWriter || !DiscWritable())
        return;
    if (!m_write)
        m_write = new frmWrite(*this);
    m_write->SetDriveWriteMethodAuto();
    m_write->showDialog();
}

void frmMainCDBurner::EraseDisc()
{
    if (!pWriter)
        return;
    pWriter->refreshDisc();
    if (pWriter->discPresence() == 1 && pWriter->mediaType() == kMediaCDRW) {
        if (!m_erase)
            m_erase = new frmErase(*this);
        m_erase->showDialog();
        return;
    }
    message(QStringLiteral("Disc is not erasable by this control! Please insert the CD-RW disc."));
}

// ---- menus ----

void frmMainCDBurner::on_mnuChooseRecorder_triggered()
{
    if (!pWriter)
        return;
    if (!m_choose)
        m_choose = new frmChooseRecorder(*this);
    m_choose->showDialog();
}

void frmMainCDBurner::on_mnuCloseTray_triggered()
{
    if (pWriter)
        pWriter->closeTray();
}

void frmMainCDBurner::on_mnuLockTray_triggered()
{
    if (pWriter)
        pWriter->lockTray();
}

void frmMainCDBurner::on_mnuUnlockTray_triggered()
{
    if (pWriter)
        pWriter->unlockTray();
}

void frmMainCDBurner::on_mnuRefresh_triggered()
{
    RefreshDiscInfo();
}

void frmMainCDBurner::on_mnuEject_triggered()
{
    if (!pWriter)
        return;
    pWriter->eject();
    RefreshDiscInfo();
}

void frmMainCDBurner::on_mnuDiscInfo_triggered()
{
    if (!pWriter)
        return;
    if (!m_discInfo)
        m_discInfo = new frmDiscInfo(*this);
    m_discInfo->showDialog();
}

void frmMainCDBurner::on_mnuErase_triggered()
{
    EraseDisc();
}

// ---- closing ----

bool frmMainCDBurner::settleRunningOperation()
{
    if (!pWriter || !pWriter->busy())
        return true;
    if (!widgets::quitRequested()) {
        const bool erasing = pWriter->currentOperation() == 1;
        const QString text =
            erasing ? QStringLiteral("The CD-RW is still being erased. Closing the burner stops "
                                     "the erase and leaves the disc unusable until it is erased "
                                     "again.\r\n\r\nStop the erase and close?")
                    : QStringLiteral("The CD is still being written. Closing the burner stops "
                                     "the write and the disc may be unusable.\r\n\r\nStop the "
                                     "write and close?");
        const MsgAnswer answer = m_ui.messageBox(MessageBoxOptions()
                                                     .Text(text)
                                                     .Title(windowTitle())
                                                     .Icon(MsgIcon::Question)
                                                     .Buttons(MsgButtons::YesNo)
                                                     .DefaultButton(2));
        if (answer != MsgAnswer::Yes)
            return false;
    }
    pWriter->abort();
    // The writer is released only once the operation has ended.
    while (pWriter && pWriter->busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

void frmMainCDBurner::closeEvent(QCloseEvent *event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    if (!settleRunningOperation()) {
        event->ignore();
        return;
    }
    m_closed = true;
    for (QWidget *dialog :
         std::initializer_list<QWidget *>{m_write, m_erase, m_discInfo, m_choose, m_warning})
        if (dialog)
            dialog->hide();
    if (pWriter) {
        pWriter->close();
        pWriter.reset();
    }
    m_waitCursor.set(false);
    event->accept();
    emit unloaded();
}

} // namespace tonvik::jukebox
