#include "grab/frmMain.h"

#include "grab/core/grab_naming.h"
#include "grab/core/rip.h"
#include "grab/frmFreeDB.h"
#include "grab/frmGrabOptions.h"
#include "grab/frmPlayTrack.h"
#include "platform/disc/cd_grabber.h"
#include "shared/helpers.h"
#include "shared/ui_services.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

namespace tonvik::grab {

using widgets::setTwipsGeometry;

namespace {

const QString kMessageTitle = QStringLiteral("Tonvik_Grab");
// The check state a row had when the window last looked at it, so a change
// of the check tells itself apart from a change of a text.
constexpr int kCheckRole = Qt::UserRole + 1;

enum Picture { PicOptions, PicDrive };

QIcon picture(Picture which)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (which == PicOptions) {
        // A list with ticks: the options.
        p.setPen(QPen(QColor(0, 0, 128), 2));
        for (int y : {5, 10, 15}) {
            p.drawLine(QPointF(8, y), QPointF(17, y));
            p.drawPoint(QPointF(4, y));
        }
    } else {
        // A disc.
        p.setPen(QPen(QColor(90, 90, 90), 1));
        QRadialGradient g(QPointF(10, 10), 9);
        g.setColorAt(0, QColor(235, 235, 250));
        g.setColorAt(1, QColor(160, 170, 210));
        p.setBrush(g);
        p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(7.5, 7.5, 5, 5));
    }
    return QIcon(pm);
}

} // namespace

frmMain::frmMain(UiServices &ui, Components components, QWidget *parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint),
      m_ui(ui), m_components(std::move(components))
{
    setObjectName(QStringLiteral("frmMain"));
    m_look = widgets::setUpMainWindow(this, ui, kCaption, 10200, 6960);
    // The grabber starts no other program, the help viewer included.
    for (QAction *a : m_look.frame->menu()->actions()) {
        if (a->isSeparator() || a == m_look.frame->helpAction())
            a->setVisible(false);
    }
    buildControls();
    buildMenus();
    m_look.resizer->capture();
    // Fixed in size, centred.
    adjustSize();
    setFixedSize(size());
    widgets::centreOnScreen(this);
    connectControls();

    // Load: every step on its own.
    m_albumInfo = m_grabbing = m_cancel = m_scratchWarned = false;
    m_format = 1;
    m_albumInfoSource = 1;
    try {
        if (m_components.player)
            m_player = m_components.player();
    } catch (const std::exception &) {
    }
    try {
        if (m_components.grabber)
            m_grabber = m_components.grabber();
    } catch (const std::exception &) {
    }
    connectGrabber();
}

frmMain::~frmMain()
{
    // The dialogs hold the grabber: they go first.
    delete m_grabOptions;
    delete m_freeDB;
    if (m_grabber)
        m_grabber->disconnect(this);
    m_grabber.reset();
    m_player.reset();
    if (m_busyCursor)
        QApplication::restoreOverrideCursor();
}

// ------------------------------------------------------------------ building

