// The burner from the hub to the disc, on a virtual recorder: the hub's
// playlist of a WAV and an MP3 file is burnt through "&Burn" and the write
// dialog, the image is read back through the disc engine's reading side and
// compared sample for sample with the files decoded by other means, and
// the hub shows again when the burner closes; Musepack and WMA files added
// through "Add File" are written as FFmpeg decodes them. Also the disc states a
// virtual recorder's description sets, as the burner and Disc Info show
// them, and an erase of a CD-RW.

#include "jukebox/frmChooseRecorder.h"
#include "jukebox/frmDiscInfo.h"
#include "jukebox/frmErase.h"
#include "jukebox/frmMain.h"
#include "jukebox/frmMainCDBurner.h"
#include "jukebox/frmWrite.h"
#include "jukebox_fixture.h"
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cd_writer.h"
#include "shared/playlist_file.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>

#include <cmath>
#include <functional>

using namespace tonvik;
using namespace tonvik::test;
using jukebox::frmMainCDBurner;

namespace {

constexpr std::size_t kSectorSamples = 2352 / 2;
constexpr std::size_t kPauseSectors = 150;

bool waitFor(const std::function<bool()> &done, int ms = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void describe(const QString &folder, const QString &text)
{
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/recorder.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

std::vector<std::int16_t> readWav(const QString &path)
{
    SF_INFO info{};
    SNDFILE *sf = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    std::vector<std::int16_t> out(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_short(sf, out.data(), info.frames);
    sf_close(sf);
    return out;
}

std::vector<std::int16_t> decodeMpeg(const QString &path)
{
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open(mh, QFile::encodeName(path).constData());
    std::vector<std::int16_t> out;
    unsigned char buffer[16384];
    for (;;) {
        std::size_t done = 0;
        const int r = mpg123_read(mh, buffer, sizeof buffer, &done);
        const auto *s = reinterpret_cast<const std::int16_t *>(buffer);
        out.insert(out.end(), s, s + done / 2);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return out;
}

// A track as the disc holds it: the audio, silence to the end of its last
// sector, and the next track's pause when one follows.
std::vector<std::int16_t> onDisc(std::vector<std::int16_t> pcm, bool pauseAfter)
{
    pcm.resize((pcm.size() + kSectorSamples - 1) / kSectorSamples * kSectorSamples, 0);
    if (pauseAfter)
        pcm.resize(pcm.size() + kPauseSectors * kSectorSamples, 0);
    return pcm;
}

std::vector<std::vector<std::int16_t>> readImage(const QString &cue)
{
    EnvVar images("TONVIK_DISC_IMAGES", cue);
    disc::GrabberOptions options;
    options.listDrives = [] { return QStringList(); };
    auto grabber = disc::createAudioCDGrabber(options);
    grabber->initialize();
    std::vector<std::vector<std::int16_t>> tracks;
    if (grabber->driveCount() != 1)
        return tracks;
    grabber->selectDrive(1);
    grabber->refresh();
    if (grabber->discState() != 1)
        return tracks;
    grabber->setReadMode(0);
    for (int t = 0; t < grabber->trackCount(); ++t) {
        grabber->selectTrack(t);
        grabber->startReading();
        const QByteArray bytes = grabber->readSectors(grabber->trackSectors());
        grabber->stopReading();
        const auto *s = reinterpret_cast<const std::int16_t *>(bytes.constData());
        tracks.emplace_back(s, s + bytes.size() / 2);
    }
    grabber->release();
    return tracks;
}

QString descriptionValue(const QString &folder, const QString &key)
{
    QFile f(folder + QStringLiteral("/recorder.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == key.toUtf8())
            return QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
    return QString();
}

class BurnerOnVirtualRecorder : public ::testing::Test
{
protected:
    BurnerOnVirtualRecorder()
        : recorder(hub.env.root() + QStringLiteral("recorder")),
          env("TONVIK_VIRTUAL_RECORDERS", recorder)
    {}

    // A burner of its own over the product's writer, activated.
    std::unique_ptr<frmMainCDBurner> openBurner()
    {
        auto w = std::make_unique<frmMainCDBurner>(hub.ui, [] { return disc::createCDWriter(); });
        w->show();
        w->Form_Activate();
        return w;
    }

    HubFixture hub;
    QString recorder;
    EnvVar env;
};

} // namespace

TEST_F(BurnerOnVirtualRecorder, TheHubsPlaylistIsBurntBitExactAndTheHubShowsAgain)
{
    describe(recorder,
             QStringLiteral("media = CD-R\nstatus = blank\natip_capacity = 736960512\n"
                            "manufacturer = Test Media\ndye = cyanine\nspeeds = 4 8 16 24\n"));
    QDir().mkpath(hub.env.workDir());
    const QString wav = hub.env.workDir() + QStringLiteral("first song.wav");
    const QString mp3 = hub.env.workDir() + QStringLiteral("second.mp3");
    const auto tone = [](std::int64_t frame, int channel) {
        return 0.5 * std::sin(double(frame) * (channel ? 0.031 : 0.047)) +
               0.1 * std::sin(double(frame) * 0.0013);
    };
    ASSERT_TRUE(writeWav(wav, {44100, 2, 16, 44100 + 321}, tone));
    ASSERT_TRUE(writeMp3(mp3, {44100, 2, 128, false, true, 30000}, tone));

    auto hubWindow = hub.open();
    hubWindow->show();
    for (const QString &path : {wav, mp3}) {
        hub.ui.expectOpenFile(QStringList{path});
        hubWindow->command(QStringLiteral("Add - file to playlist view"))->trigger();
    }
    hubWindow->findChild<QPushButton *>(QStringLiteral("cmdBurn"))->click();
    auto *burner = frmMainCDBurner::current();
    ASSERT_NE(burner, nullptr);
    EXPECT_TRUE(burner->isVisible());
    EXPECT_FALSE(hubWindow->isVisible());
    // While the burner stands in for the hidden hub, another window closing
    // (a message box without an owner, say) does not end the program.
    int lastClosed = 0;
    QObject watch;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &watch, [&] { ++lastClosed; });
    {
        QWidget other;
        other.show();
        QCoreApplication::processEvents();
        other.close();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(lastClosed, 0);
    ASSERT_TRUE(waitFor([&] { return burner->writer() && !jukebox::burnListFlag(); }));
    EXPECT_EQ(burner->trackPaths(), (QStringList{wav, mp3}));
    EXPECT_EQ(burner->panelText(1), "CD-R");
    EXPECT_EQ(burner->panelText(2), "Blank");
    EXPECT_EQ(burner->panelText(5), "702.82Mb");

    burner->findChild<QPushButton *>(QStringLiteral("cmdWrite"))->click();
    jukebox::frmWrite *dialog = burner->writeDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(dialog->speeds(), (QList<int>{24, 16, 8, 4}));
    dialog->writeButton()->click();
    EXPECT_TRUE(dialog->busy);
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(hub.ui.messageTexts(), QStringList());
    EXPECT_EQ(burner->panelText(2), "Closed");

    burner->close();
    ASSERT_TRUE(waitFor([&] { return frmMainCDBurner::current() == nullptr; }));
    EXPECT_TRUE(hubWindow->isVisible());

    const auto tracks = readImage(recorder + QStringLiteral("/disc.cue"));
    ASSERT_EQ(tracks.size(), 2u);
    const auto first = onDisc(readWav(wav), true);
    const auto second = onDisc(decodeMpeg(mp3), false);
    EXPECT_EQ(tracks[0].size(), first.size());
    EXPECT_TRUE(tracks[0] == first);
    EXPECT_EQ(tracks[1].size(), second.size());
    EXPECT_TRUE(tracks[1] == second);
    hubWindow->close();
}


// Musepack (".mpc" and the old ".mp+") and WMA files, as "Add File" offers
// them, are written; each track of the disc is what FFmpeg decodes the file
// to.
TEST_F(BurnerOnVirtualRecorder, MusepackAndWmaFilesAddedByAddFileAreWritten)
{
    describe(recorder, QStringLiteral("media = CD-R\nstatus = blank\n"));
    const QString folder = hub.env.workDir();
    QDir().mkpath(folder);
    const QString source = folder + QStringLiteral("source.wav");
    const auto tone = [](std::int64_t frame, int channel) {
        return 0.4 * std::sin(double(frame) * (channel ? 0.021 : 0.037)) +
               0.1 * std::sin(double(frame) * 0.0017);
    };
    ASSERT_TRUE(writeWav(source, {44100, 2, 16, 44100 + 777}, tone));
    const QString mpc = folder + QStringLiteral("song.mpc");
    const QString mpPlus = folder + QStringLiteral("old song.mp+");
    const QString wma = folder + QStringLiteral("song.wma");
    ASSERT_TRUE(runProgram(QStringLiteral("mpcenc"),
                           {QStringLiteral("--silent"), source, mpc}));
    ASSERT_TRUE(QFile::copy(mpc, mpPlus));
    ASSERT_TRUE(runProgram(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                            source, QStringLiteral("-c:a"), QStringLiteral("wmav2"), wma}));

    auto burner = openBurner();
    ASSERT_TRUE(waitFor([&] { return burner->writer() != nullptr; }));
    const QStringList files{mpc, mpPlus, wma};
    for (const QString &file : files) {
        hub.ui.expectOpenFile(QStringList{file});
        burner->findChild<QPushButton *>(QStringLiteral("cmdAddFile"))->click();
    }
    EXPECT_EQ(hub.ui.messageTexts(), QStringList());
    EXPECT_EQ(burner->trackPaths(), files);

    burner->findChild<QPushButton *>(QStringLiteral("cmdWrite"))->click();
    jukebox::frmWrite *dialog = burner->writeDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    dialog->writeButton()->click();
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(hub.ui.messageTexts(), QStringList());
    burner->close();

    const auto tracks = readImage(recorder + QStringLiteral("/disc.cue"));
    ASSERT_EQ(tracks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const std::vector<std::int16_t> decoded = ffmpegSamples(files[i]);
        ASSERT_FALSE(decoded.empty());
        EXPECT_TRUE(tracks[std::size_t(i)] == onDisc(decoded, i < 2));
    }
}

namespace {

// The hub's prompts from a script, but each message also stands on screen
// as a box of its own without an owner (as the desktop's box is when no
// window of the program is active) and is answered by a click, so closing
// it goes through the application's last-window rules.
class OwnerlessBoxUi : public ScriptedUi
{
public:
    MsgAnswer messageBox(const MessageBoxOptions &options) override
    {
        const MsgAnswer answer = ScriptedUi::messageBox(options);
        QMessageBox box;
        box.setText(options.text);
        QAbstractButton *ok = box.addButton(QMessageBox::Ok);
        QTimer::singleShot(20, ok, [ok] { ok->click(); });
        box.exec();
        return answer;
    }
};

} // namespace

// A file that cannot be decoded, added while the burner stands in for the
// hidden hub, is reported; answering the report leaves the program running
// with the burner on screen. Driven inside the application's own event loop,
// where closing the last primary window ends the program. Alike through
// "Add Playlist" (a playlist from elsewhere, with a header, track notes and
// relative names, adds the files it names) and through the hub's "&Burn".
TEST_F(BurnerOnVirtualRecorder, AnUndecodableFileIsReportedAndTheProgramKeepsRunning)
{
    describe(recorder, QStringLiteral("media = CD-R\nstatus = blank\natip_capacity = 736960512\n"));
    const QString folder = hub.env.workDir() + QStringLiteral("album/");
    QDir().mkpath(folder);
    const QString notes = folder + QStringLiteral("notes.mp3");
    HubFixture::writeAll(notes, "These are notes, not sound.\n");
    const QString song = hub.mp3(QStringLiteral("album/song.mp3"));
    const QString list = folder + QStringLiteral("list.m3u");
    HubFixture::writeAll(list,
                         "#EXTM3U\r\n#EXTINF:0,Song\r\nsong.mp3\r\n\r\n#EXTINF:0,Notes\r\n"
                         "notes.mp3\r\n");

    OwnerlessBoxUi ui;
    jukebox::frmMain hubWindow(ui);
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
    int lastClosed = 0;
    QObject watch;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &watch, [&] { ++lastClosed; });
    QStringList burnerShown; // after each answered report
    QStringList added;
    bool finished = false;
    QTimer::singleShot(0, &watch, [&] {
        const auto end = qScopeGuard([&] {
            finished = true;
            QCoreApplication::exit(0);
        });
        hubWindow.show();
        hubWindow.findChild<QAction *>(QStringLiteral("mnuCDBurner"))->trigger();
        frmMainCDBurner *burner = frmMainCDBurner::current();
        ASSERT_NE(burner, nullptr);
        ASSERT_FALSE(hubWindow.isVisible());
        ASSERT_TRUE(waitFor([&] { return burner->writer() != nullptr; }));
        const auto report = [&](const char *step) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            burnerShown << QString::fromLatin1(step) +
                               (frmMainCDBurner::current() == burner && burner->isVisible()
                                    ? QStringLiteral(" shown")
                                    : QStringLiteral(" gone"));
        };

        ui.expectOpenFile(QStringList{notes});
        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("cannot be decoded"));
        burner->findChild<QPushButton *>(QStringLiteral("cmdAddFile"))->click();
        report("file");
        ASSERT_EQ(frmMainCDBurner::current(), burner);

        ui.expectOpenFile(QStringList{list});
        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("cannot be decoded"));
        burner->findChild<QPushButton *>(QStringLiteral("cmdAddPlaylist"))->click();
        report("playlist");
        ASSERT_EQ(frmMainCDBurner::current(), burner);
        added = burner->trackPaths();

        // The hub's playlist holding such a file, handed over by "&Burn".
        burner->close();
        ASSERT_TRUE(waitFor([&] { return frmMainCDBurner::current() == nullptr; }));
        ASSERT_TRUE(hubWindow.isVisible());
        ui.expectOpenFile(QStringList{notes});
        hubWindow.command(QStringLiteral("Add - file to playlist view"))->trigger();
        ui.expectMessage(MsgAnswer::Ok, QStringLiteral("cannot be decoded"));
        hubWindow.findChild<QPushButton *>(QStringLiteral("cmdBurn"))->click();
        burner = frmMainCDBurner::current();
        ASSERT_NE(burner, nullptr);
        ASSERT_TRUE(waitFor([&] { return burner->writer() && !jukebox::burnListFlag(); }));
        report("burn");
    });
    QTimer::singleShot(120000, &watch, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(lastClosed, 0);
    EXPECT_EQ(burnerShown, (QStringList{"file shown", "playlist shown", "burn shown"}));
    EXPECT_EQ(added, QStringList{song});
    const QStringList texts = ui.messageTexts();
    ASSERT_EQ(texts.size(), 3);
    for (const QString &text : texts)
        EXPECT_EQ(text.count(QStringLiteral("notes.mp3")), 1) << qPrintable(text);
    if (frmMainCDBurner *burner = frmMainCDBurner::current())
        burner->close();
    hubWindow.close();
}

// The status bar and Disc Info for discs a description sets.
TEST_F(BurnerOnVirtualRecorder, DiscStatesShowAsTheDescriptionSetsThem)
{
    struct Case
    {
        const char *description;
        QStringList panels;
        QStringList info; // type, status, used, total, manufacturer, dye
    } cases[] = {
        {"media = CD-R\nstatus = blank\natip_capacity = 0\n",
         {"CD-R", "Blank", "0.000 MB", "0.000 MB", "000.00Mb"},
         {"CD-R", "Blank", "0.000 MB", "N/A", "N/A", "N/A"}},
        {"media = CD-R\nstatus = open\nused_bytes = 838860800\n",
         {"CD-R", "Open", "800.000 MB", "0.000 MB", "000.00Mb"},
         {"CD-R", "Open", "800.000 MB", "N/A", "N/A", "N/A"}},
        {"disc = none\n", {"No disc", ""}, {"No disc", "N/A", "0", "N/A", "N/A", "N/A"}},
        {"media = CD-RW\nstatus = unknown\natip_capacity = 736960512\nmanufacturer = M\ndye = "
         "phthalocyanine\n",
         {"CD-RW", "Unknown", "0", "0", "000.00Mb"},
         {"CD-RW", "Unknown", "0.000 MB", "702.82 MB", "M", "Phtalocyanine"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        describe(recorder, QString::fromLatin1(c.description));
        auto w = openBurner();
        QStringList panels; // as many as the case names
        for (int n = 1; n <= c.panels.size(); ++n)
            panels << w->panelText(n);
        EXPECT_EQ(panels, c.panels);
        if (c.panels.value(2) == "800.000 MB") // more than the 702 MB taken for the disc
            EXPECT_EQ(w->usedBar()->geometry().right(), w->discBar()->geometry().right());
        if (c.panels.value(1) == "Unknown") {
            EXPECT_FALSE(w->usedBar()->isVisible());
            EXPECT_FALSE(w->estimateBar()->isVisible());
        }
        w->command(QStringLiteral("Disc Info ..."))->trigger();
        auto *info = w->discInfoDialog();
        ASSERT_TRUE(info);
        EXPECT_EQ((QStringList{info->typeField()->text(),
                               info->statusField()->text(),
                               info->usedField()->text(),
                               info->totalField()->text(),
                               info->manufacturerField()->text(),
                               info->dyeField()->text()}),
                  c.info);
        info->okButton()->click();
        w->close();
    }
}

TEST_F(BurnerOnVirtualRecorder, AnEraseToTheEndLeavesABlankDisc)
{
    describe(recorder,
             QStringLiteral("media = CD-RW\nstatus = closed\nused_bytes = 104857600\n"
                            "atip_capacity = 736960512\n"));
    auto w = openBurner();
    EXPECT_EQ(w->panelText(2), "Closed");
    EXPECT_EQ(w->panelText(3), "100.000 MB");
    w->command(QStringLiteral("Erase CD-RW ..."))->trigger();
    auto *erase = w->eraseDialog();
    ASSERT_TRUE(erase && erase->isVisible());
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Erasing is completed!"));
    erase->eraseButton()->click();
    ASSERT_TRUE(waitFor([&] { return !erase->isVisible(); }));
    EXPECT_EQ(hub.ui.pending(), 0u);
    EXPECT_EQ(w->panelText(2), "Blank");
    EXPECT_EQ(w->panelText(3), "0.000 MB");
    EXPECT_EQ(descriptionValue(recorder, QStringLiteral("status")), "blank");
    w->close();
}

// What the write dialog shows at each report of a real write: the caption
// of the mode or method, the phase per track or per session, the status.
TEST_F(BurnerOnVirtualRecorder, TheWriteDialogFollowsARealWriteInEachMode)
{
    QDir().mkpath(hub.env.workDir());
    const QString wav = hub.env.workDir() + QStringLiteral("a.wav");
    const QString mp3 = hub.env.workDir() + QStringLiteral("b.mp3");
    const auto tone = [](std::int64_t frame, int) { return 0.3 * std::sin(double(frame) * 0.05); };
    ASSERT_TRUE(writeWav(wav, {44100, 2, 16, 30000}, tone));
    ASSERT_TRUE(writeMp3(mp3, {44100, 2, 128, false, true, 20000}, tone));
    struct Case
    {
        int mode;
        int method; // chosen by hand in the dialog; 0 AUTO
        QString caption;
        QStringList phases, statuses; // each must show at some report
    } cases[] = {
        {0,
         2,
         "Write (current drive write method set to METHOD 2)",
         {"Track 01", "Track 02", "Lead-Out"},
         {"Reading: " + wav, "Writing: " + wav, "Writing: " + mp3, "Closing: Track 02"}},
        {1,
         0,
         "Write (Session-At-Once)",
         {"Session 01", "Lead-Out"},
         {"Caching files to the memory", "Writing: Audio session"}},
        {2, 0, "Write (Disc-At-Once)", {"Session 01", "Lead-Out"}, {"Writing: Audio session"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        describe(recorder, QStringLiteral("media = CD-RW\nstatus = blank\nspeeds = 4 8\n"));
        QFile::remove(recorder + QStringLiteral("/disc.cue"));
        QFile::remove(recorder + QStringLiteral("/disc.bin"));
        auto w = openBurner();
        for (const QString &p : {wav, mp3}) {
            hub.ui.expectOpenFile(QStringList{p});
            w->on_cmdAddFile_clicked();
        }
        w->writer()->setWriteMode(c.mode);
        w->WriteDisc();
        jukebox::frmWrite *d = w->writeDialog();
        ASSERT_TRUE(d && d->isVisible());
        EXPECT_EQ(d->speeds(), (QList<int>{8, 4}));
        if (c.method) {
            d->manualChoice()->click();
            d->methodList()->setCurrentIndex(c.method - 1);
        }
        QStringList captions, phases, statuses;
        QObject::connect(w->writer(), &disc::CDWriter::OperationProgress, d, [&] {
            if (!d->busy)
                return;
            captions << d->windowTitle();
            phases << d->phaseField()->text();
            statuses << d->statusLine()->text();
        });
        d->writeButton()->click();
        ASSERT_TRUE(waitFor([&] { return !d->isVisible(); }));
        EXPECT_EQ(hub.ui.messageTexts(), QStringList());
        captions.removeDuplicates();
        EXPECT_EQ(captions, QStringList{c.caption});
        for (const QString &p : c.phases)
            EXPECT_TRUE(phases.contains(p)) << p.toStdString();
        for (const QString &s : c.statuses)
            EXPECT_TRUE(statuses.contains(s)) << s.toStdString();
        EXPECT_EQ(d->windowTitle(), "Write");
        EXPECT_EQ(w->panelText(2), "Closed");
        w->close();
    }
}

// Three recorders, the second one current: Choose Recorder lists them all
// and keeps the second; choosing the third reads its disc.
TEST_F(BurnerOnVirtualRecorder, ChooseRecorderAmongThreeKeepsTheCurrentOne)
{
    QStringList folders;
    const char *const discs[] = {
        "status = blank\n", "status = open\nused_bytes = 1048576\n", "disc = none\n"};
    for (int i = 0; i < 3; ++i) {
        folders << hub.env.root() + QStringLiteral("rec%1").arg(i + 1);
        describe(folders.last(),
                 QStringLiteral("model = Drive %1\nrevision = R%1\n").arg(i + 1) +
                     QString::fromLatin1(discs[i]));
    }
    EnvVar three("TONVIK_VIRTUAL_RECORDERS", folders.join(QLatin1Char(':')));
    auto w = openBurner();
    ASSERT_EQ(w->writer()->recorderCount(), 3);
    w->writer()->selectRecorder(2);
    w->command(QStringLiteral("Choose Recorder ..."))->trigger();
    auto *choose = w->chooseRecorderDialog();
    ASSERT_TRUE(choose && choose->isVisible());
    QStringList entries;
    for (int i = 0; i < choose->recorderList()->count(); ++i)
        entries << choose->recorderList()->itemText(i);
    EXPECT_EQ(
        entries,
        (QStringList{" Tonvik  Drive 1  R1", " Tonvik  Drive 2  R2", " Tonvik  Drive 3  R3"}));
    EXPECT_EQ(w->writer()->currentRecorder(), 2);
    EXPECT_EQ(choose->recorderList()->currentIndex(), 1);
    EXPECT_EQ(choose->driveBox()->text(), folders[1]);
    EXPECT_EQ(w->panelText(2), "Open");
    choose->recorderList()->setCurrentIndex(2);
    EXPECT_EQ(w->writer()->currentRecorder(), 3);
    EXPECT_EQ(w->panelText(1), "No disc");
    choose->okButton()->click();
    w->close();
}

// The list and the write options against the real writer: the hub's burn
// list taken once, Up on the first and Down on the last row changing
// nothing, Manual refused in session-at-once, AUTO again at each opening.
TEST_F(BurnerOnVirtualRecorder, ListAndWriteOptionsOnTheRealWriter)
{
    describe(recorder, QStringLiteral("media = CD-R\nstatus = blank\n"));
    QDir().mkpath(hub.env.workDir());
    QStringList files;
    for (const char *name : {"one.wav", "two.wav", "three.wav"}) {
        files << hub.env.workDir() + QString::fromLatin1(name);
        ASSERT_TRUE(writeWav(files.last(), {44100, 2, 16, 5000}, sine(440, 44100)));
    }
    ASSERT_TRUE(writePlaylist(jukebox::frmMain::burnListFile(), files));
    jukebox::burnListFlag() = true;
    auto w = openBurner();
    EXPECT_FALSE(jukebox::burnListFlag());
    w->hide();
    w->show();
    w->Form_Activate();
    ASSERT_EQ(w->trackPaths(), files);
    ASSERT_EQ(w->writer()->trackCount(), 3);

    QTreeWidget *list = w->trackList();
    list->setCurrentItem(list->topLevelItem(0));
    w->on_cmdUp_clicked();
    list->setCurrentItem(list->topLevelItem(2));
    w->on_cmdDown_clicked();
    EXPECT_EQ(w->trackPaths(), files);
    w->on_cmdUp_clicked();
    EXPECT_EQ(w->trackPaths(), (QStringList{files[0], files[2], files[1]}));
    w->writer()->selectTrack(1);
    EXPECT_EQ(w->writer()->trackPath(), files[2]);

    w->writer()->setWriteMode(1);
    w->WriteDisc();
    jukebox::frmWrite *d = w->writeDialog();
    ASSERT_TRUE(d && d->isVisible());
    hub.ui.expectMessage(MsgAnswer::Ok,
                         QStringLiteral("Manual drive write methods available only"));
    d->manualChoice()->click();
    EXPECT_TRUE(d->autoChoice()->isChecked());
    EXPECT_EQ(w->writer()->writeMethod(), 0);

    w->writer()->setWriteMode(0);
    d->manualChoice()->click();
    d->methodList()->setCurrentIndex(3);
    EXPECT_EQ(w->writer()->writeMethod(), 4);
    d->cancelButton()->click();
    EXPECT_FALSE(d->isVisible());
    d->speedList()->clear();
    w->WriteDisc();
    EXPECT_TRUE(d->autoChoice()->isChecked());
    EXPECT_FALSE(d->methodList()->isEnabled());
    EXPECT_EQ(w->writer()->writeMethod(), 0);
    EXPECT_EQ(d->speeds(), (QList<int>{24, 16, 8, 4})); // scanned again
    d->cancelButton()->click();
    w->close();
}

namespace {

// Runs body inside the application's own event loop, as the program runs
// its windows: a message box's loop then handles the reports queued behind
// the one that opened it.
void inEventLoop(const std::function<void()> &body)
{
    bool finished = false;
    QObject watch;
    QTimer::singleShot(0, &watch, [&] {
        const auto end = qScopeGuard([&] {
            finished = true;
            QCoreApplication::exit(0);
        });
        body();
    });
    QTimer::singleShot(120000, &watch, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(finished);
}

} // namespace

// A write that fails part-way (a drive error) or is refused at its start
// (more than 99 tracks): the error box is answered and the write dialog is
// back in its idle state, open, with "Write" and "Cancel" usable; it never
// closes as after a finished write. With real message boxes inside the
// application's event loop, where the write's last report arrives while
// the box is open.
TEST_F(BurnerOnVirtualRecorder, AFailedWriteLeavesTheWriteDialogOpenAndIdle)
{
    QDir().mkpath(hub.env.workDir());
    const QString song = hub.env.workDir() + QStringLiteral("song.wav");
    ASSERT_TRUE(writeWav(song, {44100, 2, 16, 44100}, sine(440, 44100)));
    struct Case
    {
        const char *name;
        const char *disc;
        int tracks;
        const char *error;
        bool written; // the disc has sectors of this write
    } cases[] = {
        // 75 sectors a track: the second track's audio is at 375..449.
        {"drive error part-way", "media = CD-R\nfail_at_sector = 400\n", 2, "Error: -130.", true},
        {"100 tracks", "media = CD-R\n", 100, "Error: -112.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(recorder).removeRecursively();
        describe(recorder, QString::fromLatin1(c.disc));
        OwnerlessBoxUi ui;
        ui.expectMessage(MsgAnswer::Ok, QString::fromLatin1(c.error));
        frmMainCDBurner burner(ui, [] { return disc::createCDWriter(); });
        inEventLoop([&] {
            burner.show();
            burner.Form_Activate();
            for (int i = 0; i < c.tracks; ++i)
                burner.writer()->addTrack(song);
            burner.LoadTracks();
            burner.WriteDisc();
            jukebox::frmWrite *d = burner.writeDialog();
            ASSERT_TRUE(d && d->isVisible());
            d->writeButton()->click();
            ASSERT_TRUE(waitFor([&] {
                return ui.messageTexts().size() == 1 && !burner.writer()->busy() && !d->busy;
            }));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(d->operationField()->text(), "Idle");
            EXPECT_EQ(d->windowTitle(), "Write");
            EXPECT_TRUE(d->writeButton()->isEnabled());
            EXPECT_TRUE(d->cancelButton()->isEnabled());
            EXPECT_EQ(d->progressBar()->value(), 0);
            d->cancelButton()->click();
            EXPECT_FALSE(d->isVisible());
        });
        EXPECT_EQ(ui.messageTexts().size(), 1);
        EXPECT_EQ(descriptionValue(recorder, QStringLiteral("status")),
                  c.written ? QStringLiteral("open") : QString());
        if (!c.written)
            EXPECT_EQ(QDir(recorder).entryList(QDir::Files),
                      QStringList{QStringLiteral("recorder.txt")});
        burner.close();
    }
}

// Choose Recorder, opened and closed with one recorder or with the last of
// two current, leaves the disc's reading as it was: Disc Info still shows
// the disc and its ATIP size, and the space bars keep the disc's own
// capacity. Through the real dialog in the application's event loop.
TEST_F(BurnerOnVirtualRecorder, ChooseRecorderKeepsTheDiscReading)
{
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        QStringList folders;
        for (int i = 0; i < count; ++i) {
            folders << hub.env.root() + QStringLiteral("keep%1-%2").arg(count).arg(i + 1);
            describe(folders.last(),
                     QStringLiteral("media = CD-R\nstatus = open\nused_bytes = 104857600\n"
                                    "atip_capacity = 736966656\nmanufacturer = Acme %1\n")
                         .arg(i + 1));
        }
        EnvVar recorders("TONVIK_VIRTUAL_RECORDERS", folders.join(QLatin1Char(':')));
        OwnerlessBoxUi ui;
        frmMainCDBurner burner(ui, [] { return disc::createCDWriter(); });
        inEventLoop([&] {
            burner.show();
            burner.Form_Activate();
            burner.writer()->selectRecorder(count);
            burner.RefreshDiscInfo();
            QStringList panels;
            for (int p = 1; p <= 5; ++p)
                panels << burner.panelText(p);
            ASSERT_EQ(panels[0], "CD-R");

            burner.command(QStringLiteral("Choose Recorder ..."))->trigger();
            jukebox::frmChooseRecorder *choose = burner.chooseRecorderDialog();
            ASSERT_TRUE(choose && choose->isVisible());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            choose->okButton()->click();
            EXPECT_EQ(burner.writer()->currentRecorder(), count);

            EXPECT_TRUE(burner.writer()->atipPresent());
            EXPECT_DOUBLE_EQ(burner.CalcCD_ATIPSize(), 736966656 / 1048576.0);
            burner.command(QStringLiteral("Disc Info ..."))->trigger();
            jukebox::frmDiscInfo *info = burner.discInfoDialog();
            ASSERT_TRUE(info && info->isVisible());
            EXPECT_EQ(info->typeField()->text(), "CD-R");
            EXPECT_EQ(info->statusField()->text(), "Open");
            EXPECT_EQ(info->usedField()->text(), "100.000 MB");
            EXPECT_EQ(info->totalField()->text(), "702.83 MB");
            EXPECT_EQ(info->manufacturerField()->text(), QStringLiteral("Acme %1").arg(count));
            EXPECT_TRUE(info->ejectButton()->isEnabled());
            info->okButton()->click();
            QStringList after;
            for (int p = 1; p <= 5; ++p)
                after << burner.panelText(p);
            EXPECT_EQ(after, panels);
        });
        EXPECT_TRUE(ui.messageTexts().isEmpty()) << ui.messageTexts().join('|').toStdString();
        burner.close();
    }
}

// Up and Down exchange two entries without reading either file again: with
// the middle file gone from the disk, Up on the third row gives x1, x3, x2
// and no error, and Down puts it back.
TEST_F(BurnerOnVirtualRecorder, UpAndDownKeepEveryEntryWhenAFileHasGone)
{
    describe(recorder, QStringLiteral("media = CD-R\nstatus = blank\n"));
    QDir().mkpath(hub.env.workDir());
    QStringList files;
    for (const char *name : {"x1.wav", "x2.wav", "x3.wav"}) {
        files << hub.env.workDir() + QString::fromLatin1(name);
        ASSERT_TRUE(writeWav(files.last(), {44100, 2, 16, 5000}, sine(440, 44100)));
    }
    auto w = openBurner();
    for (const QString &f : files)
        w->writer()->addTrack(f);
    w->LoadTracks();
    const qint64 estimate = w->writer()->estimatedBytes();
    ASSERT_TRUE(QFile::remove(files[1]));
    QTreeWidget *list = w->trackList();
    list->setCurrentItem(list->topLevelItem(2));
    w->on_cmdUp_clicked(); // an error box would fail the scripted prompts
    EXPECT_EQ(w->trackPaths(), (QStringList{files[0], files[2], files[1]}));
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 1);
    w->on_cmdDown_clicked();
    EXPECT_EQ(w->trackPaths(), files);
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 2);
    EXPECT_EQ(w->writer()->estimatedBytes(), estimate);
    w->close();
}

// A description with a value the recorder does not know: the burner shows
// the disc as unknown, and "Write" is refused with the message for a disc
// that cannot be written followed by the key and line at fault.
TEST_F(BurnerOnVirtualRecorder, AnUnknownValueInTheDescriptionIsNamedWhenWriteIsRefused)
{
    struct Case
    {
        const char *description;
        const char *panelType;
        const char *refusal;
        const char *named;
    } cases[] = {
        {"media = CD-R\nstatus = bogus\n",
         "CD-R",
         "Disc is closed or not writable! Please insert the writable CD-R or CD-RW disc.",
         "Line 2 of recorder.txt: \"status = bogus\""},
        {"media = floppy\n",
         "",
         "Disc is not writable by this control! Please insert the CD-R or CD-RW disc.",
         "Line 1 of recorder.txt: \"media = floppy\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        describe(recorder, QString::fromLatin1(c.description));
        auto w = openBurner();
        EXPECT_EQ(w->panelText(1), QString::fromLatin1(c.panelType));
        EXPECT_EQ(w->panelText(2), "Unknown");
        hub.ui.expectMessage(MsgAnswer::Ok, QString::fromLatin1(c.refusal));
        w->WriteDisc();
        const QString text = hub.ui.messageTexts().value(hub.ui.messageTexts().size() - 1);
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.refusal))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.named))) << text.toStdString();
        EXPECT_FALSE(w->writeDialog() && w->writeDialog()->isVisible());
        w->close();
    }
}
