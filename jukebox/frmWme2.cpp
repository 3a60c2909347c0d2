#include "jukebox/frmWme2.h"

#include "jukebox/frmBrowse2.h"
#include "platform/audio/audio_file.h"
#include "shared/helpers.h"
#include "shared/native_path.h"
#include "shared/ui_services.h"
#include "widgets/look.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <vector>


namespace tonvik::jukebox {

namespace {

constexpr int kPathRole = Qt::UserRole;

// The name part of a path, byte for byte (no blanks trimmed: they are part
// of the file's name).
QString namePart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// One entry converting on a thread of its own.
struct frmWme2::Worker
{
    int row = -1;
    ConvertJob job;
    std::atomic<int> progress{0};
    std::future<QString> result;
};

frmWme2::frmWme2(UiServices &ui, QWidget *parent) : QWidget(parent), m_ui(ui)
{
    setObjectName(QStringLiteral("frmWme2"));
    setWindowFlags(Qt::Window); // a window of its own, also when the hub owns it
    setWindowTitle(QStringLiteral("WAV / MP3 Converter (batch)"));

    // Loading: the two file objects (and the second core's pair).
    FileR = audio::createAudioFile();
    FileW = audio::createAudioFile();
    FileR2 = audio::createAudioFile();
    FileW2 = audio::createAudioFile();
    Freq = 44100;
    Chan = 2;
    m_browseFolder = QDir::homePath();

    const auto place =
        [this](QWidget *w, const char *name, int left, int top, int width, int height) {
            w->setObjectName(QString::fromLatin1(name));
            widgets::setTwipsGeometry(w, left, top, width, height);
        };
    const auto label = [&](const QString &text, const char *name, int left, int top, int width) {
        auto *l = new QLabel(text, this);
        place(l, name, left, top, width, 255);
    };
    const auto button =
        [&](QPushButton *&b, const QString &text, const char *name, int left, int top, int width) {
            b = new QPushButton(text, this);
            place(b, name, left, top, width, 375);
        };

    label(QStringLiteral("Output path:"), "lblPath", 120, 150, 1155);
    txtPath = new QLineEdit(this);
    place(txtPath, "txtPath", 1320, 90, 4800, 375);
    txtPath->setReadOnly(true);
    QFont bold = txtPath->font();
    bold.setBold(true);
    txtPath->setFont(bold);
    button(cmdPath, QStringLiteral("..."), "cmdPath", 6180, 90, 495);

    button(cmdAdd, QStringLiteral("Add"), "cmdAdd", 120, 600, 1095);
    button(cmdRemove, QStringLiteral("Remove"), "cmdRemove", 120, 1035, 1095);
    button(cmdClear, QStringLiteral("Clear"), "cmdClear", 120, 1470, 1095);
    button(cmdConvert, QStringLiteral("Convert"), "cmdConvert", 120, 1905, 1095);
    lstFiles = new QListWidget(this);
    place(lstFiles, "lstFiles", 1320, 600, 5355, 2340);
    lstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);