void frmMain::buildControls()
{
    QWidget *form = m_look.form;
    const auto label = [form](const QString &text, int left, int top, int width) {
        auto *l = new QLabel(text, form);
        setTwipsGeometry(l, left, top, width, 285);
        return l;
    };
    const auto lineEdit = [form](const char *name, int left, int top, int width) {
        auto *e = new QLineEdit(form);
        e->setObjectName(QString::fromLatin1(name));
        setTwipsGeometry(e, left, top, width, 330);
        return e;
    };
    const auto checkBox = [form](const char *name, const QString &text, int left, int width) {
        auto *c = new QCheckBox(text, form);
        c->setObjectName(QString::fromLatin1(name));
        setTwipsGeometry(c, left, 1965, width, 300);
        return c;
    };
    const auto pictureButton = [form](const char *name, const QIcon &icon, int left) {
        auto *b = new QPushButton(form);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icon);
        b->setFocusPolicy(Qt::NoFocus);
        setTwipsGeometry(b, left, 1215, 450, 390);
        return b;
    };

    // Target path frame. The frames are drawn behind controls that belong
    // to the form itself.
    auto *target = new QGroupBox(form);
    target->setObjectName(QStringLiteral("FrameTarget"));
    setTwipsGeometry(target, 120, 60, 6120, 1065);
    label(QStringLiteral("Target path:"), 240, 255, 1260);
    txtTarget = lineEdit("txtTarget", 1500, 225, 4170);
    txtTarget->setReadOnly(true);
    QFont bold = txtTarget->font();
    bold.setBold(true);
    txtTarget->setFont(bold);
    cmdTarget = new QPushButton(QStringLiteral("..."), form);
    cmdTarget->setObjectName(QStringLiteral("cmdTarget"));
    setTwipsGeometry(cmdTarget, 5730, 225, 420, 330);
    label(QStringLiteral("Album name:"), 240, 660, 1260);
    txtAlbumName = lineEdit("txtAlbumName", 1500, 630, 4650);

    // Format and grab.
    auto *format = new QGroupBox(form);
    format->setObjectName(QStringLiteral("FrameFormat"));
    setTwipsGeometry(format, 6360, 60, 3720, 1065);
    const QString formats[2] = {QStringLiteral("WAV"), QStringLiteral("MP3")};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(formats[i], form);
        b->setObjectName(QStringLiteral("opFormat%1").arg(i));
        setTwipsGeometry(b, 6480, 240 + i * 405, 900, 300);
        opFormat[std::size_t(i)] = b;
    }
    opFormat[0]->setChecked(true);
    cmdGrab = new QPushButton(QStringLiteral("Rip track(s) to WAV"), form);
    cmdGrab->setObjectName(QStringLiteral("cmdGrab"));
    setTwipsGeometry(cmdGrab, 7440, 225, 2520, 720);

    // Drives and picture buttons.
    label(QStringLiteral("CD-ROM view: "), 120, 1275, 1380);
    driveCombo = new QComboBox(form);
    driveCombo->setObjectName(QStringLiteral("driveCombo"));
    setTwipsGeometry(driveCombo, 1500, 1245, 7020, 330);
    cmdOptionsMenu = pictureButton("cmdOptionsMenu", picture(PicOptions), 8610);
    cmdDriveMenu = pictureButton("cmdDriveMenu", picture(PicDrive), 9105);
    cmdPlay = pictureButton("cmdPlay", style()->standardIcon(QStyle::SP_MediaPlay), 9600);
    setTwipsGeometry(cmdPlay, 9600, 1215, 480, 390);

    // Session\Track view.
    auto *view = new QGroupBox(QStringLiteral("Session\\Track view: "), form);
    view->setObjectName(QStringLiteral("FrameView"));
    setTwipsGeometry(view, 120, 1680, 9960, 4890);
    chkLoadAlbumInfo =
        checkBox("chkLoadAlbumInfo", QStringLiteral("Load CD Album Information"), 240, 3060);
    chkReadISRC = checkBox("chkReadISRC", QStringLiteral("Read track ISRC"), 3360, 1860);
    chkSelectAll = checkBox("chkSelectAll", QStringLiteral("Select all"), 5280, 1260);
    chkDeselectAll = checkBox("chkDeselectAll", QStringLiteral("Deselect all"), 6600, 1320);
    udAlbumNumber = new QSpinBox(form);
    udAlbumNumber->setObjectName(QStringLiteral("udAlbumNumber"));
    udAlbumNumber->setRange(0, 0);
    udAlbumNumber->setValue(0);
    udAlbumNumber->setAlignment(Qt::AlignCenter);
    udAlbumNumber->setKeyboardTracking(false);
    setTwipsGeometry(udAlbumNumber, 8880, 1950, 1080, 330);
    txtAlbumNumber = udAlbumNumber->findChild<QLineEdit *>();
    txtAlbumNumber->setObjectName(QStringLiteral("txtAlbumNumber"));
    txtAlbumNumber->setReadOnly(true);
    label(QStringLiteral("Album #:"), 7920, 1980, 900)->setAlignment(Qt::AlignRight);

    label(QStringLiteral("Album:"), 240, 2415, 660);
    txtAlbum = lineEdit("txtAlbum", 900, 2385, 3000);
    label(QStringLiteral("Artist:"), 4020, 2415, 660);
    txtArtist = lineEdit("txtArtist", 4680, 2385, 2340);
    label(QStringLiteral("Genre:"), 7140, 2415, 660);
    txtGenre = lineEdit("txtGenre", 7800, 2385, 1260);
    txtYear = lineEdit("txtYear", 9120, 2385, 840);

    TrackListView = new QTreeWidget(form);
    TrackListView->setObjectName(QStringLiteral("TrackListView"));
    TrackListView->setHeaderLabels({QStringLiteral("Track Name"),
                                    QStringLiteral("Type"),
                                    QStringLiteral("ISRC"),
                                    QStringLiteral("Duration"),
                                    QStringLiteral("Percent")});
    TrackListView->setRootIsDecorated(false);
    TrackListView->setUniformRowHeights(true);
    TrackListView->setSelectionMode(QAbstractItemView::SingleSelection);
    TrackListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TrackListView->setAllColumnsShowFocus(true);
    TrackListView->header()->setStretchLastSection(true);
    setTwipsGeometry(TrackListView, 240, 2820, 9720, 3630);
    TrackListView->header()->resizeSection(ColName, 250);
    TrackListView->header()->resizeSection(ColType, 130);
    TrackListView->header()->resizeSection(ColIsrc, 110);
    TrackListView->header()->resizeSection(ColDuration, 80);
    TrackListView->viewport()->installEventFilter(this);

    ProgressBar1 = new QProgressBar(form);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 10000);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    setTwipsGeometry(ProgressBar1, 120, 6660, 9960, 195);
    ProgressBar1->hide();

    // Status bar: disc type, operation, CDDB id.
    const int widths[3] = {1800, 5760, 2400};
    for (int i = 0; i < 3; ++i) {
        auto *panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i + 1));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setMinimumWidth(widgets::twips(widths[i]));
        statusBar()->addWidget(panel, i == 1 ? 1 : 0);
        StatusPanel[std::size_t(i)] = panel;
    }
    statusBar()->setSizeGripEnabled(false);
    StatusPanel[0]->setText(QStringLiteral("No Disc"));

    // Tips.
    widgets::setBalloonTip(
        cmdTarget, kCaption, {QStringLiteral("Set target folder for ripped files")});
    widgets::setBalloonTip(driveCombo, kCaption, {QStringLiteral("Drive Name")});
    widgets::setBalloonTip(
        cmdGrab, kCaption, {QStringLiteral("Rip selected tracks to selected format...")});
    widgets::setBalloonTip(cmdOptionsMenu, kCaption, {QStringLiteral("Open options menu")});
    widgets::setBalloonTip(cmdDriveMenu, kCaption, {QStringLiteral("Open CD options  menu")});
    widgets::setBalloonTip(cmdPlay, kCaption, {QStringLiteral("Play selected track")});
}

