// The grabber's main window on the real disc engine: generated CUE/BIN
// images are its drives, album information comes from a CDDB server on
// 127.0.0.1 answering from texts given by each test, read errors are put in
// front of the real read through the engine's seam, and every prompt comes
// from the scripted UI services. Every WAV grabbed is compared sample for
// sample with the audio the image was made from.
#include "grab/frmFreeDB.h"
#include "grab/frmGrabOptions.h"
#include "grab/frmMain.h"
#include "grab/core/grab_naming.h"
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cd_player.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <infotag.h>
#include <wavfile.h>

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

#include <functional>
#include <thread>

namespace tonvik::test {
namespace {

using grab::frmMain;

// Answers CDDB "query" and "read" commands over HTTP from the texts it is
// given; "@ID@" becomes the disc id asked about.
class CddbServer
{
public:
    CddbServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { serve(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }

    int port() const { return m_server.serverPort(); }
    QByteArray query;
    QMap<QString, QByteArray> reads; // by category

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &buffer = m_pending[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray target = buffer.split(' ').value(1);
        m_pending.remove(s);
        const QUrlQuery q(
            QUrl::fromEncoded("http://x" + QByteArray(target).replace('+', "%20")).query());
        const QStringList words =
            q.queryItemValue(QStringLiteral("cmd"), QUrl::FullyDecoded).split(QLatin1Char(' '));
        QByteArray body = "500 Command syntax error\r\n";

        if (words.value(1) == QLatin1String("query"))
            body = query;
        else if (words.value(1) == QLatin1String("read"))
            body = reads.value(words.value(2));
        const QString id = words.value(words.value(1) == QLatin1String("query") ? 2 : 3);
        body.replace("@ID@", id.toLatin1());
        s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

QByteArray cddbEntry(const QByteArray &category,
                     const QByteArray &title,
                     const QByteArray &year,
                     const QList<QByteArray> &tracks)
{
    QByteArray body =
        "210 " + category + " @ID@ CD database entry follows (until terminating `.')\n";
    body += "# xmcd CD database file\n#\n# Track frame offsets:\n#\t150\n#\n"
            "# Disc length: 10 seconds\n#\n# Revision: 1\n# Submitted via: test\n#\n";
    body += "DISCID=@ID@\nDTITLE=" + title + "\nDYEAR=" + year + "\nDGENRE=" + category + "\n";
    for (int i = 0; i < tracks.size(); ++i)
        body += "TTITLE" + QByteArray::number(i) + "=" + tracks[i] + "\n";
    return body + "EXTD=\nPLAYORDER=\n.\n";
}

bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class GrabWindowTest : public ::testing::Test
{
protected:
    GrabWindowTest()
    {
        target = env.workDir() + QStringLiteral("out");
        QDir().mkpath(target);
        QDir().mkpath(discs());
    }
    ~GrabWindowTest() override { window.reset(); }

    QString discs() const { return env.workDir() + QStringLiteral("discs"); }

    // Three audio tracks of 200, 200 and 160 sectors and a data track.
    DiscImage standardDisc()
    {
        return makeImage(discs(),
                         QStringLiteral("disc"),
                         {{ImageTrack::Audio, 200, QStringLiteral("USTST0000001")},
                          {ImageTrack::Audio, 200},
                          {ImageTrack::Audio, 160},
                          {ImageTrack::Mode1, 100}});
    }

    frmMain &open(const QStringList &images)
    {
        qputenv("TONVIK_DISC_IMAGES", images.join(QLatin1Char(':')).toUtf8());
        grab::Components c;
        c.grabber = [this] {
            disc::GrabberOptions o;
            o.listDrives = [] { return QStringList(); };
            disc::ReadFilter faulty = faults.filter();
            o.readFilter = [this, faulty](long lsn, long count, void *buf, const disc::RawRead &r) {
                if (slowMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
                return faulty(lsn, count, buf, r);
            };
            o.pollIntervalMs = 100;
            return disc::createAudioCDGrabber(o);
        };
        c.player = [] { return disc::createAudioPlayer(); };
        window = std::make_unique<frmMain>(ui, std::move(c));
        window->show(); // the first activation scans the drives
        qunsetenv("TONVIK_DISC_IMAGES");
        disc::FreeDBInfo &info = window->freeDBInfo();
        info.selectServer(3);
        info.setServerAddress(QStringLiteral("127.0.0.1"));
        info.setPort(cddb.port());
        info.setTimeoutMs(5000);
        return *window;
    }

    QTreeWidgetItem *row(int i) { return window->TrackListView->topLevelItem(i); }
    int rowCount() { return window->TrackListView->topLevelItemCount(); }
    QStringList column(int c)
    {
        QStringList out;
        for (int i = 0; i < rowCount(); ++i)
            out << row(i)->text(c);
        return out;
    }
    // A click on a row's check box.
    void check(int i, bool on = true)
    {
        row(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    bool checked(int i) { return row(i)->checkState(0) == Qt::Checked; }

    void setTarget(const QString &folder)
    {
        ui.expectFolder(folder);
        window->cmdTarget->click();
    }

    // Checks "Load CD Album Information", says Yes to the refresh and waits
    // for the look-up to fill the list.
    void loadAlbumInformation()
    {
        ui.expectMessage(MsgAnswer::Yes, QStringLiteral("Refresh the CD Information?"));
        window->chkLoadAlbumInfo->click();
        ASSERT_TRUE(waitFor([&] {
            return window->cmdGrab->isEnabled() && window->StatusPanel[1]->text().isEmpty() &&
                   rowCount() > 0;
        }));
    }

    QStringList outputFiles()
    {
        return QDir(target).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    void expectBitExact(const QString &file, const DiscImage &image, int track)
    {
        SCOPED_TRACE(file.toStdString());
        const std::vector<std::int16_t> samples = readSamples(target + QLatin1Char('/') + file);
        ASSERT_EQ(samples.size(), image.audio[std::size_t(track)].size());
        EXPECT_TRUE(samples == image.audio[std::size_t(track)]);
    }

    TempEnv env;
    CddbServer cddb;
    Faults faults;
    std::atomic<int> slowMs{0};
    QString target;
    ScriptedUi ui;
    std::unique_ptr<frmMain> window;
};

TEST_F(GrabWindowTest, NoDriveLeavesTheListsEmptyAndTheControlsUsable)
{
    frmMain &w = open({});
    EXPECT_EQ(w.windowTitle(), "Tonvik Grab");
    EXPECT_EQ(w.driveCombo->count(), 0);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(w.StatusPanel[0]->text(), "No Disc");
    for (QWidget *c : std::initializer_list<QWidget *>{w.cmdOptionsMenu,
                                                       w.cmdDriveMenu,
                                                       w.driveCombo,
                                                       w.chkLoadAlbumInfo,
                                                       w.cmdGrab,
                                                       w.cmdPlay,
                                                       w.udAlbumNumber,
                                                       w.chkReadISRC})
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_EQ(w.cmdGrab->text(), "Grab Track to WAV");
    EXPECT_EQ(w.cmdGrab->property("balloonText").toString(),
              "Rip selected tracks to selected format...");
    // A refresh without a drive changes nothing a user could not undo.
    w.mnuDrive->actions().at(0)->trigger();
    EXPECT_TRUE(w.driveCombo->isEnabled());
    EXPECT_TRUE(w.cmdDriveMenu->isEnabled());
    // No target folder yet.
    ui.expectMessage(MsgAnswer::Ok, grab::kNoTargetFolder);
    w.cmdGrab->click();
    EXPECT_EQ(ui.messageTexts(), QStringList{grab::kNoTargetFolder});
}

TEST_F(GrabWindowTest, TheDiscIsListedWithItsSessionsTracksAndTexts)
{
    const DiscImage image = standardDisc();
    frmMain &w = open({image.cue});
    disc::AudioCDGrabber &g = *w.grabber();
    ASSERT_EQ(w.driveCombo->count(), 1);
    EXPECT_EQ(w.driveCombo->itemText(0),
              QStringLiteral("[%1]  %2  %3  %4")
                  .arg(g.driveLetter(), g.driveText(1), g.driveText(2), g.driveText(3)));
    EXPECT_EQ(w.StatusPanel[0]->text(), "CD-ROM");
    EXPECT_EQ(w.StatusPanel[2]->text(), grab::cddbIdText(g.cddbId()));
    EXPECT_EQ(column(grab::ColName), (QStringList{"Track1", "Track2", "Track3", "Track4"}));
    EXPECT_EQ(column(grab::ColType), (QStringList{"AUDIO", "AUDIO", "AUDIO", "DATA (Mode 1)"}));
    EXPECT_EQ(column(grab::ColIsrc), (QStringList{"", "", "", ""}));
    EXPECT_EQ(column(grab::ColDuration),
              (QStringList{" 0:02:666", " 0:02:666", " 0:02:133", " 0:01:333"}));
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"0%", "0%", "0%", "0%"}));
    for (int i = 0; i < rowCount(); ++i) {
        EXPECT_EQ(row(i)->data(0, Qt::UserRole).toInt(), i);
        EXPECT_FALSE(checked(i));
    }
    EXPECT_EQ(w.udAlbumNumber->minimum(), 1);
    EXPECT_EQ(w.udAlbumNumber->maximum(), 1);
    EXPECT_EQ(w.txtAlbumNumber->text(), "1");
    EXPECT_EQ(w.TrackListView->currentItem(), row(0));
    EXPECT_EQ(g.currentTrack(), 0);

    // A click on a row selects its track in the grabber.
    w.TrackListView->setCurrentItem(row(2));
    EXPECT_EQ(g.currentTrack(), 2);

    // "Read track ISRC": No leaves the list, Yes reads it again.
    ui.expectMessage(MsgAnswer::No, QStringLiteral("Refresh the CD Information?"));
    w.chkReadISRC->click();
    EXPECT_EQ(column(grab::ColIsrc), (QStringList{"", "", "", ""}));
    ui.expectDismissed(QStringLiteral("Refresh the CD Information?"));
    w.chkReadISRC->click();
    ui.expectMessage(MsgAnswer::Yes, QStringLiteral("Refresh the CD Information?"));
    w.chkReadISRC->click();
    EXPECT_EQ(ui.prompts.back().message.title, "ISRC option changed");
    EXPECT_EQ(column(grab::ColIsrc), (QStringList{"USTST0000001", "N/A", "N/A", "N/A"}));

    // The menus, item by item.
    QStringList options, drive;
    for (QAction *a : w.mnuOptions->actions())
        options << a->text();
    for (QAction *a : w.mnuDrive->actions())
        drive << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(options, (QStringList{"Grab Track Options ...", "FreeDB Options ..."}));
    EXPECT_EQ(
        drive,
        (QStringList{"Refresh CD", "Eject", "Close Drive Tray", "-", "Tray Lock", "Tray UnLock"}));
    // An image has no tray: the commands pass without a word.
    for (QAction *a : w.mnuDrive->actions())
        if (!a->isSeparator() && a->text() != QLatin1String("Refresh CD"))
            a->trigger();
    EXPECT_EQ(rowCount(), 4);
}

TEST_F(GrabWindowTest, ARemovedImageLeavesOnlyTheDriveListAndMenu)
{
    const DiscImage image = standardDisc();
    frmMain &w = open({image.cue});
    ASSERT_EQ(rowCount(), 4);
    QFile::remove(image.cue);
    QFile::remove(image.bin);
    // The grabber notices the change and the window reads the drive again.
    ASSERT_TRUE(waitFor([&] { return w.StatusPanel[0]->text() == QLatin1String("No disc"); }));
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(w.driveCombo->isEnabled());
    EXPECT_TRUE(w.cmdDriveMenu->isEnabled());
    for (QWidget *c : std::initializer_list<QWidget *>{w.cmdOptionsMenu,
                                                       w.chkLoadAlbumInfo,
                                                       w.cmdGrab,
                                                       w.cmdPlay,
                                                       w.udAlbumNumber,
                                                       w.chkReadISRC})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_TRUE(w.StatusPanel[2]->text().isEmpty());
}

TEST_F(GrabWindowTest, ChoosingAnotherDriveReadsItsDisc)
{
    const QString garbage = discs() + QStringLiteral("/garbage.cue");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a cue sheet at all\n");
    f.close();
    frmMain &w = open({garbage, standardDisc().cue});
    ASSERT_EQ(w.driveCombo->count(), 2);
    EXPECT_EQ(w.StatusPanel[0]->text(), "Unrecognized");
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(w.cmdGrab->isEnabled());
    EXPECT_TRUE(w.driveCombo->isEnabled());

    w.driveCombo->setCurrentIndex(1);
    emit w.driveCombo->activated(1);
    EXPECT_EQ(w.grabber()->currentDrive(), 2);
    EXPECT_EQ(w.StatusPanel[0]->text(), "CD-ROM");
    EXPECT_EQ(rowCount(), 4);
    EXPECT_TRUE(w.cmdGrab->isEnabled());

    w.driveCombo->setCurrentIndex(0);
    emit w.driveCombo->activated(0);
    EXPECT_EQ(w.StatusPanel[0]->text(), "Unrecognized");
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(w.StatusPanel[2]->text().isEmpty());
}

TEST_F(GrabWindowTest, DataTracksCannotStayCheckedAndTheAllBoxesCheckEveryRow)
{
    frmMain &w = open({standardDisc().cue});
    check(3);
    EXPECT_FALSE(checked(3));
    EXPECT_EQ(w.TrackListView->currentItem(), row(3));
    // The play button previews the selected track: not this one.
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Selected track type is not AUDIO!"));
    w.cmdPlay->click();
    check(1);
    EXPECT_TRUE(checked(1));
    EXPECT_EQ(w.grabber()->currentTrack(), 1);
    check(1, false);
    EXPECT_FALSE(checked(1));

    // Coming back to the window reads nothing again.
    check(2);
    w.hide();
    w.show();
    EXPECT_TRUE(checked(2));
    EXPECT_EQ(w.driveCombo->count(), 1);

    w.chkSelectAll->click();
    for (int i = 0; i < rowCount(); ++i)
        EXPECT_TRUE(checked(i));
    EXPECT_FALSE(w.chkDeselectAll->isChecked());
    w.chkDeselectAll->click();
    for (int i = 0; i < rowCount(); ++i)
        EXPECT_FALSE(checked(i));
    EXPECT_FALSE(w.chkSelectAll->isChecked());
}

TEST_F(GrabWindowTest, RowsKeepTheirTrackBeyondFiftyTracks)
{
    std::vector<ImageTrack> tracks(80, ImageTrack{ImageTrack::Audio, 10});
    frmMain &w = open({makeImage(discs(), QStringLiteral("many"), tracks).cue});
    ASSERT_EQ(rowCount(), 80);
    EXPECT_EQ(row(75)->data(0, Qt::UserRole).toInt(), 75);
    EXPECT_EQ(row(75)->text(grab::ColName), "Track76");
    w.TrackListView->setCurrentItem(row(75));
    EXPECT_EQ(w.grabber()->currentSession(), 0);
    EXPECT_EQ(w.grabber()->currentTrack(), 75);
}

struct NamingCase
{
    const char *what;
    QString albumName;
    bool mp3;
    QStringList files;
};

TEST_F(GrabWindowTest, FilesAreNamedFromTheAlbumNameAndTheTrackTitles)
{
    const std::vector<NamingCase> cases = {
        {"album name and MP3", "Live", true, {"Live_A-B.mp3", "Live_C-.mp3"}},
        {"no album name, WAV", "", false, {"A-B.wav", "C-.wav"}},
        {"a typed name that climbs stays inside",
         "../up",
         false,
         {"__-up_A-B.wav", "__-up_C-.wav"}},
    };
    const DiscImage image = standardDisc();
    cddb.query = "200 rock @ID@ Band / Live at Home\n";
    cddb.reads[QStringLiteral("rock")] =
        cddbEntry("rock", "Band / Live at Home", "2020", {"A/B", "C?", "", ""});
    for (const NamingCase &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        frmMain &w = open({image.cue});
        loadAlbumInformation();
        EXPECT_EQ(column(grab::ColName), (QStringList{"A/B", "C?", "Track3", "Track4"}));
        EXPECT_EQ(w.txtAlbum->text(), "Live at Home");
        EXPECT_EQ(w.txtArtist->text(), "Band");
        EXPECT_EQ(w.txtGenre->text(), "rock");
        EXPECT_EQ(w.txtYear->text(), "2020");
        setTarget(target);
        w.txtAlbumName->setText(c.albumName);
        w.opFormat[c.mp3 ? 1 : 0]->click();
        EXPECT_EQ(w.cmdGrab->text(), c.mp3 ? "Grab Track to MP3" : "Grab Track to WAV");
        check(0);
        check(1);
        w.cmdGrab->click();
        EXPECT_EQ(outputFiles(), c.files);
        EXPECT_EQ(column(grab::ColPercent), (QStringList{"100.00%", "100.00%", "0%", "0%"}));
        if (!c.mp3) {
            expectBitExact(c.files[0], image, 0);
            expectBitExact(c.files[1], image, 1);
        } else {
            for (const QString &f : c.files)
                EXPECT_GT(QFileInfo(target + QLatin1Char('/') + f).size(), 10000);
        }
        EXPECT_TRUE(QDir(env.workDir()).entryList({QStringLiteral("*.wav")}).isEmpty());
        EXPECT_EQ(w.cmdGrab->text(), c.mp3 ? "Grab Track to MP3" : "Grab Track to WAV");
        EXPECT_TRUE(w.StatusPanel[1]->text().isEmpty());
        EXPECT_FALSE(w.ProgressBar1->isVisible());
        window.reset();
    }
}

TEST_F(GrabWindowTest, ProgressOfTheRunAndOfEachRow)
{
    const DiscImage image = standardDisc();
    frmMain &w = open({image.cue});
    setTarget(target);
    for (int i = 0; i < 3; ++i)
        check(i);
    // What the window shows after each report of the grabber.
    QStringList overall;
    QList<QStringList> rows(3);
    QObject::connect(w.grabber(), &disc::AudioCDGrabber::OperationProgress, &w, [&] {
        overall << w.StatusPanel[1]->text();
        rows[w.currentNumber() - 1] << row(w.currentNumber() - 1)->text(grab::ColPercent);
        EXPECT_EQ(w.cmdGrab->text(), grab::kStopCaption);
        EXPECT_TRUE(w.cmdGrab->isEnabled());
        EXPECT_TRUE(w.ProgressBar1->isVisible());
        EXPECT_FALSE(w.driveCombo->isEnabled());
    });
    w.cmdGrab->click();
    EXPECT_EQ(w.checkedCount(), 3);
    // 50 % on the second of three tracks is half the run.
    EXPECT_TRUE(overall.contains("Complete: 50.00%"));
    EXPECT_EQ(overall.back(), "Complete: 100.00%");
    EXPECT_TRUE(rows[1].contains(".50%"));
    EXPECT_TRUE(rows[1].contains("50.00%"));
    EXPECT_TRUE(rows[1].contains("45.50%"));
    for (const QStringList &r : rows)
        EXPECT_EQ(r.back(), "100.00%");
    EXPECT_EQ(outputFiles(), (QStringList{"Track1.wav", "Track2.wav", "Track3.wav"}));
    for (int t = 0; t < 3; ++t)
        expectBitExact(QStringLiteral("Track%1.wav").arg(t + 1), image, t);
    EXPECT_TRUE(w.StatusPanel[1]->text().isEmpty());
    EXPECT_FALSE(w.ProgressBar1->isVisible());
    EXPECT_TRUE(w.driveCombo->isEnabled());
}

TEST_F(GrabWindowTest, AStopDuringTheFirstTrackEndsTheRunAfterIt)
{
    const DiscImage image =
        makeImage(discs(),
                  QStringLiteral("long"),
                  {{ImageTrack::Audio, 3000}, {ImageTrack::Audio, 200}, {ImageTrack::Audio, 200}});
    frmMain &w = open({image.cue});
    setTarget(target);
    for (int i = 0; i < 3; ++i)
        check(i);
    slowMs = 10; // the first track takes more than a second
    bool stopped = false;
    QObject::connect(w.grabber(), &disc::AudioCDGrabber::OperationProgress, &w, [&](double p) {
        if (stopped || p >= 100)
            return;
        stopped = true;
        // A click on a row and a check change are refused meanwhile.
        check(2, false);
        EXPECT_TRUE(checked(2));
        w.cmdGrab->click();
        EXPECT_EQ(w.StatusPanel[1]->text(), "Canceling...");
        EXPECT_FALSE(w.cmdGrab->isEnabled());
    });
    w.cmdGrab->click();
    ASSERT_TRUE(stopped);
    const QString first = row(0)->text(grab::ColPercent);
    EXPECT_TRUE(first.endsWith(QLatin1Char('%')));
    EXPECT_LT(first.chopped(1).toDouble(), 100.0) << first.toStdString();
    EXPECT_EQ(row(1)->text(grab::ColPercent), "0%");
    EXPECT_EQ(row(2)->text(grab::ColPercent), "0%");
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(' ').toStdString();
    EXPECT_EQ(w.cmdGrab->text(), "Grab Track to WAV");
    EXPECT_TRUE(w.cmdGrab->isEnabled());
    EXPECT_FALSE(w.runInProgress());

    // The next run grabs again from the start.
    slowMs = 0;
    w.cmdGrab->click();
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"100.00%", "100.00%", "100.00%"}));
    for (int t = 0; t < 3; ++t)
        expectBitExact(QStringLiteral("Track%1.wav").arg(t + 1), image, t);
}

TEST_F(GrabWindowTest, ADiscChangeDuringAGrabIsReadAfterTheRun)
{
    const DiscImage image = makeImage(
        discs(), QStringLiteral("long"), {{ImageTrack::Audio, 3000}, {ImageTrack::Audio, 200}});
    frmMain &w = open({image.cue});
    setTarget(target);
    check(0);
    check(1);
    slowMs = 10;
    bool changed = false;
    QObject::connect(w.grabber(), &disc::AudioCDGrabber::OperationProgress, &w, [&] {
        if (changed)
            return;
        changed = true;
        QFile cue(image.cue);
        ASSERT_TRUE(cue.open(QIODevice::Append));
        cue.write("\n");
    });
    int changes = 0;
    QObject::connect(w.grabber(), &disc::AudioCDGrabber::MediaChange, &w, [&] { ++changes; });
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Every track of the last grab was grabbed"));
    w.cmdGrab->click();
    EXPECT_GE(changes, 1);
    // Both tracks were grabbed whole, then the disc was read again.
    expectBitExact(QStringLiteral("Track1.wav"), image, 0);
    expectBitExact(QStringLiteral("Track2.wav"), image, 1);
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"0%", "0%"}));
    EXPECT_FALSE(checked(0));
    EXPECT_TRUE(w.cmdGrab->isEnabled());
}

