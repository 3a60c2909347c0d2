#include "jukebox/frmMain.h"

#include "jukebox/CDPlayer.h"
#include "jukebox/frmEdit.h"
#include "jukebox/frmMainCDBurner.h"
#include "jukebox/frmMiniPlayer.h"
#include "jukebox/frmProcessing.h"
#include "jukebox/frmWme2.h"
#include "jukebox/core/library_logic.h"
#include "jukebox/list_player.h"
#include "jukebox/mpris.h"
#include "platform/audio/file_player.h"
#include "platform/disc/cd_writer.h"
#include "shared/helpers.h"
#include "shared/native_path.h"
#include "shared/paths.h"
#include "shared/playlist_file.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "shared/ui_services.h"
#include "widgets/audio_widgets.h"
#include "widgets/program.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace tonvik::jukebox {

bool &burnListFlag()
{
    static bool flag = false;
    return flag;
}

namespace {

const QString kAudioFilter = QStringLiteral("Audio file (*.mp3;*.wav) |*.mp3; *.wav");
const QString kPlaylistFilter = QStringLiteral("MU3 Playlist (*.m3u) |*.m3u|");
constexpr int kList1BuiltInHeight = 735; // twips
constexpr int kPumpIntervalMs = 15;

// A stored colour: decimal text of 0x00BBGGRR. Anything else is an error.
std::uint32_t parseColor(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > 0xFFFFFFFFLL)
        throw std::invalid_argument("colour value is not a number");
    return std::uint32_t(value) & 0xFFFFFF;
}

double parseFontSize(const QString &text)
{
    bool ok = false;
    double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        value = QLocale::system().toDouble(text.trimmed(), &ok);
    if (!ok || !(value > 0.0) || value > 200.0)
        throw std::invalid_argument("font size is not a number");
    return value;
}

// Shows the burner in the hub's place: one at a time, made on demand with the
// disc engine's writer; closing it shows the hub again. Like the mini player
// it is a window of its own, without a parent, so the program does not take
// it for a secondary window and end when some other window closes while the
// hub is hidden. It goes when the hub goes.
void showBurner(frmMain &hub, UiServices &ui)
{
    frmMainCDBurner *burner = frmMainCDBurner::current();
    if (!burner) {
        burner = new frmMainCDBurner(ui, [] { return disc::createCDWriter(); });
        burner->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(burner, &frmMainCDBurner::unloaded, &hub, [&hub] { hub.show(); });
        QObject::connect(&hub, &QObject::destroyed, burner, [burner] { delete burner; });
    }
    burner->show();
    burner->raise();
    burner->activateWindow();
    hub.hide();
}

} // namespace

frmMain::frmMain(UiServices &ui, QWidget *parent) : QMainWindow(parent), m_ui(ui)
{
    setObjectName(QStringLiteral("frmMain"));
    m_look = widgets::setUpMainWindow(this, ui, kCaption, 8910, 5085, 8985, 5175);
    m_designSize = QSize(widgets::twips(8910), widgets::twips(5085));
    m_library = new LibraryModel(this);
    buildControls();
    buildPlayer();
    buildMenus();
    m_look.form->installEventFilter(this);
    lstFiles->viewport()->installEventFilter(this);
    lstFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layoutControls();

    // Load: the list's header is set by the model; then the three settings,
    // where the first failure skips the rest.
    readSettings();
    // Before the window is first shown: the library and its details.
    loadLibrary();
}

frmMain::~frmMain()
{
    m_closing = true;
    delete m_processing;
}

QString frmMain::libraryFile()
{
    return dataFolder() + QStringLiteral("library.m3u");
}

QString frmMain::burnListFile()
{
    return dataFolder() + QStringLiteral("burn_temp.m3u");
}

QString frmMain::printFile()
{
    return dataFolder() + QStringLiteral("Playlist_Contents.txt");
}

