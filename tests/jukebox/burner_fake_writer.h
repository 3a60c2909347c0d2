#pragma once
// A scripted CD writer for the burner's window tests: recorders and their
// discs are plain data the test sets; the track list is a list of paths;
// writes and erases run only as far as the test drives them with
// progress(). Failures are reported through ErrorEx, as the real writer
// does.

#include "shared/disc_engine.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace tonvik::test {

struct FakeDisc
{
    int presence = 1; // 0 none, 1 present, 2 unrecognised
    int media = 1;    // CD-R
    int status = 0;   // blank
    qint64 usedBytes = 0;
    bool atip = false;
    qint64 atipCapacity = 0;
    int dye = 0;
    QString manufacturer;
};

struct FakeRecorder
{
    QString device = QStringLiteral("/dev/sr0");
    QString vendor = QStringLiteral("Tonvik");
    QString model = QStringLiteral("Fake recorder");
    QString revision = QStringLiteral("1.0");
    qint64 buffer = 2 * 1048576;
    bool burnProof = true;
    QList<int> speeds = {4, 8, 16, 24};
    FakeDisc disc;
};

class FakeWriter : public disc::CDWriter
{
public:
    // What the test sets before the window scans.
    std::vector<FakeRecorder> recorders{FakeRecorder{}};
    QString denied;
    int scanError = 0; // an ErrorEx code raised by scanBuses, 0 for none
    qint64 bytesPerTrack = 10 * 1048576;
    QStringList refusedPaths; // addTrack answers these with an ErrorEx

    // What the window did: tray commands, scans, writes, erases, aborts,
    // close; also copied to *journal, which outlives the writer.
    QStringList calls;
    QStringList *journal = nullptr;
    void note(const QString &what)
    {
        calls << what;
        if (journal)
            *journal << what;
    }
    int speedSet = 0;
    QList<int> speedsAsked;
    bool closed = false;

    // Drives a running operation: sets what the window reads, then reports.
    void progress(int operation, int phase, int track, int percent)
    {
        m_operation = operation;
        m_phase = phase;
        m_writing = track;
        m_written = percent * 10;
        if ((operation == 12 || operation == 1) && percent >= 100) {
            m_busy = false;
            if (operation == 1 && m_recorder > 0)
                disc() = FakeDisc{
                    1, 2, 0, 0, disc().atip, disc().atipCapacity, disc().dye, disc().manufacturer};
        }
        emit OperationProgress(percent);
    }
    void fail(int code, const QString &text) { emit ErrorEx(code, text); }
    FakeDisc &disc() { return recorders[std::size_t(std::max(m_recorder, 1) - 1)].disc; }
    QStringList paths() const { return m_paths; }

    void scanBuses() override
    {
        note(QStringLiteral("scanBuses"));
        if (scanError != 0) {
            emit ErrorEx(scanError, QStringLiteral("No recorder"));
            return;
        }
        if (recorders.empty()) {
            emit ErrorEx(kNoRecorder, QStringLiteral("No recorder"));
            return;
        }
        m_recorder = 1;
    }
    QString deniedDrives() const override { return denied; }
    int recorderCount() const override { return scanError ? 0 : int(recorders.size()); }
    void selectRecorder(int recorder) override
    {
        if (recorder < 1 || recorder > recorderCount()) {
            emit const_cast<FakeWriter *>(this)->ErrorEx(-110, QStringLiteral("No such recorder"));
            return;
        }
        m_recorder = recorder;
        note(QStringLiteral("selectRecorder %1").arg(recorder));
    }
    int currentRecorder() const override { return m_recorder; }
    QString driveLetter() const override { return current() ? current()->device : QString(); }
    QString driveText(int index) const override
    {
        if (!current())
            return QString();
        switch (index) {
        case 1:
            return current()->vendor;
        case 2:
            return current()->model;
        case 3:
            return current()->revision;
        default:
            return QString();
        }
    }
    qint64 bufferSize() const override { return current() ? current()->buffer : 0; }
    bool burnProof() const override { return current() && current()->burnProof; }
    void closeTray() override { tray(QStringLiteral("closeTray")); }
    void lockTray() override { tray(QStringLiteral("lockTray")); }
    void unlockTray() override { tray(QStringLiteral("unlockTray")); }
    void eject() override
    {
        tray(QStringLiteral("eject"));
        if (current())
            disc().presence = 0;
    }
    void close() override
    {
        note(QStringLiteral("close"));
        closed = true;
        m_busy = false;
    }

    void refreshDisc() override
    {
        m_reading = current() ? current()->disc : FakeDisc{0, 0, 3};
        ++refreshes;
    }
    int refreshes = 0;
    int discPresence() const override { return m_reading.presence; }
    int mediaType() const override { return m_reading.media; }
    int discStatus() const override { return m_reading.status; }
    qint64 usedBytes() const override { return m_reading.usedBytes; }
    bool atipPresent() const override { return m_reading.atip; }
    qint64 atipCapacity() const override { return m_reading.atipCapacity; }
    int dye() const override { return m_reading.dye; }
    QString manufacturer() const override { return m_reading.manufacturer; }