    label(QStringLiteral("Frequency (Hz):"), "lblFreq", 120, 3030, 2400);
    auto *freqGroup = new QButtonGroup(this);
    for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
        auto *b = new QRadioButton(QString::number(kFrequencies[i]), this);
        place(b, "optFreq", 120 + int(i % 4) * 1215, 3300 + int(i / 4) * 300, 1150, 255);
        b->setObjectName(QStringLiteral("optFreq%1").arg(i));
        freqGroup->addButton(b, int(i));
        optFreq[i] = b;
    }
    optFreq.back()->setChecked(true);
    // Toggled, not clicked: the keyboard and accessibility tools choose too.
    connect(freqGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            Freq = kFrequencies[std::size_t(id)];
    });
    auto *chanGroup = new QButtonGroup(this);
    optMono = new QRadioButton(QStringLiteral("Mono"), this);
    place(optMono, "optMono", 5160, 3300, 1515, 255);
    optStereo = new QRadioButton(QStringLiteral("Stereo"), this);
    place(optStereo, "optStereo", 5160, 3600, 1515, 255);
    optStereo->setChecked(true);
    chanGroup->addButton(optMono, 1);
    chanGroup->addButton(optStereo, 2);
    connect(chanGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            Chan = id;
    });

    label(QStringLiteral("Set MP3 bit-rate: "), "lblBitrate", 120, 4020, 1755);
    txtBitrate = new QLineEdit(this);
    place(txtBitrate, "txtBitrate", 1920, 3960, 615, 345);
    txtBitrate->setReadOnly(true);
    sldBitrate = new QSlider(Qt::Horizontal, this);
    place(sldBitrate, "sldBitrate", 2640, 3960, 4035, 345);
    sldBitrate->setRange(0, 14);
    sldBitrate->setPageStep(1);
    sldBitrate->setTickPosition(QSlider::TicksBelow);
    connect(
        sldBitrate, &QSlider::valueChanged, this, [this](int p) { on_sldBitrate_valueChanged(p); });

    prgFile = new QProgressBar(this);
    place(prgFile, "prgFile", 120, 4500, 6555, 255);
    prgFile->setRange(0, 100);
    prgFile->setValue(0);
    prgFile->setTextVisible(false);
    prgList = new QProgressBar(this);
    place(prgList, "prgList", 120, 4860, 6555, 255);
    prgList->setRange(0, 1);
    prgList->setValue(0);
    prgList->setTextVisible(false);

    connect(cmdAdd, &QPushButton::clicked, this, [this] { on_cmdAdd_clicked(); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { on_cmdRemove_clicked(); });
    connect(cmdClear, &QPushButton::clicked, this, [this] { on_cmdClear_clicked(); });
    connect(cmdPath, &QPushButton::clicked, this, [this] { on_cmdPath_clicked(); });
    connect(cmdConvert, &QPushButton::clicked, this, [this] { on_cmdConvert_clicked(); });

    // Fixed in size and centred on the screen.
    setFixedSize(widgets::twips(6795), widgets::twips(5280));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    Form_Activate();
}

frmWme2::~frmWme2() = default;

QString frmWme2::outputPath() const
{
    return txtPath->property("path").toString();
}

void frmWme2::setOutputPath(const QString &path)
{
    txtPath->setProperty("path", path);
    txtPath->setText(displayPath(path));
}

QStringList frmWme2::listItems() const
{
    QStringList items;
    for (int i = 0; i < lstFiles->count(); ++i)
        items << lstFiles->item(i)->data(kPathRole).toString();
    return items;
}

void frmWme2::addListItem(const QString &path)
{
    auto *item = new QListWidgetItem(displayPath(path), lstFiles);
    item->setData(kPathRole, path);
}

void frmWme2::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