void frmMain::buildControls()
{
    QWidget *form = m_look.form;
    auto place = [this](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        m_baseRects.insert(w,
                           QRect(widgets::twips(left),
                                 widgets::twips(top),
                                 widgets::twips(width),
                                 widgets::twips(height)));
    };
    auto button = [&](QPushButton *&b,
                      const char *name,
                      const QString &caption,
                      int left,
                      int top,
                      int width) {
        b = new QPushButton(caption, form);
        place(b, name, left, top, width, 375);
    };
    button(cmdLibrary, "cmdLibrary", QStringLiteral("&Library"), 120, 120, 1095);
    button(cmdPlayList, "cmdPlayList", QStringLiteral("&PlayList"), 1290, 120, 1095);
    button(cmdView, "cmdView", QStringLiteral("&View"), 2460, 120, 1095);
    button(cmdTools, "cmdTools", QStringLiteral("&Tools"), 3630, 120, 1095);
    button(cmdHelp, "cmdHelp", QStringLiteral("&Help"), 4800, 120, 1095);
    imgLogo = new QToolButton(form);
    imgLogo->setText(QStringLiteral("TONVIK"));
    imgLogo->setAutoRaise(true);
    imgLogo->setCursor(Qt::PointingHandCursor);
    imgLogo->setStyleSheet(QStringLiteral(
        "QToolButton { color: #000080; font: bold italic 14pt 'DejaVu Serif'; border: none; }"));
    place(imgLogo, "imgLogo", 6840, 60, 1950, 495);

    lstFiles = new QTableView(form);
    place(lstFiles, "lstFiles", 120, 660, 8670, 2520);
    lstFiles->setModel(m_library);
    lstFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstFiles->setSelectionMode(QAbstractItemView::ContiguousSelection);
    lstFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    lstFiles->setWordWrap(false);
    lstFiles->setCornerButtonEnabled(false);
    lstFiles->verticalHeader()->hide();
    lstFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lstFiles->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    lstFiles->horizontalHeader()->setStretchLastSection(false);
    lstFiles->horizontalHeader()->setSectionsClickable(true);
    lstFiles->horizontalHeader()->setHighlightSections(false);

    List1 = new QListWidget(form);
    place(List1, "List1", 120, 3300, 5400, kList1BuiltInHeight);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setContextMenuPolicy(Qt::CustomContextMenu);
    List1->setUniformItemSizes(true);

    button(cmdPlaylists, "cmdPlaylists", QStringLiteral("&Playlists"), 120, 4200, 1275);
    button(cmdSave, "cmdSave", QStringLiteral("&Save"), 1500, 4200, 1275);
    button(cmdClear, "cmdClear", QStringLiteral("&Clear"), 2880, 4200, 1275);
    button(cmdBurn, "cmdBurn", QStringLiteral("&Burn"), 4260, 4200, 1260);

    const auto tip = [](QWidget *w, const QString &title, const QString &text) {
        widgets::setBalloonTip(w, title, {text});
    };
    tip(cmdLibrary,
        QStringLiteral("Library"),
        QStringLiteral("Add, remove, copy and tag the files of your library"));
    tip(cmdPlayList,
        QStringLiteral("PlayList"),
        QStringLiteral("Load, save, print, copy or burn the playlist"));
    tip(cmdView, QStringLiteral("View"), QStringLiteral("Colours, font size and window options"));
    tip(cmdTools, QStringLiteral("Tools"), QStringLiteral("Start the other programs of the suite"));
    tip(cmdHelp, QStringLiteral("Help"), QStringLiteral("Open the guide"));
    tip(cmdPlaylists,
        QStringLiteral("Playlists"),
        QStringLiteral("Add a playlist file to the playlist view"));
    tip(cmdSave, QStringLiteral("Save"), QStringLiteral("Save the playlist view to a file"));
    tip(cmdClear, QStringLiteral("Clear"), QStringLiteral("Clear the playlist view"));
    tip(cmdBurn, QStringLiteral("Burn"), QStringLiteral("Burn the playlist to an audio CD"));

    connect(cmdHelp, &QPushButton::clicked, this, [this] { on_cmdHelp_clicked(); });
    connect(imgLogo, &QToolButton::clicked, this, [this] { on_imgLogo_clicked(); });
    connect(cmdPlaylists, &QPushButton::clicked, this, [this] {
        on_mnuAddPlaylistToPlaylist_triggered();
    });
    connect(cmdSave, &QPushButton::clicked, this, [this] { on_mnuSavePlaylist_triggered(); });
    connect(cmdClear, &QPushButton::clicked, this, [this] { on_mnuClearPlaylist_triggered(); });
    connect(cmdBurn, &QPushButton::clicked, this, [this] { on_mnuBurn_triggered(); });
    connect(lstFiles, &QTableView::doubleClicked, this, [this] { on_lstFiles_doubleClicked(); });
    connect(lstFiles, &QTableView::clicked, this, [this](const QModelIndex &index) {
        on_lstFiles_clicked(index);
    });
    connect(lstFiles->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // A header click selects the whole column up to the blank row and
        // sorts the library by it.
        if (isBusy() || m_edit || column >= LibraryModel::Spare)
            return;
        m_library->sortRows(1, m_library->fileCount(), column);
        lstFiles->clearSelection();
        saveLibrary();
    });
    connect(lstFiles, &QTableView::customContextMenuRequested, this, [this] {
        on_lstFiles_customContextMenuRequested();
    });
    connect(List1, &QListWidget::customContextMenuRequested, this, [this] {
        on_List1_customContextMenuRequested();
    });
}