    void addTrack(const QString &path) override
    {
        if (refusedPaths.contains(path)) {
            emit ErrorEx(-120, QStringLiteral("Cannot decode ") + path);
            return;
        }
        m_paths << path;
        m_track = int(m_paths.size()) - 1;
    }
    void removeTrack(int entry) override
    {
        if (entry < 0 || entry >= m_paths.size()) {
            emit ErrorEx(-121, QStringLiteral("No such entry"));
            return;
        }
        m_paths.removeAt(entry);
        m_track = std::min(m_track, int(m_paths.size()) - 1);
    }
    int trackCount() const override { return int(m_paths.size()); }
    void selectTrack(int entry) override
    {
        if (entry < 0 || entry >= m_paths.size()) {
            emit ErrorEx(-121, QStringLiteral("No such entry"));
            return;
        }
        m_track = entry;
    }
    int currentTrack() const override { return m_track; }
    QString trackPath() const override { return m_paths.value(m_track); }
    void setTrackPath(const QString &path) override
    {
        if (m_track >= 0 && m_track < m_paths.size())
            m_paths[m_track] = path;
    }
    qint64 estimatedBytes() const override { return bytesPerTrack * m_paths.size(); }

    void setSpeed(int speed) override
    {
        speedsAsked << speed;
        m_speed = 0;
        if (!current())
            return;
        for (int s : current()->speeds)
            if (s <= speed)
                m_speed = s;
        if (m_speed == 0 && !current()->speeds.isEmpty())
            m_speed = current()->speeds.first();
        speedSet = m_speed;
    }
    int speed() const override { return m_speed; }
    void setTestWrite(bool test) override { m_test = test; }
    bool testWrite() const override { return m_test; }
    void setFinalize(bool finalize) override { m_finalize = finalize; }
    bool finalize() const override { return m_finalize; }
    void setWriteMode(int mode) override { m_mode = mode; }
    int writeMode() const override { return m_mode; }
    bool sessionAtOnceSupported() const override { return true; }
    void setWriteMethod(int method) override { m_method = method; }
    int writeMethod() const override { return m_method; }

    void writeTracks() override
    {
        note(QStringLiteral("writeTracks speed %1 method %2 test %3 finalize %4")
                 .arg(m_speed)
                 .arg(m_method)
                 .arg(m_test)
                 .arg(m_finalize));
        if (writeError != 0) {
            emit ErrorEx(writeError, QStringLiteral("Write failed"));
            return;
        }
        m_busy = true;
        m_operation = 11;
    }
    int writeError = 0;
    void erase(bool quick) override
    {
        note(quick ? QStringLiteral("erase quick") : QStringLiteral("erase full"));
        m_busy = true;
        m_operation = 1;
    }
    void abort() override
    {
        note(QStringLiteral("abort"));
        m_busy = false;
    }
    bool busy() const override { return m_busy; }
    int currentOperation() const override { return m_operation; }
    int writePhase() const override { return m_phase; }
    int writingTrack() const override { return m_writing; }
    qint64 blocksEstimated() const override { return 1000; }
    qint64 blocksWritten() const override { return m_written; }
    int bufferUse() const override { return 87; }

private:
    const FakeRecorder *current() const
    {
        return m_recorder >= 1 && m_recorder <= int(recorders.size()) && !scanError
                   ? &recorders[std::size_t(m_recorder - 1)]
                   : nullptr;
    }
    void tray(const QString &what)
    {
        if (!current()) {
            emit ErrorEx(-110, QStringLiteral("No recorder selected"));
            return;
        }
        note(what);
    }

    int m_recorder = 0;
    FakeDisc m_reading{0, 0, 3};
    QStringList m_paths;
    int m_track = -1;
    int m_speed = 0;
    bool m_test = false;
    bool m_finalize = true;
    int m_mode = 0;
    int m_method = 0;
    bool m_busy = false;
    int m_operation = 0;
    int m_phase = 0;
    int m_writing = 0;
    qint64 m_written = 0;
};

} // namespace tonvik::test

#include "jukebox/frmMainCDBurner.h"
#include "tests/jukebox/jukebox_fixture.h"

#include <QCoreApplication>
#include <functional>

namespace tonvik::test {

// A burner over a fake writer, shown and activated once. setup runs on the
// writer before the window's first activation scans it.
class BurnerFixture
{
public:
    using WriterSetup = std::function<void(FakeWriter &)>;

    std::unique_ptr<jukebox::frmMainCDBurner> open(const WriterSetup &setup = {})
    {
        auto window = std::make_unique<jukebox::frmMainCDBurner>(hub.ui, [this, setup] {
            auto writer = std::make_unique<FakeWriter>();
            writer->journal = &journal;
            if (setup)
                setup(*writer);
            fake = writer.get();
            return writer;
        });
        window->show();
        QCoreApplication::processEvents();
        window->Form_Activate();
        return window;
    }

    // A window whose writer holds these paths (added through the list).
    std::unique_ptr<jukebox::frmMainCDBurner> openWithTracks(const QStringList &paths,
                                                             const WriterSetup &setup = {})
    {
        auto window = open(setup);
        for (const QString &p : paths)
            fake->addTrack(p);
        window->LoadTracks();
        window->RefreshCDSpaceInfo();
        return window;
    }

    HubFixture hub;
    FakeWriter *fake = nullptr;
    QStringList journal; // every writer's calls, in order
};

} // namespace tonvik::test