void frmMain::buildMenus()
{
    mnuOptions = new QMenu(QStringLiteral("Options"), this);
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    mnuOptions->addAction(
        QStringLiteral("Grab Track Options ..."), this, [this] { openGrabOptions(); });
    mnuOptions->addAction(
        QStringLiteral("FreeDB Options ..."), this, [this] { openFreeDBOptions(); });

    mnuDrive = new QMenu(QStringLiteral("CD\\DVD Drive"), this);
    mnuDrive->setObjectName(QStringLiteral("mnuDrive"));
    mnuDrive->addAction(QStringLiteral("Refresh CD"), this, [this] { refreshCD(); });
    mnuDrive->addAction(
        QStringLiteral("Eject"), this, [this] { command([&] { grabber_().eject(); }); });
    mnuDrive->addAction(QStringLiteral("Close Drive Tray"), this, [this] {
        command([&] { grabber_().closeTray(); });
    });
    mnuDrive->addSeparator();
    mnuDrive->addAction(
        QStringLiteral("Tray Lock"), this, [this] { command([&] { grabber_().lockTray(); }); });
    mnuDrive->addAction(
        QStringLiteral("Tray UnLock"), this, [this] { command([&] { grabber_().unlockTray(); }); });
}

void frmMain::connectControls()
{
    connect(cmdTarget, &QPushButton::clicked, this, [this] { on_cmdTarget_clicked(); });
    connect(driveCombo, &QComboBox::activated, this, [this](int i) { on_driveCombo_activated(i); });
    for (int i = 0; i < 2; ++i)
        connect(opFormat[std::size_t(i)], &QRadioButton::clicked, this, [this, i] {
            on_opFormat_clicked(i + 1);
        });
    connect(cmdGrab, &QPushButton::clicked, this, [this] { on_cmdGrab_clicked(); });
    connect(chkReadISRC, &QCheckBox::clicked, this, [this] { on_chkReadISRC_clicked(); });
    connect(chkLoadAlbumInfo, &QCheckBox::clicked, this, [this] { on_chkLoadAlbumInfo_clicked(); });
    connect(
        chkSelectAll, &QCheckBox::clicked, this, [this](bool c) { on_chkSelectAll_clicked(c); });
    connect(chkDeselectAll, &QCheckBox::clicked, this, [this](bool c) {
        on_chkDeselectAll_clicked(c);
    });
    connect(udAlbumNumber, &QSpinBox::valueChanged, this, [this](int v) {
        on_udAlbumNumber_valueChanged(v);
    });
    connect(TrackListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *row, int col) {
        on_TrackListView_itemChanged(row, col);
    });
    connect(TrackListView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *row) {
        applyRowRules(row);
    });
    connect(TrackListView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *row) {
        if (!m_filling)
            applyRowRules(row);
    });
    connect(cmdOptionsMenu, &QPushButton::clicked, this, [this] {
        mnuOptions->popup(cmdOptionsMenu->mapToGlobal(QPoint(0, cmdOptionsMenu->height())));
    });
    connect(cmdDriveMenu, &QPushButton::clicked, this, [this] {
        mnuDrive->popup(cmdDriveMenu->mapToGlobal(QPoint(0, cmdDriveMenu->height())));
    });
    connect(cmdPlay, &QPushButton::clicked, this, [this] { on_cmdPlay_clicked(); });
}