TEST_F(GrabWindowTest, AnImageThatGoesAwayLeavesTheRunsResultsInViewUntilTheyAreTold)
{
    // During the run: the image goes away in the first of three tracks.
    const DiscImage image = makeImage(discs(),
                                      QStringLiteral("gone"),
                                      {{ImageTrack::Audio, 3000},
                                       {ImageTrack::Audio, 200},
                                       {ImageTrack::Audio, 200}});
    frmMain &w = open({image.cue});
    setTarget(target);
    for (int i = 0; i < 3; ++i)
        check(i);
    slowMs = 10;
    const QString away = discs() + QStringLiteral("/away.cue");
    bool moved = false;
    QObject::connect(w.grabber(), &disc::AudioCDGrabber::OperationProgress, &w, [&] {
        if (!moved)
            moved = QFile::rename(image.cue, away);
    });
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("2 (Track2), 3 (Track3)"));
    w.cmdGrab->click();
    ASSERT_TRUE(moved);
    EXPECT_EQ(ui.messageTexts().size(), 1);
    expectBitExact(QStringLiteral("Track1.wav"), image, 0);
    // Then the new state of the drive is read.
    EXPECT_TRUE(waitFor([&] { return rowCount() == 0; }));
    EXPECT_EQ(w.StatusPanel[0]->text(), "No disc");

    // Just after the run: a track failed, and the image goes once the run
    // has ended. The failure is told before the list goes.
    ASSERT_TRUE(QFile::rename(away, image.cue));
    w.grabber()->refresh();
    QMetaObject::invokeMethod(w.grabber(), "MediaChange");
    ASSERT_TRUE(waitFor([&] { return rowCount() == 3; }));
    // The drive's own poll sees the image come back too, a little later on a
    // busy machine: its news must not land in the middle of the next run.
    QTest::qWait(1000);
    ASSERT_TRUE(waitFor([&] { return rowCount() == 3; }));
    slowMs = 0;
    check(0);
    check(1);
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("1 (Track1)"));
    w.cmdGrab->click();
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"Failed", "100.00%", "0%"}));
    EXPECT_EQ(ui.messageTexts().size(), 1); // nothing said while the results are shown
    ASSERT_TRUE(QFile::rename(image.cue, away));
    QMetaObject::invokeMethod(w.grabber(), "MediaChange");
    EXPECT_TRUE(waitFor([&] { return rowCount() == 0; }));
    EXPECT_EQ(ui.messageTexts().size(), 2);
}

