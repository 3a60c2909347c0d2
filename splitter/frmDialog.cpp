#include "splitter/frmDialog.h"
#include "splitter/core/chop.h"

#include "shared/native_path.h"
#include "shared/paths.h"
#include "shared/ui_services.h"
#include "widgets/editor_keys.h"
#include "widgets/audio_view.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace tonvik::splitter {

using widgets::setTwipsGeometry;

namespace {

// Pictures of the buttons without a caption.
enum Picture { PicZoomIn, PicZoomOut, PicZoomFull, PicAddMark, PicRemoveMark };

QIcon picture(Picture which)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (which) {
    case PicZoomIn:
    case PicZoomOut:
    case PicZoomFull: {
        // A lens with +, - or a frame for the whole sound.
        p.setPen(QPen(QColor(0, 0, 128), 2));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        p.drawLine(QPointF(12, 12), QPointF(17.5, 17.5));
        if (which == PicZoomFull) {
            p.setPen(QPen(QColor(0, 0, 128), 1.5));
            p.drawRect(QRectF(5.5, 5.5, 5, 5));
        } else {
            p.drawLine(QPointF(5, 8), QPointF(11, 8));
            if (which == PicZoomIn)
                p.drawLine(QPointF(8, 5), QPointF(8, 11));
        }
        break;
    }
    case PicAddMark:
    case PicRemoveMark: {
        // A mark line with a green plus or a red minus beside it.
        p.setPen(QPen(QColor(230, 190, 0), 2));
        p.drawLine(QPointF(5, 2), QPointF(5, 18));
        const QColor sign = which == PicAddMark ? QColor(0, 150, 0) : QColor(200, 0, 0);
        p.setPen(QPen(sign, 2.5));
        p.drawLine(QPointF(9, 10), QPointF(18, 10));
        if (which == PicAddMark)
            p.drawLine(QPointF(13.5, 5.5), QPointF(13.5, 14.5));
        break;
    }
    }
    return QIcon(pm);
}

} // namespace

frmDialog::frmDialog(UiServices &ui, std::unique_ptr<audio::AudioEditor2> engine, QWidget *parent)
    : QMainWindow(parent), m_ui(ui), m_engine(std::move(engine))
{
    Q_ASSERT(m_engine);
    setObjectName(QStringLiteral("frmDialog"));
    m_engine->setParent(nullptr); // owned here alone
    m_look = widgets::setUpMainWindow(this, ui, kCaption, 9105, 5235);
    // The splitter starts no other program, the help viewer included: the
    // window menu keeps "Always on Top" and "Disable Skin" only.
    for (QAction *a : m_look.frame->menu()->actions()) {
        if (a->isSeparator() || a == m_look.frame->helpAction())
            a->setVisible(false);
    }
    buildControls();
    buildMenu();
    m_look.resizer->capture();
    connectControls();
    connectEngine();
    // Keys reach the window before any of its controls.
    qApp->installEventFilter(this);
    startUp();
}

frmDialog::~frmDialog()
{
    qApp->removeEventFilter(this);
    m_engine->disconnect(this);
    // The waveform view uses the engine: it goes first.
    delete m_look.form;
    m_look.form = nullptr;
    m_engine.reset();
}

// ------------------------------------------------------------------ building