void frmMain::connectGrabber()
{
    if (!m_grabber)
        return;
    disc::AudioCDGrabber *g = m_grabber.get();
    connect(g, &disc::AudioCDGrabber::OperationProgress, this, [this](double p) {
        on_grabber_OperationProgress(p);
    });
    connect(g, &disc::AudioCDGrabber::GrabRetry, this, [this](int retry, int sector) {
        on_grabber_GrabRetry(retry, sector);
    });
    connect(g, &disc::AudioCDGrabber::MediaChange, this, [this] { on_grabber_MediaChange(); });
    connect(g, &disc::AudioCDGrabber::FreeDBQueryStatus, this, [this](int s) {
        on_grabber_FreeDBQueryStatus(s);
    });
}

// ------------------------------------------------------------------ helpers

disc::AudioCDGrabber &frmMain::grabber_()
{
    if (!m_grabber)
        throw audio::EngineError(QStringLiteral("There is no CD grabber"));
    return *m_grabber;
}

template <typename F> bool frmMain::command(F &&f)
{
    try {
        f();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void frmMain::setBusy(bool busy)
{
    if (busy == m_busyCursor)
        return;
    m_busyCursor = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

int frmMain::formatFromOptions()
{
    if (opFormat[1]->isChecked())
        m_format = 2;
    else if (opFormat[0]->isChecked())
        m_format = 1;
    return m_format;
}

void frmMain::setGrabCaption()
{
    cmdGrab->setText(m_format == 2 ? QStringLiteral("Grab Track to MP3")
                                   : QStringLiteral("Grab Track to WAV"));
}

void frmMain::setChecked(QTreeWidgetItem *row, bool on)
{
    const bool filling = m_filling;
    m_filling = true;
    row->setCheckState(ColName, on ? Qt::Checked : Qt::Unchecked);
    row->setData(ColName, kCheckRole, on);
    m_filling = filling;
}

void frmMain::EnableControls(bool on)
{
    formatFromOptions();
    for (QWidget *w : std::initializer_list<QWidget *>{cmdOptionsMenu,
                                                       cmdDriveMenu,
                                                       driveCombo,
                                                       chkLoadAlbumInfo,
                                                       cmdGrab,
                                                       cmdPlay,
                                                       udAlbumNumber,
                                                       chkReadISRC})
        w->setEnabled(on);
    if (on)
        setGrabCaption();
    QCoreApplication::processEvents();
}

// ------------------------------------------------------------------ start-up

void frmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_activated) {
        m_activated = true;
        firstActivation();
    }
}

void frmMain::firstActivation()
{
    // The skin is the program's, applied when it starts. An error ends the
    // sequence.
    command([&] {
        m_userName = storedUserName();
        disc::AudioCDGrabber &g = grabber_();
        g.initialize();
        g.setReadMode(1);
        g.setRetries(1);
        driveCombo->clear();
        const int count = g.driveCount();
        for (int n = 1; n <= count; ++n) {
            g.selectDrive(n);
            driveCombo->addItem(QLatin1Char('[') + g.driveLetter() + QStringLiteral("]  ") +
                                g.driveText(1) + QStringLiteral("  ") + g.driveText(2) +
                                QStringLiteral("  ") + g.driveText(3));
        }
        if (driveCombo->count() > 0) {
            driveCombo->setCurrentIndex(0);
            on_driveCombo_activated(0);
        }
        m_audioFile = &g.outputFile();
        setBusy(false);
        // With a drive, reading its disc has set the controls: a drive
        // without a usable disc leaves only the drive list and menu.
        if (driveCombo->count() == 0)
            EnableControls(true);
    });
}

void frmMain::on_driveCombo_activated(int index)
{
    command([&] { grabber_().selectDrive(index + 1); });
    m_albumInfo = false;
    RefreshDiscInfo();
}

// ------------------------------------------------------------------ disc and list

void frmMain::RefreshDiscInfo()
{
    if (m_running) {
        // The rows are being grabbed: the disc is read again after the run.
        m_mediaChanged = true;
        return;
    }
    if (!m_grabber || m_grabber->currentDrive() == 0)
        return; // no drive, no disc to read
    try {
        StatusPanel[2]->clear();
        repaint();
        {
            const bool filling = m_filling;
            m_filling = true;
            TrackListView->clear();
            m_filling = filling;
            m_runRows.clear();
            m_resultsUnseen = false;
        }
        EnableControls(false);
        {
            const QSignalBlocker quiet(udAlbumNumber);
            udAlbumNumber->setRange(0, 0);
            udAlbumNumber->setValue(0);
        }
        for (QLineEdit *box : {txtAlbum, txtArtist, txtGenre, txtYear})
            box->clear();

        disc::AudioCDGrabber &g = grabber_();
        g.refresh();
        const int state = g.discState();
        // An unrecognised disc has no sessions to read either: it is named
        // as such rather than taken for an empty one.
        const auto limited = [this](const QString &panel) {
            StatusPanel[0]->setText(panel);
            driveCombo->setEnabled(true);
            cmdDriveMenu->setEnabled(true);
        };
        if (state == 0) {
            limited(QStringLiteral("No disc"));
            return;
        }
        if (state == 2) {
            limited(QStringLiteral("Unrecognized"));
            return;
        }
        if (g.sessionCount() <= 0) {
            limited(QStringLiteral("Empty disc"));
            m_ui.messageBox(MessageBoxOptions().Text(kEmptyDisc).Title(kMessageTitle));
            return;
        }
        StatusPanel[2]->setText(cddbIdText(g.cddbId()));
        StatusPanel[0]->setText(mediaTypeText(g.mediaType()));
        if (chkLoadAlbumInfo->isChecked()) {
            StatusPanel[1]->setText(
                QStringLiteral("Quering CD Album information from FreeDB server..."));
            g.queryAlbumInfo(m_freeDBInfo, m_albumInfoSource);
        } else {
            EnableControls(true);
            RefreshTrackList();
        }
    } catch (const std::exception &) {
        // Nothing more is read; the drive can still be changed or refreshed.
        driveCombo->setEnabled(true);
        cmdDriveMenu->setEnabled(true);
    }
}

void frmMain::RefreshTrackList()
{
    if (m_running) {
        m_mediaChanged = true;
        return;
    }
    int sessions = 0;
    if (!command([&] { sessions = grabber_().sessionCount(); }) || sessions <= 0) {
        const QSignalBlocker quiet(udAlbumNumber);
        udAlbumNumber->setRange(0, 0);
        udAlbumNumber->setValue(0);
        return;
    }
    EnableControls(false);
    StatusPanel[1]->setText(QStringLiteral("Refreshing track list view..."));
    setBusy(true);
    command([&] {
        disc::AudioCDGrabber &g = grabber_();
        int highest = 1;
        if (chkLoadAlbumInfo->isChecked()) {
            highest = g.albumCount();
        } else {
            // Without a look-up there is no entry to choose; the first is
            // the one in force.
            command([&] { g.selectAlbum(0); });
        }
        {
            const QSignalBlocker quiet(udAlbumNumber);
            udAlbumNumber->setRange(1, std::max(1, highest));
            udAlbumNumber->setValue(g.currentAlbum() + 1);
        }
        if (m_albumInfo) {
            txtAlbum->setText(g.albumTitle());
            txtArtist->setText(g.albumArtist());
            txtGenre->setText(g.albumGenre());
            txtYear->setText(QString::number(g.albumYear()));
        } else {
            for (QLineEdit *box : {txtAlbum, txtArtist, txtGenre, txtYear})
                box->clear();
        }
        {
            const bool filling = m_filling;
            m_filling = true;
            TrackListView->clear();
            m_filling = filling;
            m_runRows.clear();
            m_resultsUnseen = false;
        }
        for (int s = 0; s < g.sessionCount(); ++s) {
            g.selectSession(s);
            for (int t = 0; t < g.trackCount(); ++t) {
                g.selectTrack(t);
                InsertTrackInfoToTrackListView(s, t);
            }
        }
        if (TrackListView->topLevelItemCount() > 0) {
            QTreeWidgetItem *first = TrackListView->topLevelItem(0);
            {
                const bool filling = m_filling;
                m_filling = true;
                TrackListView->setCurrentItem(first);
                m_filling = filling;
            }
            TrackListView->scrollToItem(first);
            applyRowRules(first);
        }
    });
    EnableControls(true);
    StatusPanel[1]->clear();
    setBusy(false);
    repaint();
}

void frmMain::InsertTrackInfoToTrackListView(int IndSession, int IndTrack)
{
    disc::AudioCDGrabber &g = grabber_();
    auto *row = new QTreeWidgetItem;
    row->setData(ColName, Qt::UserRole, qint16(IndSession * 100 + IndTrack));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    chkSelectAll->setChecked(false);
    const QString name = trackName(m_albumInfo ? g.trackTitle() : QString(), IndTrack + 1);
    row->setText(ColName, name);
    row->setText(ColType, trackTypeText(g.trackType()));
    if (chkReadISRC->isChecked()) {
        const QString isrc = g.isrc();
        row->setText(ColIsrc, isrc.isEmpty() ? QStringLiteral("N/A") : isrc);
    }
    row->setText(ColDuration, durationText(g.trackLength()));
    row->setText(ColPercent, QStringLiteral("0%"));
    const bool filling = m_filling;
    m_filling = true;
    row->setCheckState(ColName, Qt::Unchecked);
    row->setData(ColName, kCheckRole, false);
    TrackListView->addTopLevelItem(row);
    m_filling = filling;
}

void frmMain::applyRowRules(QTreeWidgetItem *row)
{
    if (!row || m_running)
        return;
    const int tag = row->data(ColName, Qt::UserRole).toInt();
    command([&] {
        grabber_().selectSession(tag / 100);
        grabber_().selectTrack(tag % 100);
    });
}

void frmMain::on_TrackListView_itemChanged(QTreeWidgetItem *row, int column)
{
    if (column != ColName)
        return;
    const bool now = row->checkState(ColName) == Qt::Checked;
    const bool before = row->data(ColName, kCheckRole).toBool();
    if (now == before)
        return; // a text changed, not the check
    if (m_filling) {
        setChecked(row, now);
        return;
    }
    if (m_running) {
        setChecked(row, before);
        return;
    }
    setChecked(row, now);
    {
        const bool filling = m_filling;
        m_filling = true;
        TrackListView->setCurrentItem(row);
        m_filling = filling;
    }
    applyRowRules(row);
    if (now) {
        int type = 0;
        if (command([&] { type = grabber_().trackType(); }) && type != 0)
            setChecked(row, false);
    }
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    // During a grab a click on a row does nothing.
    if (m_running && watched == TrackListView->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::on_chkSelectAll_clicked(bool checked)
{
    if (!checked || m_running)
        return;
    chkDeselectAll->setChecked(false);
    for (int i = 0; i < TrackListView->topLevelItemCount(); ++i)
        setChecked(TrackListView->topLevelItem(i), true);
}

void frmMain::on_chkDeselectAll_clicked(bool checked)
{
    if (!checked || m_running)
        return;
    chkSelectAll->setChecked(false);
    for (int i = 0; i < TrackListView->topLevelItemCount(); ++i)
        setChecked(TrackListView->topLevelItem(i), false);
}

// ------------------------------------------------------------------ other commands

void frmMain::on_cmdTarget_clicked()
{
    const QString folder =
        BrowseForFolder(m_ui, QStringLiteral("Choose an output files folder..."));
    if (folder.isEmpty() || folder == kBrowseCanceled)
        return;
    txtTarget->setText(folder);
    m_targetFolder = txtTarget->text();
}

void frmMain::on_opFormat_clicked(int format)
{
    m_format = format;
    // During a grab the button stays the stop button; the next track is
    // grabbed in the new format.
    if (!m_running)
        setGrabCaption();
}

void frmMain::on_chkReadISRC_clicked()
{
    const MsgAnswer answer =
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("Refresh the CD Information?"))
                            .Title(QStringLiteral("ISRC option changed"))
                            .Icon(MsgIcon::Question)
                            .Buttons(MsgButtons::YesNo));
    if (answer == MsgAnswer::Yes)
        RefreshTrackList();
}

void frmMain::on_chkLoadAlbumInfo_clicked()
{
    if (!chkLoadAlbumInfo->isChecked())
        m_albumInfo = false;
    const MsgAnswer answer =
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("Refresh the CD Information?"))
                            .Title(QStringLiteral("FreeDB options changed"))
                            .Icon(MsgIcon::Question)
                            .Buttons(MsgButtons::YesNo));
    if (answer == MsgAnswer::Yes)
        RefreshDiscInfo();
}