void frmWme2::closeEvent(QCloseEvent *event)
{
    if (m_converting) {
        // Stop the batch: the files in work are removed unfinished, and
        // the window closes once its threads have ended.
        m_cancel = true;
        m_closeAfterBatch = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// Each activation: the bitrate back to 128, the tips set again.
void frmWme2::Form_Activate()
{
    // A batch keeps the bitrate it started with (its questions and any window
    // switch activate the window again), so what is shown is what is used.
    if (!m_converting) {
        my_mp3_bitrate = 128;
        txtBitrate->setText(QStringLiteral("128"));
        sldBitrate->setValue(9);
        on_sldBitrate_valueChanged(9);
    }
    const auto tip = [](QWidget *w, const QString &title, const QString &text) {
        widgets::setBalloonTip(w, title, {text});
    };
    tip(cmdAdd,
        QStringLiteral("Select files..."),
        QStringLiteral("Open select file dialog to add files to be converted."));
    tip(cmdRemove,
        QStringLiteral("Remove file"),
        QStringLiteral("Remove selected file from list."));
    tip(cmdConvert,
        QStringLiteral("Convert"),
        QStringLiteral("Start the conversion of files within the list."));
    tip(cmdClear, QStringLiteral("Clear list"), QStringLiteral("Clear the file list."));
    tip(cmdPath,
        QStringLiteral("Select path"),
        QStringLiteral("Select path / folder to place converted files."));
    for (QRadioButton *b : optFreq)
        b->update();
    optMono->update();
    optStereo->update();
}

void frmWme2::on_sldBitrate_valueChanged(int position)
{
    if (position < 0 || position >= int(kMp3Bitrates.size())) {
        txtBitrate->clear();
        return;
    }
    my_mp3_bitrate = kMp3Bitrates[std::size_t(position)];
    txtBitrate->setText(QString::number(my_mp3_bitrate));
    sldBitrate->setToolTip(QString::number(my_mp3_bitrate) + QStringLiteral(" bit"));
}

void frmWme2::on_cmdAdd_clicked()
{
    if (m_converting)
        return;
    frmBrowse2 browser(m_browseFolder, this);
    if (browser.exec() == QDialog::Accepted) {
        for (const QString &path : browser.chosenFiles())
            addListItem(path);
    }
    m_browseFolder = browser.folder();
    // The browser's closing activates this window again.
    Form_Activate();
}

void frmWme2::on_cmdRemove_clicked()
{
    if (m_converting)
        return;
    for (int i = lstFiles->count() - 1; i >= 0; --i)
        if (lstFiles->item(i)->isSelected())
            delete lstFiles->takeItem(i);
}

void frmWme2::on_cmdClear_clicked()
{
    if (m_converting)
        return;
    lstFiles->clear();
}

// A cancelled folder browse keeps the path there was.
void frmWme2::on_cmdPath_clicked()
{
    if (m_converting)
        return;
    const QString folder =
        BrowseForFolder(m_ui, QStringLiteral("Select path / folder to place converted files."));
    if (folder.isEmpty() || folder == kBrowseCanceled)
        return;
    setOutputPath(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

void frmWme2::setListBar(int value)
{
    prgList->setValue(value);
    emit listBarSet(value);
}

void frmWme2::markEntry(int row, const QString &reason)
{
    QListWidgetItem *item = lstFiles->item(row);
    if (!item)
        return;
    item->setForeground(QColor(200, 0, 0));
    item->setToolTip(QStringLiteral("Not converted: ") + reason);
}

ConvertJob frmWme2::jobFor(int row) const
{
    const QListWidgetItem *item = lstFiles->item(row);
    if (!item)
        return ConvertJob();
    return convertJobFor(
        item->data(kPathRole).toString(), outputPath(), Freq, Chan, my_mp3_bitrate);
}

void frmWme2::takeChoices()
{
    // What the buttons show, however they were set: a click, the keyboard or
    // an accessibility tool's toggle, which sends no click.
    for (std::size_t i = 0; i < optFreq.size(); ++i)
        if (optFreq[i]->isChecked())
            Freq = kFrequencies[i];
    Chan = optMono->isChecked() ? 1 : 2;
    const int position = sldBitrate->value();
    if (position >= 0 && position < int(kMp3Bitrates.size()))
        my_mp3_bitrate = kMp3Bitrates[std::size_t(position)];
}

void frmWme2::setChoicesEnabled(bool enabled)
{
    for (QPushButton *b : {cmdAdd, cmdRemove, cmdClear, cmdConvert, cmdPath})
        b->setEnabled(enabled);
    for (QRadioButton *b : optFreq)
        b->setEnabled(enabled);
    optMono->setEnabled(enabled);
    optStereo->setEnabled(enabled);
    sldBitrate->setEnabled(enabled);
}

void frmWme2::on_cmdConvert_clicked()
{
    if (m_converting)
        return;
    QString path = outputPath();
    if (path.isEmpty()) {
        // Outputs need a folder; the file system's root is no place for them.
        m_ui.messageBox(MessageBoxOptions()
                            .Text(QStringLiteral("Choose the folder for the converted files first "
                                                 "(the \"...\" button)."))
                            .Title(windowTitle())
                            .Icon(MsgIcon::Warning));
        return;
    }
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
        setOutputPath(path);
    }

    // From here the batch owns the choices: what is shown now is what every
    // job uses, whatever the questions below and any window switch during
    // the batch do to the window's activation.
    takeChoices();
    m_converting = true;
    m_cancel = false;
    m_failures.clear();
    setChoicesEnabled(false);
    const int count = lstFiles->count();

    // Every entry's job, and the entries refused before anything is
    // written, by the rule the command-line tool follows.
    struct Planned
    {
        ConvertJob job;
        QString refused;
    };
    std::vector<Planned> plan(static_cast<std::size_t>(count));
    const QStringList sources = listItems();
    QStringList outputs;
    bool anyMp3 = false;
    for (int i = 0; i < count; ++i) {
        Planned &p = plan[std::size_t(i)];
        p.job = jobFor(i);
        if (p.job.source.isEmpty())
            continue; // neither WAV nor MP3: passed over without a word
        p.refused = convertJobRefusal(p.job, sources, outputs);
        if (p.refused.isEmpty()) {
            outputs << p.job.output;
            anyMp3 = anyMp3 || p.job.toMp3;
        }
    }

    // An MP3 bitrate the sample rate cannot take is lowered, and the user
    // told so once, before the batch.
    const int kbps = mp3BitrateFor(Freq, my_mp3_bitrate);
    if (anyMp3 && kbps != my_mp3_bitrate) {
        m_ui.messageBox(MessageBoxOptions()
                            .Text(mp3BitrateRangeText(Freq) +
                                  QStringLiteral(": the MP3 files are written at %1 kbit/s.")
                                      .arg(kbps))
                            .Title(windowTitle())
                            .Icon(MsgIcon::Information));
        const auto at = std::find(kMp3Bitrates.begin(), kMp3Bitrates.end(), kbps);
        if (at != kMp3Bitrates.end())
            sldBitrate->setValue(int(at - kMp3Bitrates.begin())); // shows what is used
        my_mp3_bitrate = kbps;
        for (Planned &p : plan)
            p.job.kbps = kbps;
    }

    // Files already where outputs go are the user's: they are replaced only
    // when the user says so.
    QStringList existing;
    QSet<QString> keep;
    for (Planned &p : plan) {
        if (p.job.source.isEmpty() || !p.refused.isEmpty())
            continue;
        if (pathKind(p.job.output) == PathKind::Missing) {
            p.job.keepExisting = true;
            continue;
        }
        existing << displayPath(namePart(p.job.output));
        keep.insert(p.job.output);
    }
    if (!existing.isEmpty()) {
        QString shown = existing.mid(0, 10).join(QStringLiteral(", "));
        if (existing.size() > 10)
            shown += QStringLiteral(" ...");
        const MsgAnswer answer = m_ui.messageBox(
            MessageBoxOptions()
                .Text(QStringLiteral("The output folder already holds %1.\r\nReplace them?")
                          .arg(shown))
                .Title(windowTitle())
                .Icon(MsgIcon::Question)
                .Buttons(MsgButtons::OkCancel)
                .DefaultButton(2));
        // OK replaces them; Cancel, Escape and the close box keep them and
        // convert the rest.
        if (answer == MsgAnswer::Ok)
            keep.clear();
    }
    for (Planned &p : plan)
        if (p.refused.isEmpty() && keep.contains(p.job.output))
            p.refused = QStringLiteral("%1 already exists and was left as it is")
                            .arg(displayPath(p.job.output));

    for (int i = 0; i < count; ++i) {
        lstFiles->item(i)->setData(Qt::ForegroundRole, QVariant());
        lstFiles->item(i)->setToolTip(QString());
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    prgList->setMaximum(std::max(1, count));

    std::array<audio::AudioFile *, 2> readers{FileR.get(), FileR2.get()};
    std::array<audio::AudioFile *, 2> writers{FileW.get(), FileW2.get()};
    const auto start = [&](int row, const ConvertJob &job) {
        auto w = std::make_unique<Worker>();
        w->row = row;
        w->job = job;
        Worker *raw = w.get();
        audio::AudioFile *reader = readers[std::size_t(row % 2)];
        audio::AudioFile *writer = writers[std::size_t(row % 2)];
        w->result = std::async(std::launch::async, [=, this] {
            try {
                return convertOneFile(*reader, *writer, raw->job, &raw->progress, &m_cancel);
            } catch (const std::exception &e) {
                writer->abandon();
                reader->close();
                return QString::fromLocal8Bit(e.what());
            }
        });
        return w;
    };

    std::unique_ptr<Worker> next;
    for (int i = 0; i < count && !m_cancel; ++i) {
        setListBar(i);
        QListWidgetItem *item = lstFiles->item(i);
        fName = item->data(kPathRole).toString();
        lstFiles->clearSelection();
        lstFiles->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        QApplication::processEvents();
        flgConvert = true;
        const Planned &p = plan[std::size_t(i)];
        const ConvertJob &job = p.job;
        if (job.source.isEmpty())
            continue;
        outname = job.source.left(job.source.size() - 3) +
                  (job.toMp3 ? QStringLiteral("mp3") : QStringLiteral("wav"));

        std::unique_ptr<Worker> current;
        if (next && next->row == i) {
            current = std::move(next);
        } else {
            if (!p.refused.isEmpty()) {
                markEntry(i, p.refused);
                m_failures << displayPath(fName) + QStringLiteral(": ") + p.refused;
                continue;
            }
            current = start(i, job);
        }
        // The next entry converts beside this one when the two share no file.
        next.reset();
        if (i + 1 < count) {
            const Planned &after = plan[std::size_t(i + 1)];
            if (!after.job.source.isEmpty() && after.refused.isEmpty() &&
                !convertJobsShareFile(job, after.job))
                next = start(i + 1, after.job);
        }

        prgFile->setValue(0);
        while (current->result.wait_for(std::chrono::milliseconds(0)) !=
               std::future_status::ready) {
            prgFile->setValue(current->progress.load() / 10);
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            current->result.wait_for(std::chrono::milliseconds(20));
        }
        const QString why = current->result.get();
        prgFile->setValue(100);
        if (!why.isEmpty()) {
            markEntry(i, why);
            m_failures << displayPath(fName) + QStringLiteral(": ") + why;
        }
        prgFile->setValue(0);
    }
    if (next) {
        // Stopped with the next entry under way: it is dropped unfinished.
        m_cancel = true;
        next->result.wait();
        next.reset();
    }

    QApplication::restoreOverrideCursor();
    setListBar(0);
    if (!m_closeAfterBatch) {
        QString text = QStringLiteral("Conversion(s) complete!");
        if (!m_failures.isEmpty()) {
            // The box grows with its text and has no scroll bar: a long batch
            // would push its button off the screen. The first ones are named;
            // every entry not converted is marked in the list with its reason.
            constexpr int kNamed = 10;
            text += QStringLiteral("\n\nThese files were not converted:\n") +
                    m_failures.mid(0, kNamed).join(QLatin1Char('\n'));
            if (m_failures.size() > kNamed)
                text += QStringLiteral("\n... and %1 more, marked in the list.")
                            .arg(m_failures.size() - kNamed);
        }
        m_ui.messageBox(MessageBoxOptions()
                            .Text(text)
                            .Title(windowTitle())
                            .Icon(m_failures.isEmpty() ? MsgIcon::Information : MsgIcon::Warning));
    }
    lstFiles->clearSelection();
    setChoicesEnabled(true);
    m_converting = false;
    if (m_closeAfterBatch) {
        m_closeAfterBatch = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

} // namespace tonvik::jukebox