void frmMain::buildMenus()
{
    auto add = [this](QMenu *menu, const QString &text, const char *name, auto handler) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    auto later = [](QMenu *menu, const QString &text, const char *name) {
        // Windows that arrive with later work: present, not yet usable.
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(false);
        return action;
    };

    mnuLibrary = new QMenu(QStringLiteral("Library"), this);
    mnuLibrary->setObjectName(QStringLiteral("mnuLibrary"));
    m_libraryChangers = {
        add(mnuLibrary,
            QStringLiteral("Add - file to library"),
            "mnuAddFile",
            [this] { on_mnuAddFile_triggered(); }),
        add(mnuLibrary,
            QStringLiteral("Add - folder of tracks to library"),
            "mnuAddFolder",
            [this] { on_mnuAddFolder_triggered(); }),
        add(mnuLibrary,
            QStringLiteral("Add - playlist to library"),
            "mnuAddPlaylist",
            [this] { on_mnuAddPlaylist_triggered(); }),
        add(mnuLibrary,
            QStringLiteral("Clear - library list"),
            "mnuClearLibrary",
            [this] { on_mnuClearLibrary_triggered(); }),
        add(mnuLibrary,
            QStringLiteral("Copy - library list (files) to folder or media"),
            "mnuCopyLibrary",
            [this] { on_mnuCopyLibrary_triggered(); }),
        add(mnuLibrary,
            QStringLiteral("Delete - selected file(s)"),
            "mnuDelete",
            [this] { on_mnuDelete_triggered(); }),
        add(mnuLibrary,
            QStringLiteral("Edit - MP3 ID tag of selected"),
            "mnuEditTag",
            [this] { on_mnuEditTag_triggered(); }),
    };
    add(mnuLibrary, QStringLiteral("Get FREE Music!"), "mnuFreeMusic", [this] {
        on_mnuFreeMusic_triggered();
    });
    add(mnuLibrary,
        QStringLiteral("Print - library list items selected"),
        "mnuPrintLibrary",
        [this] { on_mnuPrintLibrary_triggered(); });
    m_libraryChangers << add(mnuLibrary,
                             QStringLiteral("Remove - selected file(s)"),
                             "mnuRemove",
                             [this] { on_mnuRemove_triggered(); });
    add(mnuLibrary, QStringLiteral("Save - library as playlist file"), "mnuSaveLibrary", [this] {
        on_mnuSaveLibrary_triggered();
    });
    m_libraryChangers << add(mnuLibrary,
                             QStringLiteral("Send - selected file(s) to playlist"),
                             "mnuSend",
                             [this] { on_mnuSend_triggered(); });

    mnuPlaylist = new QMenu(QStringLiteral("Playlist"), this);
    mnuPlaylist->setObjectName(QStringLiteral("mnuPlaylist"));
    add(mnuPlaylist, QStringLiteral("Add - file to playlist view"), "mnuAddFileToPlaylist", [this] {
        on_mnuAddFileToPlaylist_triggered();
    });
    add(mnuPlaylist,
        QStringLiteral("Add - playlist to playlist view"),
        "mnuAddPlaylistToPlaylist",
        [this] { on_mnuAddPlaylistToPlaylist_triggered(); });
    add(mnuPlaylist, QStringLiteral("Burn - current playlist to CD"), "mnuBurn", [this] {
        on_mnuBurn_triggered();
    });
    add(mnuPlaylist, QStringLiteral("Clear - current playlist"), "mnuClearPlaylist", [this] {
        on_mnuClearPlaylist_triggered();
    });
    add(mnuPlaylist,
        QStringLiteral("Copy - current playlist to folder or media"),
        "mnuCopyPlaylist",
        [this] { on_mnuCopyPlaylist_triggered(); });
    add(mnuPlaylist, QStringLiteral("Print - play list"), "mnuPrintPlaylist", [this] {
        on_mnuPrintPlaylist_triggered();
    });
    add(mnuPlaylist, QStringLiteral("Remove - selected file"), "mnuRemoveFromPlaylist", [this] {
        on_mnuRemoveFromPlaylist_triggered();
    });
    add(mnuPlaylist, QStringLiteral("Save - playlist to file"), "mnuSavePlaylist", [this] {
        on_mnuSavePlaylist_triggered();
    });

    mnuView = new QMenu(QStringLiteral("View"), this);
    mnuView->setObjectName(QStringLiteral("mnuView"));
    add(mnuView, QStringLiteral("Always on top"), "mnuAlwaysOnTop", [this] {
        on_mnuAlwaysOnTop_triggered();
    });
    add(mnuView, QStringLiteral("Mini player mode"), "mnuMiniPlayer", [this] {
        on_mnuMiniPlayer_triggered();
    });
    add(mnuView, QStringLiteral("Select background color"), "mnuBackColor", [this] {
        on_mnuBackColor_triggered();
    });
    QMenu *sizes = mnuView->addMenu(QStringLiteral("Select font size"));
    sizes->setObjectName(QStringLiteral("mnuFontSize"));
    add(sizes, QStringLiteral("Small"), "mnuSmall", [this] { setFontSizeChoice(7, 750); });
    add(sizes, QStringLiteral("Medium"), "mnuMedium", [this] { setFontSizeChoice(9, 750); });
    add(sizes, QStringLiteral("Large"), "mnuLarge", [this] { setFontSizeChoice(11, 825); });
    add(mnuView, QStringLiteral("Select text forecolor"), "mnuForeColor", [this] {
        on_mnuForeColor_triggered();
    });

    mnuTools = new QMenu(QStringLiteral("Tools"), this);
    mnuTools->setObjectName(QStringLiteral("mnuTools"));
    add(mnuTools, QStringLiteral("Audio Editor &&  Recorder"), "mnuStudio", [this] {
        startProgram(QStringLiteral("Tonvik_Studio"));
    });
    add(mnuTools, QStringLiteral("Burn current playlist"), "mnuBurnCurrent", [this] {
        on_mnuBurn_triggered();
    });
    add(mnuTools, QStringLiteral("CD Burner"), "mnuCDBurner", [this] { showBurner(*this, m_ui); });
    add(mnuTools, QStringLiteral("CD Player"), "mnuCDPlayer", [this] {
        // One CD player beside the hub (which stays); asking again raises it.
        auto *player = findChild<CDPlayer *>();
        if (!player) {
            player = new CDPlayer(this);
            player->setAttribute(Qt::WA_DeleteOnClose);
        }
        player->show();
        player->raise();
        player->activateWindow();
    });
    add(mnuTools, QStringLiteral("Tonvik Grab"), "mnuGrab", [this] {
        startProgram(QStringLiteral("Tonvik_Grab"));
    });
    add(mnuTools, QStringLiteral("Mini player mode"), "mnuMiniPlayerTools", [this] {
        on_mnuMiniPlayer_triggered();
    });
    add(mnuTools, QStringLiteral("WAV / MP3 Converter"), "mnuConverter", [this] {
        // One converter beside the hub (which stays); asking again raises it.
        auto *converter = findChild<frmWme2 *>();
        if (!converter) {
            converter = new frmWme2(m_ui, this);
            converter->setAttribute(Qt::WA_DeleteOnClose);
        }
        converter->show();
        converter->raise();
        converter->activateWindow();
    });
    add(mnuTools, QStringLiteral("MP3 Splitter"), "mnuSplitter", [this] {
        startProgram(QStringLiteral("Tonvik_Splitter"));
    });

    const auto popUp = [](QMenu *menu) { menu->popup(QCursor::pos()); };
    connect(cmdLibrary, &QPushButton::clicked, this, [=, this] { popUp(mnuLibrary); });
    connect(cmdPlayList, &QPushButton::clicked, this, [=, this] { popUp(mnuPlaylist); });
    connect(cmdView, &QPushButton::clicked, this, [=, this] { popUp(mnuView); });
    connect(cmdTools, &QPushButton::clicked, this, [=, this] { popUp(mnuTools); });
}

QAction *frmMain::command(const QString &text) const
{
    for (QMenu *menu : {mnuLibrary, mnuPlaylist, mnuView, mnuTools}) {
        QList<QMenu *> menus{menu};
        while (!menus.isEmpty()) {
            QMenu *m = menus.takeFirst();
            for (QAction *a : m->actions()) {
                if (a->menu())
                    menus.append(a->menu());
                else if (a->text() == text)
                    return a;
            }
        }
    }
    return nullptr;
}

// ---- look and settings ----

void frmMain::readSettings()
{
    try {
        const QString back = GetRegString(kAppName, kConfigSection, QStringLiteral("BackColor"));
        if (!back.isEmpty())
            applyBackColor(parseColor(back));
        const QString fore = GetRegString(kAppName, kConfigSection, QStringLiteral("ForeColor"));
        if (!fore.isEmpty())
            applyForeColor(parseColor(fore));
        const QString size = GetRegString(kAppName, kConfigSection, QStringLiteral("FontSize"));
        if (!size.isEmpty())
            applyFontSize(parseFontSize(size));
    } catch (const std::exception &) {
        // One failure ends the remaining steps; the window opens with what
        // was applied so far.
    }
    restyleLists();
}

void frmMain::writeSettings()
{
    const auto write = [](const char *key, const QString &value) {
        try {
            SetRegString(kAppName, kConfigSection, QString::fromLatin1(key), value);
        } catch (const std::exception &) {
            // A failed write is lost; the next one follows.
        }
    };
    write("BackColor", QString::number(m_backColor));
    write("ForeColor", QString::number(m_foreColor));
    write("FontSize", QLocale::c().toString(m_fontSize, 'g', 6));
}

void frmMain::applyBackColor(std::uint32_t color)
{
    m_backColor = color & 0xFFFFFF;
    restyleLists();
}

void frmMain::applyForeColor(std::uint32_t color)
{
    m_foreColor = color & 0xFFFFFF;
    restyleLists();
}

void frmMain::applyFontSize(double points)
{
    m_fontSize = points;
    restyleLists();
}