TEST_F(GrabWindowTest, TracksBeyondTheEndOfAnImagesDataFailTheirRows)
{
    // The BIN ends 30 sectors into the second of three tracks.
    const DiscImage image = makeImage(discs(),
                                      QStringLiteral("cut"),
                                      {{ImageTrack::Audio, 100},
                                       {ImageTrack::Audio, 100},
                                       {ImageTrack::Audio, 100}});
    ASSERT_TRUE(QFile::resize(image.bin, qint64(130) * 2352));
    frmMain &w = open({image.cue});
    ASSERT_EQ(rowCount(), 3);
    setTarget(target);
    for (int i = 0; i < 3; ++i)
        check(i);
    // The unreadable sectors bring the scratched-disc warning once; its
    // options are left as they are.
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("may be scratched"));
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        grab::frmGrabOptions *d = w.grabOptionsDialog();
        if (d && d->isVisible())
            d->cmdOK->click();
    });
    closer.start(20);
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        w.grabber()->setReadMode(mode);
        w.cmdGrab->click();
        EXPECT_EQ(column(grab::ColPercent), (QStringList{"100.00%", "Failed", "Failed"}));
        EXPECT_EQ(outputFiles(), QStringList{"Track1.wav"});
        expectBitExact(QStringLiteral("Track1.wav"), image, 0);
    }
    // A failed track is told when the disc goes.
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("2 (Track2), 3 (Track3)"));
    QMetaObject::invokeMethod(w.grabber(), "MediaChange");
    EXPECT_TRUE(waitFor([&] { return ui.messageTexts().size() == 2; }));
}

