// player_cpu FILE SECONDS: plays FILE with the hub's file player for SECONDS
// (from the moment play returns) and prints "cpu_seconds wall_seconds
// status" for the whole process, every thread counted (the decoding runs on
// the sound server connection's thread).
#include "platform/audio/file_player.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: player_cpu FILE SECONDS\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int seconds = QString::fromLatin1(argv[2]).toInt();
    auto player = tonvik::audio::createFilePlayer();
    player->setFileName(file);
    try {
        player->play();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot play: %s\n", e.what());
        return 1;
    }
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The hub's monitor reads the status and the position every second.
    QTimer monitor;
    QObject::connect(&monitor, &QTimer::timeout, [&] {
        if (player->status() == tonvik::audio::AudioPlayAndRecordX::Playing)
            (void)player->positionText();
    });
    monitor.start(1000);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpu0;
    const int status = player->status();
    std::printf("%.3f %.3f %d\n", cpu, double(wall.elapsed()) / 1000.0, status);
    player->close();
    return status == tonvik::audio::AudioPlayAndRecordX::Playing ? 0 : 1;
}
