#include "studio/frmDialog.h"

#include "shared/helpers.h"
#include "shared/native_path.h"
#include "shared/paths.h"
#include "shared/product.h"
#include "shared/ui_services.h"
#include "studio/core/configuration.h"
#include "studio/frmConvert.h"
#include "studio/frmMarkers.h"
#include "studio/frmtagster.h"
#include "studio/recorder_pane.h"

#if __has_include("widgets/audio_view.h")
#include "widgets/audio_view.h"
#endif
#include "widgets/editor_keys.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace tonvik::studio {

using widgets::setBalloonTip;
using widgets::setTwipsGeometry;

namespace {

// The component libraries registered at start-up, in this order, from the
// program folder. Where a component needs no registration the call fails or
// does nothing, and the failure is ignored.
const char *const kComponentFiles[] = {
    "AudioGrabber2.so",
    "AudioDesign2.so",
    "AudioEditor2.so",
    "AudioFile2.so",
    "AudioDisply2.so",
    "AudioInformation2.so",
    "AudioPlayer2.so",
    "AudioRecord2.so",
    "AudioTransform2.so",
    "AudioVisualization2.so",
};

// Pictures of the buttons that carry no caption.
enum Picture { PicUndo, PicRedo, PicZoomFull, PicZoomIn, PicZoomOut };

QIcon drawnIcon(int picture)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 128), 2));
    switch (picture) {
    case PicUndo:
    case PicRedo: {
        QPainterPath arc;
        const bool undo = picture == PicUndo;
        arc.moveTo(undo ? 15 : 5, 15);
        arc.cubicTo(undo ? 17 : 3, 6, undo ? 8 : 12, 3, undo ? 4 : 16, 8);
        p.drawPath(arc);
        const int x = undo ? 4 : 16;
        p.drawLine(x, 8, x + (undo ? 5 : -5), 6);
        p.drawLine(x, 8, x + (undo ? 1 : -1), 3);
        break;
    }
    case PicZoomFull:
    case PicZoomIn:
    case PicZoomOut:
        p.drawEllipse(QRectF(3, 3, 10, 10));
        p.drawLine(12, 12, 17, 17);
        if (picture != PicZoomFull)
            p.drawLine(5, 8, 11, 8);
        if (picture == PicZoomIn)
            p.drawLine(8, 5, 8, 11);
        if (picture == PicZoomFull)
            p.drawRect(QRectF(6, 6, 4, 4));
        break;
    }
    return QIcon(pm);
}

QPixmap startPicture()
{
    QPixmap pm(507, 320);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, pm.height());
    sky.setColorAt(0, QColor(0, 32, 64));
    sky.setColorAt(1, QColor(0, 96, 160));
    p.fillRect(pm.rect(), sky);
    p.setPen(QPen(QColor(0, 255, 0, 170), 1.5));
    QPainterPath wave;
    const double mid = pm.height() * 0.62;
    wave.moveTo(0, mid);
    for (int x = 0; x < pm.width(); ++x) {
        const double env = std::sin(x / double(pm.width()) * 3.14159);
        wave.lineTo(x, mid + env * 40 * std::sin(x / 6.0) * std::cos(x / 37.0));
    }
    p.drawPath(wave);
    p.setPen(Qt::white);
    QFont title = p.font();
    title.setPointSize(20);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(0, 40, pm.width(), 40), Qt::AlignCenter, QStringLiteral("Tonvik"));
    title.setPointSize(12);
    title.setBold(false);
    p.setFont(title);
    p.drawText(
        QRect(0, 82, pm.width(), 30), Qt::AlignCenter, QStringLiteral("Audio Editor and Recorder"));
    return pm;
}

// The open dialog's chosen path; empty when cancelled.
QString askOpenPath(UiServices &ui,
                    const QString &title,
                    const QString &filter,
                    const QString &initialDir = {})
{
    FileDialogOptions o;
    o.title = title;
    o.filter = filter;
    o.initialDir = initialDir;
    const auto chosen = ui.openFileDialog(o);
    return chosen ? chosen->path() : QString();
}

// New and Clear both throw the waveform away; true when the user agrees.
bool confirmClearWaveform(UiServices &ui)
{
    return ui.messageBox(
               MessageBoxOptions()
                   .Text(QStringLiteral(
                       "Are you sure you want to clear the wave form? All work will be lost."))
                   .Title(QStringLiteral("Really?"))
                   .Icon(MsgIcon::Warning)
                   .Buttons(MsgButtons::OkCancel)) == MsgAnswer::Ok;
}

} // namespace

frmDialog::frmDialog(UiServices &ui, std::unique_ptr<audio::AudioEditor2> engine, QWidget *parent)
    : QMainWindow(parent), m_ui(ui), m_engine(std::move(engine))
{
    setObjectName(QStringLiteral("frmDialog"));
    if (m_engine)
        m_engine->setParent(nullptr); // owned here alone
    m_look = widgets::setUpMainWindow(this, ui, initialTitle(vendorAddress(kAppName)), 9285, 5040);
    buildControls();
    buildMenus();
    m_look.resizer->capture();
    connectEngine();
    // Keys reach the window before any of its controls.
    qApp->installEventFilter(this);
    startUp();
}

frmDialog::~frmDialog()
{
    qApp->removeEventFilter(this);
    if (m_engine)
        m_engine->disconnect(this);
    // The views use the engine: they go first.
    delete m_look.form;
    m_look.form = nullptr;
    m_engine.reset();
}

// ------------------------------------------------------------------ building

QPushButton *frmDialog::columnButton(const char *name, const QString &caption, int top)
{
    auto *b = new QPushButton(caption, m_look.form);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::NoFocus);
    setTwipsGeometry(b, 120, top, 1335, 330);
    return b;
}

QPushButton *frmDialog::pictureButton(QWidget *parent, const char *name, int icon)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::NoFocus);
    b->setIcon(icon >= 0 ? drawnIcon(icon) : QIcon());
    return b;
}

