#include "studio/recorder_pane.h"

#include "platform/audio/audio_file.h"
#include "platform/audio/audio_record.h"
#include "shared/audio_engine.h"
#include "shared/native_path.h"
#include "shared/ui_services.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tonvik::studio {

namespace {

const QString kTitle = QStringLiteral("Tonvik_Studio");

// How many take numbers a start tries past a taken name before it gives up.
constexpr int kMaxTakeNumbers = 10000;

// Why the system cannot say whether path exists, with the name.
QString pathProblem(const QString &path)
{
    struct stat st {};
    const int error = ::stat(nativePath(path).constData(), &st) == 0 ? 0 : errno;
    return QStringLiteral("%1\n%2").arg(
        displayPath(path), error ? QString::fromLocal8Bit(std::strerror(error)) : QString());
}

// The pictures of the start and stop buttons: a red dot, a dark square.
QIcon buttonPicture(bool record)
{
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (record) {
        p.setBrush(QColor(210, 0, 0));
        p.drawEllipse(QRectF(4, 4, 16, 16));
    } else {
        p.setBrush(QColor(0, 0, 96));
        p.drawRect(QRectF(5, 5, 14, 14));
    }
    return QIcon(pm);
}

QRadioButton *option(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QRadioButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Copies the editor's stored recording dynamics (AGC and the "Accu" values)
// into the recorder, so a recording does what the settings say.
void copyDynamics(const audio::Dynamics &from, audio::Dynamics &to)
{
    to.setAccuEnabled(from.accuEnabled());
    to.setAccuAttackTime(from.accuAttackTime());
    to.setAccuReleaseTime(from.accuReleaseTime());
    to.setAccuAttackLevel(from.accuAttackLevel());
    to.setAccuReleaseLevel(from.accuReleaseLevel());
    to.setAgcLowLevel(from.agcLowLevel());
    to.setAgcHighLevel(from.agcHighLevel());
    to.setAgcAttackTime(from.agcAttackTime());
    to.setAgcEnabled(from.agcEnabled());
}

} // namespace

RealTimeRecorder::RealTimeRecorder(UiServices &ui,
                                   audio::AudioEditor2 *engine,
                                   std::function<void(bool)> setFlag,
                                   QWidget *parent)
    : QWidget(parent), m_ui(ui), m_engine(engine), m_setFlag(std::move(setFlag))
{
    setObjectName(QStringLiteral("RecorderPane"));
    build();
}

RealTimeRecorder::~RealTimeRecorder()
{
    // The pane going away ends a running recording with its file closed;
    // nobody is left to tell anything to.
    if (m_recording) {
        Timer7->stop();
        try {
            if (m_record)
                m_record->stop();
        } catch (const std::exception &) {
        }
        if (m_file)
            m_file->close();
        m_recording = false;
    }
}

QString RealTimeRecorder::clockText(int minutes, int seconds)
{
    return QString::number(minutes) + QLatin1Char(':') +
           (seconds < 10 ? QStringLiteral("0") : QString()) + QString::number(seconds);
}

void RealTimeRecorder::build()
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    auto *source = new QGroupBox(QStringLiteral("Record source:"), this);
    source->setObjectName(QStringLiteral("FrameSource"));
    auto *sourceBox = new QVBoxLayout(source);
    cmbDevInput = new QComboBox(source);
    cmbSrcInput = new QComboBox(source);
    cmbSrcInput->setObjectName(QStringLiteral("cmbSrcInput"));
    cmbDevInput->setObjectName(QStringLiteral("cmbDevInput"));
    cmbDevInput->setToolTip(QStringLiteral("Recording source"));
    // Long device names give way rather than push the format frames aside.
    for (QComboBox *c : {cmbDevInput, cmbSrcInput}) {
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(12);
    }
    sourceBox->addWidget(cmbDevInput);
    sourceBox->addWidget(cmbSrcInput);
    auto *volumeLabel = new QLabel(QStringLiteral("Record device Volume:"), source);
    volumeLabel->setObjectName(QStringLiteral("Label3"));
    sourceBox->addWidget(volumeLabel);
    sldrVolumeInp = new widgets::SliderB2(source);
    sldrVolumeInp->setObjectName(QStringLiteral("sldrVolumeInp"));
    sldrVolumeInp->setToolTip(QStringLiteral("Recording device volume setting"));
    sourceBox->addWidget(sldrVolumeInp);
    grid->addWidget(source, 0, 0, 2, 2);

