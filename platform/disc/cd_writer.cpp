#include "platform/disc/cd_writer.h"

#include "platform/disc/burn_drive.h"
#include "platform/disc/media_poll.h"
#include "platform/disc/virtual_recorder.h"
#include "shared/native_path.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tonvik::disc {

namespace {

using namespace burn_error;

struct Entry
{
    QString path;
    std::int64_t frames = 0;
};

// What the window reads back while an operation runs: set on the UI thread
// together with each progress event, so a handler always sees the state the
// event belongs to.
struct View
{
    int operation = 0;
    int phase = 0;
    int track = 0;
    qint64 estimated = 0;
    qint64 written = 0;
    int buffer = 0;
};

class Writer final : public CDWriter
{
public:
    explicit Writer(WriterOptions options) : m_options(std::move(options))
    {
        if (!m_options.scanDrives)
            m_options.scanDrives = &scanBurnDrives;
        m_poll = std::make_unique<MediaPoll>(std::max(10, m_options.pollIntervalMs), [this] {
            QMetaObject::invokeMethod(
                this, [this] { emit MediaChange(); }, Qt::QueuedConnection);
        });
    }

    ~Writer() override
    {
        close();
        m_poll.reset();
    }

    // Recorders ------------------------------------------------------------

    void scanBuses() override
    {
        close();
        QString denied;
        try {
            m_recorders = m_options.scanDrives(&denied);
        } catch (const BurnFailure &e) {
            emit ErrorEx(e.code(), e.message());
        }
        m_denied = denied.trimmed();
        const QString folders = qEnvironmentVariable("TONVIK_VIRTUAL_RECORDERS");
        for (const QString &folder : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            m_recorders.push_back(std::make_unique<VirtualRecorder>(folder, [this] { rewatch(); }));
        if (m_recorders.empty()) {
            if (m_denied.isEmpty())
                emit ErrorEx(kNoRecorder, QStringLiteral("No CD recorder was found."));
            else
                emit ErrorEx(kNoCompliantRecorder,
                             QStringLiteral("No CD recorder could be opened."));
            return;
        }
        select(1);
    }

    QString deniedDrives() const override { return m_denied; }
    int recorderCount() const override { return int(m_recorders.size()); }

    void selectRecorder(int recorder) override
    {
        if (recorder < 1 || recorder > recorderCount()) {
            emit ErrorEx(kRange, QStringLiteral("There is no recorder %1.").arg(recorder));
            return;
        }
        if (busy()) {
            emit ErrorEx(kBusy, QStringLiteral("The recorder is busy."));
            return;
        }
        select(recorder);
    }

    int currentRecorder() const override { return m_current; }

    QString driveLetter() const override { return m_current ? recorder().address() : QString(); }
    QString driveText(int index) const override
    {
        return m_current ? recorder().text(index) : QString();
    }
    qint64 bufferSize() const override { return m_current ? recorder().bufferSize() : 0; }
    bool burnProof() const override { return m_current && recorder().burnProof(); }

    void closeTray() override { tray(Recorder::Tray::Close); }
    void lockTray() override { tray(Recorder::Tray::Lock); }
    void unlockTray() override { tray(Recorder::Tray::Unlock); }
    void eject() override { tray(Recorder::Tray::Eject); }

    void close() override
    {
        abort();
        m_poll->watch({}, false);
        m_recorders.clear();
        m_current = 0;
        m_disc = {};
        m_readings.clear();
        m_speeds.clear();
    }

    // Disc -----------------------------------------------------------------

    void refreshDisc() override
    {
        if (!m_current) {
            m_disc = {};
            emit ErrorEx(kNoRecorder, QStringLiteral("No recorder is selected."));
            return;
        }
        if (busy())
            return; // the recorder is writing; the last reading stands
        try {
            m_disc = recorder().readDisc();
            m_speeds = recorder().speeds();
        } catch (const BurnFailure &e) {
            m_disc = {};
            emit ErrorEx(e.code(), e.message());
        }
        m_readings[m_current] = m_disc;
    }

    const QString &problem() const { return m_disc.problem; }
    int discPresence() const override { return m_disc.presence; }
    int mediaType() const override { return m_disc.media; }
    int discStatus() const override { return m_disc.status; }
    qint64 usedBytes() const override { return m_disc.usedBytes; }
    bool atipPresent() const override { return m_disc.atip; }
    qint64 atipCapacity() const override { return m_disc.atipCapacity; }
    int dye() const override { return m_disc.dye; }
    QString manufacturer() const override { return m_disc.manufacturer; }

    // Track list -----------------------------------------------------------

    void addTrack(const QString &path) override
    {
        try {
            m_list.push_back({path, analyseTrack(path)});
            m_entry = int(m_list.size()) - 1;
        } catch (const tonvik::audio::EngineError &e) {
            emit ErrorEx(kDecode, e.message());
        }
    }

    void removeTrack(int entry) override
    {
        if (!validEntry(entry))
            return;
        m_list.erase(m_list.begin() + entry);
        m_entry = std::min(m_entry, int(m_list.size()) - 1);
    }

    int trackCount() const override { return int(m_list.size()); }

    void selectTrack(int entry) override
    {
        if (validEntry(entry))
            m_entry = entry;
    }

    int currentTrack() const override { return m_entry; }
    QString trackPath() const override { return m_entry >= 0 ? m_list[m_entry].path : QString(); }

    void setTrackPath(const QString &path) override
    {
        if (!validEntry(m_entry))
            return;
        // The paths of two entries are exchanged this way to move one: an
        // entry already in the list, or the one the last call replaced, is
        // taken over as it is, without reading the file again (it may have
        // gone since; the write reports it, and the list keeps it).
        const Entry old = m_list[std::size_t(m_entry)];
        const auto takeOver = [&](const Entry &e) {
            m_list[std::size_t(m_entry)] = e;
            m_replaced = old;
        };
        if (m_replaced && m_replaced->path == path) {
            takeOver(*std::exchange(m_replaced, std::nullopt));
            return;
        }
        for (const Entry &e : m_list)
            if (e.path == path) {
                takeOver(e);
                return;
            }
        try {
            takeOver({path, analyseTrack(path)});
        } catch (const tonvik::audio::EngineError &e) {
            emit ErrorEx(kDecode, e.message());
        }
    }

    qint64 estimatedBytes() const override { return qint64(blocksOfList()) * kSectorBytes; }

    // Write options --------------------------------------------------------

    void setSpeed(int speed) override { m_speed = speed; }

    int speed() const override
    {
        // A recorder that names no speed has none in force to report; its
        // writes run at the speed it chooses itself.
        if (m_speeds.empty())
            return 0;
        int best = m_speeds.front();
        for (int s : m_speeds)
            if (s <= m_speed)
                best = s;
        return best;
    }

    void setTestWrite(bool test) override { m_test = test; }
    bool testWrite() const override { return m_test; }
    void setFinalize(bool finalize) override { m_finalize = finalize; }
    bool finalize() const override { return m_finalize; }

    void setWriteMode(int mode) override
    {
        if (mode < 0 || mode > 2) {
            emit ErrorEx(kRange, QStringLiteral("There is no write mode %1.").arg(mode));
            return;
        }
        m_mode = mode;
    }

    int writeMode() const override { return m_mode; }

    bool sessionAtOnceSupported() const override
    {
        return m_current && const_cast<Writer *>(this)->recorder().sessionAtOnce();
    }

    void setWriteMethod(int method) override
    {
        if (method < 0 || method > 4) {
            emit ErrorEx(kRange, QStringLiteral("There is no drive write method %1.").arg(method));
            return;
        }
        m_method = method;
    }

    int writeMethod() const override { return m_method; }

    // Operations -----------------------------------------------------------

    void writeTracks() override
    {
        if (!ready())
            return;
        if (m_list.empty()) {
            emit ErrorEx(kEmptyList, QStringLiteral("The list of tracks to write is empty."));
            return;
        }
        // Whether the list goes on the disc is asked before anything starts,
        // of the disc as it is now.
        DiscState disc;
        try {
            disc = recorder().readDisc();
            m_disc = disc;
            m_readings[m_current] = disc;
            checkListFits(disc, int(m_list.size()), blocksOfList());
        } catch (const BurnFailure &e) {
            emit ErrorEx(e.code(), e.message());
            return;
        }
        if (m_speeds.empty())
            m_speeds = recorder().speeds();
        BurnJob job;
        job.mode = m_mode;
        job.test = m_test;
        job.finalize = m_finalize;
        job.method = m_method;
        job.speed = speed();
        for (const Entry &e : m_list)
            job.tracks.push_back({e.path, e.frames, sectorsOf(e.frames)});
        start(11, [this, job, disc]() mutable { runWrite(job, disc); });
    }

    void erase(bool quick) override
    {
        if (!ready())
            return;
        start(1, [this, quick] { runErase(quick); });
    }

    void abort() override
    {
        if (!m_worker.joinable())
            return;
        m_abort = true;
        {
            std::lock_guard lock(m_fifoMutex);
            if (m_fifo)
                m_fifo->cancel();
        }
        if (Recorder *r = m_working.load())
            r->cancel();
        m_worker.join();
    }

    bool busy() const override { return m_running; }
    int currentOperation() const override { return m_view.operation; }
    int writePhase() const override { return m_view.phase; }
    int writingTrack() const override { return m_view.track; }
    qint64 blocksEstimated() const override { return m_view.estimated; }
    qint64 blocksWritten() const override { return m_view.written; }
    int bufferUse() const override { return m_view.buffer; }

private:
    class Monitor;

    Recorder &recorder() const { return *m_recorders[std::size_t(m_current) - 1]; }

    // Each recorder keeps its last disc reading: selecting one (the list of
    // Choose Recorder selects every recorder in turn) shows the reading of
    // that recorder, never an empty one in place of a disc read before.
    void select(int recorder)
    {
        m_current = recorder;
        m_disc = m_readings.count(recorder) ? m_readings[recorder] : DiscState{};
        m_speeds = this->recorder().speeds();
        rewatch();
    }

    // Watches the selected recorder from its present state on.
    void rewatch()
    {
        const int current = m_current;
        if (!current) {
            m_poll->watch({}, false);
            return;
        }
        bool file = false;
        const QString path = m_recorders[std::size_t(current) - 1]->watchPath(&file);
        m_poll->watch(path, file);
    }

    // Sectors the list takes on the disc, pauses included.
    long blocksOfList() const
    {
        long sectors = 0;
        for (const Entry &e : m_list)
            sectors += kPauseSectors + sectorsOf(e.frames);
        return sectors;
    }

    bool validEntry(int entry)
    {
        if (entry >= 0 && entry < trackCount())
            return true;
        emit ErrorEx(kRange, QStringLiteral("There is no list entry %1.").arg(entry));
        return false;
    }

    void tray(Recorder::Tray command)
    {
        if (!ready())
            return;
        try {
            recorder().tray(command);
        } catch (const BurnFailure &e) {
            emit ErrorEx(e.code(), e.message());
        }
    }

    // A recorder is selected and free.
    bool ready()
    {
        if (!m_current) {
            emit ErrorEx(kNoRecorder, QStringLiteral("No recorder is selected."));
            return false;
        }
        if (busy()) {
            emit ErrorEx(kBusy, QStringLiteral("The recorder is busy."));
            return false;
        }
        return true;
    }

    void start(int operation, std::function<void()> work)
    {
        if (m_worker.joinable())
            m_worker.join();
        m_abort = false;
        m_running = true;
        m_view = {};
        m_view.operation = operation;
        m_working = &recorder();
        m_worker = std::thread([this, work = std::move(work)] {
            work();
            m_working = nullptr;
            m_running = false;
        });
    }

    // Worker side: the state of the operation and the events it sends.
    void post(const View &view, int percent)
    {
        QMetaObject::invokeMethod(
            this,
            [this, view, percent] {
                m_view = view;
                emit OperationProgress(percent);
            },
            Qt::QueuedConnection);
    }

    void postError(int code, const QString &message)
    {
        QMetaObject::invokeMethod(
            this, [this, code, message] { emit ErrorEx(code, message); }, Qt::QueuedConnection);
    }

    void runWrite(BurnJob job, const DiscState &disc);
    void runErase(bool quick);

    WriterOptions m_options;
    std::unique_ptr<MediaPoll> m_poll;
    std::vector<std::unique_ptr<Recorder>> m_recorders;
    QString m_denied;
    std::atomic<int> m_current = 0;
    DiscState m_disc;
    std::map<int, DiscState> m_readings; // by recorder number
    std::vector<int> m_speeds;
    // The entry setTrackPath() last replaced: moving an entry exchanges two
    // paths, and the second one is no longer in the list when it comes back.
    std::optional<Entry> m_replaced;

    std::vector<Entry> m_list;
    int m_entry = -1;

    int m_speed = 64;
    bool m_test = false;
    bool m_finalize = true;
    int m_mode = 0;
    int m_method = 0;

    View m_view;
    std::thread m_worker;
    std::atomic<bool> m_abort = false;
    std::atomic<bool> m_running = false;
    std::atomic<Recorder *> m_working = nullptr;
    std::mutex m_fifoMutex;
    SectorFifo *m_fifo = nullptr;
};

// Turns a recorder's reports into progress events: one for every change of
// the whole percent, the phase or the track.
class Writer::Monitor final : public BurnMonitor
{
public:
    Monitor(Writer &writer, View view, SectorFifo *fifo)
        : m_writer(writer), m_view(view), m_fifo(fifo)
    {}

