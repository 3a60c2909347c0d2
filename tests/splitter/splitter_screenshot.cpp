// Writes a picture of the splitter's window with a sound loaded, a few cut
// marks and a target folder, for the documentation:
// splitter_screenshot <output.png>. Runs on any Qt platform (offscreen or a
// virtual X server); uses private scratch folders so it leaves nothing behind.

#include "platform/audio/audio_editor.h"
#include "splitter/frmDialog.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

// Something like a few songs in a row: chords with a beat, a short pause
// between the songs.
double songs(std::int64_t frame, int channel)
{
    const double t = frame / 44100.0;
    const double inSong = std::fmod(t, 6.0);
    if (inSong > 5.6)
        return 0.0;
    const double beat = std::fmod(t, 0.5);
    const int song = int(t / 6.0);
    const double base[3] = {220, 196, 261.6};
    double v = 0;
    for (double ratio : {1.0, 1.26, 1.5})
        v += std::sin(2 * M_PI * base[song % 3] * ratio * t * (channel ? 1.002 : 1.0));
    v *= (0.2 + 0.05 * song) * std::exp(-beat * 3.0) + 0.04;
    v += 0.3 * std::exp(-beat * 18.0) * std::sin(2 * M_PI * 60 * t);
    return std::clamp(v, -1.0, 1.0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: splitter_screenshot <output.png>\n");
        return 2;
    }
    QTemporaryDir scratch;
    qputenv("XDG_CACHE_HOME", (scratch.path() + "/cache").toUtf8());

    const QString sound = scratch.path() + "/Live_Set.wav";
    tonvik::test::WavSpec spec;
    spec.frames = 44100 * 18;
    if (!tonvik::test::writeWav(sound, spec, songs))
        return 1;

    tonvik::test::ScriptedUi ui;
    ui.expectOpenFile(QStringList{sound});
    ui.expectFolder(QStringLiteral("/home/user/Music/Live Set"));
    tonvik::splitter::frmDialog window(ui, tonvik::audio::createAudioEditor());
    window.show();
    for (QAction *a : window.mnuFile->actions()) {
        if (a->text() == QLatin1String("Open"))
            a->trigger();
    }
    window.btnFolder->click();
    auto &pos = window.engine().position();
    for (int second : {0, 6, 12, 18}) {
        pos.setSelectionStart(44100 * second);
        pos.setSelectionEnd(44100 * second);
        window.cmdAdd->click();
    }
    pos.setSelectionShown(true);
    pos.setSelectionStart(44100 * 6);
    pos.setSelectionEnd(44100 * 12);
    window.opCh[1]->setChecked(true);
    window.Timer1->stop();
    window.Progress2->setValue(64);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    std::printf("%s\n", saved ? "written" : "not written");
    return saved ? 0 : 1;
}
