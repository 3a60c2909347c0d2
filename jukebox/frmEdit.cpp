#include "jukebox/frmEdit.h"

#include "jukebox/frmMain.h"
#include "jukebox/core/library_logic.h"
#include "platform/info/id3_tags.h"
#include "shared/genre_table.h"
#include "shared/helpers.h"
#include "shared/native_path.h"
#include "shared/ui_services.h"
#include "widgets/look.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace tonvik::jukebox {

namespace {

constexpr int kTailBlanks = 50;

QByteArray lastBytes(const QString &path)
{
    QFile file;
    if (pathKind(path) != PathKind::Regular || !openNative(file, path, QIODevice::ReadOnly) ||
        file.size() < kId3v1Size)
        return {};
    if (!file.seek(file.size() - kId3v1Size))
        return {};
    return file.read(kId3v1Size);
}

} // namespace

bool writeId3v1(const QString &path,
                const QString &title,
                const QString &artist,
                const QString &album,
                int genreCode)
{
    // The path's own bytes; only a regular file is opened (a pipe would wait).
    QFile file;
    if (pathKind(path) != PathKind::Regular || !openNative(file, path, QIODevice::ReadWrite))
        return false;
    const qint64 length = file.size();
    QByteArray existing;
    if (length >= kId3v1Size && file.seek(length - kId3v1Size))
        existing = file.read(kId3v1Size);
    const QByteArray tag = buildId3v1(title, artist, album, genreCode, existing);
    const qint64 at = hasId3v1(existing) ? length - kId3v1Size : length;
    return file.seek(at) && file.write(tag) == tag.size() && file.flush();
}

