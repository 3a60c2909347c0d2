// Album information: the disc's CD-TEXT, a CDDB server on 127.0.0.1 started
// by the test that answers from fixture files (one match, two matches, no
// match, a broken entry), a refused connection, and answers cached from an
// earlier look-up. Nothing here ever contacts an address outside loopback.
#include "platform/disc/cd_grabber.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/temp_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tonvik::disc;
using namespace tonvik::test;

namespace {

QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(TONVIK_FIXTURES "/cddb/") + name);
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name.toStdString();
    return f.readAll();
}

// Answers CDDB commands over HTTP: the query from one fixture, each read
// from read_<category>.txt (or one fixture for every read).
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
    QString queryFixture = QStringLiteral("query_one.txt");
    QString readFixture; // empty: by category
    QStringList commands;
    QStringList hellos;
    std::uint32_t id = 0;
    std::function<QByteArray(QByteArray)> mutate;

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &buffer = m_pending[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray target = buffer.split(' ').value(1);
        m_pending.remove(s);
        // Form encoding: "+" stands for a blank.
        const QUrlQuery query(
            QUrl::fromEncoded("http://x" + QByteArray(target).replace('+', "%20")).query());
        const QString cmd = query.queryItemValue(QStringLiteral("cmd"), QUrl::FullyDecoded);
        commands << cmd;
        hellos << query.queryItemValue(QStringLiteral("hello"), QUrl::FullyDecoded);
        QByteArray body;
        const QStringList words = cmd.split(QLatin1Char(' '));
        if (cmd.startsWith(QLatin1String("cddb query")))
            body = fixture(queryFixture);
        else if (cmd.startsWith(QLatin1String("cddb read")))
            body = fixture(readFixture.isEmpty() ? QStringLiteral("read_%1.txt").arg(words.value(2))
                                                 : readFixture);
        else
            body = "500 Command syntax error\r\n";
        body.replace("@ID@", QByteArray::number(id, 16).rightJustified(8, '0'));
        if (mutate)
            body = mutate(body);
        s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

class AlbumTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::unique_ptr<AudioCDGrabber> open(const DiscImage &image)
    {
        qputenv("TONVIK_DISC_IMAGES", image.cue.toUtf8());
        GrabberOptions o;
        o.listDrives = [] { return QStringList(); };
        auto g = createAudioCDGrabber(o);
        g->initialize();
        g->selectDrive(1);
        g->refresh();
        qunsetenv("TONVIK_DISC_IMAGES");
        return g;
    }

    DiscImage plainDisc()
    {
        return makeImage(dir.path(),
                         QStringLiteral("plain"),
                         {{ImageTrack::Audio, 300},
                          {ImageTrack::Audio, 200},
                          {ImageTrack::Audio, 150},
                          {ImageTrack::Mode1, 100},
                          {ImageTrack::Audio, 100}});
    }

    FreeDBInfo local(int port)
    {
        FreeDBInfo info;
        info.selectServer(3);
        info.setServerAddress(QStringLiteral("127.0.0.1"));
        info.setPort(port);
        info.setTimeoutMs(3000);
        info.setUserName(QStringLiteral("tester"));
        return info;
    }

    // Runs a query and returns the statuses it reported, up to the final one.
    std::vector<int> query(AudioCDGrabber &g, const FreeDBInfo &info, int source)
    {
        std::vector<int> statuses;
        auto c = QObject::connect(
            &g, &AudioCDGrabber::FreeDBQueryStatus, [&](int s) { statuses.push_back(s); });
        g.queryAlbumInfo(info, source);
        QDeadlineTimer deadline(20000);
        auto final = [&] {
            return !statuses.empty() && (statuses.back() == 3 || statuses.back() < 0);
        };
        while (!final() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QObject::disconnect(c);
        return statuses;
    }

    QTemporaryDir dir;
    TempEnv env; // the cache lives in a data folder of the test's own
};

} // namespace

TEST(FreeDBSettings, ElevenServersAndTheClientsDefaults)
{
    FreeDBInfo info;
    QStringList servers;
    for (int i = 0; i < FreeDBInfo::kServerCount; ++i) {
        info.selectServer(i);
        servers << info.serverAddress();
    }
    EXPECT_EQ(servers.size(), 11);
    EXPECT_EQ(servers.front(), QStringLiteral("gnudb.gnudb.org"));
    EXPECT_EQ(servers.removeDuplicates(), 0);
    EXPECT_THROW(info.selectServer(11), EngineError);
    EXPECT_EQ(info.currentServer(), 10);
    EXPECT_EQ(info.port(), 80);
    EXPECT_EQ(info.application(), QStringLiteral("Tonvik Disc Grab"));
    EXPECT_EQ(info.version(), QStringLiteral("1.7"));
}

