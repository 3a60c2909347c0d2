// effects_bench EFFECT IN OUT: the path a user takes in the editor, timed as
// one program run: the engine opens IN (Open), applies one effect from the
// Effects or Filters menu, or the sample type conversion, to the whole sound
// (Transform, ConvertSampleType), and saves it as OUT in IN's own format
// (Save). The whole run (start, open, effect, save) is what compares with
// sox, which also reads and writes files. The program ends as soon as the
// file is complete, without taking the engine apart: a user waits for the
// save, not for the sound's memory to be handed back (with
// TONVIK_BENCH_TEARDOWN set, that teardown is timed and printed fourth).
// Prints "open<TAB>effect<TAB>save" in seconds on standard output, so the
// caller can report where the time goes beside the whole run.
//
// Effects: reverse, normalize (to 100 %, jointly), amplify (120 %), lowpass
// (441 Hz, Q 0.5: the editor's "Low Pass" at 44.1 kHz), rate22050 (to
// 22050 Hz, the channels kept), stretch110 (length 110 %, pitch kept).
#include "platform/audio/audio_editor.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: effects_bench EFFECT IN OUT\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string effect = argv[1];
    const QString in = QString::fromLocal8Bit(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);
    try {
        const double t0 = now();
        auto engine = tonvik::audio::createAudioEditor();
        engine->Open(in);
        const double t1 = now();
        auto &t = engine->transform();
        if (effect == "reverse")
            t.Reverse();
        else if (effect == "normalize")
            t.Normalize(100, true);
        else if (effect == "amplify")
            t.Amplify(120);
        else if (effect == "lowpass")
            t.LowPass(engine->fileInfo().sampleRate() / 100.0, 50);
        else if (effect == "rate22050")
            engine->ConvertSampleType(engine->fileInfo().channels(), 22050);
        else if (effect == "stretch110")
            t.TimeStretch(110);
        else {
            std::fprintf(stderr, "unknown effect %s\n", effect.c_str());
            return 2;
        }
        const double t2 = now();
        engine->Save(false, out);
        const double t3 = now();
        std::printf("%.4f\t%.4f\t%.4f", t1 - t0, t2 - t1, t3 - t2);
        if (qEnvironmentVariableIsSet("TONVIK_BENCH_TEARDOWN")) {
            engine.reset();
            std::printf("\t%.4f", now() - t3);
        }
        std::printf("\n");
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const tonvik::audio::EngineError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
