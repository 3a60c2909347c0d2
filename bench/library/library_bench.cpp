// The hub's details pass over 10,000 short MP3 files (half with ID3v1 tags,
// a tenth VBR without a Xing header, a tenth VBR with one, the rest CBR),
// in a shown main window whose list is updated as the pass goes.
//
// Prints, one figure a line (name<TAB>value<TAB>unit):
//   details_pass_10k            first pass, files in the page cache (s)
//   details_pass_10k_unchanged  second pass, nothing changed (s)
//   add_folder_10k              "Add - folder of tracks to library" over the tree (s)
//   add_folder_10k_max_gap      longest wait of a 5 ms timer meanwhile (ms)
#include "jukebox/frmMain.h"
#include "shared/ui_services.h"
#include "tests/support/audio_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace tonvik;

namespace {

// Answers the folder dialog with one folder; anything else is cancelled.
class BenchUi : public UiServices
{
public:
    QString folder;
    MsgAnswer messageBox(const MessageBoxOptions &) override { return MsgAnswer::Ok; }
    std::optional<FileDialogResult> openFileDialog(const FileDialogOptions &) override
    {
        return {};
    }
    std::optional<FileDialogResult> saveFileDialog(const FileDialogOptions &) override
    {
        return {};
    }
    std::optional<QString> folderDialog(const QString &, const QString &) override
    {
        return folder;
    }
    std::optional<std::uint32_t> colorDialog(const QString &, std::uint32_t) override { return {}; }
    bool startProgram(const QString &, const QStringList &) override { return false; }
    bool openUrl(const QString &) override { return false; }
    bool openDocument(const QString &) override { return false; }
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void print(const char *name, double value, const char *unit)
{
    std::printf("%s\t%.3f\t%s\n", name, value, unit);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir work;
    qputenv("TONVIK_DATA_DIR", (work.path() + QStringLiteral("/data")).toUtf8());
    qputenv("TONVIK_CONFIG_DIR", (work.path() + QStringLiteral("/config")).toUtf8());

    // Three 3-second sources, copied with varied tags.
    const QString tree = work.path() + QStringLiteral("/tree/");
    const auto source = [&](const char *name, bool vbr, bool infoTag) {
        const QString path = work.path() + QLatin1Char('/') + QLatin1String(name);
        test::writeMp3(path, {44100, 2, 128, vbr, infoTag, 44100 * 3}, test::sine(440, 44100));
        return readAll(path);
    };
    const QByteArray cbr = source("cbr.mp3", false, true);
    const QByteArray vbrXing = source("vbr_xing.mp3", true, true);
    const QByteArray vbrBare = source("vbr_bare.mp3", true, false);
    QStringList paths;
    for (int i = 0; i < 10000; ++i) {
        const QString folder = tree + QStringLiteral("d%1/").arg(i / 100, 3, 10, QLatin1Char('0'));
        if (i % 100 == 0)
            QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("track%1.mp3").arg(i, 5, 10, QLatin1Char('0'));
        QByteArray data = i % 10 == 0 ? vbrBare : i % 10 == 1 ? vbrXing : cbr;
        if (i % 2 == 0) {
            test::Id3v1 tag;
            tag.title = "Track " + QByteArray::number(i);
            tag.artist = "Artist " + QByteArray::number(i % 97);
            tag.album = "Album " + QByteArray::number(i % 31);
            tag.genre = i % 149;
            data += test::id3v1Bytes(tag);
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        paths.append(path);
    }
    for (const QString &p : paths) // warm: every file in the page cache
        readAll(p);

    {
        BenchUi ui;
        jukebox::frmMain window(ui);
        window.show();
        QCoreApplication::processEvents();
        window.libraryModel()->appendPaths(paths);
        QElapsedTimer timer;
        timer.start();
        window.Processing();
        print("details_pass_10k", timer.nsecsElapsed() / 1e9, "s");
        if (window.libraryModel()->cell(10000, 5).isEmpty()) {
            std::fprintf(stderr, "the pass did not reach the last row\n");
            return 1;
        }
        timer.restart();
        window.Processing();
        print("details_pass_10k_unchanged", timer.nsecsElapsed() / 1e9, "s");
        window.close();
    }
    {
        BenchUi ui;
        ui.folder = tree;
        QFile::remove(work.path() + QStringLiteral("/data/library.m3u"));
        jukebox::frmMain window(ui);
        window.show();
        QCoreApplication::processEvents();
        QElapsedTimer sinceTick;
        qint64 maxGap = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            maxGap = std::max(maxGap, sinceTick.elapsed());
            sinceTick.restart();
        });
        ticker.start();
        sinceTick.start();
        QElapsedTimer timer;
        timer.start();
        window.command(QStringLiteral("Add - folder of tracks to library"))->trigger();
        const double seconds = timer.nsecsElapsed() / 1e9;
        maxGap = std::max(maxGap, sinceTick.elapsed());
        if (window.libraryModel()->fileCount() != 10000) {
            std::fprintf(stderr, "the walk found %d files\n", window.libraryModel()->fileCount());
            return 1;
        }
        print("add_folder_10k", seconds, "s");
        print("add_folder_10k_max_gap", double(maxGap), "ms");
        window.close();
    }
    return 0;
}