void frmMain::refreshCD()
{
    m_albumInfo = false;
    RefreshDiscInfo();
}

void frmMain::on_udAlbumNumber_valueChanged(int value)
{
    if (udAlbumNumber->minimum() == 0 && udAlbumNumber->maximum() == 0)
        return;
    command([&] { grabber_().selectAlbum(value - 1); });
    RefreshTrackList();
}

void frmMain::on_cmdPlay_clicked()
{
    if (!m_grabber || !m_player)
        return;
    frmPlayTrack::openFor(*m_grabber, *m_player, m_ui, this);
}

void frmMain::openGrabOptions()
{
    if (!m_grabber)
        return;
    if (!m_grabOptions)
        m_grabOptions = new frmGrabOptions(*m_grabber, this);
    m_grabOptions->exec();
}

void frmMain::openFreeDBOptions()
{
    if (!m_grabber)
        return;
    if (!m_freeDB)
        m_freeDB = new frmFreeDB(*m_grabber, m_freeDBInfo, m_albumInfoSource, m_userName, this);
    m_freeDB->exec();
    if (m_closing || !chkLoadAlbumInfo->isChecked())
        return;
    const MsgAnswer answer =
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("Refresh the CD Album Information?"))
                            .Title(QStringLiteral("FreeDB options changed"))
                            .Icon(MsgIcon::Question)
                            .Buttons(MsgButtons::YesNo));
    if (answer == MsgAnswer::Yes)
        RefreshDiscInfo();
}