    auto *format = new QGroupBox(QStringLiteral("File format: "), this);
    format->setObjectName(QStringLiteral("FrameFormat"));
    auto *formatBox = new QVBoxLayout(format);
    Option1 = option(format, "Option1", QStringLiteral("WAV"));
    Option2 = option(format, "Option2", QStringLiteral("MP3"));
    formatBox->addWidget(Option1);
    formatBox->addWidget(Option2);
    Option1->setChecked(true);
    grid->addWidget(format, 0, 2);

    auto *channels = new QGroupBox(QStringLiteral("Channels: "), this);
    channels->setObjectName(QStringLiteral("FrameChannels"));
    auto *channelsBox = new QVBoxLayout(channels);
    P1 = option(channels, "P1", QStringLiteral("Mono"));
    P2 = option(channels, "P2", QStringLiteral("Stereo"));
    channelsBox->addWidget(P1);
    channelsBox->addWidget(P2);
    P2->setChecked(true);
    grid->addWidget(channels, 0, 3);

    auto *frequency = new QGroupBox(QStringLiteral("Frequency: "), this);
    frequency->setObjectName(QStringLiteral("FrameFrequency"));
    auto *frequencyBox = new QGridLayout(frequency);
    frequencyBox->setVerticalSpacing(2);
    frequencyBox->setHorizontalSpacing(4);
    const QString captions[8] = {QStringLiteral("8000"),
                                 QStringLiteral("16000"),
                                 QStringLiteral("24000"),
                                 QStringLiteral("32000"),
                                 QStringLiteral("11025 "),
                                 QStringLiteral("22050"),
                                 QStringLiteral("44100"),
                                 QStringLiteral("48000")};
    for (int i = 0; i < 8; ++i) {
        F[i] =
            option(frequency, QStringLiteral("F%1").arg(i + 1).toLatin1().constData(), captions[i]);
        frequencyBox->addWidget(F[i], i / 4, i % 4);
    }
    F[6]->setChecked(true);
    grid->addWidget(frequency, 1, 2, 1, 2);