TEST_F(AlbumTest, OneMatchFillsTheEntryAndIsCached)
{
    CddbServer server;
    auto g = open(plainDisc());
    server.id = g->cddbId();
    EXPECT_EQ(query(*g, local(server.port()), 1), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(g->albumCount(), 1);
    EXPECT_EQ(g->albumTitle(), QStringLiteral("Album Of Tests"));
    EXPECT_EQ(g->albumArtist(), QStringLiteral("The Testers"));
    EXPECT_EQ(g->albumGenre(), QStringLiteral("Test Rock"));
    EXPECT_EQ(g->albumYear(), 2024);
    g->selectTrack(1);
    EXPECT_EQ(g->trackTitle(), QStringLiteral("Second / Part")); // text, not a path
    g->selectTrack(4);
    EXPECT_EQ(g->trackTitle(), QStringLiteral("More Data"));
    ASSERT_FALSE(server.commands.isEmpty());
    EXPECT_TRUE(server.commands.front().startsWith(
        QStringLiteral("cddb query %1 5 ").arg(g->cddbId(), 8, 16, QLatin1Char('0'))));
    // Four words: user, host, application (its blanks made underscores), version.
    EXPECT_EQ(server.hellos.front(), QStringLiteral("tester localhost Tonvik_Disc_Grab 1.7"));

    // Any source: the server is gone now, the answer comes from the cache.
    auto again = open(plainDisc());
    EXPECT_EQ(query(*again, local(1), 0), std::vector<int>{3});
    EXPECT_EQ(again->albumTitle(), QStringLiteral("Album Of Tests"));
    again->selectTrack(2);
    EXPECT_EQ(again->trackTitle(), QStringLiteral("Third"));
    // The server only: no cache.
    EXPECT_EQ(query(*again, local(1), 1).back(), -1);
    EXPECT_EQ(again->albumCount(), 0);
    EXPECT_EQ(again->albumTitle(), QString());
}

TEST_F(AlbumTest, AnEmailAddressAsUserNameGivesUserAndHost)
{
    CddbServer server;
    server.queryFixture = QStringLiteral("query_none.txt");
    auto g = open(plainDisc());
    FreeDBInfo info = local(server.port());
    info.setUserName(QStringLiteral("ana@example.org"));
    info.setApplication(QString());
    EXPECT_EQ(query(*g, info, 1).back(), -2);
    ASSERT_FALSE(server.hellos.isEmpty());
    EXPECT_EQ(server.hellos.front(), QStringLiteral("ana example.org Tonvik 1.7"));
}

TEST_F(AlbumTest, TwoMatchesAreTwoEntries)
{
    CddbServer server;
    server.queryFixture = QStringLiteral("query_two.txt");
    auto g = open(plainDisc());
    server.id = g->cddbId();
    EXPECT_EQ(query(*g, local(server.port()), 1).back(), 3);
    ASSERT_EQ(g->albumCount(), 2);
    EXPECT_EQ(server.commands.mid(1),
              (QStringList{
                  QStringLiteral("cddb read rock %1").arg(g->cddbId(), 8, 16, QLatin1Char('0')),
                  QStringLiteral("cddb read jazz %1").arg(g->cddbId(), 8, 16, QLatin1Char('0'))}));
    g->selectAlbum(1);
    EXPECT_EQ(g->currentAlbum(), 1);
    EXPECT_EQ(g->albumTitle(), QStringLiteral("Another Album"));
    EXPECT_EQ(g->albumArtist(), QStringLiteral("Other Band"));
    EXPECT_EQ(g->albumYear(), 1961);
    g->selectTrack(0);
    EXPECT_EQ(g->trackTitle(), QStringLiteral("Blue"));
    g->selectAlbum(0);
    EXPECT_EQ(g->trackTitle(), QStringLiteral("First Light"));
    EXPECT_THROW(g->selectAlbum(2), EngineError);
}

TEST_F(AlbumTest, NoMatchAndARefusedConnection)
{
    CddbServer server;
    server.queryFixture = QStringLiteral("query_none.txt");
    auto g = open(plainDisc());
    server.id = g->cddbId();
    EXPECT_EQ(query(*g, local(server.port()), 1).back(), -2);
    EXPECT_EQ(g->albumCount(), 0);

    // A port nobody listens on.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();
    EXPECT_EQ(query(*g, local(port), 1), (std::vector<int>{1, 2, -1}));
    EXPECT_EQ(query(*g, local(port), 0).back(), -1);
}

TEST_F(AlbumTest, ABrokenEntryGivesPartialDataOrAFailureNeverACrash)
{
    CddbServer server;
    server.readFixture = QStringLiteral("read_malformed.txt");
    auto g = open(plainDisc());
    server.id = g->cddbId();
    const int status = query(*g, local(server.port()), 1).back();
    EXPECT_TRUE(status == 3 || status == -1) << status;
    for (int a = 0; a < g->albumCount(); ++a) {
        g->selectAlbum(a);
        QStringList texts{g->albumTitle(), g->albumArtist(), g->albumGenre()};
        for (int t = 0; t < g->trackCount(); ++t) {
            g->selectTrack(t);
            texts << g->trackTitle();
        }
        for (const QString &text : texts) {
            EXPECT_LE(text.size(), 256);
            for (QChar c : text)
                EXPECT_GE(c.unicode(), 0x20) << text.toStdString();
        }
        EXPECT_EQ(g->albumYear(), 0);
    }
}

TEST_F(AlbumTest, CdTextComesFirstWithAnySource)
{
    const DiscImage image =
        makeImage(dir.path(),
                  QStringLiteral("texted"),
                  {{ImageTrack::Audio, 200, {}, QStringLiteral("Opening"), QStringLiteral("Ana")},
                   {ImageTrack::Audio, 200, {}, QStringLiteral("Closing"), {}}},
                  QStringLiteral("Words On Disc"),
                  QStringLiteral("The Writers"));
    auto g = open(image);
    EXPECT_EQ(query(*g, local(1), 0), std::vector<int>{3});
    EXPECT_EQ(g->albumTitle(), QStringLiteral("Words On Disc"));
    EXPECT_EQ(g->albumArtist(), QStringLiteral("The Writers"));
    g->selectTrack(1);
    EXPECT_EQ(g->trackTitle(), QStringLiteral("Closing"));
    // The server alone does not read the disc's text.
    EXPECT_EQ(query(*g, local(1), 1).back(), -1);
}

// Damaged answers and damaged cache files, byte by byte: every look-up ends
// with one of its final statuses and clean text.
TEST_F(AlbumTest, MutatedAnswersAndCacheFilesNeverCrash)
{
    CddbServer server;
    server.queryFixture = QStringLiteral("query_two.txt");
    auto g = open(plainDisc());
    server.id = g->cddbId();
    std::uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    server.mutate = [&](QByteArray body) {
        switch (next() % 4) {
        case 0: // flip bytes
            for (int i = 0; i < 6 && !body.isEmpty(); ++i)
                body[int(next() % body.size())] = char(next() & 0xff);
            break;
        case 1: // cut short
            body.truncate(int(next() % (body.size() + 1)));
            break;
        case 2: // an endless line
            body.insert(int(next() % (body.size() + 1)), QByteArray(70000, 'x'));
            break;
        default: // lines dropped
            body.replace("\n#", "\n");
            body.replace("TTITLE", "TTITLE9");
        }
        return body;
    };
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int status = query(*g, local(server.port()), 1).back();
        EXPECT_TRUE(status == 3 || status == -1 || status == -2) << status;
        for (int a = 0; a < g->albumCount(); ++a) {
            g->selectAlbum(a);
            EXPECT_LE(g->albumTitle().size(), 256);
        }
    }

    // The cache that the first good answer left, damaged the same ways.
    server.mutate = nullptr;
    server.queryFixture = QStringLiteral("query_one.txt");
    ASSERT_EQ(query(*g, local(server.port()), 1).back(), 3);
    const QString cache = env.dataDir() + QStringLiteral("cddb/") +
                          QStringLiteral("%1").arg(g->cddbId(), 8, 16, QLatin1Char('0'));
    QFile f(cache);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        QByteArray bad = good;
        for (int i = 0; i < 8; ++i)
            bad[int(next() % bad.size())] = char(next() & 0xff);
        if (round % 3 == 0)
            bad.truncate(int(next() % bad.size()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
        f.close();
        const int status = query(*g, local(1), 0).back();
        EXPECT_TRUE(status == 3 || status == -1) << status;
        g->selectTrack(2);
        EXPECT_LE(g->trackTitle().size(), 256);
    }
}