// ------------------------------------------------------------------ grabber events

void frmMain::on_grabber_MediaChange()
{
    if (m_running) {
        m_mediaChanged = true;
        return;
    }
    tellRunResults();
    RefreshDiscInfo();
    m_albumInfo = false;
}

void frmMain::tellRunResults()
{
    if (!m_resultsUnseen)
        return;
    m_resultsUnseen = false;
    QStringList failed;
    for (QTreeWidgetItem *row : std::as_const(m_runRows)) {
        if (TrackListView->indexOfTopLevelItem(row) >= 0 && row->text(ColPercent) == kFailed)
            failed << QStringLiteral("%1 (%2)")
                          .arg(row->data(ColName, Qt::UserRole).toInt() % 100 + 1)
                          .arg(row->text(ColName));
    }
    const QString text =
        failed.isEmpty()
            ? QStringLiteral("The disc has changed. Every track of the last grab was grabbed.")
            : QStringLiteral("The disc has changed. These tracks of the last grab were not "
                             "grabbed: %1.")
                  .arg(failed.join(QStringLiteral(", ")));
    m_ui.messageBox(MessageBoxOptions().Text(text).Title(kMessageTitle).Icon(
        failed.isEmpty() ? MsgIcon::Information : MsgIcon::Warning));
}