void frmDialog::buildControls()
{
    QWidget *form = m_look.form;

    Button6 = columnButton("Button6", QStringLiteral("&Editor "), 120);
    Button11 = columnButton("Button11", QStringLiteral("&Record"), 480);
    Command6 = columnButton("Command6", QStringLiteral("&File      "), 840);
    Command7 = columnButton("Command7", QStringLiteral("E&dit      "), 1200);
    BtnEnh4 = columnButton("BtnEnh4", QStringLiteral("&Clear       "), 1560);
    BtnEnh7 = columnButton("BtnEnh7", QStringLiteral("Effec&ts    "), 1920);
    BtnEnh6 = columnButton("BtnEnh6", QStringLiteral("Filte&rs   "), 2280);
    Command9 = columnButton("Command9", QStringLiteral("Markers"), 2640);
    Button7 = columnButton("Button7", QStringLiteral("Ta&g Edit"), 3000);
    BtnEnh9 = pictureButton(form, "BtnEnh9", PicUndo);
    setTwipsGeometry(BtnEnh9, 120, 3420, 645, 330);
    BtnEnh10 = pictureButton(form, "BtnEnh10", PicRedo);
    setTwipsGeometry(BtnEnh10, 810, 3420, 645, 330);
    Button5 = pictureButton(form, "Button5", PicZoomFull);
    setTwipsGeometry(Button5, 120, 3795, 420, 330);
    Button2 = pictureButton(form, "Button2", PicZoomIn);
    setTwipsGeometry(Button2, 577, 3795, 420, 330);
    Button3 = pictureButton(form, "Button3", PicZoomOut);
    setTwipsGeometry(Button3, 1035, 3795, 420, 330);
    Command5 = columnButton("Command5", QStringLiteral("&Help    "), 4350);

    // Work area: three panes in one place, one of them visible.
    const int left = 1560, top = 120, width = 9285 - 1560 - 120, height = 5040 - 240;

    EditorPane = new QWidget(form);
    EditorPane->setObjectName(QStringLiteral("EditorPane"));
    setTwipsGeometry(EditorPane, left, top, width, height);
    auto *editor = new QVBoxLayout(EditorPane);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(3);
    auto *transport = new QHBoxLayout;
    transport->setSpacing(3);
    const auto mediaButton = [&](const char *name, QStyle::StandardPixmap pixmap) {
        QPushButton *b = pictureButton(EditorPane, name, -1);
        b->setIcon(style()->standardIcon(pixmap));
        transport->addWidget(b);
        return b;
    };
    BtnEnh14 = mediaButton("BtnEnh14", QStyle::SP_MediaPlay);
    BtnEnh16 = mediaButton("BtnEnh16", QStyle::SP_BrowserReload);
    BtnEnh18 = mediaButton("BtnEnh18", QStyle::SP_MediaPause);
    BtnEnh19 = mediaButton("BtnEnh19", QStyle::SP_MediaSeekForward);
    BtnEnh20 = mediaButton("BtnEnh20", QStyle::SP_MediaStop);
    transport->addStretch(1);
    editor->addLayout(transport);

#if __has_include("widgets/audio_view.h")
    if (m_engine)
        WaveView = new widgets::AudioView(*m_engine, EditorPane);
#endif
    if (!WaveView) {
        // Without an engine there is nothing to draw: an empty panel holds the place.
        auto *wave = new QFrame(EditorPane);
        wave->setFrameShape(QFrame::StyledPanel);
        wave->setStyleSheet(QStringLiteral("background-color: #004080;"));
        WaveView = wave;
    }
    WaveView->setObjectName(QStringLiteral("WaveView"));
    editor->addWidget(WaveView, 1);

    auto *volumeRow = new QHBoxLayout;
    auto *volumeLabel = new QLabel(QStringLiteral("Volume:"), EditorPane);
    volumeRow->addWidget(volumeLabel);
    mainslider = new widgets::SliderB2(EditorPane);
    mainslider->setObjectName(QStringLiteral("mainslider"));
    mainslider->setToolTip(QStringLiteral("Output volume control"));
    volumeRow->addWidget(mainslider, 1);
    editor->addLayout(volumeRow);
    AmpBar = new widgets::LevelBar2(EditorPane);
    AmpBar->setObjectName(QStringLiteral("AmpBar"));
    AmpBar->setFixedHeight(8);
    editor->addWidget(AmpBar);
    AmpBar2 = new widgets::LevelBar2(EditorPane);
    AmpBar2->setObjectName(QStringLiteral("AmpBar2"));
    AmpBar2->setFixedHeight(8);
    editor->addWidget(AmpBar2);

    // The real-time recorder: its own recorder and file writer, never the
    // editor's sound.
    Recorder = new RealTimeRecorder(
        m_ui, m_engine.get(), [this](bool on) { flgRecord = on; }, form);
    RecorderPane = Recorder;
    setTwipsGeometry(RecorderPane, left, top, width, height);

    StartPicture = new QLabel(form);
    StartPicture->setObjectName(QStringLiteral("StartPicture"));
    StartPicture->setPixmap(startPicture());
    StartPicture->setScaledContents(true);
    setTwipsGeometry(StartPicture, left, top, width, height);

    ShowStartPicture();

    // File line and info line, shown in the status area.
    SkinLabel1 = new QLabel(this);
    SkinLabel1->setObjectName(QStringLiteral("SkinLabel1"));
    SkinLabel2 = new QLabel(this);
    SkinLabel2->setObjectName(QStringLiteral("SkinLabel2"));
    // The info line keeps its width; a long path gives way from its left end,
    // so the file name stays readable.
    statusBar()->addWidget(SkinLabel2);
    SkinLabel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    SkinLabel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->addWidget(SkinLabel1, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(6000);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(3000);
    Timer3 = new QTimer(this);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    Timer3->setInterval(3000);
    Timer4 = new QTimer(this);
    Timer4->setObjectName(QStringLiteral("Timer4"));
    Timer4->setInterval(300);
    Timer8 = new QTimer(this);
    Timer8->setObjectName(QStringLiteral("Timer8"));
    Timer8->setInterval(5000);

    connect(Button6, &QPushButton::clicked, this, &frmDialog::on_Button6_clicked);
    connect(Button11, &QPushButton::clicked, this, &frmDialog::on_Button11_clicked);
    connect(Command6, &QPushButton::clicked, this, &frmDialog::on_Command6_clicked);
    connect(Command7, &QPushButton::clicked, this, &frmDialog::on_Command7_clicked);
    connect(BtnEnh4, &QPushButton::clicked, this, &frmDialog::on_BtnEnh4_clicked);
    connect(BtnEnh7, &QPushButton::clicked, this, &frmDialog::on_BtnEnh7_clicked);
    connect(BtnEnh6, &QPushButton::clicked, this, &frmDialog::on_BtnEnh6_clicked);
    connect(Command9, &QPushButton::clicked, this, &frmDialog::on_Command9_clicked);
    connect(Button7, &QPushButton::clicked, this, &frmDialog::on_Button7_clicked);
    connect(BtnEnh9, &QPushButton::clicked, this, &frmDialog::on_BtnEnh9_clicked);
    connect(BtnEnh10, &QPushButton::clicked, this, &frmDialog::on_BtnEnh10_clicked);
    connect(Button5, &QPushButton::clicked, this, &frmDialog::on_Button5_clicked);
    connect(Button2, &QPushButton::clicked, this, &frmDialog::on_Button2_clicked);
    connect(Button3, &QPushButton::clicked, this, &frmDialog::on_Button3_clicked);
    connect(Command5, &QPushButton::clicked, this, &frmDialog::on_Command5_clicked);
    connect(BtnEnh14, &QPushButton::clicked, this, &frmDialog::on_BtnEnh14_clicked);
    connect(BtnEnh16, &QPushButton::clicked, this, &frmDialog::on_BtnEnh16_clicked);
    connect(BtnEnh18, &QPushButton::clicked, this, &frmDialog::on_BtnEnh18_clicked);
    connect(BtnEnh19, &QPushButton::clicked, this, &frmDialog::on_BtnEnh19_clicked);
    connect(BtnEnh20, &QPushButton::clicked, this, &frmDialog::on_BtnEnh20_clicked);
    connect(mainslider, &widgets::SliderB2::Change, this, &frmDialog::on_mainslider_Change);
    connect(Timer1, &QTimer::timeout, this, &frmDialog::on_Timer1_timeout);
    connect(Timer2, &QTimer::timeout, this, &frmDialog::on_Timer2_timeout);
    connect(Timer3, &QTimer::timeout, this, &frmDialog::on_Timer3_timeout);
    connect(Timer4, &QTimer::timeout, this, &frmDialog::on_Timer4_timeout);
    connect(Timer8, &QTimer::timeout, this, &frmDialog::on_Timer8_timeout);
}

void frmDialog::buildMenus()
{
    mnuFile = new QMenu(QStringLiteral("File"), this);
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile->addAction(QStringLiteral("New"), this, [this] { New(); });
    mnuFile->addAction(QStringLiteral("Open ..."), this, [this] { OpenFile(); });
    mnuFile->addSeparator();
    mnuFile->addAction(
        QStringLiteral("Convert Sample Type ..."), this, [this] { ConvertSampleType(); });
    mnuFile->addSeparator();
    mnuFile->addAction(QStringLiteral("Save"), this, [this] { Save(); });
    mnuFile->addAction(QStringLiteral("Save as ..."), this, [this] { SaveAs(); });
    mnuFile->addAction(QStringLiteral("Save select as ..."), this, [this] { SaveSelectAs(); });
    mnuFile->addAction(
        QStringLiteral("Save wave image as graphic"), this, [this] { SaveWaveImage(); });

    mnuEdit = new QMenu(QStringLiteral("Edit"), this);
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuEdit->addAction(QStringLiteral("Copy"), this, [this] { command([&] { eng().Copy(); }); });
    mnuEdit->addAction(QStringLiteral("Cut"), this, [this] { command([&] { eng().Cut(); }); });
    mnuEdit->addAction(QStringLiteral("Delete selected"), this, [this] {
        command([&] { eng().DeleteSelection(); });
    });
    mnuEdit->addAction(QStringLiteral("Paste"), this, [this] { command([&] { eng().Paste(); }); });
    mnuEdit->addAction(QStringLiteral("Paste from File ..."), this, [this] {
        const QString path = askOpenPath(m_ui, QStringLiteral("Open ..."), kOpenFilter);
        if (!path.isEmpty())
            command([&] { eng().PasteFile(path); });
    });
    mnuEdit->addAction(QStringLiteral("Select all"), this, [this] { SelectAll(); });
    mnuEdit->addSeparator();
    mnuEdit->addAction(
        QStringLiteral("Mix"), this, [this] { command([&] { eng().Mix(50.0f, 50.0f); }); });
    mnuEdit->addAction(QStringLiteral("Mix from File ..."), this, [this] {
        const QString path =
            askOpenPath(m_ui, QStringLiteral("Open ..."), kMixFilter, homeFolder());
        if (!path.isEmpty())
            command([&] { eng().MixFile(-100.0f, path, 100.0f); });
    });
    mnuEdit->addSeparator();

    mnuEffects = new QMenu(QStringLiteral("Effects"), this);
    mnuEffects->setObjectName(QStringLiteral("mnuEffects"));
    // One submenu of presets: each caption passes its number to the effect.
    const auto presets = [this](const QString &title,
                                const QList<QPair<QString, int>> &entries,
                                std::function<void(audio::Transform &, int)> apply,
                                QMenu *into = nullptr) {
        QMenu *sub = into ? into : mnuEffects->addMenu(title);
        for (const auto &[caption, value] : entries) {
            sub->addAction(caption, this, [this, apply, value = value] {
                command([&] { apply(eng().transform(), value); });
            });
        }
        return sub;
    };
    const auto single = [this](const QString &caption, std::function<void(audio::Transform &)> f) {
        mnuEffects->addAction(caption, this, [this, f] { command([&] { f(eng().transform()); }); });
    };
    const auto amplify = [](audio::Transform &t, int v) { t.Amplify(v); };
    presets(QStringLiteral("Amplify -"), {{"-20", 80}, {"-40", 60}, {"-60", 40}}, amplify);
    presets(QStringLiteral("Amplify +"), {{"+20", 120}, {"+40", 140}, {"+60", 160}}, amplify);
    single(QStringLiteral("Delete Silence"),
           [](audio::Transform &t) { t.DeleteSilence(-40, 1, 10); });
    QMenu *silence = mnuEffects->addMenu(QStringLiteral("Insert Silence"));
    silence->addAction(QStringLiteral("Within selected "), this, [this] {
        command([&] { eng().transform().SilenceSelection(); });
    });
    presets(
        {},
        {{"100 msec", 100},
         {"300 msec", 300},
         {"600 msec", 600},
         {"900 msec", 900},
         {"1 second", 1000},
         {"2 seconds", 2000},
         {"3 seconds", 3000}},
        [](audio::Transform &t, int v) { t.InsertSilence(v); },
        silence);
    single(QStringLiteral("Fade +"), [](audio::Transform &t) { t.Fade(0, 100); });
    single(QStringLiteral("Fade -"), [](audio::Transform &t) { t.Fade(100, 0); });
    presets(QStringLiteral("Delay"),
            {{"100 msec", 100}, {"300 msec", 300}, {"600 msec", 600}, {"900 msec", 900}},
            [](audio::Transform &t, int v) { t.Delay(v, 85, 10); });
    single(QStringLiteral("Flanger"), [](audio::Transform &t) { t.Flanger(50, 30, 10, 50, 5, 0); });
    single(QStringLiteral("Invert"), [](audio::Transform &t) { t.Invert(); });
    single(QStringLiteral("Mix stereo channels"),
           [](audio::Transform &t) { t.MixChannels(30, 40, 30, 40); });
    presets(QStringLiteral("Normalize"),
            {{"20", 20}, {"40", 40}, {"60", 60}, {"80", 80}, {"100", 100}},
            [](audio::Transform &t, int v) { t.Normalize(v, true); });
    presets(QStringLiteral("Pitch shift"),
            {{"-20", 80}, {"-40", 60}, {"-60", 40}, {"+20", 120}, {"+40", 140}, {"+60", 160}},
            [](audio::Transform &t, int v) { t.PitchShift(v); });
    // Reverse ignores errors outright; a failure ends it as quietly as any other.
    single(QStringLiteral("Reverse"), [](audio::Transform &t) { t.Reverse(); });
    const auto stretch = [](audio::Transform &t, int v) { t.TimeStretch(v); };
    const auto speed = [](audio::Transform &t, int v) { t.ChangeSpeed(v); };
    presets(QStringLiteral("Stretch + (w/o freq change)"),
            {{"+5", 105}, {"+10", 110}, {"+20", 120}, {"+40", 140}, {"+60", 160}},
            stretch);
    presets(QStringLiteral("Stretch -  (w/o freq change)"),
            {{"-5", 95}, {"-10", 90}, {"-20", 80}, {"-40", 60}, {"-60", 40}},
            stretch);
    QMenu *faster = mnuEffects->addMenu(QStringLiteral("Stretch + (w/ freq change)"));
    // A record recorded at 45 rpm played as 78 rpm: 78/45 as a whole percentage.
    faster->addAction(QStringLiteral("78RPM Converter (recorded as 45RPM)"), this, [this] {
        SelectAll();
        command([&] { eng().transform().ChangeSpeed(173); });
    });
    presets(
        {}, {{"+5", 105}, {"+10", 110}, {"+20", 120}, {"+40", 140}, {"+60", 160}}, speed, faster);
    presets(QStringLiteral("Stretch - (w/ freq change)"),
            {{"-5", 95}, {"-10", 90}, {"-20", 80}, {"-40", 60}, {"-60", 40}},
            speed);
    presets(QStringLiteral("Vibrato"),
            {{"20", 20}, {"40", 40}, {"60", 60}, {"80", 80}, {"100", 100}},
            [](audio::Transform &t, int v) { t.Vibrato(v, 3, 0); });

    mnuFilters = new QMenu(QStringLiteral("Filters"), this);
    mnuFilters->setObjectName(QStringLiteral("mnuFilters"));
    // Each filter's frequency follows the loaded sound's sample rate.
    const auto filter =
        [this](const QString &caption,
               std::function<void(audio::Transform &, const FilterFrequencies &)> f) {
            mnuFilters->addAction(caption, this, [this, f] {
                command([&] {
                    const FilterFrequencies hz = filterFrequencies(eng().fileInfo().sampleRate());
                    f(eng().transform(), hz);
                });
            });
        };
    filter(QStringLiteral("Band Pass"),
           [](audio::Transform &t, const FilterFrequencies &hz) { t.BandPass(hz.bandPass, 100); });
    filter(QStringLiteral("Low Pass"),
           [](audio::Transform &t, const FilterFrequencies &hz) { t.LowPass(hz.lowPass, 50); });
    filter(QStringLiteral("High Pass"),
           [](audio::Transform &t, const FilterFrequencies &hz) { t.HighPass(hz.highPass, 100); });
    filter(QStringLiteral("Low Shelf"), [](audio::Transform &t, const FilterFrequencies &hz) {
        t.LowShelf(hz.lowShelf, -10, 100);
    });
    filter(QStringLiteral("High Shelf"), [](audio::Transform &t, const FilterFrequencies &hz) {
        t.HighShelf(hz.highShelf, -10, 100);
    });
}

void frmDialog::connectEngine()
{
    if (!m_engine)
        return;
    connect(m_engine.get(),
            &audio::AudioEditor2::MouseDown,
            this,
            &frmDialog::on_AudioEditor_MouseDown);
    connect(m_engine.get(),
            &audio::AudioEditor2::TwoLevels,
            this,
            &frmDialog::on_AudioEditor_TwoLevels);
    connect(
        m_engine.get(), &audio::AudioEditor2::Progress, this, &frmDialog::on_AudioEditor_Progress);
    connect(m_engine.get(),
            &audio::AudioEditor2::MarkerClicked,
            this,
            &frmDialog::on_AudioEditor_MarkerClicked);
}

void frmDialog::makeBalloonTips()
{
    const auto tip = [this](const char *name,
                            const QString &title,
                            const QStringList &lines,
                            MsgIcon icon = MsgIcon::Information) {
        // Controls of the recorder pane get their tips once the pane holds them.
        if (auto *w = findChild<QWidget *>(QString::fromLatin1(name)))
            setBalloonTip(w, title, lines, icon);
    };
    tip("Command6",
        QStringLiteral("File Menu"),
        {QStringLiteral("This will display the 'File' menu."),
         QStringLiteral("Use to open, save, save selected as, convert sample type, etc. file(s) "
                        "within the Audio Editor.")});
    tip("Command7",
        QStringLiteral("Edit Menu"),
        {QStringLiteral("This will display the 'Edit' menu."),
         QStringLiteral("Use to copy, cut, paste, mix, convert sample rate...")});
    tip("Button6",
        QStringLiteral("Audio Editor"),
        {QStringLiteral("This will display the 'Audio Editor'."),
         QStringLiteral("Use to edit any supported audio file loaded within the Editor."),
         QStringLiteral("Add effects, filters, delete portions, mix files, etc...")});
    tip("Command9",
        QStringLiteral("Open Marker/ Chopper screen"),
        {QStringLiteral("This will display the 'Marker - File Chopper screen'."),
         QStringLiteral("Use to mark points for referance and/ or to chop (split) files.")});
    tip("Button14",
        QStringLiteral("Save Folder"),
        {QStringLiteral("Select/ set the folder to save the recorded file within.")});
    tip("BtnEnh7",
        QStringLiteral("Effects"),
        {QStringLiteral("This will display the many effects that can be applied to a loaded file."),
         QStringLiteral("Select the portion of the file to edit (by high lighting - dragging "
                        "with the mouse)"),
         QStringLiteral("then select the effect to apply to the selected portion.")});
    tip("BtnEnh4",
        QStringLiteral("Clear Wave Form"),
        {QStringLiteral("This will clear the file from the wave form."),
         QStringLiteral("BE CAREFULL WITH THIS FUNCTION!"),
         QStringLiteral("If you have performed any editing that needs to be saved -"),
         QStringLiteral("all will be lost without saving first!")},
        MsgIcon::Warning);
    tip("BtnEnh9",
        QStringLiteral("Undo"),
        {QStringLiteral("This will 'UNDO' whatever editing action that was last performed."),
         QStringLiteral("A VERY handy function to allow you to tweak the file"),
         QStringLiteral("without fear of messing things up!")});
    tip("BtnEnh10",
        QStringLiteral("Redo"),
        {QStringLiteral("This will 'REDO' whatever editing action that was last"),
         QStringLiteral("'undone' via the 'UNDO' function."),
         QStringLiteral("A VERY handy function to allow you to tweak the file"),
         QStringLiteral("without fear of messing things up!")});
    tip("BtnEnh14", QStringLiteral("Play"), {QStringLiteral("This will Play the loaded file.")});
    tip("BtnEnh16",
        QStringLiteral("Play - Loop"),
        {QStringLiteral("This will Play the loaded file over and over (loop)")});
    tip("Button11",
        QStringLiteral("Real Time Recorder"),
        {QStringLiteral("This will activate the 'Real Time Recorder'"),
         QStringLiteral("Use this recorder to record audio 'on the fly in real time'."),
         QStringLiteral("Records from any record device your system supports (mic, speaker "
                        "output, line-in, etc.")});
    tip("BtnEnh6",
        QStringLiteral("Filters"),
        {QStringLiteral("This will display the filters that can be applied to a loaded file."),
         QStringLiteral("Select the portion of the file to edit (by high lighting - dragging "
                        "with the mouse)"),
         QStringLiteral("then select the filter to apply to the selected portion.")});
    tip("BtnEnh18",
        QStringLiteral("Pause Play"),
        {QStringLiteral("This will pause the playing of a file.")});
    tip("BtnEnh19",
        QStringLiteral("Continue Play"),
        {QStringLiteral("This will continue the playing of a file after pause was executed.")});
    tip("BtnEnh20",
        QStringLiteral("Stop - Play"),
        {QStringLiteral("This will stop the playing of a file.")});
    tip("Button12",
        QStringLiteral("Record"),
        {QStringLiteral("Start the recording."),
         QStringLiteral("Be sure to have the 'save folder' and 'file prefix' set before "
                        "recording!"),
         QStringLiteral("You will also want to make sure the file format (WAV or MP3), "
                        "frequency"),
         QStringLiteral("and other values are set to your preferances.")});
    tip("Command5",
        QStringLiteral("Help / About"),
        {QStringLiteral("This will display the Help eBook.")});
    tip("Button5",
        QStringLiteral("Zoom - full"),
        {QStringLiteral("Displays the entire waveform in the window.")});
    tip("Button2",
        QStringLiteral("Zoom - in"),
        {QStringLiteral("Zooms the selected part of an audio file.")});
    tip("Button3",
        QStringLiteral("Zoom - out"),
        {QStringLiteral("Performs the operation opposite to Zoom - in'")});
    tip("Button7",
        QStringLiteral("ID Tag Editor"),
        {QStringLiteral("Displays the ID Tag Editor"),
         QStringLiteral("Use this to add or edit 'tags' to MP3 file(s) (i.e. year, encoder, "
                        "artist, etc)...")});
    tip("Button13",
        QStringLiteral("Record - Stop"),
        {QStringLiteral("This will stop the recording")});
}

// ------------------------------------------------------------------ start-up

void frmDialog::startUp()
{
    // Component registration, each failure ignored.
    QString folder = programFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    for (const char *file : kComponentFiles)
        RegisterComponent(folder + QString::fromLatin1(file), kRegister);

    // Usable devices: those with at least one line. An empty device list
    // ends the load step; the settings are still applied below.
    const auto listDevices = [this](audio::Device &device, QList<QPair<QString, int>> &list) {
        int count = 0;
        int preselected = 0;
        try {
            count = device.count();
            if (count < 1)
                return false;
            preselected = device.current() - 1;
        } catch (const std::exception &) {
            return false;
        }
        list.clear();
        // Numbers run up to and including the count; a number the engine
        // does not know is skipped.
        for (int n = 0; n <= count; ++n) {
            try {
                device.select(n);
                if (device.lines().count() >= 1)
                    list.append({device.name(), n});
            } catch (const std::exception &) {
            }
        }
        if (preselected > list.size() - 1)
            preselected = int(list.size()) - 1;
        try {
            device.select(preselected);
        } catch (const std::exception &) {
        }
        return true;
    };
    [&] {
        if (!m_engine)
            return;
        if (!listDevices(m_engine->inputDevice(), m_inputDevices))
            return;
        if (!listDevices(m_engine->outputDevice(), m_outputDevices))
            return;
        SetParam();
        try {
            m_engine->ZoomVertical(100);
        } catch (const std::exception &) {
        }
    }();

    Get_Configuration();
    command([&] { eng().fileInfo().setSaveExtraInformation(false); });

    makeBalloonTips();
    Timer1->start();
    Timer2->start();
    Timer4->start();
    Timer8->start();
}

void frmDialog::SetParam()
{
    command([&] { eng().setRecordVisualization(2); });
    AmpBar->setValue(0);
    AmpBar2->setValue(0);
}

void frmDialog::Get_Configuration()
{
    AmpBar->setValue(0);
    AmpBar2->setValue(0);
    const Configuration config = readConfiguration(m_engine.get());
    AmpBar->setBarColor(config.levelBarColor);
    AmpBar2->setBarColor(config.levelBarColor);
    AmpBar->setBackColor(config.levelBarBackColor);
    AmpBar2->setBackColor(config.levelBarBackColor);
}

void frmDialog::Put_Configuration()
{
    writeConfiguration(m_engine.get());
}

// ------------------------------------------------------------------ helpers

audio::AudioEditor2 &frmDialog::eng() const
{
    if (!m_engine)
        throw audio::EngineError(QStringLiteral("No audio engine"));
    return *m_engine;
}

template <typename F> bool frmDialog::command(F &&f)
{
    try {
        f();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void frmDialog::RebuildInfoLine()
{
    command([&] {
        SkinLabel2->setText(infoLine(eng().fileInfo().sampleRate(),
                                     eng().fileInfo().channels(),
                                     eng().position().rangeEnd()));
    });
    AmpBar->setValue(0);
    AmpBar2->setValue(0);
}

void frmDialog::popUp(QMenu *menu, QWidget *below)
{
    menu->popup(below ? below->mapToGlobal(QPoint(below->width(), 0)) : QCursor::pos());
}

void frmDialog::ShowEditorPane()
{
    StartPicture->hide();
    RecorderPane->hide();
    EditorPane->show();
}

void frmDialog::ShowRecorderPane()
{
    StartPicture->hide();
    EditorPane->hide();
    RecorderPane->show();
}

void frmDialog::ShowStartPicture()
{
    EditorPane->hide();
    RecorderPane->hide();
    StartPicture->show();
}

// ------------------------------------------------------------------ file commands

void frmDialog::New()
{
    if (!confirmClearWaveform(m_ui))
        return;
    command([&] {
        eng().New(2, 44100);
        SkinLabel2->clear();
        SkinLabel1->clear();
        setWindowTitle(kTitleNewFile);
    });
}

void frmDialog::OpenFile()
{
    ShowEditorPane();
    const QString path = askOpenPath(m_ui, QStringLiteral("Open ..."), kOpenFilter);
    if (path.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        eng().Open(path);
    } catch (const std::exception &) {
        QApplication::restoreOverrideCursor();
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("ERROR: unknown error!"))
                            .Title(QStringLiteral("Tonvik_Studio"))
                            .Buttons(MsgButtons::Ok));
        return;
    }
    setWindowTitle(kTitleLoaded);
    QCoreApplication::processEvents();
    SkinLabel1->setText(path);
    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    RebuildInfoLine();
}

// A save that failed is said, with the file and the reason; silence read
// as success, and the user closed without the work.
static void sayNotSaved(UiServices &ui, const QString &path, const char *why)
{
    ui.messageBox(MessageBoxOptions()
                      .Text(QStringLiteral("ERROR: %1 could not be written.\n%2")
                                .arg(displayPath(path), QString::fromUtf8(why)))
                      .Title(QStringLiteral("Tonvik_Studio"))
                      .Icon(MsgIcon::Critical)
                      .Buttons(MsgButtons::Ok));
}

bool frmDialog::Save()
{
    // A new sound, or no file at all: there is nothing to overwrite, so the
    // path is asked for (never a write to an empty path).
    if (windowTitle() == kTitleNewFile || SkinLabel1->text().isEmpty())
        return SaveAs();
    const MsgAnswer answer = m_ui.messageBox(
        MessageBoxOptions()
            .Text(QStringLiteral("WARNING: You are about to overwrite original file.. continue?"))
            .Title(QStringLiteral("Save..."))
            .Icon(MsgIcon::Warning)
            .Buttons(MsgButtons::OkCancel));
    if (answer != MsgAnswer::Ok)
        return false;
    const QString path = SkinLabel1->text();
    try {
        audio::Position &pos = eng().position();
        pos.setSelectionShown(true);
        pos.setSelectionStart(0);
        pos.setSelectionEnd(pos.length());
        // A read-only file is made writable by its owner, so it can be replaced.
        QFile file(path);
        if (file.exists())
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
        eng().Save(false, path);
        pos.setSelectionShown(false);
        return true;
    } catch (const std::exception &error) {
        sayNotSaved(m_ui, path, error.what());
        return false;
    }
}

// The save dialog; with the WAV filter chosen the output becomes 16-bit PCM
// at the sound's own rate and channels. Empty when cancelled.
static QString askSavePath(UiServices &ui, audio::AudioEditor2 &engine)
{
    FileDialogOptions o;
    o.title = QStringLiteral("Save as ...");
    o.filter = kSaveFilter;
    o.overwritePrompt = true;
    const auto chosen = ui.saveFileDialog(o);
    const QString path = chosen ? chosen->path() : QString();
    if (path.isEmpty())
        return path;
    if (chosen->filterIndex == kSaveFilterWav)
        engine.outputFormat().setPcm(
            engine.fileInfo().sampleRate(), engine.fileInfo().channels(), 16);
    return path;
}

// A lower-case "mp3" or "mp2" ending asks for MPEG at 128 kbit/s with the
// sound's own rate and channels.
static void applyMp3Ending(audio::AudioEditor2 &e, const QString &path)
{
    if (!isMp3Path(path))
        return;
    audio::Mp3Format format;
    format.sampleRate = e.fileInfo().sampleRate();
    format.channels = e.fileInfo().channels();
    format.kbps = kSaveAsMp3Kbps;
    e.outputFormat().setMp3(format);
}

bool frmDialog::SaveAs()
{
    QString path;
    std::any format;
    audio::AudioEditor2 *e = nullptr;
    try {
        e = &eng();
        format = e->outputFormat().state();
        path = askSavePath(m_ui, *e);
        if (path.isEmpty())
            return false; // cancelled
        applyMp3Ending(*e, path);
        e->Save(0, false, path);
        SkinLabel1->setText(path);
        RebuildInfoLine();
        return true;
    } catch (const std::exception &error) {
        if (path.isEmpty())
            return false;
        // The sound stays with its own file, so it keeps that file's format.
        e->outputFormat().restore(format);
        sayNotSaved(m_ui, path, error.what());
        return false;
    }
}

void frmDialog::SaveSelectAs()
{
    command([&] {
        audio::AudioEditor2 &e = eng();
        // The format chosen for the selection is the selection's alone: the
        // sound's own saves keep the format they had (a later Save wrote an
        // MP3 stream, or 16-bit samples, into the opened 24-bit WAV).
        struct KeepFormat
        {
            audio::OutputFormat &format;
            const std::any state = format.state();
            ~KeepFormat() { format.restore(state); }
        } keepFormat{e.outputFormat()};
        const QString path = askSavePath(m_ui, e);
        if (path.isEmpty())
            return;
        // The ending rule of "Save as" holds here too: without it a selection
        // saved as "x.mp3" after a WAV save was WAV data under an MP3 name.
        applyMp3Ending(e, path);
        try {
            e.Save(true, path);
        } catch (const std::exception &error) {
            sayNotSaved(m_ui, path, error.what());
        }
    });
}

void frmDialog::SaveWaveImage()
{
    // The picture dialog asks nothing before replacing a file, like an open
    // dialog, but it must take the name of a picture that does not exist yet:
    // a file dialog that accepts any name, without the overwrite question.
    FileDialogOptions o;
    o.title = QStringLiteral("Save As ...");
    o.filter = kPictureFilter;
    o.overwritePrompt = false;
    const auto chosen = m_ui.saveFileDialog(o);
    const QString path = chosen ? chosen->path() : QString();
    if (!path.isEmpty())
        command([&] { eng().SaveImage(path); });
}

void frmDialog::ConvertSampleType()
{
    frmConvert dialog(
        m_engine.get(), [this] { Timer3->start(); }, this);
    dialog.exec();
}

// ------------------------------------------------------------------ editing

void frmDialog::SelectAll()
{
    // Three steps, each going on when the one before fails.
    command([&] { eng().position().setSelectionShown(true); });
    command([&] { eng().position().setSelectionStart(0); });
    command([&] { eng().position().setSelectionEnd(eng().position().length()); });
}

bool frmDialog::eventFilter(QObject *watched, QEvent *event)
{
    switch (widgets::editorKeyOf(this, watched, event)) {
    case widgets::EditorKey::None:
        return false;
    case widgets::EditorKey::Delete:
        command([&] { eng().DeleteSelection(); });
        break;
    case widgets::EditorKey::Copy:
        command([&] { eng().Copy(); });
        break;
    case widgets::EditorKey::Cut:
        command([&] { eng().Cut(); });
        break;
    case widgets::EditorKey::Paste:
        command([&] { eng().Paste(); });
        break;
    case widgets::EditorKey::SelectAll:
        SelectAll();
        break;
    }
    return true;
}

// ------------------------------------------------------------------ buttons

void frmDialog::on_Button6_clicked()
{
    ShowEditorPane();
}

void frmDialog::on_Button11_clicked()
{
    ShowRecorderPane();
    Recorder->Open();
}

void frmDialog::on_Command6_clicked()
{
    popUp(mnuFile, Command6);
}

void frmDialog::on_Command7_clicked()
{
    popUp(mnuEdit, Command7);
}

void frmDialog::on_BtnEnh4_clicked()
{
    if (!confirmClearWaveform(m_ui))
        return;
    command([&] {
        eng().Close();
        setWindowTitle(kTitleLoaded);
    });
}

void frmDialog::on_BtnEnh7_clicked()
{
    popUp(mnuEffects, BtnEnh7);
}

void frmDialog::on_BtnEnh6_clicked()
{
    popUp(mnuFilters, BtnEnh6);
}

frmMarkers *frmDialog::markersWindow() const
{
    return m_markersWindow.data();
}

void frmDialog::on_Command9_clicked()
{
    ShowEditorPane();
    // One marker window at a time; a second click brings it to the front.
    if (!m_markersWindow) {
        m_markersWindow =
            new frmMarkers(m_ui, m_engine.get(), this, [this] { return SkinLabel1->text(); });
        // Closed by its close box or Escape, it goes: the next opening reads
        // the markers afresh.
        connect(m_markersWindow, &QDialog::finished, m_markersWindow, &QObject::deleteLater);
    }
    m_markersWindow->show();
    m_markersWindow->raise();
    m_markersWindow->activateWindow();
}

frmtagster *frmDialog::tagEditor() const
{
    return m_tagEditor.data();
}

void frmDialog::on_Button7_clicked()
{
    ShowStartPicture();
    if (!m_tagEditor) {
        m_tagEditor = new frmtagster(m_ui, this);
        connect(m_tagEditor, &QDialog::finished, m_tagEditor, &QObject::deleteLater);
    }
    m_tagEditor->show();
    m_tagEditor->raise();
    m_tagEditor->activateWindow();
}

void frmDialog::on_BtnEnh9_clicked()
{
    command([&] { eng().Undo(); });
}

void frmDialog::on_BtnEnh10_clicked()
{
    command([&] { eng().Redo(); });
}

void frmDialog::on_Button5_clicked()
{
    SelectAll();
    command([&] { eng().ZoomFull(); });
}

void frmDialog::on_Button2_clicked()
{
    command([&] { eng().ZoomIn(); });
}

void frmDialog::on_Button3_clicked()
{
    command([&] { eng().ZoomOut(); });
}

void frmDialog::on_Command5_clicked()
{
    widgets::startHelpViewer(m_ui);
}

void frmDialog::on_BtnEnh14_clicked()
{
    command([&] { eng().Play(); });
}

void frmDialog::on_BtnEnh16_clicked()
{
    command([&] { eng().Play(3); });
}

void frmDialog::on_BtnEnh18_clicked()
{
    command([&] { eng().Pause(); });
}

void frmDialog::on_BtnEnh19_clicked()
{
    command([&] { eng().Continue(); });
}

void frmDialog::on_BtnEnh20_clicked()
{
    // A Stop the engine refuses ends the command with the flag as it was.
    command([&] {
        eng().Stop();
        flgRecord = false;
    });
}

void frmDialog::on_mainslider_Change(int value)
{
    command([&] { eng().outputDevice().lines().setVolume(value); });
}

// ------------------------------------------------------------------ timers

void frmDialog::on_Timer1_timeout()
{
    if (!SkinLabel2->text().isEmpty())
        RebuildInfoLine();
    SetParam();
}

void frmDialog::on_Timer2_timeout()
{
    SetParam();
}

void frmDialog::on_Timer3_timeout()
{
    RebuildInfoLine();
    Timer3->stop();
    SetParam();
}

void frmDialog::on_Timer4_timeout()
{
    Timer4->stop();
    command([&] { eng().outputDevice().setVolume(32768); });
    command([&] { mainslider->setValue(eng().outputDevice().volume()); });
}

void frmDialog::on_Timer8_timeout()
{
    Timer8->stop();
    if (StartPicture->isVisibleTo(this))
        ShowEditorPane();
}

// ------------------------------------------------------------------ engine events

void frmDialog::on_AudioEditor_MouseDown(int button)
{
    if (button == 2)
        popUp(mnuEdit, nullptr);
}

void frmDialog::on_AudioEditor_TwoLevels(int left, int right)
{
    command([&] { eng().setRecordVisualization(2); });
    AmpBar->setValue(left);
    AmpBar2->setValue(right);
}

void frmDialog::on_AudioEditor_Progress(int percent)
{
    command([&] { eng().setRecordVisualization(2); });
    AmpBar->setValue(percent);
    QCoreApplication::processEvents();
}

void frmDialog::on_AudioEditor_MarkerClicked(int number)
{
    command([&] {
        eng().markers().setCurrent(number);
        eng().position().goToMarker(number);
    });
}

// ------------------------------------------------------------------ activation and exit

bool frmDialog::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        makeBalloonTips();
    return QMainWindow::event(event);
}

