// disc_bench image FOLDER MINUTES TRACKS   writes FOLDER/disc.cue and disc.bin
// disc_bench grab IMAGE MODE wav|mp3 FOLDER grabs every audio track
// disc_bench poll IMAGE SECONDS           prints the CPU share of an idle poll
#include "platform/disc/cd_grabber.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace tonvik::disc;

namespace {

int makeImage(const QString &folder, int minutes, int tracks)
{
    const long total = long(minutes) * 60 * 75;
    QFile bin(folder + QStringLiteral("/disc.bin"));
    if (!bin.open(QIODevice::WriteOnly))
        return 1;
    QString cue = QStringLiteral("FILE \"disc.bin\" BINARY\n");
    std::vector<std::int16_t> sector(1176);
    std::uint32_t x = 1;
    double phase = 0;
    for (int t = 0; t < tracks; ++t) {
        const long first = total * t / tracks;
        const long last = total * (t + 1) / tracks;
        cue += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2:%3:%4\n")
                   .arg(t + 1, 2, 10, QLatin1Char('0'))
                   .arg(first / 4500, 2, 10, QLatin1Char('0'))
                   .arg(first / 75 % 60, 2, 10, QLatin1Char('0'))
                   .arg(first % 75, 2, 10, QLatin1Char('0'));
        // Music-like material: a tone with a little noise.
        for (long s = first; s < last; ++s) {
            for (int i = 0; i < 588; ++i) {
                x = x * 1664525u + 1013904223u;
                phase += 2 * 3.14159265358979 * (220.0 + 55 * t) / 44100;
                const int v = int(12000 * std::sin(phase)) + int(x >> 22) - 512;
                sector[2 * i] = std::int16_t(v);
                sector[2 * i + 1] = std::int16_t(-v);
            }
            bin.write(reinterpret_cast<const char *>(sector.data()), 2352);
        }
    }
    QFile out(folder + QStringLiteral("/disc.cue"));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(cue.toUtf8());
    return 0;
}

std::unique_ptr<AudioCDGrabber> openImage(const QString &image)
{
    qputenv("TONVIK_DISC_IMAGES", image.toUtf8());
    GrabberOptions options;
    options.listDrives = [] { return QStringList(); };
    auto g = createAudioCDGrabber(options);
    g->initialize();
    g->selectDrive(1);
    g->refresh();
    return g;
}

int grab(const QString &image, int mode, const QString &type, const QString &folder)
{
    auto g = openImage(image);
    g->setReadMode(mode);
    QEventLoop loop;
    QObject::connect(g.get(), &AudioCDGrabber::OperationProgress, &loop, [&](double p) {
        if (p == 100.0)
            loop.quit();
    });
    for (int t = 0; t < g->trackCount(); ++t) {
        g->selectTrack(t);
        if (g->trackType() != 0)
            continue;
        g->grab(QStringLiteral("%1/track%2.%3")
                    .arg(folder)
                    .arg(t + 1, 2, 10, QLatin1Char('0'))
                    .arg(type));
        loop.exec();
        if (!g->grabError().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(g->grabError()));
            return 1;
        }
    }
    return 0;
}

double cpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int poll(const QString &image, int seconds)
{
    auto g = openImage(image);
    const double before = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("%.4f\n", 100.0 * (cpuSeconds() - before) / seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 5 && a[1] == QLatin1String("image"))
        return makeImage(a[2], a[3].toInt(), a[4].toInt());
    if (a.size() == 6 && a[1] == QLatin1String("grab"))
        return grab(a[2], a[3].toInt(), a[4], a[5]);
    if (a.size() == 4 && a[1] == QLatin1String("poll"))
        return poll(a[2], a[3].toInt());
    std::fprintf(stderr, "usage: disc_bench image|grab|poll ...\n");
    return 2;
}
