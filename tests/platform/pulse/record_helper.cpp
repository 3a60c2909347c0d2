// pulse_record_helper <wav path> [block ms]: records the null sink's monitor
// (the first monitor source) as 44100 Hz stereo into a WAV file until it is
// killed, printing "block <n>" after each block is in the file and
// "lost <frames>" whenever captured sound could not be kept.
#include "platform/audio/audio_file.h"
#include "platform/audio/audio_record.h"
#include "platform/audio/pulse_devices.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tonvik::audio;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: pulse_record_helper <wav path> [block ms]\n");
        return 2;
    }
    const int blockMs = argc > 2 ? std::atoi(argv[2]) : 1000;

    auto devices = createInputDevice();
    auto record = createAudioRecord();
    for (int i = 0; i < devices->count(); ++i) {
        devices->select(i);
        if (devices->isMonitor()) {
            record->selectDevice(i);
            break;
        }
    }
    auto file = createAudioFile();
    file->setPcmFormat(44100, 2, 16);
    file->create(QString::fromLocal8Bit(argv[1]), 0);
    if (file->status() < 0) {
        std::fprintf(stderr, "%s\n", qPrintable(file->errorText()));
        return 1;
    }
    record->setFormat(file->sampleRate(), file->channels());
    record->setBlockLength(record->blockLengthFor(blockMs));
    QObject::connect(record.get(), &AudioRecord::EndArrayRecord, [&](int n) {
        file->appendBlock(record->lastBlock());
        std::printf("block %d\n", n);
        std::fflush(stdout);
    });
    QObject::connect(record.get(), &AudioRecord::DataLost, [](qint64 total) {
        std::printf("lost %lld\n", static_cast<long long>(total));
        std::fflush(stdout);
    });
    record->start();
    if (record->startStatus() < 0) {
        std::fprintf(stderr, "%s\n", qPrintable(record->errorText()));
        return 1;
    }
    return app.exec();
}