frmEdit::frmEdit(frmMain &main, UiServices &ui, int row)
    : QDialog(&main,
              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_main(main), m_ui(ui), m_row(row)
{
    using widgets::setTwipsGeometry;
    setObjectName(QStringLiteral("frmEdit"));
    setWindowTitle(QStringLiteral("Edit Tag"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(widgets::twips(6030), widgets::twips(2280));
    setStyleSheet(QStringLiteral("QDialog#frmEdit { background-color: #c0c0c0; }"));

    const auto label = [this](const QString &text, int left, int top, int width) {
        auto *l = new QLabel(text, this);
        setTwipsGeometry(l, left, top, width, 285);
        return l;
    };
    const auto box = [this](QLineEdit *&edit, const char *name, int left, int top, int width) {
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        setTwipsGeometry(edit, left, top, width, 285);
    };
    label(QStringLiteral("Artist:"), 120, 120, 735);
    box(txtArtist, "txtArtist", 900, 120, 2055);
    label(QStringLiteral("Album:"), 3060, 120, 735);
    box(txtAlbum, "txtAlbum", 3840, 120, 2055);
    label(QStringLiteral("Title:"), 120, 525, 735);
    box(txtTitle, "txtTitle", 900, 525, 2055);
    label(QStringLiteral("Genre:"), 3060, 525, 735);
    cmbGenre = new QComboBox(this);
    cmbGenre->setObjectName(QStringLiteral("cmbGenre"));
    setTwipsGeometry(cmbGenre, 3840, 525, 2055, 285);
    label(QStringLiteral("Filename:"), 120, 930, 735);
    box(txtFilename, "txtFilename", 900, 930, 4995);
    lblPath = new QLabel(this);
    lblPath->setObjectName(QStringLiteral("lblPath"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSizeF(8.25);
    lblPath->setFont(tahoma);
    setTwipsGeometry(lblPath, 900, 1290, 4995, 255);
    cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setToolTip(QStringLiteral("Set tags"));
    setTwipsGeometry(cmdOk, 3240, 1680, 1215, 375);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    setTwipsGeometry(cmdCancel, 4560, 1680, 1335, 375);
    for (QLineEdit *e : {txtArtist, txtAlbum, txtTitle})
        e->setMaxLength(30);
    for (const GenreEntry &g : genresByName())
        cmbGenre->addItem(g.name, g.code);

    // Opening.
    LibraryModel *library = main.libraryModel();
    const QString path = library->path(m_row);
    m_scroll = displayPath(path) + QString(kTailBlanks, QLatin1Char(' '));
    lblPath->setText(m_scroll);
    txtArtist->setText(library->cell(m_row, LibraryModel::Artist));
    txtAlbum->setText(library->cell(m_row, LibraryModel::Album));
    txtTitle->setText(library->cell(m_row, LibraryModel::Title));
    cmbGenre->setCurrentIndex(cmbGenre->findData(genreCodeAnyCase(lastBytes(path))));
    main.libraryView()->setEnabled(false);
    // The name as shown; bytes that are not valid UTF-8 show as U+FFFD, and
    // an unchanged box keeps the file's real name (see on_cmdOk_clicked).
    txtFilename->setText(displayPath(FileNamePart(path)) + QString(kTailBlanks, QLatin1Char(' ')));

    m_timer = new QTimer(this);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] { scrollPath(); });
    m_timer->start();
    connect(cmdOk, &QPushButton::clicked, this, [this] { on_cmdOk_clicked(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { on_cmdCancel_clicked(); });
}

frmEdit::~frmEdit()
{
    m_main.libraryView()->setEnabled(true);
}

void frmEdit::closeEvent(QCloseEvent *event)
{
    if (m_applying) {
        event->ignore();
        return;
    }
    m_main.libraryView()->setEnabled(true);
    QDialog::closeEvent(event);
}

void frmEdit::scrollPath()
{
    if (m_scroll.size() > 1)
        m_scroll = m_scroll.mid(1) + m_scroll.at(0);
    lblPath->setText(m_scroll);
}

void frmEdit::on_cmdCancel_clicked()
{
    close();
}

void frmEdit::on_cmdOk_clicked()
{
    if (m_applying)
        return;
    LibraryModel *library = m_main.libraryModel();
    const QString path = library->path(m_row);
    if (m_row < 1 || path.isEmpty() || pathKind(path) != PathKind::Regular) {
        m_ui.messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral(
                    "ERROR: sorry there is some technical reason cannot write tag to this file!"))
                .Title(kCaption)
                .Buttons(MsgButtons::Ok));
        return;
    }
    // A text the tag cannot hold (a character outside Latin-1) would reach
    // the file as "?" while the row showed what was typed: refused before
    // anything is written, by the check the tag editor and the tool use, and
    // the window stays open to mend it.
    info::TagFields fields;
    fields.title = txtTitle->text();
    fields.artist = txtArtist->text();
    fields.album = txtAlbum->text();
    const QString refusal =
        info::id3v1Refusal(fields, info::kTagTitle | info::kTagArtist | info::kTagAlbum);
    if (!refusal.isEmpty()) {
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("The tag was not written: %1.").arg(refusal))
                            .Title(kCaption)
                            .Icon(MsgIcon::Warning)
                            .Buttons(MsgButtons::Ok));
        return;
    }
    // The rename below reloads the library and lets window events run: the
    // buttons stay dead meanwhile, so a second OK cannot write this tag into
    // whichever file has then moved to this row.
    m_applying = true;
    cmdOk->setEnabled(false);
    cmdCancel->setEnabled(false);
    const auto finish = [this] {
        m_applying = false;
        close();
    };
    const int genre = cmbGenre->currentIndex() >= 0 ? cmbGenre->currentData().toInt() : kNoGenre;
    writeId3v1(path, txtTitle->text(), txtArtist->text(), txtAlbum->text(), genre);
    library->setCell(m_row, LibraryModel::Artist, txtArtist->text());
    library->setCell(m_row, LibraryModel::Album, txtAlbum->text());
    library->setCell(m_row, LibraryModel::Title, txtTitle->text());
    library->setCell(m_row, LibraryModel::Genre, genre == kNoGenre ? QString() : genreName(genre));

    const QString typed = txtFilename->text();
    const QString newName = typed.left(std::max<qsizetype>(0, typed.size() - kTailBlanks));
    const QString oldName = FileNamePart(path);
    if (newName == oldName || newName == displayPath(oldName)) {
        finish();
        return;
    }
    const QString folder = FolderPart(path);
    const QString newPath = folder + newName;
    // A name that would leave the folder, or a target that already exists,
    // is a failed rename: the library stays as it is.
    if (isBadNewName(newName) || pathKind(newPath) != PathKind::Missing ||
        !renameNative(path, newPath)) {
        finish();
        return;
    }
    library->removeFileRows(m_row, m_row);
    // The library is saved and read back; when it cannot be saved, reading
    // the older file back would bring back rows the list no longer has, so
    // the list stays as it is.
    if (m_main.saveLibrary()) {
        m_main.clearLibrary();
        m_main.loadLibrary();
    }
    m_main.pendingNewName = newPath;
    m_main.Open_New();
    finish();
}

} // namespace tonvik::jukebox
