#include "jukebox/frmMiniPlayer.h"

#include "jukebox/list_player.h"
#include "platform/audio/file_player.h"
#include "shared/native_path.h"
#include "shared/playlist_file.h"
#include "shared/ui_services.h"
#include "widgets/look.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace tonvik::jukebox {

frmMiniPlayer::frmMiniPlayer(UiServices &ui, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint),
      m_ui(ui)
{
    using widgets::setTwipsGeometry;
    setObjectName(QStringLiteral("frmMiniPlayer"));
    setWindowTitle(QStringLiteral("Mini-Player"));
    setFixedSize(widgets::twips(3285), widgets::twips(1350));

    QFont small = font();
    small.setPointSizeF(7);
    auto button = [&](QPushButton *&b,
                      const char *name,
                      const QString &caption,
                      int left,
                      int top,
                      int width,
                      int height) {
        b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(small);
        setTwipsGeometry(b, left, top, width, height);
    };
    button(cmdPlaylists, "cmdPlaylists", QStringLiteral("Playlists"), 60, 45, 1035, 270);
    button(cmdAddFile, "cmdAddFile", QStringLiteral("Add file"), 1125, 45, 1035, 270);
    button(cmdClear, "cmdClear", QStringLiteral("Clear"), 2190, 45, 1035, 270);

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    setTwipsGeometry(List1, 60, 345, 3165, 630);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setUniformItemSizes(true);
    QFont listFont(QStringLiteral("Times New Roman"));
    listFont.setPointSizeF(6);
    List1->setFont(listFont);
    List1->setStyleSheet(QStringLiteral("QListWidget { color: white; background: #004080; }"));

    // Below the list: previous, play, next, pause and stop.
    const int width = 615, top = 1020, height = 285;
    button(cmdPrevious, "cmdPrevious", QStringLiteral("\u25B2"), 60, top, width, height);
    button(cmdPlay, "cmdPlay", QStringLiteral("\u25B6"), 60 + 1 * 635, top, width, height);
    button(cmdNext, "cmdNext", QStringLiteral("\u25BC"), 60 + 2 * 635, top, width, height);
    button(cmdPause, "cmdPause", QStringLiteral("\u275A\u275A"), 60 + 3 * 635, top, width, height);
    button(cmdStop, "cmdStop", QStringLiteral("\u25A0"), 60 + 4 * 635, top, width, height);

    const auto tip = [](QWidget *w, const QString &title, const QString &text) {
        widgets::setBalloonTip(w, title, {text});
    };
    tip(cmdPlaylists, QStringLiteral("Playlists"), QStringLiteral("Load a playlist file"));
    tip(cmdAddFile, QStringLiteral("Add file"), QStringLiteral("Add an audio file to the list"));
    tip(cmdClear, QStringLiteral("Clear"), QStringLiteral("Empty the list"));
    ListPlayer::setTransportTips(cmdPrevious, cmdPlay, cmdPause, cmdStop, cmdNext);

    m_player = new ListPlayer(List1, audio::createFilePlayer(), this);

    connect(cmdPlaylists, &QPushButton::clicked, this, [this] { on_cmdPlaylists_clicked(); });
    connect(cmdAddFile, &QPushButton::clicked, this, [this] { on_cmdAddFile_clicked(); });
    connect(cmdClear, &QPushButton::clicked, this, [this] { on_cmdClear_clicked(); });
    connect(cmdPlay, &QPushButton::clicked, m_player, &ListPlayer::play);
    connect(cmdPause, &QPushButton::clicked, m_player, &ListPlayer::pause);
    connect(cmdStop, &QPushButton::clicked, m_player, &ListPlayer::stop);
    connect(cmdNext, &QPushButton::clicked, m_player, &ListPlayer::next);
    connect(cmdPrevious, &QPushButton::clicked, m_player, &ListPlayer::previous);
    connect(List1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        m_player->startRow(List1->row(item));
    });
    widgets::centreOnScreen(this);
}

frmMiniPlayer::~frmMiniPlayer() = default;

audio::AudioPlayAndRecordX &frmMiniPlayer::player() const
{
    return m_player->player();
}

QTimer *frmMiniPlayer::monitorTimer() const
{
    return m_player->monitor();
}

void frmMiniPlayer::PlayNext()
{
    m_player->PlayNext();
}

void frmMiniPlayer::append(const QStringList &paths)
{
    // The item keeps the path's bytes; its text only shows them.
    for (const QString &path : paths) {
        auto *item = new QListWidgetItem(displayPath(path));
        item->setData(Qt::UserRole, path);
        List1->addItem(item);
    }
}

void frmMiniPlayer::takeList(const QStringList &paths)
{
    List1->clear();
    append(paths);
}

QStringList frmMiniPlayer::items() const
{
    QStringList paths;
    for (int i = 0; i < List1->count(); ++i)
        paths.append(ListPlayer::pathOf(List1->item(i)));
    return paths;
}

void frmMiniPlayer::on_cmdPlaylists_clicked()
{
    FileDialogOptions options;
    options.title = QStringLiteral("Playlists");
    options.filter = QStringLiteral("MU3 Playlist (*.m3u) |*.m3u|");
    options.defaultExt = QStringLiteral("m3u");
    const auto chosen = m_ui.openFileDialog(options);
    if (!chosen || chosen->path().isEmpty())
        return;
    const MsgAnswer answer =
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("YES = Clear list then load new.\r\n"
                                                 "NO = Add new list to current.  "))
                            .Title(QStringLiteral("Clear or add to list?"))
                            .Icon(MsgIcon::Question)
                            .Buttons(MsgButtons::YesNoCancel)
                            .DefaultButton(2));
    if (answer == MsgAnswer::Cancel)
        return;
    // As the hub reads a playlist: "#" and blank lines left out, relative
    // names from the playlist's own folder.
    QStringList entries;
    readPlaylistFiles(chosen->path(), entries, nullptr);
    if (answer == MsgAnswer::Yes)
        List1->clear();
    append(entries);
}

void frmMiniPlayer::on_cmdAddFile_clicked()
{
    FileDialogOptions options;
    options.title = QStringLiteral("Add file");
    options.filter = QStringLiteral("Audio file (*.mp3;*.wav) |*.mp3; *.wav");
    options.defaultExt = QStringLiteral("mp3");
    const auto chosen = m_ui.openFileDialog(options);
    if (chosen && !chosen->path().isEmpty())
        append({chosen->path()});
}

void frmMiniPlayer::on_cmdClear_clicked()
{
    List1->clear();
}

void frmMiniPlayer::closeEvent(QCloseEvent *event)
{
    m_player->stop();
    // The main window shows before this one goes, so the program never
    // finds itself without a window.
    emit unloaded();
    event->accept();
}

} // namespace tonvik::jukebox
