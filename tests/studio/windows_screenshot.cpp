// Writes pictures of the editor's recorder pane, marker window and tag editor
// for the documentation:
//   studio_windows_screenshot <folder>   (writes studio_recorder.png,
//   studio_markers.png and studio_tags.png there)
// Runs on any Qt platform; the recorder picture shows a recording of a tone
// when a sound server with a null sink is there (PULSE_SERVER). Uses private
// settings and scratch folders, so it leaves nothing behind.

#include "platform/audio/audio_editor.h"
#include "platform/audio/sound_output.h"
#include "platform/info/id3_tags.h"
#include "studio/frmDialog.h"
#include "studio/frmMarkers.h"
#include "studio/frmtagster.h"
#include "studio/recorder_pane.h"
#include "tests/support/audio_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

// Answers the dialogs from a queue of paths; message boxes say OK.
class QueueUi : public tonvik::UiServices
{
public:
    QStringList files, folders;
    tonvik::MsgAnswer messageBox(const tonvik::MessageBoxOptions &) override
    {
        return tonvik::MsgAnswer::Ok;
    }
    std::optional<tonvik::FileDialogResult>
    openFileDialog(const tonvik::FileDialogOptions &) override
    {
        if (files.isEmpty())
            return std::nullopt;
        return tonvik::FileDialogResult{{files.takeFirst()}, 1};
    }
    std::optional<tonvik::FileDialogResult>
    saveFileDialog(const tonvik::FileDialogOptions &) override
    {
        return std::nullopt;
    }
    std::optional<QString> folderDialog(const QString &, const QString &) override
    {
        if (folders.isEmpty())
            return std::nullopt;
        return folders.takeFirst();
    }
    std::optional<std::uint32_t> colorDialog(const QString &, std::uint32_t) override { return {}; }
    bool startProgram(const QString &, const QStringList &) override { return false; }
    bool openUrl(const QString &) override { return false; }
    bool openDocument(const QString &) override { return false; }
};

void runEvents(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

double music(std::int64_t frame, int channel)
{
    const double t = frame / 44100.0;
    const double beat = std::fmod(t, 0.5);
    double v = 0;
    for (double f : {220.0, 277.2, 329.6})
        v += std::sin(2 * M_PI * f * t * (channel ? 1.002 : 1.0));
    v *= 0.22 * std::exp(-beat * 3.0) + 0.05;
    v += 0.35 * std::exp(-beat * 18.0) * std::sin(2 * M_PI * 60 * t);
    return std::clamp(v, -1.0, 1.0);
}

bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path, "PNG");
    std::printf("%s %s\n", qPrintable(path), ok ? "written" : "not written");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: studio_windows_screenshot <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir scratch;
    qputenv("TONVIK_CONFIG_DIR", (scratch.path() + "/config").toUtf8());
    qputenv("TONVIK_DATA_DIR", (scratch.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (scratch.path() + "/cache").toUtf8());

    const QString sound = scratch.path() + "/Song_1.wav";
    tonvik::test::WavSpec spec;
    spec.frames = 44100 * 8;
    if (!tonvik::test::writeWav(sound, spec, music))
        return 1;
    const QString mp3 = scratch.path() + "/Song_1.mp3";
    tonvik::test::Mp3Spec mp3Spec;
    mp3Spec.frames = 44100 * 4;
    if (!tonvik::test::writeMp3(mp3, mp3Spec, music))
        return 1;
    tonvik::info::TagFields tags;
    tags.title = "Morning Song";
    tags.artist = "The Tonvik Players";
    tags.album = "Recorded at Home";
    tags.genre = 12;
    tags.genreText = "Other";
    tags.year = 2026;
    tags.track = 1;
    tags.comment = "First take";
    tags.composer = "A. Composer";
    tags.encodedBy = "Tonvik_Studio";
    tonvik::info::writeTagFields(mp3, 2, tags);

    QueueUi ui;
    tonvik::studio::frmDialog window(ui, tonvik::audio::createAudioEditor());
    window.show();
    window.Timer1->stop();
    window.Timer2->stop();
    bool ok = true;

    // The recorder pane, recording a tone from the null sink's monitor.
    auto output = tonvik::audio::SoundOutput::create();
    auto phase = std::make_shared<std::atomic<std::int64_t>>(0);
    QString error;
    output->start(
        44100,
        2,
        QString(),
        [phase](float *o, std::size_t frames) {
            const std::int64_t p = phase->fetch_add(std::int64_t(frames));
            for (std::size_t f = 0; f < frames; ++f) {
                const float v = float(0.8 * music(p + std::int64_t(f), 0));
                o[2 * f] = o[2 * f + 1] = v;
            }
            return frames;
        },
        &error);
    window.Button11->click();
    tonvik::studio::RealTimeRecorder &r = *window.Recorder;
    for (int i = 0; i < r.cmbDevInput->count(); ++i) {
        if (r.cmbDevInput->itemText(i).contains("Monitor", Qt::CaseInsensitive)) {
            r.cmbDevInput->setCurrentIndex(i);
            r.on_cmbDevInput_Click();
        }
    }
    QDir().mkpath(scratch.path() + "/Recordings");
    ui.folders << scratch.path() + "/Recordings";
    r.Button14->click();
    r.Text3->setText("Song");
    r.Option2->click();
    r.Button12->click();
    runEvents(3300);
    ok = save(&window, out + "/studio_recorder.png") && ok;
    r.Button13->click();
    output->stop();

    // The marker window over a loaded sound with three markers.
    ui.files << sound;
    for (QAction *a : window.mnuFile->actions()) {
        if (a->text() == QLatin1String("Open ..."))
            a->trigger();
    }
    window.Command9->click();
    tonvik::studio::frmMarkers &m = *window.markersWindow();
    auto &pos = window.engine()->position();
    pos.setSelectionShown(true);
    for (auto [s, e] :
         {std::pair{0, 0}, std::pair{44100 * 2, 44100 * 2}, std::pair{44100 * 4, 44100 * 6}}) {
        pos.setSelectionStart(s);
        pos.setSelectionEnd(e);
        m.cmdAdd->click();
    }
    ui.folders << "/home/user/Music/Pieces";
    m.btnFolder->click();
    m.Cue->setCurrentItem(m.Cue->topLevelItem(1));
    runEvents(300);
    ok = save(&m, out + "/studio_markers.png") && ok;
    m.close();

    // The tag editor with a tagged MP3, its ID3v2 tag chosen.
    window.Button7->click();
    tonvik::studio::frmtagster &t = *window.tagEditor();
    ui.files << mp3;
    t.cmdOpenFile->click();
    t.Option1[1]->click();
    t.aFile->setText("/home/user/Music/Song_1.mp3");
    runEvents(300);
    ok = save(&t, out + "/studio_tags.png") && ok;
    t.close();
    return ok ? 0 : 1;
}
