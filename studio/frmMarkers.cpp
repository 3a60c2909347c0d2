#include "studio/frmMarkers.h"

#include "shared/audio_engine.h"
#include "shared/native_path.h"
#include "shared/ui_services.h"
#include "splitter/core/chop.h"
#include "widgets/look.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>
#include <vector>

namespace tonvik::studio {

using widgets::setTwipsGeometry;

namespace {

// The target folder lives as long as the program, whatever the window does.
QString &folderOfRun()
{
    static QString folder;
    return folder;
}

const QString kTitle = QStringLiteral("Tonvik_Studio");

} // namespace

QString frmMarkers::targetFolder()
{
    return folderOfRun();
}

void frmMarkers::setTargetFolder(const QString &folder)
{
    folderOfRun() = folder;
}

QString frmMarkers::signedNumber(std::int64_t value)
{
    return value < 0 ? QString::number(value) : QLatin1Char(' ') + QString::number(value);
}

QString frmMarkers::positionText(std::int64_t start, std::int64_t length)
{
    if (length == 0)
        return signedNumber(start);
    return signedNumber(start) + QStringLiteral(" To ") + signedNumber(start + length);
}

frmMarkers::frmMarkers(UiServices &ui,
                       audio::AudioEditor2 *engine,
                       QWidget *parent,
                       std::function<QString()> soundFile)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_ui(ui), m_soundFile(std::move(soundFile))
{
    setObjectName(QStringLiteral("frmMarkers"));
    // "&&" shows one ampersand in a caption that takes mnemonics; a window
    // title takes none, so the title carries the single one.
    setWindowTitle(QStringLiteral("Marker list & file chopper"));
    setFixedSize(widgets::twips(6270), widgets::twips(5130));

    cmdAdd = new QPushButton(QStringLiteral("Add"), this);
    cmdAdd->setObjectName(QStringLiteral("cmdAdd"));
    setTwipsGeometry(cmdAdd, 120, 120, 1215, 375);
    cmdDelete = new QPushButton(QStringLiteral("Delete"), this);
    cmdDelete->setObjectName(QStringLiteral("cmdDelete"));
    setTwipsGeometry(cmdDelete, 1440, 120, 1215, 375);

    Cue = new QTreeWidget(this);
    Cue->setObjectName(QStringLiteral("Cue"));
    Cue->setColumnCount(3);
    Cue->setHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("Position"), QStringLiteral("Label")});
    Cue->setRootIsDecorated(false);
    Cue->setUniformRowHeights(true);
    Cue->setSelectionMode(QAbstractItemView::SingleSelection);
    Cue->setSelectionBehavior(QAbstractItemView::SelectRows);
    Cue->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Cue->header()->setStretchLastSection(true);
    setTwipsGeometry(Cue, 120, 600, 6030, 2400);
    Cue->setColumnWidth(0, widgets::twips(700));
    Cue->setColumnWidth(1, widgets::twips(2600));
    Cue->installEventFilter(this);

    auto *format = new QGroupBox(QStringLiteral("Format:"), this);
    format->setObjectName(QStringLiteral("Frame2"));
    setTwipsGeometry(format, 120, 3090, 1500, 930);
    const QString names[2] = {QStringLiteral("WAV"), QStringLiteral("MP3")};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(names[i], format);
        b->setObjectName(QStringLiteral("opCh%1").arg(i));
        setTwipsGeometry(b, 120, 270 + i * 300, 1200, 285);
        opCh[i] = b;
    }
    opCh[0]->setChecked(true);

    auto *folder = new QGroupBox(QStringLiteral("Target folder "), this);
    folder->setObjectName(QStringLiteral("Frame1"));
    setTwipsGeometry(folder, 1740, 3090, 4410, 930);
    txtFolder = new QLineEdit(folder);
    txtFolder->setObjectName(QStringLiteral("txtFolder"));
    txtFolder->setEnabled(false);
    QFont bold = txtFolder->font();
    bold.setBold(true);
    txtFolder->setFont(bold);
    setTwipsGeometry(txtFolder, 120, 360, 3570, 375);
    btnFolder = new QPushButton(QStringLiteral("..."), folder);
    btnFolder->setObjectName(QStringLiteral("btnFolder"));
    setTwipsGeometry(btnFolder, 3780, 360, 495, 375);

    Command1 = new QPushButton(QStringLiteral("Chop it!"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    setTwipsGeometry(Command1, 4695, 4140, 1455, 420);

    Label1 = new QLabel(
        QStringLiteral("If chopping is in process please do not exit this screen until complete!"),
        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    setTwipsGeometry(Label1, 120, 4140, 4455, 870);

    connect(cmdAdd, &QPushButton::clicked, this, &frmMarkers::on_cmdAdd_clicked);
    connect(cmdDelete, &QPushButton::clicked, this, &frmMarkers::on_cmdDelete_clicked);
    connect(Cue, &QTreeWidget::itemDoubleClicked, this, &frmMarkers::on_Cue_DblClick);
    connect(btnFolder, &QPushButton::clicked, this, &frmMarkers::on_btnFolder_clicked);
    connect(Command1, &QPushButton::clicked, this, &frmMarkers::on_Command1_clicked);

    // The engine's marker list and positions, taken once for the window's life.
    if (engine) {
        m_engine = engine;
        try {
            m_markers = &engine->markers();
            m_position = &engine->position();
        } catch (const std::exception &) {
            m_markers = nullptr;
            m_position = nullptr;
        }
    }
    FillList();

    widgets::setBalloonTip(
        cmdAdd,
        QStringLiteral("Add marker"),
        {QStringLiteral("This will add a marker where ever you have clicked within"),
         QStringLiteral("the waveform and placed a yellow marker bar."),
         QString(),
         QStringLiteral("Use as a future referance or to set 'chop' point when chopping a file")});
    widgets::setBalloonTip(cmdDelete,
                           QStringLiteral("Delete marker"),
                           {QStringLiteral("This will delete selected (highlighted) marker "
                                           "referance - listed within the text field.")});
    widgets::setBalloonTip(btnFolder,
                           QStringLiteral("Select folder"),
                           {QStringLiteral("Select a folder (path) for the tracks of a chopped "
                                           "file to be placed.")});
    widgets::setBalloonTip(
        Command1,
        QStringLiteral("Chop it!"),
        {QStringLiteral("Proceed with splitting the loaded file."),
         QStringLiteral("Be sure you have 'marked' the beginning and end if needed in the "
                        "process!")});
}

void frmMarkers::FillList()
{
    Cue->clear();
    if (!m_engine || !m_markers)
        return;
    try {
        const int n = m_markers->count();
        for (int i = 1; i <= n; ++i) {
            m_markers->setCurrent(i);
            auto *row = new QTreeWidgetItem(Cue);
            row->setText(0, QLatin1Char('[') + signedNumber(i) + QLatin1Char(']'));
            row->setText(1, positionText(m_markers->start(), m_markers->length()));
            row->setText(2, m_markers->label());
        }
    } catch (const std::exception &) {
        // The rows read so far stay.
    }
}

void frmMarkers::on_cmdAdd_clicked()
{
    if (!m_engine || !m_markers || !m_position || m_chopping)
        return;
    try {
        const audio::SamplePos s = m_position->selectionStart();
        const audio::SamplePos e = m_position->selectionEnd();
        const QString label =
            QStringLiteral("Marker ") + signedNumber(Cue->topLevelItemCount() + 1);
        m_markers->add(s, e - s, label);
    } catch (const std::exception &) {
        return; // the list stays as it was
    }
    FillList();
}

void frmMarkers::on_cmdDelete_clicked()
{
    if (!m_engine || !m_markers || m_chopping)
        return;
    QTreeWidgetItem *row = Cue->currentItem();
    if (!row || !row->isSelected())
        return;
    try {
        m_markers->setCurrent(Cue->indexOfTopLevelItem(row) + 1);
        m_markers->deleteCurrent();
    } catch (const std::exception &) {
        return;
    }
    FillList();
}

void frmMarkers::on_Cue_DblClick(QTreeWidgetItem *item)
{
    if (!item || !m_markers || !m_position || m_chopping)
        return;
    try {
        m_markers->setCurrent(Cue->indexOfTopLevelItem(item) + 1);
        m_position->goToMarker(m_markers->current());
    } catch (const std::exception &) {
    }
}

void frmMarkers::on_btnFolder_clicked()
{
    if (m_chopping)
        return;
    const std::optional<QString> chosen =
        m_ui.folderDialog(QStringLiteral("Select folder"), targetFolder());
    if (!chosen)
        return; // a cancelled browser keeps the folder chosen before
    txtFolder->setText(*chosen);
    setTargetFolder(txtFolder->text());
}

void frmMarkers::on_Command1_clicked()
{
    if (m_chopping)
        return;
    QString folder = targetFolder();
    if (folder.isEmpty()) {
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("ERROR: Please set a target folder."))
                            .Title(kTitle)
                            .Buttons(MsgButtons::Ok));
        return;
    }
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    m_chopping = true;
    chop(folder, opCh[1]->isChecked());
    m_chopping = false;
}