TEST_F(GrabWindowTest, AFileThatCannotBeWrittenFailsItsRowAndTheRunGoesOn)
{
    const DiscImage image = standardDisc();
    frmMain &w = open({image.cue});
    setTarget(target);
    check(0);
    check(1);

    // A file of the user's own where the first track would go.
    QFile mine(target + QStringLiteral("/Track1.wav"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    w.cmdGrab->click();
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"Failed", "100.00%", "0%", "0%"}));
    EXPECT_FALSE(row(0)->toolTip(grab::ColPercent).isEmpty());
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "mine");
    expectBitExact(QStringLiteral("Track2.wav"), image, 1);
    EXPECT_EQ(outputFiles(), (QStringList{"Track1.wav", "Track2.wav"}));

    // The folder is gone: every row fails (the data track, which "Select
    // all" checks too, cannot even start), and the run ends.
    QDir(target).removeRecursively();
    w.chkSelectAll->click();
    w.cmdGrab->click();
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"Failed", "Failed", "Failed", "Failed"}));
    EXPECT_FALSE(QDir(target).exists());
    EXPECT_TRUE(w.cmdGrab->isEnabled());
    EXPECT_EQ(w.cmdGrab->text(), "Grab Track to WAV");
}

TEST_F(GrabWindowTest, TracksWithOneTitleBothLandAndTheFilesCarryTheAlbumsTags)
{
    const DiscImage image = standardDisc();
    cddb.query = "200 rock @ID@ Band / Live at Home\n";
    cddb.reads[QStringLiteral("rock")] =
        cddbEntry("rock", "Band / Live at Home", "2020", {"Interlude", "Mine", "Interlude", ""});
    frmMain &w = open({image.cue});
    loadAlbumInformation();
    setTarget(target);
    // A file of the user's own where the second track would go: known
    // before the track is read (its sectors would fail if they were).
    QFile mine(target + QStringLiteral("/Mine.wav"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    faults.fail(image.starts[1] + 5);
    for (int i = 0; i < 3; ++i)
        check(i);
    w.cmdGrab->click();
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"100.00%", "Failed", "100.00%", "0%"}));
    EXPECT_TRUE(row(1)->toolTip(grab::ColPercent).contains("already exists"));
    EXPECT_EQ(faults.failedReads(), 0);
    EXPECT_EQ(outputFiles(), (QStringList{"Interlude (3).wav", "Interlude.wav", "Mine.wav"}));
    expectBitExact(QStringLiteral("Interlude.wav"), image, 0);
    expectBitExact(QStringLiteral("Interlude (3).wav"), image, 2);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "mine");
    mine.close();

    // The album information went into each file's INFO list.
    TagLib::RIFF::WAV::File file(QFile::encodeName(target + "/Interlude (3).wav").constData());
    ASSERT_TRUE(file.hasInfoTag());
    const auto field = [&](const char *id) {
        return QString::fromStdString(file.InfoTag()->fieldText(id).to8Bit(true));
    };
    EXPECT_EQ(field("INAM"), "Interlude");
    EXPECT_EQ(field("IART"), "Band");
    EXPECT_EQ(field("IPRD"), "Live at Home");
    EXPECT_EQ(field("IGNR"), "rock");
    EXPECT_EQ(field("ICRD"), "2020");
    EXPECT_EQ(field("IPRT"), "3/4");
    EXPECT_EQ(field("ICDB"),
              QString::number(w.grabber()->cddbId(), 16).rightJustified(8, QLatin1Char('0')));

    // A second run: the names of the first are files from before it, never
    // replaced.
    check(1, false);
    w.cmdGrab->click();
    EXPECT_EQ(column(grab::ColPercent), (QStringList{"Failed", "Failed", "Failed", "0%"}));
    EXPECT_EQ(outputFiles(), (QStringList{"Interlude (3).wav", "Interlude.wav", "Mine.wav"}));
}