void frmDialog::buildControls()
{
    QWidget *form = m_look.form;
    const auto button = [form](const char *name, const QString &caption, int left, int width) {
        auto *b = new QPushButton(caption, form);
        b->setObjectName(QString::fromLatin1(name));
        b->setFocusPolicy(Qt::NoFocus);
        setTwipsGeometry(b, left, 120, width, 375);
        return b;
    };
    const auto pictureButton = [&](const char *name, const QIcon &icon, int left) {
        QPushButton *b = button(name, QString(), left, 420);
        b->setIcon(icon);
        return b;
    };
    const auto standard = [this](QStyle::StandardPixmap pm) { return style()->standardIcon(pm); };

    // Top row.
    Command6 = button("Command6", QStringLiteral("File"), 120, 840);
    Command1 = button("Command1", QStringLiteral("Chop it!"), 1020, 1080);
    BtnEnh9 = pictureButton("BtnEnh9", standard(QStyle::SP_ArrowBack), 2220);
    BtnEnh10 = pictureButton("BtnEnh10", standard(QStyle::SP_ArrowForward), 2670);
    BtnEnh11 = pictureButton("BtnEnh11", picture(PicZoomIn), 3180);
    BtnEnh12 = pictureButton("BtnEnh12", picture(PicZoomOut), 3630);
    BtnEnh13 = pictureButton("BtnEnh13", picture(PicZoomFull), 4080);
    BtnEnh14 = pictureButton("BtnEnh14", standard(QStyle::SP_MediaPlay), 4590);
    BtnEnh18 = pictureButton("BtnEnh18", standard(QStyle::SP_MediaPause), 5040);
    BtnEnh19 = pictureButton("BtnEnh19", standard(QStyle::SP_MediaSeekForward), 5490);
    BtnEnh20 = pictureButton("BtnEnh20", standard(QStyle::SP_MediaStop), 5940);

    txtFolder = new QLineEdit(kFolderPrompt, form);
    txtFolder->setObjectName(QStringLiteral("txtFolder"));
    txtFolder->setAlignment(Qt::AlignCenter);
    // Only the folder button sets the target folder; the box shows it.
    txtFolder->setReadOnly(true);
    setTwipsGeometry(txtFolder, 6480, 120, 2085, 375);
    btnFolder = button("btnFolder", QStringLiteral("..."), 8625, 360);

    // Middle: waveform, mark list and its buttons, progress bar.
    AudioEditor1 = new widgets::AudioView(*m_engine, form);
    AudioEditor1->setObjectName(QStringLiteral("AudioEditor1"));
    setTwipsGeometry(AudioEditor1, 120, 615, 6240, 2985);

    Cue = new QTreeWidget(form);
    Cue->setObjectName(QStringLiteral("Cue"));
    Cue->setHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("Position"), QStringLiteral("Label")});
    Cue->setRootIsDecorated(false);
    Cue->setSelectionMode(QAbstractItemView::SingleSelection);
    Cue->setSelectionBehavior(QAbstractItemView::SelectRows);
    Cue->setAllColumnsShowFocus(true);
    Cue->header()->resizeSection(0, 34);
    Cue->header()->resizeSection(1, 58);
    setTwipsGeometry(Cue, 6480, 615, 2505, 2505);

    cmdAdd = button("cmdAdd", QString(), 6480, 1215);
    cmdAdd->setIcon(picture(PicAddMark));
    setTwipsGeometry(cmdAdd, 6480, 3180, 1215, 420);
    cmdDelete = button("cmdDelete", QString(), 7770, 1215);
    cmdDelete->setIcon(picture(PicRemoveMark));
    setTwipsGeometry(cmdDelete, 7770, 3180, 1215, 420);

    Progress2 = new QProgressBar(form);
    Progress2->setObjectName(QStringLiteral("Progress2"));
    Progress2->setRange(0, 100);
    Progress2->setValue(0);
    Progress2->setTextVisible(false);
    setTwipsGeometry(Progress2, 120, 3690, 6240, 195);

    // Bottom: rates, format, zoom. The frames are drawn behind buttons that
    // belong to the form itself, so everything scales with the window.
    auto *rates = new QGroupBox(QStringLiteral("Frequency (Hz):"), form);
    rates->setObjectName(QStringLiteral("FrameFrequency"));
    setTwipsGeometry(rates, 120, 3975, 4095, 1140);
    auto *formats = new QGroupBox(QStringLiteral("Format:"), form);
    formats->setObjectName(QStringLiteral("FrameFormat"));
    setTwipsGeometry(formats, 4305, 3975, 1005, 1140);

    m_rateGroup = new QButtonGroup(this);
    for (int i = 1; i <= 8; ++i) {
        auto *b = new QRadioButton(QString::number(kRates[std::size_t(i - 1)]), form);
        b->setObjectName(QStringLiteral("opFq%1").arg(i));
        const int column = (i - 1) % 4, row = (i - 1) / 4;
        setTwipsGeometry(b, 240 + column * 990, 4290 + row * 390, 960, 330);
        m_rateGroup->addButton(b, i);
        opFq[std::size_t(i)] = b;
    }
    m_formatGroup = new QButtonGroup(this);
    const QString formatNames[2] = {QStringLiteral("WAV"), QStringLiteral("MP3")};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(formatNames[i], form);
        b->setObjectName(QStringLiteral("opCh%1").arg(i));
        setTwipsGeometry(b, 4425, 4290 + i * 390, 840, 330);
        m_formatGroup->addButton(b, i);
        opCh[std::size_t(i)] = b;
    }

    const auto label = [form](const char *name, const QString &text, int left, int top, int width) {
        auto *l = new QLabel(text, form);
        l->setObjectName(QString::fromLatin1(name));
        setTwipsGeometry(l, left, top, width, 285);
        return l;
    };
    label("Label1", QStringLiteral("Zoom:"), 5430, 3990, 900);
    label("Label2", QStringLiteral("Horizonal"), 5430, 4320, 900);
    label("Label3", QStringLiteral("Vertical"), 5430, 4740, 900);
    const auto upDown = [form](const char *name,
                               const char *text,
                               int min,
                               int max,
                               int step,
                               int value,
                               int left,
                               int top,
                               QLineEdit *&box) {
        auto *ud = new QSpinBox(form);
        ud->setObjectName(QString::fromLatin1(name));
        ud->setRange(min, max);
        ud->setSingleStep(step);
        ud->setValue(value);
        ud->setAlignment(Qt::AlignRight);
        // A typed number counts when it is complete, not at every digit.
        ud->setKeyboardTracking(false);
        setTwipsGeometry(ud, left, top, 1095, 330);
        box = ud->findChild<QLineEdit *>();
        box->setObjectName(QString::fromLatin1(text));
        return ud;
    };
    udZHstart = upDown("udZHstart", "txtZHstart", 0, 100, 1, 0, 6375, 4290, txtZHstart);
    udZHend = upDown("udZHend", "txtZHend", 0, 100, 1, 100, 7590, 4290, txtZHend);
    udZV = upDown("udZV", "txtZV", 1, 500, 5, 100, 6375, 4710, txtZV);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(3000);

    // Tooltips.
    Command6->setToolTip(QStringLiteral("Load file plus some editing options..."));
    Command1->setToolTip(QStringLiteral("Start splitting process..."));
    BtnEnh9->setToolTip(QStringLiteral("Undo"));
    BtnEnh10->setToolTip(QStringLiteral("Redo"));
    BtnEnh11->setToolTip(QStringLiteral("Zoom plus"));
    BtnEnh12->setToolTip(QStringLiteral("Zoom minus"));
    BtnEnh13->setToolTip(QStringLiteral("Zoom normal"));
    BtnEnh14->setToolTip(QStringLiteral("Play"));
    BtnEnh18->setToolTip(QStringLiteral("Pause"));
    BtnEnh19->setToolTip(QStringLiteral("Continue play"));
    BtnEnh20->setToolTip(QStringLiteral("Stop play"));
    btnFolder->setToolTip(QStringLiteral("Select target path..."));
    cmdAdd->setToolTip(QStringLiteral("Add chop mark"));
    cmdDelete->setToolTip(QStringLiteral("Remove chop mark"));
}