    AV1 = new widgets::AudioVisualization2(this);
    AV1->setObjectName(QStringLiteral("AV1"));
    AV1->setToolTip(QStringLiteral("Wave form display"));
    AV1->setMinimumHeight(40);
    grid->addWidget(AV1, 2, 0, 1, 4);
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, column < 2 ? 5 : 6);
    grid->setRowStretch(2, 1);

    auto *display = new QGroupBox(QStringLiteral("Display:"), this);
    display->setObjectName(QStringLiteral("FrameDisplay"));
    auto *displayBox = new QGridLayout(display);
    displayBox->setVerticalSpacing(2);
    const char *names[6] = {"Option8", "Option5", "Option6", "Option7", "Option3", "Option4"};
    for (int i = 0; i < 6; ++i) {
        Display[i] = option(display, names[i], widgets::AudioVisualization2::displayTypeName(i));
        displayBox->addWidget(Display[i], i / 3, i % 3);
        connect(Display[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                AV1->setDisplayType(i);
        });
    }
    Display[2]->setChecked(true);
    grid->addWidget(display, 3, 2, 1, 2);

    auto *target = new QWidget(this);
    auto *targetBox = new QGridLayout(target);
    targetBox->setContentsMargins(0, 0, 0, 0);
    Button14 = new QPushButton(QStringLiteral("Save Folder"), target);
    Button14->setObjectName(QStringLiteral("Button14"));
    targetBox->addWidget(Button14, 0, 0);
    Text4 = new QLineEdit(target);
    Text4->setObjectName(QStringLiteral("Text4"));
    Text4->setReadOnly(true);
    targetBox->addWidget(Text4, 0, 1);
    auto *prefixLabel = new QLabel(QStringLiteral("File Prefix:"), target);
    prefixLabel->setObjectName(QStringLiteral("Label4"));
    targetBox->addWidget(prefixLabel, 1, 0);
    Text3 = new QLineEdit(QStringLiteral("MyRecording"), target);
    Text3->setObjectName(QStringLiteral("Text3"));
    targetBox->addWidget(Text3, 1, 1);
    grid->addWidget(target, 3, 0, 1, 2);

    auto *transport = new QGroupBox(QStringLiteral("Standard Real Time recording: "), this);
    transport->setObjectName(QStringLiteral("FrameRecording"));
    auto *transportBox = new QHBoxLayout(transport);
    Button12 = new QPushButton(transport);
    Button12->setObjectName(QStringLiteral("Button12"));
    Button12->setIcon(buttonPicture(true));
    Button12->setIconSize(QSize(24, 24));
    transportBox->addWidget(Button12);
    Label5 = new QLabel(transport);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setAlignment(Qt::AlignCenter);
    QFont large = Label5->font();
    large.setPointSize(16);
    large.setBold(true);
    Label5->setFont(large);
    Label5->setStyleSheet(QStringLiteral("color: rgb(255,0,0);"));
    transportBox->addWidget(Label5, 1);
    Button13 = new QPushButton(transport);
    Button13->setObjectName(QStringLiteral("Button13"));
    Button13->setIcon(buttonPicture(false));
    Button13->setIconSize(QSize(24, 24));
    transportBox->addWidget(Button13);
    grid->addWidget(transport, 4, 0, 1, 4);

    // The pane is small: the frames keep tight margins so every option shows.
    for (QGroupBox *g : findChildren<QGroupBox *>()) {
        g->layout()->setContentsMargins(6, 0, 6, 2);
        g->layout()->setSpacing(0);
    }

    Timer7 = new QTimer(this);
    Timer7->setObjectName(QStringLiteral("Timer7"));
    Timer7->setInterval(1000);

    connect(cmbDevInput, &QComboBox::activated, this, &RealTimeRecorder::on_cmbDevInput_Click);
    connect(cmbSrcInput, &QComboBox::activated, this, &RealTimeRecorder::on_cmbSrcInput_Click);
    connect(sldrVolumeInp,
            &widgets::SliderB2::Change,
            this,
            &RealTimeRecorder::on_sldrVolumeInp_Change);
    connect(Button14, &QPushButton::clicked, this, &RealTimeRecorder::on_Button14_Click);
    connect(Button12, &QPushButton::clicked, this, &RealTimeRecorder::Start);
    connect(Button13, &QPushButton::clicked, this, &RealTimeRecorder::Stop);
    connect(Timer7, &QTimer::timeout, this, &RealTimeRecorder::on_Timer7_Timer);
    // The format choices act at once on the recorder.
    for (int i = 0; i < 8; ++i) {
        connect(F[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (!on)
                return;
            m_rate = kRates[i];
            if (m_record) {
                try {
                    m_record->setFormat(m_rate, m_channels);
                } catch (const std::exception &) {
                }
            }
        });
    }
    for (QRadioButton *b : {P1, P2}) {
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (!on)
                return;
            m_channels = b == P1 ? 1 : 2;
            if (m_record) {
                try {
                    m_record->setFormat(m_rate, m_channels);
                } catch (const std::exception &) {
                }
            }
        });
    }
}