void frmMarkers::chop(const QString &folder, bool mp3)
{
    if (!m_engine || !m_markers || !m_position)
        return;
    // The chop rules are the splitter's and the command-line tool's: pieces
    // run between markers next to each other in time, whatever order they
    // were added in, and every sample from the first marker on is kept.
    std::vector<audio::SamplePos> starts;
    try {
        starts = splitter::sortedMarkStarts(*m_engine);
    } catch (const std::exception &) {
        return;
    }
    const int n = int(starts.size());
    if (n < 2)
        return;
    const QString dir = folder + QLatin1Char('/');

    // Markers at one place, or a piece over the sound's own file, stop the
    // chop before anything is asked or written.
    const QString source = m_soundFile ? m_soundFile() : QString();
    if (const splitter::ChopRefusal refusal = splitter::checkChop(starts, dir, mp3, source)) {
        m_ui.messageBox(MessageBoxOptions()
                            .Text(splitter::refusalMessage(refusal, dir, mp3))
                            .Title(kTitle)
                            .Icon(MsgIcon::Critical)
                            .Buttons(MsgButtons::Ok));
        return;
    }

    // Pieces of an earlier chop (or any other files) of the same names are
    // replaced only when the user says so; Cancel, Escape and the close box
    // write nothing.
    const QStringList existing = splitter::existingPieces(dir, n, mp3);
    if (!existing.isEmpty()) {
        const QString names = existing.size() > 5 ? existing.mid(0, 5).join(QStringLiteral(", ")) +
                                                        QStringLiteral(", ...")
                                                  : existing.join(QStringLiteral(", "));
        const MsgAnswer answer = m_ui.messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral("The target folder %1 already holds %2. Replace?")
                          .arg(displayPath(folder), names))
                .Title(kTitle)
                .Icon(MsgIcon::Warning)
                .Buttons(MsgButtons::OkCancel)
                .DefaultButton(2));
        if (answer != MsgAnswer::Ok || !m_engine)
            return;
    }

    // Pieces are always 44100 Hz stereo (MP3 at 128 kbit/s), whatever the
    // sound's format.
    const splitter::ChopFailure failure = splitter::writePieces(
        *m_engine, dir, starts, mp3, 44100, 128, existing, [this] { return !m_engine.isNull(); });
    if (failure.failed()) {
        m_ui.messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral("ERROR: The piece %1 could not be written (%2).\n"
                                     "Chopping stopped; the pieces written before it are "
                                     "kept.")
                          .arg(displayPath(failure.path), failure.reason))
                .Title(kTitle)
                .Icon(MsgIcon::Critical)
                .Buttons(MsgButtons::Ok));
    }
}

void frmMarkers::closeEvent(QCloseEvent *event)
{
    // Closing in the middle of a chop would free the window under its own
    // loop: the chop ends first.
    if (m_chopping) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmMarkers::reject()
{
    if (m_chopping)
        return;
    QDialog::reject();
}

bool frmMarkers::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Cue && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        on_cmdDelete_clicked();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tonvik::studio