TEST_F(GrabWindowTest, UnreadSectorsAreCountedInTheirRowAndOptionsReachTheRunningTrack)
{
    const DiscImage image = standardDisc();
    // A sector of the first track never reads.
    faults.fail(image.starts[0] + 150);
    frmMain &w = open({image.cue});
    setTarget(target);
    check(0);
    // The warning opens the options while the track is read: the user
    // picks "SILENCE", and the running track takes it.
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("may be scratched"));
    QTimer picker;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        grab::frmGrabOptions *d = w.grabOptionsDialog();
        if (d && d->isVisible()) {
            d->opErrorAction[1]->click();
            d->cmdOK->click();
        }
    });
    picker.start(20);
    // Each failed read takes a while, as on a scratched disc: the choice
    // arrives while the sector is still being tried.
    w.grabber()->setRetries(20);
    faults.slowFailures(50);
    w.cmdGrab->click();
    EXPECT_EQ(column(grab::ColPercent),
              (QStringList{"100.00% (1 sector replaced by silence)", "0%", "0%", "0%"}));
    EXPECT_EQ(row(0)->toolTip(grab::ColPercent), "1 sector replaced by silence");
    std::vector<std::int16_t> expected = image.audio[0];
    std::fill(expected.begin() + 150 * 1176, expected.begin() + 151 * 1176, std::int16_t(0));
    EXPECT_TRUE(readSamples(target + QStringLiteral("/Track1.wav")) == expected);
}