void frmDialog::buildMenu()
{
    mnuFile = new QMenu(QStringLiteral("File"), this);
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile->addAction(QStringLiteral("Open"), this, [this] { OpenFile(); });
    mnuFile->addSeparator();
    mnuFile->addAction(QStringLiteral("Delete selected"), this, [this] {
        command([&] { m_engine->DeleteSelection(); });
    });
    // The level is 40 dB below full scale; silence of at least 1 s is
    // shortened to 10 ms on either side.
    mnuFile->addAction(QStringLiteral("Delete Silence"), this, [this] {
        command([&] { m_engine->transform().DeleteSilence(-40, 1, 10); });
    });
    mnuFile->addAction(QStringLiteral("Insert Silence"), this, [this] {
        command([&] { m_engine->transform().InsertSilence(3000); });
    });
}

void frmDialog::connectControls()
{
    connect(Command6, &QPushButton::clicked, this, [this] {
        mnuFile->popup(Command6->mapToGlobal(QPoint(0, Command6->height())));
    });
    connect(Command1, &QPushButton::clicked, this, [this] { Chop(); });
    connect(BtnEnh9, &QPushButton::clicked, this, [this] { command([&] { m_engine->Undo(); }); });
    connect(BtnEnh10, &QPushButton::clicked, this, [this] { command([&] { m_engine->Redo(); }); });
    connect(
        BtnEnh11, &QPushButton::clicked, this, [this] { command([&] { m_engine->ZoomIn(); }); });
    connect(
        BtnEnh12, &QPushButton::clicked, this, [this] { command([&] { m_engine->ZoomOut(); }); });
    connect(
        BtnEnh13, &QPushButton::clicked, this, [this] { command([&] { m_engine->ZoomFull(); }); });
    connect(BtnEnh14, &QPushButton::clicked, this, [this] { play(); });
    connect(BtnEnh18, &QPushButton::clicked, this, [this] { command([&] { m_engine->Pause(); }); });
    connect(
        BtnEnh19, &QPushButton::clicked, this, [this] { command([&] { m_engine->Continue(); }); });
    connect(BtnEnh20, &QPushButton::clicked, this, [this] { command([&] { m_engine->Stop(); }); });
    connect(btnFolder, &QPushButton::clicked, this, [this] { chooseFolder(); });
    connect(cmdAdd, &QPushButton::clicked, this, [this] { addMark(); });
    connect(cmdDelete, &QPushButton::clicked, this, [this] { removeMark(); });

    connect(udZHstart, &QSpinBox::valueChanged, this, [this](int value) {
        command([&] {
            audio::Position &pos = m_engine->position();
            pos.setRangeStart(audio::SamplePos(scaleHalfEven(value, pos.length(), 100)));
        });
    });
    connect(udZHend, &QSpinBox::valueChanged, this, [this](int value) {
        command([&] {
            audio::Position &pos = m_engine->position();
            pos.setRangeEnd(audio::SamplePos(scaleHalfEven(value, pos.length(), 100)));
        });
    });
    connect(udZV, &QSpinBox::valueChanged, this, [this](int value) {
        command([&] { m_engine->ZoomVertical(value); });
    });

    connect(Timer1, &QTimer::timeout, this, [this] {
        command([&] { m_engine->setRecordVisualization(2); });
        const int shown = Progress2->value();
        if (shown < 50 || shown == 100)
            Progress2->setValue(0);
    });
}