void RealTimeRecorder::Open()
{
    // Coming back to the pane ("&Record" again, or after "&Editor ") while a
    // take runs shows it as it is: the recording, its objects, its lists and
    // its clock go on.
    if (m_recording)
        return;

    if (m_engine) {
        try {
            AV1->setColor(m_engine->colors().color(audio::ColorRole::Background));
        } catch (const std::exception &) {
        }
    }
    m_record = audio::createAudioRecord();
    m_file = audio::createAudioFile();
    connect(m_record.get(), &audio::AudioRecord::EndArrayRecord, this, &RealTimeRecorder::onBlock);
    connect(m_record.get(), &audio::AudioRecord::Timer, this, &RealTimeRecorder::onLevels);
    connect(m_record.get(), &audio::AudioRecord::DataLost, this, [this](qint64 total) {
        m_lostFrames = total;
    });
    // The sound server going away ends the take as a failing disk does: the
    // recording stops (after this signal has returned), its file is closed
    // with the sound up to the failure, and the user is told why.
    connect(m_record.get(), &audio::AudioRecord::Failed, this, [this](const QString &why) {
        if (!m_recording || m_writeFailed)
            return;
        m_writeFailed = true;
        m_writeError = why;
        QTimer::singleShot(0, this, [this] {
            if (m_recording)
                Stop();
        });
    });
    AV1->setDisplayType(2);
    Display[2]->setChecked(true);

    {
        const QSignalBlocker devices(cmbDevInput);
        const QSignalBlocker sources(cmbSrcInput);
        cmbDevInput->clear();
        cmbSrcInput->clear();
    }
    int count = 0;
    int current = 0;
    try {
        count = m_record->deviceCount();
        current = m_record->currentDevice();
    } catch (const std::exception &) {
        count = 0;
    }
    // No recording device: the lists stay empty and the format choices as
    // they were.
    if (count <= 0)
        return;
    {
        const QSignalBlocker devices(cmbDevInput);
        // Numbers run up to and including the count; one the recorder does
        // not know is skipped.
        for (int n = 0; n <= count; ++n) {
            try {
                m_record->selectDevice(n);
                if (m_record->canRecord())
                    cmbDevInput->addItem(m_record->deviceName(), n);
            } catch (const std::exception &) {
            }
        }
        // The entry of the device that was current; with devices that cannot
        // record left out, an entry's place is not its device number, so the
        // entry is found by its number (the list then shows the device that
        // records). The current number, lowered to the last entry, when that
        // device is not in the list.
        int entry = cmbDevInput->findData(current);
        if (entry < 0)
            entry = std::min(current, cmbDevInput->count() - 1);
        cmbDevInput->setCurrentIndex(entry);
        if (entry >= 0) {
            try {
                m_record->selectDevice(cmbDevInput->itemData(entry).toInt());
            } catch (const std::exception &) {
            }
        }
    }
    fillSources();

    {
        const QSignalBlocker a(F[6]), b(P2);
        F[6]->setChecked(true);
        P2->setChecked(true);
    }
    m_rate = 44100;
    m_channels = 2;
    try {
        m_record->setFormat(m_rate, m_channels);
    } catch (const std::exception &) {
    }
    m_track = 0;
}

void RealTimeRecorder::fillSources()
{
    {
        const QSignalBlocker sources(cmbSrcInput);
        cmbSrcInput->clear();
    }
    if (!m_record)
        return;
    int count = -1;
    int remembered = 0;
    try {
        count = m_record->sourceCount();
        remembered = m_record->currentSource();
    } catch (const std::exception &) {
        return;
    }
    if (count < 0)
        return;
    {
        const QSignalBlocker sources(cmbSrcInput);
        for (int s = 0; s <= count; ++s) {
            try {
                m_record->selectSource(s);
                cmbSrcInput->addItem(m_record->sourceName());
                if (m_record->sourceActive())
                    remembered = s;
            } catch (const std::exception &) {
            }
        }
        try {
            m_record->selectSource(remembered);
        } catch (const std::exception &) {
        }
        if (remembered >= 0 && remembered < cmbSrcInput->count())
            cmbSrcInput->setCurrentIndex(remembered);
    }
    on_cmbSrcInput_Click();
}

void RealTimeRecorder::on_cmbDevInput_Click()
{
    const int entry = cmbDevInput->currentIndex();
    if (!m_record || entry < 0)
        return;
    try {
        m_record->selectDevice(cmbDevInput->itemData(entry).toInt());
    } catch (const std::exception &) {
        return;
    }
    fillSources();
}