TEST_F(GrabWindowTest, TheScratchWarningShowsOncePerRunOfTheProgram)
{
    const DiscImage image = standardDisc();
    // Sectors that read on the second attempt, in the first two tracks.
    faults.fail(image.starts[0] + 20, 2);
    faults.fail(image.starts[1] + 50, 2);
    frmMain &w = open({image.cue});
    setTarget(target);
    check(0);
    check(1);
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("may be scratched"));
    int dialogs = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        grab::frmGrabOptions *d = w.grabOptionsDialog();
        if (d && d->isVisible()) {
            ++dialogs;
            d->cmdOK->click();
        }
    });
    closer.start(20);
    w.cmdGrab->click();
    EXPECT_EQ(ui.messageTexts(), QStringList{grab::kScratched});
    EXPECT_EQ(dialogs, 1);
    expectBitExact(QStringLiteral("Track1.wav"), image, 0);
    expectBitExact(QStringLiteral("Track2.wav"), image, 1);

    // Scratches again in a second run: no second warning.
    faults.fail(image.starts[2] + 10, 2);
    check(0, false);
    check(1, false);
    check(2);
    w.cmdGrab->click();
    EXPECT_EQ(ui.messageTexts().size(), 1);
    EXPECT_EQ(dialogs, 1);
    expectBitExact(QStringLiteral("Track3.wav"), image, 2);
}