void frmDialog::stopRecording()
{
    Recorder->Stop();
}

bool frmDialog::askSaveOnExit()
{
    std::int32_t end = 0;
    command([&] { end = eng().position().rangeEnd(); });
    if (end == 0)
        return true;
    const MsgAnswer answer =
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("Do you want to save file before exit?  "))
                            .Title(QStringLiteral("Save file..."))
                            .Icon(MsgIcon::Question)
                            .Buttons(MsgButtons::YesNo));
    if (answer == MsgAnswer::No)
        return true;
    // Only Yes and No answer this question; anything else keeps the window
    // and the sound. A cancelled or failed save keeps the window open too, so
    // the work is not lost.
    if (answer != MsgAnswer::Yes)
        return false;
    return SaveAs();
}

void frmDialog::closeEvent(QCloseEvent *event)
{
    // A chop in progress writes from inside the marker window: the program
    // ends after it, not under it.
    if (m_markersWindow && m_markersWindow->chopping()) {
        event->ignore();
        return;
    }
    // The question comes first, so an exit the user calls off leaves a
    // running recording running.
    if (!askSaveOnExit()) {
        event->ignore();
        return;
    }
    // A recording still running is stopped and its file closed, also when
    // the editor's Stop has cleared the flag in the meantime.
    if (flgRecord || Recorder->isRecording())
        stopRecording();
    Recorder->Release();
    Put_Configuration();
    Timer1->stop();
    Timer2->stop();
    Timer3->stop();
    Timer4->stop();
    Timer8->stop();
    event->accept();
    // Every other window of the program goes with the main window.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible())
            w->close();
    }
}

} // namespace tonvik::studio