void frmMain::restyleLists()
{
    const QColor back = widgets::colorFromBgr(m_backColor);
    const QColor fore = widgets::colorFromBgr(m_foreColor);
    // The selection keeps the list's own colour family but stays visible.
    const QColor selection = back.lightness() > 128 ? back.darker(130) : back.lighter(170);
    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSizeF(m_fontSize);
    for (QWidget *w : {static_cast<QWidget *>(lstFiles), static_cast<QWidget *>(List1)}) {
        QPalette pal = w->palette();
        for (auto role : {QPalette::Base, QPalette::Window, QPalette::Button})
            pal.setColor(role, back);
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            pal.setColor(role, fore);
        pal.setColor(QPalette::Highlight, selection);
        pal.setColor(QPalette::HighlightedText, fore);
        w->setPalette(pal);
        w->setFont(font);
    }
    const QString b = back.name();
    const QString f = fore.name();
    const QString s = selection.name();
    lstFiles->setStyleSheet(
        QStringLiteral("QTableView { background-color: %1; color: %2; gridline-color: %1;"
                       " selection-background-color: %3; selection-color: %2; }"
                       "QHeaderView::section { background-color: %1; color: %2;"
                       " border: 1px solid %1; padding: 0 2px; font-family: 'Times New Roman';"
                       " font-size: %4pt; }"
                       "QTableCornerButton::section { background-color: %1; }")
            .arg(b, f, s, QLocale::c().toString(m_fontSize, 'g', 6)));
    List1->setStyleSheet(QStringLiteral("QListWidget { background-color: %1; color: %2;"
                                        " selection-background-color: %3; selection-color: %2; }")
                             .arg(b, f, s));
    const int rowHeight = QFontMetrics(font).height() + 2;
    lstFiles->verticalHeader()->setDefaultSectionSize(rowHeight);
    lstFiles->horizontalHeader()->setFont(font);
    lstFiles->horizontalHeader()->setFixedHeight(rowHeight + 4);
}

void frmMain::setFontSizeChoice(double points, int listHeightTwips)
{
    applyFontSize(points);
    setList1Height(listHeightTwips);
}

void frmMain::setList1Height(int heightTwips)
{
    QRect base = m_baseRects.value(List1);
    base.setHeight(widgets::twips(heightTwips));
    m_baseRects.insert(List1, base);
    layoutControls();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_look.form && event->type() == QEvent::Resize)
        layoutControls();
    else if (watched == lstFiles->viewport() && event->type() == QEvent::Resize)
        applyColumnWidths();
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::layoutControls()
{
    const QSize now = m_look.form->size();
    const double sx = double(now.width()) / m_designSize.width();
    const double sy = double(now.height()) / m_designSize.height();
    for (auto it = m_baseRects.cbegin(); it != m_baseRects.cend(); ++it) {
        const QRect &r = it.value();
        it.key()->setGeometry(qRound(r.x() * sx),
                              qRound(r.y() * sy),
                              qRound(r.width() * sx),
                              qRound(r.height() * sy));
    }
    applyColumnWidths();
}

void frmMain::applyColumnWidths()
{
    static constexpr int kShares[LibraryModel::ColumnCount] = {30, 15, 15, 20, 10, 9, 1};
    // Shares of the list's inner width (inside its frame and beside a
    // vertical scroll bar), rounded to whole twips, so the seven columns fill
    // the list without a horizontal scroll bar.
    int inner = lstFiles->width() - 2 * lstFiles->frameWidth();
    if (lstFiles->verticalScrollBar()->isVisibleTo(lstFiles))
        inner -= lstFiles->verticalScrollBar()->width();
    const int widthTwips = std::max(inner, 0) * widgets::kTwipsPerPixel;
    for (int c = 0; c < LibraryModel::ColumnCount; ++c) {
        const int twipsWide = int(std::lround(widthTwips * kShares[c] / 100.0));
        lstFiles->setColumnWidth(c, std::max(1, widgets::twips(twipsWide)));
    }
}

// ---- library contents ----

QStringList frmMain::playlistItems() const
{
    QStringList items;
    items.reserve(List1->count());
    for (int i = 0; i < List1->count(); ++i)
        items.append(List1->item(i)->data(Qt::UserRole).toString());
    return items;
}