void RealTimeRecorder::on_cmbSrcInput_Click()
{
    const int entry = cmbSrcInput->currentIndex();
    if (!m_record || entry < 0)
        return;
    try {
        m_record->selectSource(entry);
        m_record->activateSource();
        const QSignalBlocker slider(sldrVolumeInp);
        sldrVolumeInp->setValue(m_record->sourceVolume());
    } catch (const std::exception &) {
    }
}

void RealTimeRecorder::on_sldrVolumeInp_Change(int value)
{
    if (!m_record)
        return;
    try {
        m_record->setSourceVolume(value);
    } catch (const std::exception &) {
    }
}

void RealTimeRecorder::on_Button14_Click()
{
    const std::optional<QString> folder =
        m_ui.folderDialog(QStringLiteral("Save Folder"), Text4->text());
    if (folder && !folder->isEmpty())
        Text4->setText(*folder);
}

void RealTimeRecorder::enableControls(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             Button12, Button14, Text3, Text4, cmbDevInput, cmbSrcInput, Option1, Option2, P1, P2})
        w->setEnabled(on);
    for (QRadioButton *b : F)
        b->setEnabled(on);
    if (on)
        Button13->setEnabled(true);
}

void RealTimeRecorder::Start()
{
    QString folder = Text4->text();
    if (folder.isEmpty() || m_recording)
        return;
    if (!m_record || !m_file)
        Open();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);

    enableControls(false);
    if (m_setFlag)
        m_setFlag(true);
    ++m_track;

    const bool mp3 = Option2->isChecked();
    const QString ending = mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav");
    // MP3 recordings are always 128 kbit/s.
    if (mp3)
        m_file->setMp3Format(m_rate, 128, m_channels);
    else
        m_file->setPcmFormat(m_rate, m_channels, 16);
    try {
        m_record->setFormat(m_rate, m_channels);
    } catch (const std::exception &) {
    }

    // The counter starts again at 1 after every stop, so the name of an
    // earlier take comes up again: a name that is taken moves on to the next
    // number, and the file is made only where none exists. Only a name that
    // exists counts as taken: any other answer (a name longer than the system
    // allows, a folder that cannot be searched) is the same for every number,
    // so it ends the start, as does running out of numbers.
    // The prefix names a file, never a folder: a "/" typed into it would
    // have put the recording somewhere else than the folder chosen.
    QString prefix = Text3->text();
    prefix.replace(QLatin1Char('/'), QLatin1Char('_'));
    const auto taken = [](PathKind kind) {
        return kind == PathKind::Regular || kind == PathKind::Folder || kind == PathKind::Other;
    };
    const int firstTake = m_track;
    for (;;) {
        if (m_track - firstTake >= kMaxTakeNumbers) {
            failStart(QStringLiteral("Every number from %1 to %2 is taken in %3.")
                          .arg(firstTake)
                          .arg(m_track - 1)
                          .arg(displayPath(folder)),
                      false);
            return;
        }
        m_fileName = folder + QLatin1Char('/') + prefix + QLatin1Char('_') +
                     QString::number(m_track) + ending;
        const PathKind kind = pathKind(m_fileName);
        if (taken(kind)) {
            ++m_track;
            continue;
        }
        if (kind == PathKind::Unreadable) {
            failStart(pathProblem(m_fileName), false);
            return;
        }
        m_file->create(m_fileName, audio::AudioFile::kKeepExisting);
        if (m_file->status() >= 0)
            break;
        if (taken(pathKind(m_fileName))) {
            ++m_track; // made by someone else in between
            continue;
        }
        failStart(m_file->errorText(), false);
        return;
    }

    try {
        m_record->setFormat(m_file->sampleRate(), m_file->channels());
        m_record->setBlockLength(m_record->blockLengthFor(1000));
        if (m_engine)
            copyDynamics(m_engine->dynamics(), m_record->dynamics());
    } catch (const std::exception &) {
    }
    m_lostFrames = 0;
    m_writeFailed = false;
    m_writeError.clear();
    AV1->setChannels(m_channels);
    AV1->clear();

    m_recording = true;
    m_record->start();
    if (m_record->startStatus() < 0) {
        m_recording = false;
        m_file->close();
        failStart(m_record->errorText(), true);
        return;
    }
    my_count5 = 0;
    m_minutes = 0;
    Timer7->start();
}