TEST_F(GrabWindowTest, TwoAlbumEntriesAreSteppedThroughWithTheUpDown)
{
    cddb.query = "210 Found exact matches, list follows (until terminating `.')\n"
                 "rock @ID@ The Testers / Album Of Tests\n"
                 "jazz @ID@ Other Band / Another Album\n.\n";
    cddb.reads[QStringLiteral("rock")] =
        cddbEntry("rock", "The Testers / Album Of Tests", "2024", {"First", "Second", "Third", ""});
    cddb.reads[QStringLiteral("jazz")] =
        cddbEntry("jazz", "Other Band / Another Album", "1961", {"Blue", "Green", "", ""});
    frmMain &w = open({standardDisc().cue});
    loadAlbumInformation();
    EXPECT_TRUE(w.albumInfoLoaded());
    EXPECT_EQ(w.udAlbumNumber->minimum(), 1);
    EXPECT_EQ(w.udAlbumNumber->maximum(), 2);
    EXPECT_EQ(w.txtAlbumNumber->text(), "1");
    EXPECT_EQ(column(grab::ColName), (QStringList{"First", "Second", "Third", "Track4"}));
    EXPECT_EQ(w.txtAlbum->text(), "Album Of Tests");

    w.udAlbumNumber->stepUp();
    EXPECT_EQ(w.txtAlbumNumber->text(), "2");
    EXPECT_EQ(w.grabber()->currentAlbum(), 1);
    // A track without a title keeps "Track" and its number.
    EXPECT_EQ(column(grab::ColName), (QStringList{"Blue", "Green", "Track3", "Track4"}));
    EXPECT_EQ(w.txtAlbum->text(), "Another Album");
    EXPECT_EQ(w.txtArtist->text(), "Other Band");
    EXPECT_EQ(w.txtYear->text(), "1961");

    // Unchecking the look-up: plain names, one entry.
    ui.expectMessage(MsgAnswer::Yes, QStringLiteral("Refresh the CD Information?"));
    w.chkLoadAlbumInfo->click();
    EXPECT_EQ(ui.prompts.back().message.title, "FreeDB options changed");
    EXPECT_FALSE(w.albumInfoLoaded());
    EXPECT_EQ(column(grab::ColName), (QStringList{"Track1", "Track2", "Track3", "Track4"}));
    EXPECT_EQ(w.udAlbumNumber->maximum(), 1);
    EXPECT_TRUE(w.txtAlbum->text().isEmpty());
}

