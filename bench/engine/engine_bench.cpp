// engine_bench DIR: the audio engine's figures, measured with Google
// Benchmark and printed as name<TAB>value<TAB>unit lines. DIR receives the
// fixtures (made here, except the MP3 which the lame command makes).
//
// What is measured (every timing is the fastest of its repetitions, so a
// build running beside it on the machine decides as little as possible):
// - open_wav_60min_vs_bare_read: Open of a 60-minute WAV against reading the
//   same file with libsndfile (sf_readf_short in 64k-frame pieces) into one
//   buffer that holds the whole sound: both end with the sound in memory.
// - open_mp3_10min_vs_bare_decode: Open of a 10-minute 128 kbit/s MP3 against
//   decoding it with mpg123 (16-bit) into one buffer.
// - first_screen_60min: from the Open call until the first 1920-pixel
//   picture of the decoded part has been drawn (of the sound, when the open
//   shows no picture while it runs).
// - cut/paste/delete_60min, _6min: one second at the middle of the sound.
// - undo_60min, redo_60min: undo and redo of that cut.
// - undo_step_mb: heap growth per structural undo step (a cut), in 10^6 bytes.
// - repaint_1920px_60min: paintView of the whole 60-minute sound into a
//   1920 x 400 picture.
// - save_mp3_10min_vs_lame_cpu: CPU time of Save as MP3 128 kbit/s CBR
//   (quality 3, info frame) of the opened 10-minute WAV against
//   `lame --quiet -b 128 --cbr -q 3` on the same WAV (LAME's own default
//   quality, info frame by default).
// - rss_anon_open_edit_3h_wav_mb, rss_anon_open_edit_3h_mp3_mb: the
//   program's own memory (RssAnon of /proc/self/status, in 10^6 bytes; the
//   page cache's copies of files are not counted) after opening a 3-hour
//   44.1 kHz stereo file, ten cuts and pastes, five undos and a save, each
//   in a fresh process (this program run with --rss). The WAV is 16-bit and
//   saved over itself; the MP3 (18 copies of a 10-minute 128 kbit/s stream
//   without an info frame, one after another) is saved as a 16-bit WAV.
// - rss_anon_4h_96k_24bit_mb: the same after opening a 4-hour 96 kHz 24-bit
//   stereo RF64 WAV (8.3 GB, sparse: silence the file system keeps as
//   holes), the same edits, playing a second (when a sound server
//   answers) and saving the first hour as a 24-bit WAV; a long recording of
//   records or tapes.
#include "platform/audio/audio_editor.h"

#include <QGuiApplication>
#include <QImage>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <mpg123.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fcntl.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace {

using namespace tonvik::audio;
using Clock = std::chrono::steady_clock;

std::string g_dir;
std::string file(const char *name)
{
    return g_dir + "/" + name;
}

// A music-like signal: three tones at slowly changing levels and a little
// noise, so the encoders do real work.
bool makeWav(const std::string &path, std::int64_t frames)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf)
        return false;
    std::vector<float> table(4096);
    for (int i = 0; i < 4096; ++i)
        table[i] = float(std::sin(2 * M_PI * i / 4096));
    std::vector<std::int16_t> buf(2 * 65536);
    std::uint32_t seed = 1;
    double p1 = 0, p2 = 0, p3 = 0;
    for (std::int64_t pos = 0; pos < frames; pos += 65536) {
        const int n = int(std::min<std::int64_t>(65536, frames - pos));
        for (int i = 0; i < n; ++i) {
            const std::int64_t t = pos + i;
            const float env = 0.5f + 0.4f * table[(t / 64) & 4095];
            p1 += 4096.0 * 220 / 44100;
            p2 += 4096.0 * 330.5 / 44100;
            p3 += 4096.0 * 1234 / 44100;
            seed = seed * 1664525u + 1013904223u;
            const float noise = float(int(seed >> 16) - 32768) / 32768.0f * 0.02f;
            const float a = table[int(p1) & 4095] * 0.3f + table[int(p2) & 4095] * 0.2f;
            const float b = table[int(p3) & 4095] * 0.1f;
            buf[2 * i] = std::int16_t((a * env + b + noise) * 30000);
            buf[2 * i + 1] = std::int16_t((a + b * env - noise) * 30000);
        }
        sf_writef_short(sf, buf.data(), n);
    }
    return sf_close(sf) == 0;
}

double cpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs the lame command and gives its CPU time (user + system).
double lameCpu(const std::string &in, const std::string &out)
{
    std::vector<std::string> args = {"lame", "--quiet", "-b", "128", "--cbr", "-q", "3", in, out};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<AudioEditor> openEngine(const std::string &path)
{
    auto e = createAudioEditor();
    e->Open(QString::fromStdString(path));
    return std::unique_ptr<AudioEditor>(static_cast<AudioEditor *>(e.release()));
}

void select(AudioEditor2 &e, std::int64_t a, std::int64_t b)
{
    e.position().setSelectionShown(b > a);
    e.position().setSelectionStart(SamplePos(a));
    e.position().setSelectionEnd(SamplePos(b));
}

AudioEditor *engine60()
{
    static auto e = openEngine(file("wav60.wav"));
    return e.get();
}
AudioEditor *engine6()
{
    static auto e = openEngine(file("wav6.wav"));
    return e.get();
}

void BM_BareRead60(benchmark::State &state)
{
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE *sf = sf_open(file("wav60.wav").c_str(), SFM_READ, &info);
        std::vector<std::int16_t> all(static_cast<std::size_t>(info.frames * info.channels));
        sf_count_t pos = 0;
        while (pos < info.frames) {
            const sf_count_t n = sf_readf_short(sf, all.data() + pos * info.channels, 65536);
            if (n <= 0)
                break;
            pos += n;
        }
        sf_close(sf);
        benchmark::DoNotOptimize(all.data());
    }
}

void BM_Open60(benchmark::State &state)
{
    auto e = createAudioEditor();
    for (auto _ : state) {
        e->Open(QString::fromStdString(file("wav60.wav")));
        state.PauseTiming();
        e->Close();
        state.ResumeTiming();
    }
}

void BM_BareDecodeMp3(benchmark::State &state)
{
    mpg123_init();
    for (auto _ : state) {
        mpg123_handle *mh = mpg123_new(nullptr, nullptr);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(mh);
        mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open(mh, file("mp3_10.mp3").c_str());
        std::vector<unsigned char> all(std::size_t(600 * 44100 + 44100) * 4);
        std::size_t pos = 0, done = 0;
        while (pos < all.size()) {
            const int r = mpg123_read(
                mh, all.data() + pos, std::min<std::size_t>(65536 * 4, all.size() - pos), &done);
            pos += done;
            if (r == MPG123_NEW_FORMAT)
                continue;
            if (r != MPG123_OK)
                break;
        }
        mpg123_close(mh);
        mpg123_delete(mh);
        benchmark::DoNotOptimize(all.data());
    }
}

void BM_OpenMp3(benchmark::State &state)
{
    auto e = createAudioEditor();
    for (auto _ : state) {
        e->Open(QString::fromStdString(file("mp3_10.mp3")));
        state.PauseTiming();
        e->Close();
        state.ResumeTiming();
    }
}