void RealTimeRecorder::failStart(const QString &why, bool removeFile)
{
    // The empty file of a recording that never began is ours to take away.
    if (removeFile && !m_fileName.isEmpty())
        removeNative(m_fileName);
    enableControls(true);
    if (m_setFlag)
        m_setFlag(false);
    m_track = 0;
    m_ui.messageBox(MessageBoxOptions()
                        .Text(QStringLiteral("The recording could not start.\n\n%1").arg(why))
                        .Title(kTitle)
                        .Icon(MsgIcon::Warning)
                        .Buttons(MsgButtons::Ok));
}

void RealTimeRecorder::onBlock(int)
{
    if (!m_recording || !m_record || !m_file)
        return;
    m_file->appendBlock(m_record->lastBlock());
    if (m_file->status() < 0 && !m_writeFailed) {
        // The disk is full or the file went away: the recording ends (after
        // this signal has returned) and the user is told.
        m_writeFailed = true;
        m_writeError = m_file->errorText();
        QTimer::singleShot(0, this, [this] {
            if (m_recording)
                Stop();
        });
    }
}

void RealTimeRecorder::onLevels()
{
    if (!m_record)
        return;
    AV1->setChannels(m_channels);
    AV1->drawBlock(m_record->latestSamples(AV1->samplesShown() * m_channels));
}

void RealTimeRecorder::on_Timer7_Timer()
{
    my_count5 += 1;
    if (my_count5 == 60) {
        my_count5 = 0;
        m_minutes += 1;
    }
    Label5->setText(clockText(m_minutes, my_count5));
}

void RealTimeRecorder::Stop()
{
    Timer7->stop();
    my_count5 = 0;
    m_minutes = 0;
    Label5->clear();

    const bool wasRecording = m_recording;
    // The recorder hands over the blocks it still holds before it returns;
    // they are written while the file is still open.
    if (m_record) {
        try {
            m_record->stop();
        } catch (const std::exception &) {
        }
    }
    if (m_file)
        m_file->close();
    m_recording = false;
    if (m_file && m_file->status() < 0 && wasRecording && !m_writeFailed) {
        m_writeFailed = true;
        m_writeError = m_file->errorText();
    }

    if (m_setFlag)
        m_setFlag(false);
    m_track = 0;
    enableControls(true);

    if (!wasRecording)
        return;
    if (m_writeFailed) {
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("The recording %1 could not be written to the "
                                                 "end; it holds the sound up to the failure.\n\n%2")
                                      .arg(displayPath(m_fileName), m_writeError))
                            .Title(kTitle)
                            .Icon(MsgIcon::Warning)
                            .Buttons(MsgButtons::Ok));
    }
    if (m_lostFrames > 0) {
        const int rate = m_file && m_file->sampleRate() > 0 ? m_file->sampleRate() : m_rate;
        const double seconds = double(m_lostFrames) / rate;
        const QString amount =
            seconds < 0.1 ? QStringLiteral("less than 0.1") : QString::number(seconds, 'f', 1);
        m_ui.messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral("The recording %1 lost %2 seconds of sound: the computer "
                                     "could not keep up with the recording device.")
                          .arg(displayPath(m_fileName), amount))
                .Title(kTitle)
                .Icon(MsgIcon::Warning)
                .Buttons(MsgButtons::Ok));
        m_lostFrames = 0;
    }
}

void RealTimeRecorder::Release()
{
    if (m_recording)
        Stop();
    m_record.reset();
    m_file.reset();
}

} // namespace tonvik::studio