TEST_F(GrabWindowTest, AnUnknownDiscOrAnUnreachableServerGivesPlainNames)
{
    cddb.query = "202 No match for disc ID @ID@.\n";
    frmMain &w = open({standardDisc().cue});
    loadAlbumInformation();
    EXPECT_FALSE(w.albumInfoLoaded());
    EXPECT_EQ(column(grab::ColName), (QStringList{"Track1", "Track2", "Track3", "Track4"}));
    EXPECT_TRUE(w.txtAlbum->text().isEmpty());

    // Nobody listens on the port: the same, and the window is usable.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    w.freeDBInfo().setPort(closed.serverPort());
    closed.close();
    w.mnuDrive->actions().at(0)->trigger();
    ASSERT_TRUE(waitFor([&] { return w.cmdGrab->isEnabled() && rowCount() == 4; }));
    EXPECT_FALSE(w.albumInfoLoaded());
    EXPECT_EQ(row(0)->text(grab::ColName), "Track1");
}

TEST_F(GrabWindowTest, TheFreeDBOptionsAskToRefreshWhenTheLookUpIsOn)
{
    cddb.query = "202 No match for disc ID @ID@.\n";
    frmMain &w = open({standardDisc().cue});
    const auto openOptions = [&] {
        QTimer::singleShot(0, &w, [&] {
            grab::frmFreeDB *d = w.freeDBDialog();
            ASSERT_TRUE(d && d->isVisible());
            d->cmdCancel->click();
        });
        w.mnuOptions->actions().at(1)->trigger();
    };
    openOptions(); // look-up off: no question
    EXPECT_TRUE(ui.messageTexts().isEmpty());
    loadAlbumInformation();
    ui.expectMessage(MsgAnswer::No, QStringLiteral("Refresh the CD Album Information?"));
    openOptions();
    EXPECT_EQ(ui.prompts.back().message.title, "FreeDB options changed");
}

TEST_F(GrabWindowTest, ClosingTheWindowDuringAGrabStopsItAndLeavesNoFile)
{
    const DiscImage image = makeImage(
        discs(), QStringLiteral("long"), {{ImageTrack::Audio, 3000}, {ImageTrack::Audio, 200}});
    frmMain &w = open({image.cue});
    setTarget(target);
    check(0);
    check(1);
    slowMs = 10; // the first track takes more than a second
    bool closed = false;
    QObject::connect(w.grabber(), &disc::AudioCDGrabber::OperationProgress, &w, [&] {
        if (!closed) {
            closed = true;
            w.close();
        }
    });
    w.cmdGrab->click();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.runInProgress());
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(' ').toStdString();
}

} // namespace
} // namespace tonvik::test