QList<int> frmMain::selectedFileRows() const
{
    QList<int> rows;
    if (!lstFiles->selectionModel())
        return rows;
    for (const QModelIndex &index : lstFiles->selectionModel()->selectedRows())
        if (index.row() >= 1)
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

int frmMain::currentRow() const
{
    const QModelIndex current = lstFiles->currentIndex();
    if (!current.isValid())
        return 0;
    // The current index is where the selection ended; its anchor is the
    // other end of the contiguous range.
    const QModelIndexList rows = lstFiles->selectionModel()->selectedRows();
    if (rows.size() <= 1)
        return current.row();
    int top = rows.first().row();
    int bottom = top;
    for (const QModelIndex &i : rows) {
        top = std::min(top, i.row());
        bottom = std::max(bottom, i.row());
    }
    return current.row() == top ? bottom : top;
}

void frmMain::selectRows(int anchor, int end)
{
    QItemSelectionModel *sel = lstFiles->selectionModel();
    const int top = std::min(anchor, end);
    const int bottom = std::max(anchor, end);
    sel->clearSelection();
    sel->select(QItemSelection(m_library->index(top, 0),
                               m_library->index(bottom, LibraryModel::ColumnCount - 1)),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->setCurrentIndex(m_library->index(end, 0), QItemSelectionModel::NoUpdate);
}

bool frmMain::stopping() const
{
    // A quit request (a session signal) closes the shown windows; while the
    // window is still being built it is not shown yet, so the request itself
    // ends a pass and the program then closes the window.
    return m_closing || widgets::quitRequested();
}

bool frmMain::pump()
{
    if (!m_pumpTimer.isValid() || m_pumpTimer.elapsed() >= kPumpIntervalMs) {
        QCoreApplication::processEvents();
        m_pumpTimer.start();
    }
    return !stopping();
}

void frmMain::beginBusy()
{
    if (m_busy++ == 0)
        for (QAction *a : m_libraryChangers)
            a->setEnabled(false);
}

void frmMain::endBusy()
{
    if (--m_busy == 0)
        for (QAction *a : m_libraryChangers)
            a->setEnabled(true);
}

void frmMain::showProcessing(int k, int n)
{
    if (!m_processing) {
        m_processing = new frmProcessing(this);
        m_processing->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    m_processing->setProgress(k, n);
    if (!m_processing->isVisible() && !stopping())
        m_processing->show();
}

void frmMain::hideProcessing()
{
    if (m_processing)
        m_processing->hide();
}

bool frmMain::get_details(int row)
{
    const FileDetails details = m_details.read(m_library->path(row));
    switch (details.status) {
    case FileDetails::Status::Failed:
        return false;
    case FileDetails::Status::TooShort:
        return true;
    case FileDetails::Status::Filled:
        m_library->setDetails(row,
                              details.columns.artist,
                              details.columns.album,
                              details.columns.title,
                              details.columns.genre,
                              details.duration);
        return true;
    }
    return false;
}

void frmMain::Processing()
{
    const int n = m_library->fileCount();
    if (n == 0 || stopping())
        return;
    beginBusy();
    m_pumpTimer.invalidate();
    for (int k = 1; k <= n && k <= m_library->fileCount(); ++k) {
        showProcessing(k, n);
        if (!pump())
            break;
        if (!get_details(k))
            break; // the first missing or unreadable file ends the pass at its row
    }
    hideProcessing();
    endBusy();
}

void frmMain::appendToLibrary(const QStringList &paths)
{
    // The library is stored as a playlist: a name one line cannot hold
    // stays out of it, and the next save names it.
    QStringList held;
    for (const QString &path : paths) {
        if (playlistCanHold(path))
            held << path;
        else
            m_leftOutOfLibrary << path;
    }
    m_library->appendPaths(held);
}

bool frmMain::writeListFile(const QString &file, const QStringList &entries)
{
    QStringList leftOut;
    const bool written = writePlaylist(file, entries, &leftOut);
    if (!leftOut.isEmpty())
        tellLeftOut(displayPath(file), leftOut);
    return written;
}

void frmMain::tellLeftOut(const QString &where, const QStringList &leftOut)
{
    m_ui.messageBox(MessageBoxOptions()
                        .Text(leftOutOfPlaylistText(where, leftOut))
                        .Title(kCaption)
                        .Icon(MsgIcon::Warning)
                        .Buttons(MsgButtons::Ok));
}

void frmMain::appendToPlaylist(const QStringList &paths)
{
    // The item keeps the path's bytes; its text only shows them.
    for (const QString &path : paths) {
        auto *item = new QListWidgetItem(displayPath(path));
        item->setData(Qt::UserRole, path);
        List1->addItem(item);
    }
}

int frmMain::openFiles(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths)
        if (pathKind(path) == PathKind::Regular)
            files << path;
    if (files.isEmpty())
        return 0;
    const int first = List1->count();
    appendToPlaylist(files);
    List1->setCurrentRow(first);
    on_List1_doubleClicked(first);
    return int(files.size());
}

void frmMain::loadLibrary()
{
    const QString file = libraryFile();
    if (pathKind(file) == PathKind::Missing)
        return; // a first start: the library is empty
    QStringList entries;
    QString why;
    if (!readPlaylist(file, entries, &why))
        keepUnreadLibrary(why, int(entries.size()));
    appendToLibrary(entries);
    Processing();
}

void frmMain::keepUnreadLibrary(const QString &why, int entriesRead)
{
    // The list now holds less than the file: saving it would lose the rest.
    // The file moves aside under a name of its own before anything is saved.
    const QString file = libraryFile();
    QString kept;
    for (int n = 1; n <= 100 && kept.isEmpty(); ++n) {
        const QString candidate =
            file + (n == 1 ? QStringLiteral(".unread") : QStringLiteral(".unread-%1").arg(n));
        if (pathKind(candidate) == PathKind::Missing && renameNative(file, candidate))
            kept = candidate;
    }
    m_librarySaveBlocked = kept.isEmpty();
    QString text = QStringLiteral("The library file could not be read completely.\n%1\n\n"
                                  "The library shows the %2 entries read.")
                       .arg(why)
                       .arg(entriesRead);
    if (kept.isEmpty())
        text += QStringLiteral(" The file is left as it is and the library is not saved "
                               "while the program runs, so nothing in the file is lost.");
    else
        text += QStringLiteral(" The file is kept unchanged as %1; the library is saved as "
                               "usual from now on.")
                    .arg(displayPath(kept));
    m_ui.messageBox(MessageBoxOptions()
                        .Text(text)
                        .Title(kCaption)
                        .Icon(MsgIcon::Warning)
                        .Buttons(MsgButtons::Ok));
}

bool frmMain::saveLibrary()
{
    if (!m_leftOutOfLibrary.isEmpty()) {
        const QStringList leftOut = std::exchange(m_leftOutOfLibrary, {});
        tellLeftOut(QStringLiteral("the library"), leftOut);
    }
    if (m_librarySaveBlocked)
        return false;
    return writeListFile(libraryFile(), m_library->paths());
}

void frmMain::clearLibrary()
{
    m_library->clearFiles();
    m_library->resetHeader();
    applyColumnWidths();
}

void frmMain::Open_New()
{
    if (pendingNewName.isEmpty())
        return;
    appendToLibrary({pendingNewName});
    saveLibrary();
    Processing();
    pendingNewName.clear();
}

// ---- Library menu ----

void frmMain::on_mnuAddFile_triggered()
{
    if (isBusy())
        return;
    FileDialogOptions options;
    options.title = QStringLiteral("Add - file to library");
    options.filter = kAudioFilter;
    options.defaultExt = QStringLiteral("mp3");
    const auto chosen = m_ui.openFileDialog(options);
    if (!chosen || chosen->path().isEmpty())
        return;
    appendToLibrary({chosen->path()});
    saveLibrary();
    Processing();
}

void frmMain::addFolderPattern(const QString &folder, const QString &pattern)
{
    QStringList found;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FindFilesAPI(
        folder,
        pattern,
        [&found](const QString &path) { found.append(path); },
        [this, &found] {
            // Rows appear as the walk goes, so a long walk shows its progress.
            if (!found.isEmpty() &&
                (!m_pumpTimer.isValid() || m_pumpTimer.elapsed() >= kPumpIntervalMs)) {
                appendToLibrary(found);
                found.clear();
            }
            return pump();
        });
    appendToLibrary(found);
    QApplication::restoreOverrideCursor();
    saveLibrary();
}

void frmMain::on_mnuAddFolder_triggered()
{
    if (isBusy())
        return;
    const auto folder =
        m_ui.folderDialog(QStringLiteral("Add - folder of tracks to library"), QString());
    if (!folder || folder->isEmpty() || *folder == kBrowseCanceled)
        return;
    m_library->resetHeader();
    applyColumnWidths();
    beginBusy();
    m_pumpTimer.invalidate();
    addFolderPattern(*folder, QStringLiteral("*.mp3"));
    if (!stopping())
        Processing();
    if (!stopping())
        addFolderPattern(*folder, QStringLiteral("*.wav"));
    if (!stopping())
        Processing();
    endBusy();
}

void frmMain::addPlaylistTo(bool library)
{
    FileDialogOptions options;
    options.title = library ? QStringLiteral("Add - playlist to library")
                            : QStringLiteral("Add - playlist to playlist view");
    options.filter = kPlaylistFilter;
    options.defaultExt = QStringLiteral("m3u");
    const auto chosen = m_ui.openFileDialog(options);
    if (!chosen || chosen->path().isEmpty())
        return;
    // A playlist from any program: "#" and blank lines name no file, and a
    // relative name is taken from the playlist's own folder.
    QStringList entries;
    QString why;
    const bool ok = readPlaylistFiles(chosen->path(), entries, &why);
    if (!ok)
        m_ui.messageBox(MessageBoxOptions()
                            .Text(why)
                            .Title(kCaption)
                            .Icon(MsgIcon::Critical)
                            .Buttons(MsgButtons::Ok));
    if (library) {
        appendToLibrary(entries);
        saveLibrary();
        if (ok)
            Processing();
    } else {
        appendToPlaylist(entries);
    }
}

void frmMain::on_mnuAddPlaylist_triggered()
{
    if (!isBusy())
        addPlaylistTo(true);
}

void frmMain::on_mnuClearLibrary_triggered()
{
    if (isBusy())
        return;
    clearLibrary();
    saveLibrary();
}

void frmMain::on_mnuCopyLibrary_triggered()
{
    if (isBusy())
        return;
    const auto chosen = m_ui.folderDialog(
        QStringLiteral("Copy - library list (files) to folder or media"), QString());
    if (!chosen || chosen->isEmpty() || *chosen == kBrowseCanceled)
        return;
    QString root = *chosen;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');

    m_library->setResultCaption(true);
    applyColumnWidths();
    beginBusy();
    m_pumpTimer.invalidate();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int n = m_library->fileCount();
    // A folder that cannot be made (most often the whole destination refusing
    // new folders, so every file would fail alike) is reported once, with the
    // question whether to go on; later failures only mark their rows. No,
    // Escape and the close box stop the run.
    bool asked = false;
    bool stopCopy = false;
    const auto folderFailed = [this, &asked, &stopCopy](const QString &folder) {
        const int code = errno; // of the create-folder call that failed
        if (asked)
            return;
        asked = true;
        const MsgAnswer answer = m_ui.messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral("Error : Couldn't create directory !\n\n%1\n(%2)\n\n"
                                     "Go on copying the other files?")
                          .arg(displayPath(folder), QString::fromLocal8Bit(std::strerror(code))))
                .Title(kCaption)
                .Icon(MsgIcon::Critical)
                .Buttons(MsgButtons::YesNo)
                .DefaultButton(2));
        stopCopy = answer != MsgAnswer::Yes;
    };
    for (int k = 1; k <= n && k <= m_library->fileCount(); ++k) {
        showProcessing(k, n);
        if (!pump())
            break;
        const CopyOutcome outcome = copyIntoFolders(
            root,
            m_library->path(k),
            m_library->cell(k, LibraryModel::Artist),
            m_library->cell(k, LibraryModel::Album),
            m_library->cell(k, LibraryModel::Title),
            folderFailed,
            [this, &stopCopy] { return !stopping() && !stopCopy; });
        if (outcome == CopyOutcome::Stopped)
            break;
        m_library->setCell(k,
                           LibraryModel::Duration,
                           outcome == CopyOutcome::Copied ? QStringLiteral("Copied")
                                                          : QStringLiteral("Failed"));
    }
    QApplication::restoreOverrideCursor();
    hideProcessing();
    endBusy();
}