void frmDialog::connectEngine()
{
    audio::AudioEditor2 *e = m_engine.get();
    connect(e, &audio::AudioEditor2::Progress, this, [this](int percent) {
        Progress2->setValue(std::clamp(percent, 0, 100));
        QCoreApplication::processEvents();
    });
    connect(e, &audio::AudioEditor2::TwoLevels, this, [this](int left, int) {
        Progress2->setValue(std::clamp(left, 0, 100));
    });
    connect(e, &audio::AudioEditor2::SelectionChanged, this, [this] { RefreshZoomFields(); });
    connect(e, &audio::AudioEditor2::MarkerClicked, this, [this](int number) {
        command([&] {
            m_engine->markers().setCurrent(number);
            m_engine->position().goToMarker(number);
        });
    });
    // An edit, an undo or another file moves or clears the marks: the list
    // shows them as the engine holds them.
    connect(e, &audio::AudioEditor2::SoundChanged, this, [this] { FillCueList(); });
}

// ------------------------------------------------------------------ start-up

void frmDialog::startUp()
{
    chooseDefaults();
    // With no playback device only the choice of one is skipped: marks,
    // zoom and chopping work without sound, and Play says why it cannot.
    chooseOutputDevice();
    Progress2->setValue(0);
    RefreshZoomFields();
    {
        const QSignalBlocker quiet(udZV);
        udZV->setValue(100);
    }
    command([&] { m_engine->ZoomVertical(100); });

    // Display settings, each failure ignored.
    command([&] { m_engine->verticalScale().setType(3); });
    command([&] { m_engine->horizontalScale().setVisible(true); });
    command([&] { m_engine->setTempFolder(privateTempFolder()); });
    command([&] { m_engine->colors().setColor(audio::ColorRole::SelectBackground, 0xFF); });
    command([&] { m_engine->verticalScale().setVisible(false); });
    command([&] { m_engine->horizontalScale().setType(2); });
    command([&] { m_engine->colors().setColor(audio::ColorRole::Background, 0x804000); });

    FillCueList();
    Timer1->start();
}

void frmDialog::chooseDefaults()
{
    opCh[0]->setChecked(true);
    opFq[8]->setChecked(true);
}

void frmDialog::chooseOutputDevice()
{
    audio::Device *device = nullptr;
    int count = 0;
    int position = 0;
    try {
        device = &m_engine->outputDevice();
        count = device->count();
        if (count <= 0)
            return;
        position = device->current() - 1;
    } catch (const std::exception &) {
        return;
    }
    // Numbers run up to and including the count; one the engine does not
    // know is passed over.
    m_outputDevices.clear();
    for (int n = 0; n <= count; ++n) {
        command([&] {
            device->select(n);
            if (device->lines().count() >= 1)
                m_outputDevices.append({device->name(), n});
        });
    }
    if (m_outputDevices.isEmpty())
        return;
    position = std::clamp(position, 0, int(m_outputDevices.size()) - 1);
    command([&] {
        device->select(m_outputDevices[position].second);
        device->lines().select(0);
    });
}