void BM_FirstScreen60(benchmark::State &state)
{
    QImage image(1920, 400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto e = createAudioEditor();
        e->setViewSize(image.size());
        double first = -1;
        const auto t0 = Clock::now();
        QObject::connect(e.get(), &AudioEditor2::PreviewChanged, [&] {
            if (first >= 0)
                return;
            QPainter p(&image);
            e->paintView(p, image.size());
            first = std::chrono::duration<double>(Clock::now() - t0).count();
        });
        e->Open(QString::fromStdString(file("wav60.wav")));
        if (first < 0) {
            // No preview came (a WAV read where it lies opens at once): the
            // first screen is the first picture after the open.
            QPainter p(&image);
            e->paintView(p, image.size());
            first = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        state.SetIterationTime(first);
    }
}

void edit(benchmark::State &state, AudioEditor *e, int op)
{
    const std::int64_t mid = e->position().length() / 2;
    select(*e, mid, mid + 44100);
    e->Copy();
    for (auto _ : state) {
        if (op == 1) // paste
            select(*e, mid, mid);
        else
            select(*e, mid, mid + 44100);
        const auto t0 = Clock::now();
        switch (op) {
        case 0:
            e->Cut();
            break;
        case 1:
            e->Paste();
            break;
        case 2:
            e->DeleteSelection();
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        e->Undo();
    }
}

void BM_Cut60(benchmark::State &s)
{
    edit(s, engine60(), 0);
}
void BM_Paste60(benchmark::State &s)
{
    edit(s, engine60(), 1);
}
void BM_Delete60(benchmark::State &s)
{
    edit(s, engine60(), 2);
}
void BM_Cut6(benchmark::State &s)
{
    edit(s, engine6(), 0);
}

void BM_Undo60(benchmark::State &state)
{
    AudioEditor *e = engine60();
    const std::int64_t mid = e->position().length() / 2;
    for (auto _ : state) {
        select(*e, mid, mid + 44100);
        e->Cut();
        const auto t0 = Clock::now();
        e->Undo();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_Redo60(benchmark::State &state)
{
    AudioEditor *e = engine60();
    const std::int64_t mid = e->position().length() / 2;
    for (auto _ : state) {
        select(*e, mid, mid + 44100);
        e->Cut();
        e->Undo();
        const auto t0 = Clock::now();
        e->Redo();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        e->Undo();
    }
}

void BM_Repaint60(benchmark::State &state)
{
    AudioEditor *e = engine60();
    e->ZoomFull();
    select(*e, e->position().length() / 3, e->position().length() / 2);
    QImage image(1920, 400, QImage::Format_ARGB32_Premultiplied);
    // Every block's summaries made first (the engine's peaks wait for them),
    // so each repaint draws the whole sound.
    std::vector<float> mn(1920), mx(1920);
    for (int c = 0; c < e->fileInfo().channels(); ++c)
        e->peaks(c, 0, double(e->position().length()) / 1920, 1920, mn.data(), mx.data());
    for (auto _ : state) {
        QPainter p(&image);
        e->paintView(p, image.size());
    }
}

struct Collector : benchmark::ConsoleReporter
{
    std::map<std::string, double> best; // seconds per iteration
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            const std::string name = r.run_name.function_name;
            const double t = r.real_accumulated_time / double(r.iterations);
            auto it = best.find(name);
            if (it == best.end() || t < it->second)
                best[name] = t;
        }
    }
};

void line(const char *name, double value, const char *unit)
{
    std::printf("%s\t%.4g\t%s\n", name, value, unit);
}

double rssAnonMb()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char buf[256];
    double kb = -1;
    while (std::fgets(buf, sizeof buf, f))
        if (std::sscanf(buf, "RssAnon: %lf kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb * 1024 / 1e6;
}

// engine_bench --rss SOURCE TARGET: the open-edit-save scenario of the
// rss_anon figures; prints RssAnon at the end (10^6 bytes). A source named
// *.rf64.wav is the long recording: it plays a second and its first hour is
// saved.
int rssScenario(const std::string &source, const std::string &target)
{
    auto e = openEngine(source);
    const std::int64_t len = e->position().length();
    if (len <= 0)
        return 1;
    const bool recording = source.size() > 9 && source.substr(source.size() - 9) == ".rf64.wav";
    for (int i = 0; i < 10; ++i) {
        const std::int64_t at = len / 11 * (i + 1);
        select(*e, at, at + 44100);
        e->Cut();
        const std::int64_t to = (at + len / 3) % (len - 44100);
        select(*e, to, to);
        e->Paste();
    }
    for (int i = 0; i < 5; ++i)
        e->Undo();
    if (recording) {
        try {
            e->Play(0);
            QEventLoop loop;
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            loop.exec();
            e->Stop();
        } catch (const EngineError &) {
            // No sound server here: the rest is measured all the same.
        }
        select(*e, 0, std::int64_t(e->fileInfo().sampleRate()) * 3600);
        e->outputFormat().setPcm(e->fileInfo().sampleRate(), 2, 24);
        e->Save(true, QString::fromStdString(target));
        std::printf("%.1f\n", rssAnonMb());
        return 0;
    }
    e->outputFormat().setPcm(44100, 2, 16);
    e->Save(false, QString::fromStdString(target));
    std::printf("%.1f\n", rssAnonMb());
    return 0;
}

// Runs this program with --rss in a fresh process and gives what it printed.
double rssFigure(const std::string &source, const std::string &target)
{
    std::vector<std::string> args = {"/proc/self/exe", "--rss", source, target};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = file("rss.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    double mb = -1;
    if (std::FILE *f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &mb) != 1)
            mb = -1;
        std::fclose(f);
    }
    return mb;
}

// A 96 kHz 24-bit stereo RF64 WAV of `frames` frames of silence, sparse:
// libsndfile writes the header, the sizes are set and the file is extended.
bool makeSparseRf64(const std::string &path, std::int64_t frames)
{
    SF_INFO info{};
    info.samplerate = 96000;
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf)
        return false;
    int zero[2] = {0, 0};
    sf_writef_int(sf, zero, 1);
    if (sf_close(sf) != 0)
        return false;
    std::FILE *f = std::fopen(path.c_str(), "r+b");
    if (!f)
        return false;
    unsigned char head[256] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::size_t data = 0;
    for (std::size_t i = 12; i + 8 <= got; ++i)
        if (std::memcmp(head + i, "data", 4) == 0) {
            data = i + 8;
            break;
        }
    if (data == 0 || std::memcmp(head + 12, "ds64", 4) != 0) {
        std::fclose(f);
        return false;
    }
    const std::uint64_t bytes = std::uint64_t(frames) * 6;
    const std::uint64_t values[3] = {data + bytes - 8, bytes, std::uint64_t(frames)};
    std::fseek(f, 20, SEEK_SET);
    std::fwrite(values, 8, 3, f);
    std::fclose(f);
    return ::truncate(path.c_str(), off_t(data + bytes)) == 0;
}

// A file of `copies` copies of src one after another.
bool concatenate(const std::string &src, const std::string &dst, int copies)
{
    std::FILE *in = std::fopen(src.c_str(), "rb");
    if (!in)
        return false;
    std::vector<char> all;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        all.insert(all.end(), buf, buf + n);
    std::fclose(in);
    std::FILE *out = std::fopen(dst.c_str(), "wb");
    if (!out)
        return false;
    bool ok = true;
    for (int i = 0; i < copies && ok; ++i)
        ok = std::fwrite(all.data(), 1, all.size(), out) == all.size();
    return std::fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: engine_bench DIR\n");
        return 2;
    }
    int qargc = 1;
    if (std::string(argv[1]) == "--rss" && argc == 4) {
        QGuiApplication app(qargc, argv);
        return rssScenario(argv[2], argv[3]);
    }
    g_dir = argv[1];
    QGuiApplication app(qargc, argv);

    if (!makeWav(file("wav60.wav"), 60LL * 60 * 44100) ||
        !makeWav(file("wav6.wav"), 6LL * 60 * 44100) ||
        !makeWav(file("wav10.wav"), 10LL * 60 * 44100)) {
        std::fprintf(stderr, "engine_bench: cannot write fixtures in %s\n", argv[1]);
        return 1;
    }
    if (lameCpu(file("wav10.wav"), file("mp3_10.mp3")) < 0) {
        std::fprintf(stderr, "engine_bench: the lame command failed\n");
        return 1;
    }

    using benchmark::RegisterBenchmark;
    const int reps = 3;
    RegisterBenchmark("bare_read_60", BM_BareRead60)->Iterations(1)->Repetitions(reps);
    RegisterBenchmark("open_60", BM_Open60)->Iterations(1)->Repetitions(reps);
    RegisterBenchmark("bare_decode_mp3", BM_BareDecodeMp3)->Iterations(1)->Repetitions(reps);
    RegisterBenchmark("open_mp3", BM_OpenMp3)->Iterations(1)->Repetitions(reps);
    RegisterBenchmark("first_screen_60", BM_FirstScreen60)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(reps);
    RegisterBenchmark("cut_60", BM_Cut60)->UseManualTime()->Iterations(50)->Repetitions(reps);
    RegisterBenchmark("paste_60", BM_Paste60)->UseManualTime()->Iterations(50)->Repetitions(reps);
    RegisterBenchmark("delete_60", BM_Delete60)->UseManualTime()->Iterations(50)->Repetitions(reps);
    RegisterBenchmark("cut_6", BM_Cut6)->UseManualTime()->Iterations(50)->Repetitions(reps);
    RegisterBenchmark("undo_60", BM_Undo60)->UseManualTime()->Iterations(50)->Repetitions(reps);
    RegisterBenchmark("redo_60", BM_Redo60)->UseManualTime()->Iterations(50)->Repetitions(reps);
    RegisterBenchmark("repaint_60", BM_Repaint60)->Iterations(20)->Repetitions(reps);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto &b = collector.best;

    // Heap growth per structural undo step.
    AudioEditor *e = engine60();
    e->setUndoDepth(100);
    const std::int64_t len = e->position().length();
    const auto heap = [] {
        const auto mi = mallinfo2();
        return double(mi.uordblks + mi.hblkhd);
    };
    const double before = heap();
    for (int i = 0; i < 10; ++i) {
        select(*e, len / 12 * (i + 1), len / 12 * (i + 1) + 44100);
        e->Cut();
    }
    const double stepBytes = (heap() - before) / 10;

    // MP3 save against the lame command, CPU time, best of three each.
    auto e10 = openEngine(file("wav10.wav"));
    e10->outputFormat().setMp3(44100, 128, 2);
    double ours = 1e9, lame = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double c0 = cpuSeconds(RUSAGE_SELF);
        e10->Save(false, QString::fromStdString(file("ours.mp3")));
        ours = std::min(ours, cpuSeconds(RUSAGE_SELF) - c0);
        const double l = lameCpu(file("wav10.wav"), file("lame.mp3"));
        if (l > 0)
            lame = std::min(lame, l);
    }

    // The 3-hour figures last, each in a process of its own; the 60-minute
    // engine's memory is given back first.
    e10.reset();
    const double rssWav = makeWav(file("wav180.wav"), 180LL * 60 * 44100)
                              ? rssFigure(file("wav180.wav"), file("wav180.wav"))
                              : -1;
    std::remove(file("wav180.wav").c_str());
    double rssMp3 = -1;
    {
        std::vector<std::string> args = {"lame", "--quiet", "-t", "-b", "128", "--cbr",
                                         file("wav10.wav"), file("mp3_10_raw.mp3")};
        std::vector<char *> av;
        for (auto &a : args)
            av.push_back(a.data());
        av.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "lame", nullptr, nullptr, av.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            concatenate(file("mp3_10_raw.mp3"), file("mp3_180.mp3"), 18))
            rssMp3 = rssFigure(file("mp3_180.mp3"), file("mp3_180_saved.wav"));
        std::remove(file("mp3_180.mp3").c_str());
        std::remove(file("mp3_180_saved.wav").c_str());
    }

    const double rss4h = makeSparseRf64(file("long.rf64.wav"), 4LL * 3600 * 96000)
                             ? rssFigure(file("long.rf64.wav"), file("long_hour.wav"))
                             : -1;
    std::remove(file("long.rf64.wav").c_str());
    std::remove(file("long_hour.wav").c_str());

    line("open_wav_60min_vs_bare_read", b["open_60"] / b["bare_read_60"], "x");
    line("open_mp3_10min_vs_bare_decode", b["open_mp3"] / b["bare_decode_mp3"], "x");
    line("first_screen_60min", b["first_screen_60"] * 1e3, "ms");
    line("cut_60min", b["cut_60"] * 1e3, "ms");
    line("paste_60min", b["paste_60"] * 1e3, "ms");
    line("delete_60min", b["delete_60"] * 1e3, "ms");
    line("cut_60min_vs_6min", b["cut_60"] / b["cut_6"], "x");
    line("undo_60min", b["undo_60"] * 1e3, "ms");
    line("redo_60min", b["redo_60"] * 1e3, "ms");
    line("undo_step_mb", stepBytes / 1e6, "MB");
    line("repaint_1920px_60min", b["repaint_60"] * 1e3, "ms");
    line("save_mp3_10min_vs_lame_cpu", ours / lame, "x");
    line("rss_anon_open_edit_3h_wav_mb", rssWav, "MB");
    line("rss_anon_open_edit_3h_mp3_mb", rssMp3, "MB");
    line("rss_anon_4h_96k_24bit_mb", rss4h, "MB");
    return 0;
}