void frmMain::on_mnuDelete_triggered()
{
    if (isBusy())
        return;
    // The question comes first, also when no file row is selected.
    const MsgAnswer answer = m_ui.messageBox(
        MessageBoxOptions()
            .Text(QStringLiteral(
                "Are you sure you want to delete the selected file(s) from your hard disk?"))
            .Title(QStringLiteral("Confirm deletion"))
            .Icon(MsgIcon::Critical)
            .Buttons(MsgButtons::YesNo));
    // Only Yes deletes: No, Escape and the close box keep the files.
    if (answer != MsgAnswer::Yes)
        return;
    const QList<int> rows = selectedFileRows();
    if (rows.isEmpty())
        return;
    int removed = 0;
    for (const int row : rows) {
        const int now = row - removed;
        if (!removeNative(m_library->path(now)))
            break; // ends the command at this row
        m_library->removeFileRows(now, now);
        ++removed;
    }
    lstFiles->clearSelection();
    saveLibrary();
}

void frmMain::on_mnuEditTag_triggered()
{
    if (isBusy() || m_edit)
        return;
    const int row = currentRow();
    if (row < 1 || row > m_library->fileCount()) {
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("Please select a file to edit."))
                            .Title(kCaption)
                            .Buttons(MsgButtons::Ok));
        return;
    }
    m_edit = new frmEdit(*this, m_ui, row);
    // While the tag edit is open its row must stay where it is: the commands
    // that change the library wait until the window has gone.
    beginBusy();
    connect(m_edit, &QObject::destroyed, this, [this] { endBusy(); });
    m_edit->show();
}

void frmMain::on_mnuFreeMusic_triggered()
{
    on_imgLogo_clicked();
}

bool frmMain::writeAndOpenPrintFile(const QStringList &paths)
{
    if (!writeListFile(printFile(), paths))
        return false;
    m_ui.openDocument(printFile());
    return true;
}

void frmMain::on_mnuPrintLibrary_triggered()
{
    QStringList paths;
    for (const int row : selectedFileRows())
        paths.append(m_library->path(row));
    if (!paths.isEmpty())
        writeAndOpenPrintFile(paths);
}

void frmMain::removeSelectedRange(const QList<int> &rows)
{
    // A selection is one contiguous range.
    if (rows.isEmpty())
        return;
    m_library->removeFileRows(rows.first(), rows.last());
    lstFiles->clearSelection();
}

void frmMain::on_mnuRemove_triggered()
{
    if (isBusy())
        return;
    const QList<int> rows = selectedFileRows();
    if (rows.isEmpty())
        return;
    removeSelectedRange(rows);
    saveLibrary();
}

