// Writes a picture of the editor's main window with a sound loaded, for the
// documentation: studio_screenshot <output.png>. Runs on any Qt platform
// (offscreen or a virtual X server); uses private settings and scratch
// folders so it leaves nothing behind.

#include "platform/audio/audio_editor.h"
#include "studio/frmDialog.h"
#include "tests/support/audio_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>

namespace {

// Answers the one open dialog with the fixture's path; everything else is declined.
class OneFileUi : public tonvik::UiServices
{
public:
    explicit OneFileUi(QString path) : m_path(std::move(path)) {}
    tonvik::MsgAnswer messageBox(const tonvik::MessageBoxOptions &) override
    {
        return tonvik::MsgAnswer::No;
    }
    std::optional<tonvik::FileDialogResult>
    openFileDialog(const tonvik::FileDialogOptions &) override
    {
        return tonvik::FileDialogResult{{m_path}, 1};
    }
    std::optional<tonvik::FileDialogResult>
    saveFileDialog(const tonvik::FileDialogOptions &) override
    {
        return std::nullopt;
    }
    std::optional<QString> folderDialog(const QString &, const QString &) override { return {}; }
    std::optional<std::uint32_t> colorDialog(const QString &, std::uint32_t) override { return {}; }
    bool startProgram(const QString &, const QStringList &) override { return false; }
    bool openUrl(const QString &) override { return false; }
    bool openDocument(const QString &) override { return false; }

private:
    QString m_path;
};

// A few bars of something like music: a plucked chord sequence with a beat.
double music(std::int64_t frame, int channel)
{
    const double t = frame / 44100.0;
    const double beat = std::fmod(t, 0.5);
    const double chords[4][3] = {
        {220, 277.2, 329.6}, {196, 246.9, 293.7}, {174.6, 220, 261.6}, {196, 246.9, 311.1}};
    const auto &chord = chords[int(t / 2.0) % 4];
    double v = 0;
    for (double f : chord)
        v += std::sin(2 * M_PI * f * t * (channel ? 1.002 : 1.0));
    v *= 0.22 * std::exp(-beat * 3.0) + 0.05;
    v += 0.35 * std::exp(-beat * 18.0) * std::sin(2 * M_PI * 60 * t);
    return std::clamp(v, -1.0, 1.0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: studio_screenshot <output.png>\n");
        return 2;
    }
    QTemporaryDir scratch;
    qputenv("TONVIK_CONFIG_DIR", (scratch.path() + "/config").toUtf8());
    qputenv("TONVIK_DATA_DIR", (scratch.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (scratch.path() + "/cache").toUtf8());

    const QString sound = scratch.path() + "/Song_1.wav";
    tonvik::test::WavSpec spec;
    spec.frames = 44100 * 8;
    if (!tonvik::test::writeWav(sound, spec, music))
        return 1;

    OneFileUi ui(sound);
    tonvik::studio::frmDialog window(ui, tonvik::audio::createAudioEditor());
    window.show();
    for (QAction *a : window.mnuFile->actions()) {
        if (a->text() == QLatin1String("Open ..."))
            a->trigger();
    }
    auto &pos = window.engine()->position();
    pos.setSelectionShown(true);
    pos.setSelectionStart(44100 * 2);
    pos.setSelectionEnd(44100 * 4);
    window.AmpBar->setValue(62);
    window.AmpBar2->setValue(48);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    window.Timer1->stop();
    window.Timer2->stop();
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    std::printf("%s\n", saved ? "written" : "not written");
    return saved ? 0 : 1;
}