void frmMain::on_grabber_FreeDBQueryStatus(int STATUS)
{
    switch (STATUS) {
    case 1:
    case 2:
        EnableControls(false);
        break;
    case 3:
        EnableControls(true);
        m_albumInfo = true;
        endQuery();
        break;
    case -1:
    case -2:
        EnableControls(true);
        m_albumInfo = false;
        endQuery();
        break;
    default:
        break;
    }
}

void frmMain::endQuery()
{
    EnableControls(true);
    RefreshTrackList();
    StatusPanel[1]->clear();
}

// ------------------------------------------------------------------ grab

void frmMain::on_cmdGrab_clicked()
{
    if (m_targetFolder.isEmpty()) {
        m_ui.messageBox(MessageBoxOptions().Text(kNoTargetFolder).Title(kMessageTitle));
        return;
    }
    formatFromOptions();
    if (m_grabbing || m_running) {
        ProgressBar1->setValue(10); // 0.1 %
        m_cancel = true;
        StatusPanel[1]->setText(QStringLiteral("Canceling..."));
        cmdGrab->setEnabled(false);
        command([&] { grabber_().stopGrab(); });
        return;
    }
    setGrabCaption();
    EnableControls(false);
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    setBusy(true);
    m_resultsUnseen = false;
    GrabCheckedTracks();
    if (!m_closing)
        EnableControls(true);
    StatusPanel[1]->clear();
    ProgressBar1->hide();
    setBusy(false);
    // A failed track stays in view until the user has been told of it, also
    // when the disc changes just after the run.
    for (QTreeWidgetItem *row : std::as_const(m_runRows))
        if (row->text(ColPercent) == kFailed)
            m_resultsUnseen = true;
    if (m_mediaChanged && !m_closing) {
        // The disc changed while the tracks were grabbed.
        m_mediaChanged = false;
        m_resultsUnseen = true;
        on_grabber_MediaChange();
    }
}