void frmMain::on_mnuSaveLibrary_triggered()
{
    FileDialogOptions options;
    options.title = QStringLiteral("Save - library as playlist file");
    options.filter = kPlaylistFilter;
    options.defaultExt = QStringLiteral("m3u");
    const auto chosen = m_ui.saveFileDialog(options);
    if (!chosen || chosen->path().isEmpty())
        return;
    writeListFile(playlistSaveName(chosen->path()), m_library->paths());
}

void frmMain::on_mnuSend_triggered()
{
    if (isBusy())
        return;
    const QList<int> rows = selectedFileRows();
    if (rows.isEmpty())
        return;
    QStringList paths;
    for (const int row : rows)
        paths.append(m_library->path(row));
    appendToPlaylist(paths);
    removeSelectedRange(rows);
    saveLibrary();
}

// ---- Playlist menu ----

void frmMain::on_mnuAddFileToPlaylist_triggered()
{
    FileDialogOptions options;
    options.title = QStringLiteral("Add - file to playlist view");
    options.filter = kAudioFilter;
    options.defaultExt = QStringLiteral("mp3");
    const auto chosen = m_ui.openFileDialog(options);
    if (chosen && !chosen->path().isEmpty())
        appendToPlaylist({chosen->path()});
}

void frmMain::on_mnuAddPlaylistToPlaylist_triggered()
{
    addPlaylistTo(false);
}

void frmMain::on_mnuBurn_triggered()
{
    const QStringList items = playlistItems();
    if (items.isEmpty()) {
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("ERROR: There is no playlist to burn!"))
                            .Title(kCaption)
                            .Buttons(MsgButtons::Ok));
        return;
    }
    if (!writeListFile(burnListFile(), items))
        return;
    burnListFlag() = true;
    emit burnRequested();
    showBurner(*this, m_ui);
}

void frmMain::on_mnuClearPlaylist_triggered()
{
    List1->clear();
}

void frmMain::on_mnuCopyPlaylist_triggered()
{
    const auto chosen =
        m_ui.folderDialog(QStringLiteral("Copy - current playlist to folder or media"), QString());
    if (!chosen || chosen->isEmpty() || *chosen == kBrowseCanceled)
        return;
    const QStringList items = playlistItems();
    if (items.isEmpty())
        return;
    QString folder = *chosen;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QApplication::setOverrideCursor(Qt::WaitCursor);
    beginBusy();
    m_pumpTimer.invalidate();
    // A file already at the target is never replaced: one holding the same
    // bytes counts as copied, any other is kept and the item not copied. A
    // failed copy is passed over; the closing message names what was not
    // copied rather than calling the copy complete without a word.
    QStringList notCopied;
    for (const QString &item : items) {
        const QString target = folder + FileNamePart(item);
        if (!sameFile(item, target) && !copyFileNative(item, target, nullptr, false) &&
            !(pathKind(target) == PathKind::Regular && sameContents(item, target)))
            notCopied << displayPath(FileNamePart(item));
        if (!pump())
            break; // the window is closing
    }
    endBusy();
    QApplication::restoreOverrideCursor();
    if (stopping())
        return;
    QString text = QStringLiteral("Copy of files completed.");
    if (!notCopied.isEmpty()) {
        constexpr int kListed = 10;
        text += QStringLiteral("\n\n%1 of %2 files were not copied (a different file of that "
                               "name is already in the folder, or the copy failed):\n")
                    .arg(notCopied.size())
                    .arg(items.size()) +
                notCopied.mid(0, kListed).join(QLatin1Char('\n'));
        if (notCopied.size() > kListed)
            text += QStringLiteral("\n...");
    }
    m_ui.messageBox(MessageBoxOptions().Text(text).Title(kCaption).Buttons(MsgButtons::Ok));
}

void frmMain::on_mnuPrintPlaylist_triggered()
{
    const QStringList items = playlistItems();
    if (!items.isEmpty())
        writeAndOpenPrintFile(items);
}

void frmMain::on_mnuRemoveFromPlaylist_triggered()
{
    const int row = List1->currentRow();
    if (row >= 0 && List1->item(row)->isSelected())
        delete List1->takeItem(row);
}

void frmMain::on_mnuSavePlaylist_triggered()
{
    const QStringList items = playlistItems();
    if (items.isEmpty())
        return;
    FileDialogOptions options;
    options.title = QStringLiteral("Save - playlist to file");
    options.filter = kPlaylistFilter;
    options.defaultExt = QStringLiteral("m3u");
    const auto chosen = m_ui.saveFileDialog(options);
    if (!chosen || chosen->path().isEmpty())
        return;
    const QString name = playlistSaveName(chosen->path());
    if (!writeListFile(name, items))
        return;
    m_ui.messageBox(MessageBoxOptions()
                        .Text(QStringLiteral("Playlist saved as: ") + displayPath(name))
                        .Title(kCaption)
                        .Buttons(MsgButtons::Ok));
}

// ---- View, Tools, Help ----

void frmMain::on_mnuAlwaysOnTop_triggered()
{
    m_look.frame->setAlwaysOnTop(true);
}

void frmMain::on_mnuBackColor_triggered()
{
    const auto color = m_ui.colorDialog(QStringLiteral("Select background color"), m_backColor);
    if (color)
        applyBackColor(*color);
}

void frmMain::on_mnuForeColor_triggered()
{
    const auto color = m_ui.colorDialog(QStringLiteral("Select text forecolor"), m_foreColor);
    if (color)
        applyForeColor(*color);
}

void frmMain::startProgram(const QString &name)
{
    const QString path = programFolder() + name;
    if (QFileInfo(path).isExecutable())
        m_ui.startProgram(path, {});
}

void frmMain::on_cmdHelp_clicked()
{
    startProgram(QStringLiteral("Help/Tonvik_Guide"));
}

void frmMain::on_imgLogo_clicked()
{
    m_ui.openUrl(vendorAddress(kAppName));
}

// ---- mouse on the lists ----

void frmMain::on_lstFiles_doubleClicked()
{
    QStringList paths;
    for (const int row : selectedFileRows())
        paths.append(m_library->path(row));
    appendToPlaylist(paths);
}

void frmMain::on_lstFiles_clicked(const QModelIndex &index)
{
    // A click sorts the selected rows by the column under the mouse, but only
    // when the selection ends on the blank first row.
    if (isBusy() || m_edit || !index.isValid() || index.row() != 0)
        return;
    const QList<int> rows = selectedFileRows();
    if (rows.size() < 2 || index.column() >= LibraryModel::Spare)
        return;
    m_library->sortRows(rows.first(), rows.last(), index.column());
    saveLibrary();
}

