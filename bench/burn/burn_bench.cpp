// burn_bench FOLDER FILE...: writes the files as an audio CD to the virtual
// recorder FOLDER (its description is made here: a blank 80-minute CD-R)
// at the recorder's top speed, as the burner's write dialog does it, and
// exits 0 when the write ended without an error.
#include "platform/disc/cd_writer.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace tonvik::disc;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: burn_bench FOLDER FILE...\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QFile description(folder + QStringLiteral("/recorder.txt"));
    if (!description.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    description.write("media = CD-R\nstatus = blank\natip_capacity = 736966656\n"
                      "speeds = 8 16 24 32 40 48\n");
    description.close();
    qputenv("TONVIK_VIRTUAL_RECORDERS", folder.toLocal8Bit());

    WriterOptions options;
    options.scanDrives = [](QString *) { return std::vector<std::unique_ptr<Recorder>>{}; };
    auto writer = createCDWriter(options);
    int failures = 0;
    QObject::connect(writer.get(), &CDWriter::ErrorEx, [&](int code, const QString &text) {
        std::fprintf(stderr, "error %d: %s\n", code, qPrintable(text));
        ++failures;
    });
    QObject::connect(writer.get(), &CDWriter::OperationProgress, [&](int percent) {
        if (percent == 100)
            app.quit();
    });
    writer->scanBuses();
    writer->refreshDisc();
    for (int i = 2; i < argc; ++i)
        writer->addTrack(QString::fromLocal8Bit(argv[i]));
    if (failures)
        return 1;
    writer->setSpeed(64);
    writer->writeTracks();
    if (failures)
        return 1;
    app.exec();
    writer->close();
    return failures ? 1 : 0;
}