    void phase(int phase, int track) override
    {
        m_view.phase = phase;
        m_view.track = track;
        send(true);
    }
    void written(long blocks) override
    {
        m_view.written = blocks;
        send(false);
    }
    void closing() override
    {
        m_view.operation = 12;
        m_view.phase = 3;
        send(true);
    }
    bool aborted() const override { return m_writer.m_abort; }

    void estimated(qint64 blocks) { m_view.estimated = blocks; }
    const View &view() const { return m_view; }
    void finish()
    {
        m_view.operation = 12;
        m_writer.post(m_view, 100);
    }

private:
    void send(bool always)
    {
        const int percent =
            m_view.operation == 12
                ? 99
                : int(std::min<qint64>(
                      99, m_view.estimated ? m_view.written * 100 / m_view.estimated : 0));
        if (m_fifo)
            m_view.buffer = m_fifo->fillPercent();
        if (!always && percent == m_percent)
            return;
        m_percent = percent;
        m_writer.post(m_view, percent);
    }

    Writer &m_writer;
    View m_view;
    SectorFifo *m_fifo;
    int m_percent = -1;
};

void Writer::runWrite(BurnJob job, const DiscState &disc)
{
    Recorder &target = *m_working.load();
    View view;
    view.operation = 11;
    view.estimated = job.blocks();
    Monitor analysing(*this, view, nullptr);
    // What the user is told about files written with less than their
    // whole length, by track.
    std::vector<QString> notes(job.tracks.size());
    try {
        // Every file is looked at again: it may have changed since it was
        // added, and the recorder needs exact lengths for its layout.
        for (std::size_t i = 0; i < job.tracks.size(); ++i) {
            analysing.phase(0, int(i));
            if (m_abort)
                throw BurnFailure(kQuiet, QStringLiteral("The write was aborted."));
            try {
                bool cutOff = false;
                job.tracks[i].frames = analyseTrack(job.tracks[i].path, &cutOff);
                if (cutOff)
                    notes[i] = cutOffNote(job.tracks[i].path);
            } catch (const tonvik::audio::EngineError &e) {
                throw BurnFailure(kDecode, e.message());
            }
            job.tracks[i].sectors = sectorsOf(job.tracks[i].frames);
        }
        view.estimated = job.blocks();
        // The files may have grown since they were added.
        checkListFits(disc, int(job.tracks.size()), job.blocks());

        std::vector<QString> paths;
        std::vector<std::int64_t> frames;
        for (const BurnTrack &t : job.tracks) {
            paths.push_back(t.path);
            frames.push_back(t.frames);
        }
        SectorFifo fifo(m_options.bufferBytes);
        Monitor monitor(*this, view, &fifo);
        {
            std::lock_guard lock(m_fifoMutex);
            m_fifo = &fifo;
        }
        struct Unregister
        {
            Writer *w;
            ~Unregister()
            {
                std::lock_guard lock(w->m_fifoMutex);
                w->m_fifo = nullptr;
            }
        } unregister{this};
        if (m_abort)
            throw BurnFailure(kQuiet, QStringLiteral("The write was aborted."));
        DecodePump pump(std::move(paths), std::move(frames), fifo);
        // A file that ended early was filled up with silence: the disc is
        // finished as laid out, yet the user must hear of it, before the
        // last progress report so the write does not look complete.
        const auto tellNotes = [&](bool all) {
            std::vector<QString> shortfalls(notes.size());
            for (const auto &[track, text] : fifo.notes())
                if (track >= 0 && std::size_t(track) < shortfalls.size())
                    shortfalls[std::size_t(track)] = text;
            for (std::size_t i = 0; i < notes.size(); ++i) {
                const QString text = !shortfalls[i].isEmpty() ? shortfalls[i]
                                     : all                    ? notes[i]
                                                              : QString();
                if (!text.isEmpty())
                    postError(kSourceEndedEarly, text);
            }
        };
        try {
            target.write(job, fifo, monitor);
        } catch (const BurnFailure &e) {
            tellNotes(false);
            postError(e.code(), e.message());
            monitor.finish();
            return;
        }
        tellNotes(true);
        monitor.finish();
    } catch (const BurnFailure &e) {
        postError(e.code(), e.message());
        Monitor end(*this, view, nullptr);
        end.finish();
    }
}

void Writer::runErase(bool quick)
{
    Recorder &target = *m_working.load();
    View view;
    view.operation = 1;
    int last = -1;
    try {
        target.erase(
            quick,
            [&](int percent) {
                percent = std::clamp(percent, 0, 99);
                if (percent != last) {
                    last = percent;
                    post(view, percent);
                }
            },
            m_abort);
    } catch (const BurnFailure &e) {
        postError(e.code(), e.message());
    }
    post(view, 100);
}

} // namespace

std::unique_ptr<CDWriter> createCDWriter(WriterOptions options)
{
    return std::make_unique<Writer>(std::move(options));
}

QString discProblem(const CDWriter &writer)
{
    const auto *ours = dynamic_cast<const Writer *>(&writer);
    return ours ? ours->problem() : QString();
}

std::unique_ptr<CDWriter> createCDWriter()
{
    return createCDWriter(WriterOptions{});
}

} // namespace tonvik::disc