void frmMain::on_lstFiles_customContextMenuRequested()
{
    mnuLibrary->popup(QCursor::pos());
}

void frmMain::on_List1_customContextMenuRequested()
{
    mnuPlaylist->popup(QCursor::pos());
}

// ---- shut-down ----

void frmMain::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    if (m_edit)
        m_edit->close();
    on_cmdStop_clicked();
    delete m_mini;
    // The burner hand-over list lives only as long as the hub runs.
    QFile::remove(burnListFile());
    saveLibrary();
    writeSettings();
    hideProcessing();
    event->accept();
}

// ---- Player ----

void frmMain::buildPlayer()
{
    QWidget *form = m_look.form;
    auto place = [this](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        m_baseRects.insert(w,
                           QRect(widgets::twips(left),
                                 widgets::twips(top),
                                 widgets::twips(width),
                                 widgets::twips(height)));
    };
    // Right of the playlist view: the position box, then play, pause and
    // stop in a row with next (an arrow down) to their right and previous
    // (an arrow up) above next, and the volume slider below.
    txtPosition = new QLineEdit(form);
    place(txtPosition, "txtPosition", 5640, 3360, 1800, 315);
    txtPosition->setReadOnly(true);
    txtPosition->setFrame(false);
    txtPosition->setAlignment(Qt::AlignCenter);
    txtPosition->setFocusPolicy(Qt::NoFocus);
    QFont positionFont(QStringLiteral("Tahoma"));
    positionFont.setPointSizeF(9.75);
    positionFont.setBold(true);
    txtPosition->setFont(positionFont);

    auto button =
        [&](QPushButton *&b, const char *name, const QString &caption, int left, int top) {
            b = new QPushButton(caption, form);
            place(b, name, left, top, 600, 375);
        };
    button(cmdPrevious, "cmdPrevious", QStringLiteral("\u25B2"), 7560, 3330);
    button(cmdPlay, "cmdPlay", QStringLiteral("\u25B6"), 5640, 3750);
    button(cmdPause, "cmdPause", QStringLiteral("\u275A\u275A"), 6240, 3750);
    button(cmdStop, "cmdStop", QStringLiteral("\u25A0"), 6840, 3750);
    button(cmdNext, "cmdNext", QStringLiteral("\u25BC"), 7560, 3750);

    sldrVolume = new QSlider(Qt::Horizontal, form);
    place(sldrVolume, "sldrVolume", 5640, 4200, 2520, 375);
    sldrVolume->setRange(0, 999);
    sldrVolume->setPageStep(100);
    sldrVolume->setValue(700);

    const auto tip = [](QWidget *w, const QString &title, const QString &text) {
        widgets::setBalloonTip(w, title, {text});
    };
    ListPlayer::setTransportTips(cmdPrevious, cmdPlay, cmdPause, cmdStop, cmdNext);
    tip(sldrVolume, QStringLiteral("Volume"), QStringLiteral("Playback volume"));

    m_player = new ListPlayer(List1, audio::createFilePlayer(), this);
    m_player->clearPosition = [this] { txtPosition->clear(); };
    m_player->started = [this] {
        const QSignalBlocker quiet(sldrVolume);
        sldrVolume->setValue(player().getVolume());
    };
    m_player->ticked = [this] { on_tmrMonitor_Timer(); };
    // The slider's start position is the player's volume from the first
    // play on, so the play button's read-back leaves the slider where it is.
    player().setVolume(std::int16_t(sldrVolume->value()));

    connect(cmdPlay, &QPushButton::clicked, this, [this] { on_cmdPlay_clicked(); });
    connect(cmdPause, &QPushButton::clicked, this, [this] { on_cmdPause_clicked(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { on_cmdStop_clicked(); });
    connect(cmdNext, &QPushButton::clicked, this, [this] { on_cmdNext_clicked(); });
    connect(cmdPrevious, &QPushButton::clicked, this, [this] { on_cmdPrevious_clicked(); });
    connect(List1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        on_List1_doubleClicked(List1->row(item));
    });
    // A click on the slider passes its value, moved or not.
    connect(sldrVolume, &QSlider::sliderReleased, this, [this] { on_sldrVolume_Click(); });
    connect(sldrVolume, &QSlider::valueChanged, this, [this] { on_sldrVolume_Click(); });
    // Media keys and the desktop's controls, where there is a session bus:
    // they drive the player that is showing, the mini player in its mode
    // (the main window's player is then hidden and stopped).
    startMpris(this, [this] {
        if (m_mini && m_mini->isVisible())
            return MprisTarget{m_mini->listPlayer(), m_mini.data(), nullptr};
        return MprisTarget{m_player, this, sldrVolume};
    });
}

audio::AudioPlayAndRecordX &frmMain::player() const
{
    return m_player->player();
}

frmMiniPlayer *frmMain::miniPlayer() const
{
    return m_mini;
}

QTimer *frmMain::monitorTimer() const
{
    return m_player->monitor();
}

void frmMain::PlayNext()
{
    m_player->PlayNext();
}

void frmMain::on_cmdPlay_clicked()
{
    m_player->play();
}

void frmMain::on_cmdPause_clicked()
{
    m_player->pause();
}

void frmMain::on_cmdStop_clicked()
{
    m_player->stop();
}

void frmMain::on_cmdNext_clicked()
{
    m_player->next();
}

void frmMain::on_cmdPrevious_clicked()
{
    m_player->previous();
}

void frmMain::on_List1_doubleClicked(int row)
{
    m_player->startRow(row);
}

void frmMain::on_sldrVolume_Click()
{
    try {
        player().setVolume(std::int16_t(sldrVolume->value()));
    } catch (const std::exception &) {
    }
}

// After the monitor's own step (the next entry at the end of one): the
// position text while a file plays, nothing otherwise.
void frmMain::on_tmrMonitor_Timer()
{
    if (player().status() == audio::AudioPlayAndRecordX::Playing)
        txtPosition->setText(player().positionText());
    else
        txtPosition->clear();
}

void frmMain::on_mnuMiniPlayer_triggered()
{
    if (!m_mini) {
        m_mini = new frmMiniPlayer(m_ui);
        m_mini->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_mini, &frmMiniPlayer::unloaded, this, [this] { show(); });
    }
    if (List1->count() > 0)
        m_mini->takeList(playlistItems());
    m_mini->player().setVolume(std::int16_t(sldrVolume->value()));
    on_cmdStop_clicked();
    m_mini->show();
    hide();
}

} // namespace tonvik::jukebox