void frmMain::GrabCheckedTracks()
{
    m_cancel = false;
    m_running = true;
    QList<QTreeWidgetItem *> checked;
    for (int i = 0; i < TrackListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = TrackListView->topLevelItem(i);
        if (row->checkState(ColName) == Qt::Checked) {
            row->setText(ColPercent, QStringLiteral("0%"));
            row->setToolTip(ColPercent, QString());
            checked << row;
        }
    }
    m_checkedCount = int(checked.size());
    m_currentNumber = 0;
    m_runNames = RunNames();
    m_runRows = checked;
    // Wakes the wait below at least every 0.2 s.
    QTimer tick;
    tick.start(200);
    for (QTreeWidgetItem *row : checked) {
        ++m_currentNumber;
        m_currentRow = row;
        const int tag = row->data(ColName, Qt::UserRole).toInt();
        const bool selected = command([&] {
            grabber_().selectSession(tag / 100);
            grabber_().selectTrack(tag % 100);
        });
        {
            const bool filling = m_filling;
            m_filling = true;
            TrackListView->setCurrentItem(row);
            m_filling = filling;
        }
        TrackListView->scrollToItem(row);
        if (!selected || !GrabTrack(row->text(ColName))) {
            row->setText(ColPercent, kFailed);
        }
        // The track ends with the grabber's final progress, after success,
        // a stop or a failure alike. Should that never come while the
        // grabber says it is done, the wait ends anyway.
        QElapsedTimer idle;
        while (m_grabbing && !m_closing) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!m_grabbing || (m_grabber && m_grabber->grabbing()))
                continue;
            if (!idle.isValid())
                idle.start();
            else if (idle.elapsed() > 1000)
                m_grabbing = false;
        }
        if (m_cancel || m_closing)
            break;
    }
    m_running = false;
    m_currentRow = nullptr;
}

bool frmMain::GrabTrack(const QString &name)
{
    m_grabbing = true;
    try {
        disc::AudioCDGrabber &g = grabber_();
        const bool mp3 = formatFromOptions() == 2;
        const int number = g.currentTrack() + 1;
        const TrackTarget target =
            trackTarget(m_runNames, m_targetFolder, txtAlbumName->text(), name, mp3, number);
        // A file already there fails the track before a sector is read.
        if (!target.problem.isEmpty())
            throw disc::EngineError(target.problem);
        const disc::GrabTags tags =
            m_albumInfo ? disc::albumTags(g, name, number, g.trackCount()) : disc::GrabTags();
        m_currentFile = target.fileName;
        g.grab(target.path, tags);
        cmdGrab->setEnabled(true);
        cmdGrab->setText(kStopCaption);
        return true;
    } catch (const std::exception &error) {
        m_grabbing = false;
        if (m_currentRow)
            m_currentRow->setToolTip(ColPercent, QString::fromUtf8(error.what()));
        return false;
    }
}

void frmMain::on_grabber_OperationProgress(double percent)
{
    if (!m_running || !m_currentRow) {
        if (percent >= 100)
            m_grabbing = false;
        return;
    }
    const double overall = overallPercent(percent, m_currentNumber, m_checkedCount);
    ProgressBar1->setValue(std::clamp(qRound(overall * 100), 0, 10000));
    StatusPanel[1]->setText(overallText(overall));
    if (percent < 100) {
        m_currentRow->setText(ColPercent, rowPercentText(percent));
        return;
    }
    // The track is finished: done, stopped or failed.
    QString error;
    int unread = 0;
    bool leftOut = false;
    command([&] {
        error = grabber_().grabError();
        unread = grabber_().grabUnreadSectors();
        leftOut = grabber_().errorAction() == 2;
    });
    if (error.isEmpty()) {
        m_runNames.take(m_currentFile);
        if (unread > 0) {
            // The file is there, but not all of the track is in it.
            const QString lost = unreadSectorsText(unread, leftOut);
            m_currentRow->setText(ColPercent,
                                  rowPercentText(percent) + QStringLiteral(" (") + lost +
                                      QLatin1Char(')'));
            m_currentRow->setToolTip(ColPercent, lost);
        } else {
            m_currentRow->setText(ColPercent, rowPercentText(percent));
        }
    } else if (!m_cancel) {
        m_currentRow->setText(ColPercent, kFailed);
        m_currentRow->setToolTip(ColPercent, error);
    }
    m_grabbing = false;
}

void frmMain::on_grabber_GrabRetry(int, int)
{
    // Set before the warning: retries go on arriving while it is shown.
    if (!m_scratchWarned) {
        m_scratchWarned = true;
        // The user answers with the normal pointer; the grab goes on meanwhile.
        const bool busy = m_busyCursor;
        setBusy(false);
        m_ui.messageBox(MessageBoxOptions().Text(kScratched).Title(kMessageTitle));
        openGrabOptions();
        setBusy(busy && m_running);
    }
    repaint();
}

// ------------------------------------------------------------------ closing

void frmMain::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    m_cancel = true;
    command([&] { grabber_().release(); });
    // Every other window of the program closes with this one.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible())
            w->close();
    }
    event->accept();
}

} // namespace tonvik::grab