void frmDialog::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_closing = false;
    if (!m_shownOnce) {
        m_shownOnce = true;
        chooseDefaults();
    }
}

// ------------------------------------------------------------------ helpers

template <typename F> bool frmDialog::command(F &&f)
{
    try {
        f();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void frmDialog::message(const QString &text, MsgIcon icon)
{
    m_ui.messageBox(
        MessageBoxOptions().Text(text).Title(kAppTitle).Icon(icon).Buttons(MsgButtons::Ok));
}

bool frmDialog::mp3Chosen() const
{
    return opCh[1]->isChecked();
}

int frmDialog::chosenRate() const
{
    const int id = m_rateGroup->checkedId();
    return id >= 1 && id <= 8 ? kRates[std::size_t(id - 1)] : 44100;
}

// ------------------------------------------------------------------ file

void frmDialog::OpenFile()
{
    if (m_opening || m_chopping)
        return; // chosen again from the menu while a file loads or pieces are written
    QCoreApplication::processEvents();
    FileDialogOptions o;
    o.title = QStringLiteral("Open ...");
    o.filter = kOpenFilter;
    const auto chosen = m_ui.openFileDialog(o);
    const QString path = chosen ? chosen->path() : QString();
    if (path.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_opening = true;
    bool opened = true;
    try {
        m_engine->Open(path);
    } catch (const std::exception &) {
        opened = false;
    }
    m_opening = false;
    QApplication::restoreOverrideCursor();
    if (!opened) {
        message(kOpenFailed);
        return;
    }
    m_sourcePath = path;
    QCoreApplication::processEvents();
    Progress2->setValue(0);
    // The new sound is shown whole: the end field says so (the engine
    // never refreshes it), and the start field follows the engine.
    {
        const QSignalBlocker quiet(udZHend);
        udZHend->setValue(m_engine->position().length() > 0 ? 100 : 0);
    }
    RefreshZoomFields();
}

// ------------------------------------------------------------------ marks

void frmDialog::FillCueList()
{
    Cue->clear();
    command([&] {
        audio::Markers &marks = m_engine->markers();
        const int count = marks.count();
        QList<QTreeWidgetItem *> rows;
        for (int i = 1; i <= count; ++i) {
            marks.setCurrent(i);
            const std::int64_t start = marks.start();
            const std::int64_t length = marks.length();
            QString position = signedText(start);
            if (length != 0)
                position += QStringLiteral(" To ") + signedText(start + length);
            rows.append(new QTreeWidgetItem(QStringList{
                QLatin1Char('[') + signedText(i) + QLatin1Char(']'), position, marks.label()}));
        }
        Cue->addTopLevelItems(rows);
    });
}

void frmDialog::addMark()
{
    if (m_chopping)
        return;
    command([&] {
        audio::Position &pos = m_engine->position();
        const audio::SamplePos s = pos.selectionStart();
        const audio::SamplePos e = pos.selectionEnd();
        const QString label = QStringLiteral("Marker ") + signedText(Cue->topLevelItemCount() + 1);
        audio::Markers &marks = m_engine->markers();
        marks.add(s, e - s, label);
        marks.setText(1, QString());
        marks.setText(2, QString());
        for (int n = 1; n <= 4; ++n)
            marks.setNumber(n, 0);
        FillCueList();
    });
}

void frmDialog::removeMark()
{
    if (m_chopping)
        return;
    QTreeWidgetItem *row = Cue->currentItem();
    if (!row || !row->isSelected())
        return;
    const int number = Cue->indexOfTopLevelItem(row) + 1;
    command([&] {
        m_engine->markers().setCurrent(number);
        m_engine->markers().deleteCurrent();
        FillCueList();
    });
}

// ------------------------------------------------------------------ target folder

void frmDialog::chooseFolder()
{
    const std::optional<QString> folder =
        m_ui.folderDialog(QStringLiteral("Select target path..."), m_targetFolder);
    if (!folder || folder->isEmpty())
        return;
    txtFolder->setText(*folder);
    m_targetFolder = txtFolder->text();
}

// ------------------------------------------------------------------ chop

void frmDialog::Chop()
{
    if (m_chopping || m_opening)
        return; // a click while pieces are written or a file loads
    const int rate = chosenRate();
    if (m_targetFolder.isEmpty()) {
        message(kNoFolder);
        return;
    }
    const bool mp3 = mp3Chosen();
    QString folder = m_targetFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    std::vector<audio::SamplePos> starts;
    command([&] { starts = sortedMarkStarts(*m_engine); });
    const int count = int(starts.size());

    // Marks at one place, or a piece over the file being chopped, are said
    // before anything is asked or written: the chop never stops half-way for
    // them, and the sound's own file stays as it is even if the user would
    // agree to replace the pieces' names below.
    if (const ChopRefusal refusal = checkChop(starts, folder, mp3, m_sourcePath)) {
        message(refusalMessage(refusal, folder, mp3), MsgIcon::Critical);
        return;
    }

    // Numbered pieces from an earlier run, or files of the user's own, are
    // replaced only when the user says so.
    const QStringList existing = existingPieces(folder, count, mp3);
    if (!existing.isEmpty()) {
        QString shown = existing.mid(0, 10).join(QStringLiteral(", "));
        if (existing.size() > 10)
            shown += QStringLiteral(" ...");
        const MsgAnswer answer = m_ui.messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral("The target folder already holds %1.\r\nReplace them?")
                          .arg(shown))
                .Title(kAppTitle)
                .Icon(MsgIcon::Question)
                .Buttons(MsgButtons::OkCancel)
                .DefaultButton(2));
        // Cancel, Escape and the close box keep the files.
        if (answer != MsgAnswer::Ok)
            return;
    }

    // While the pieces are written the marks must stay as they are; the
    // engine refuses edits and other files meanwhile.
    const auto enableEditing = [this](bool on) {
        for (QPushButton *b : {Command1, Command6, cmdAdd, cmdDelete})
            b->setEnabled(on);
    };
    m_chopping = true;
    enableEditing(false);
    const ChopFailure failure =
        writePieces(
            *m_engine, folder, starts, mp3, rate, kPieceKbps, existing, [this] { return !m_closing; });
    m_chopping = false;
    enableEditing(true);
    if (m_closing)
        return;
    if (failure.failed())
        message(failure.message(), MsgIcon::Critical);
    else
        message(kChopped);
}

// ------------------------------------------------------------------ zoom fields

void frmDialog::RefreshZoomFields()
{
    command([&] {
        const audio::Position &pos = m_engine->position();
        const std::int64_t length = pos.length();
        const QSignalBlocker quietStart(udZHstart);
        if (length == 0) {
            const QSignalBlocker quietEnd(udZHend);
            udZHstart->setValue(0);
            udZHend->setValue(0);
            return;
        }
        udZHstart->setValue(int(scaleHalfEven(pos.rangeStart(), 100, length)));
    });
}

// ------------------------------------------------------------------ transport

void frmDialog::play()
{
    try {
        m_engine->Play();
    } catch (const std::exception &error) {
        // Without a device or a sound nothing would be heard: say why.
        message(QString::fromUtf8(error.what()), MsgIcon::Warning);
    }
}

// ------------------------------------------------------------------ keys

void frmDialog::selectAll()
{
    command([&] { m_engine->position().setSelectionShown(true); });
    command([&] { m_engine->position().setSelectionStart(0); });
    command([&] { m_engine->position().setSelectionEnd(m_engine->position().length()); });
}

bool frmDialog::eventFilter(QObject *watched, QEvent *event)
{
    switch (widgets::editorKeyOf(this, watched, event)) {
    case widgets::EditorKey::None:
        return false;
    case widgets::EditorKey::Delete:
        command([&] { m_engine->DeleteSelection(); });
        break;
    case widgets::EditorKey::Copy:
        command([&] { m_engine->Copy(); });
        break;
    case widgets::EditorKey::Cut:
        command([&] { m_engine->Cut(); });
        break;
    case widgets::EditorKey::Paste:
        command([&] { m_engine->Paste(); });
        break;
    case widgets::EditorKey::SelectAll:
        selectAll();
        break;
    }
    return true;
}

// ------------------------------------------------------------------ exit

void frmDialog::closeEvent(QCloseEvent *event)
{
    // Nothing is asked or saved. A chop in progress ends after the piece
    // being written, which the engine completes or leaves unwritten.
    m_closing = true;
    Timer1->stop();
    command([&] { m_engine->Stop(); });
    event->accept();
}

} // namespace tonvik::splitter
