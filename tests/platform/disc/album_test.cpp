// Album information: the disc's CD-TEXT, a CDDB server and a MusicBrainz
// web service on 127.0.0.1 started by the test that answer from fixture
// files (one match, two matches, no match, a broken entry), a refused
// connection, and answers cached from an earlier look-up. Nothing here ever
// contacts an address outside loopback.
#include "platform/disc/cd_grabber.h"
#include "platform/disc/musicbrainz.h"
#include "tests/platform/disc/disc_fixture.h"
#include "tests/support/temp_env.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <discid/discid.h>
#include <gtest/gtest.h>

using namespace tonvik::disc;
using namespace tonvik::test;

namespace {

QByteArray fixture(const QString &name, const QString &folder = QStringLiteral("cddb"))
{
    QFile f(QStringLiteral(TONVIK_FIXTURES "/") + folder + QLatin1Char('/') + name);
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
    // The answer to a read, when set: given the protocol level asked.
    std::function<QByteArray(int level)> readBody;
    bool level5Only = false;  // answers 501 to level 6
    int dripMs = 0;           // one line of the answer every dripMs
    int closedConnections = 0;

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
        const int level = query.queryItemValue(QStringLiteral("proto")).toInt();
        levels << level;
        if (level5Only && level > 5)
            body = "501 Illegal CDDB protocol level.\r\n";
        else if (readBody && cmd.startsWith(QLatin1String("cddb read")))
            body = readBody(level);
        else if (cmd.startsWith(QLatin1String("cddb query")))
            body = fixture(queryFixture);
        else if (cmd.startsWith(QLatin1String("cddb read")))
            body = fixture(readFixture.isEmpty() ? QStringLiteral("read_%1.txt").arg(words.value(2))
                                                 : readFixture);
        else
            body = "500 Command syntax error\r\n";
        body.replace("@ID@", QByteArray::number(id, 16).rightJustified(8, '0'));
        if (mutate)
            body = mutate(body);
        QObject::connect(s, &QTcpSocket::disconnected, [this] { ++closedConnections; });
        const QByteArray head =
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
        if (dripMs <= 0) {
            s->write(head + body);
            s->disconnectFromHost();
            return;
        }
        // A slow server: the header, then one line at a time.
        s->write(head);
        auto *lines = new QList<QByteArray>(body.split('\n'));
        auto *timer = new QTimer(s);
        QObject::connect(timer, &QTimer::timeout, s, [s, lines, timer] {
            if (lines->isEmpty()) {
                timer->stop();
                s->disconnectFromHost();
                return;
            }
            s->write(lines->takeFirst() + '\n');
        });
        QObject::connect(s, &QObject::destroyed, [lines] { delete lines; });
        timer->start(dripMs);
    }

public:
    QList<int> levels;

private:

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Answers every HTTP request with one status and one body (a fixture, its
// "@ID@" replaced by the disc id asked for); keeps each request's target
// and User-Agent.
class MusicBrainzServer
{
public:
    MusicBrainzServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { serve(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }

    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    int code = 200;
    QByteArray body;
    QStringList targets;
    QStringList agents;

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &buffer = m_pending[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> lines = buffer.split('\n');
        const QByteArray target = lines.value(0).split(' ').value(1);
        targets << QString::fromLatin1(target);
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("user-agent:"))
                agents << QString::fromUtf8(line.mid(11).trimmed());
        m_pending.remove(s);
        const QByteArray id = target.mid(target.lastIndexOf('/') + 1).split('?').value(0);
        QByteArray reply = body;
        reply.replace("@ID@", id);
        s->write("HTTP/1.1 " + QByteArray::number(code) +
                 " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(reply.size()) + "\r\n\r\n" + reply);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// A loopback port nobody listens on.
int closedPort()
{
    QTcpServer closed;
    EXPECT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();
    return port;
}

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
        // MusicBrainz on loopback too, refusing unless a test serves it.
        info.setMusicBrainzServer(QStringLiteral("http://127.0.0.1:%1").arg(m_closed));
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

    const int m_closed = closedPort();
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

// An answer that holds nothing is no match: the look-up goes on (to
// MusicBrainz with any source) and nothing is kept for the next time.
// Entries are decoded as the protocol level says, byte for byte.
TEST_F(AlbumTest, EmptyEntriesAreNoMatchAndTextFollowsTheProtocolLevel)
{
    CddbServer server;
    auto g = open(plainDisc());
    server.id = g->cddbId();
    const QByteArray id = QByteArray::number(g->cddbId(), 16).rightJustified(8, '0');
    const auto entry = [&](const QByteArray &title, const QByteArray &track) {
        return "210 rock " + id + " CD database entry follows\r\n# xmcd\r\nDISCID=" + id +
               "\r\nDTITLE=" + title + "\r\nDYEAR=\r\nDGENRE=\r\nTTITLE0=" + track +
               "\r\n.\r\n";
    };

    // No "# Revision:" line, no title, no track titles.
    server.readBody = [&](int) { return entry("", ""); };
    EXPECT_EQ(query(*g, local(server.port()), 1).back(), -2);
    EXPECT_EQ(g->albumCount(), 0);
    EXPECT_EQ(query(*g, local(server.port()), 0).back(), -2);
    EXPECT_FALSE(QFile::exists(env.dataDir() + QStringLiteral("cddb/") + QString::fromLatin1(id)));

    // The entry cut off before its end (the connection dropped mid-read).
    server.readBody = [&](int) {
        return QByteArray("210 rock " + id + " follows\r\nDTITLE=Cut / Short\r\nTTITLE0=One\r\n");
    };
    EXPECT_EQ(query(*g, local(server.port()), 1).back(), -1);
    EXPECT_EQ(query(*g, local(1), 0).back(), -1); // nothing was cached

    // Level 6 is UTF-8; a server that only speaks level 5 sends Latin-1.
    const QString cafe = QStringLiteral("Caf\u00e9 M\u00fcller");
    server.readBody = [&](int level) {
        const QByteArray text = level >= 6 ? cafe.toUtf8() : cafe.toLatin1();
        return entry("Pina / " + text, text);
    };
    for (bool oldServer : {false, true}) {
        SCOPED_TRACE(oldServer ? "level 5" : "level 6");
        server.level5Only = oldServer;
        server.levels.clear();
        ASSERT_EQ(query(*g, local(server.port()), 1).back(), 3);
        EXPECT_EQ(server.levels.value(0), 6);
        EXPECT_EQ(server.levels.last(), oldServer ? 5 : 6);
        EXPECT_EQ(g->albumTitle(), cafe);
        EXPECT_EQ(g->albumArtist(), QStringLiteral("Pina"));
        g->selectTrack(0);
        EXPECT_EQ(g->trackTitle(), cafe);
    }
}

// A server that sends one line every two seconds: the look-up ends with
// the time-out (3 s here) instead of reading on for as long as the server
// sends; and a look-up that is stopped ends at once, the caller not
// waiting for it.
TEST_F(AlbumTest, ASlowServerCannotHoldTheLookUp)
{
    CddbServer server;
    server.queryFixture = QStringLiteral("query_two.txt");
    server.dripMs = 2000;
    auto g = open(plainDisc());
    server.id = g->cddbId();
    QDeadlineTimer took(20000);
    EXPECT_EQ(query(*g, local(server.port()), 1).back(), -1);
    EXPECT_FALSE(took.hasExpired()) << "the look-up ran past the time-out";
    EXPECT_EQ(g->albumCount(), 0);

    // Stopped while the server drips: the connection is dropped at once and
    // no word of the look-up arrives afterwards.
    std::vector<int> statuses;
    auto c = QObject::connect(
        g.get(), &AudioCDGrabber::FreeDBQueryStatus, [&](int st) { statuses.push_back(st); });
    FreeDBInfo slow = local(server.port());
    slow.setTimeoutMs(60000);
    const int closedBefore = server.closedConnections;
    g->queryAlbumInfo(slow, 1);
    EXPECT_TRUE(waitUntil([&] { return !server.commands.isEmpty() && statuses.size() >= 2; },
                          5000));
    // The caller does not wait for the server: release() is back long
    // before the server's next line, let alone the look-up's time-out.
    QElapsedTimer released;
    released.start();
    g->release();
    EXPECT_LT(released.elapsed(), 1500);
    statuses.clear();
    EXPECT_TRUE(waitUntil([&] { return server.closedConnections > closedBefore; }, 5000))
        << "the look-up went on after it was stopped";
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(statuses.empty());
    QObject::disconnect(c);
}

// A server that drops the connection before reading the request: writing
// to it is an error the look-up reports, never a SIGPIPE that ends the
// program.
TEST_F(AlbumTest, AServerThatHangsUpIsAFailedConnection)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::atomic<bool> quit{false};
    std::thread hangUp([&] {
        while (!quit) {
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0)
                break;
            // Closed with a reset: the client's next write fails.
            const linger now{1, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            ::close(peer);
        }
    });
    auto g = open(plainDisc());
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(query(*g, local(ntohs(addr.sin_port)), 1).back(), -1);
    quit = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    hangUp.join();
}

// ---------------------------------------------------------------------------
// MusicBrainz

namespace {

QString libdiscidId(const std::vector<long> &starts, long leadOut)
{
    DiscId *d = discid_new();
    std::vector<int> offsets{int(leadOut + 150)};
    for (long s : starts)
        offsets.push_back(int(s + 150));
    QString id;
    if (discid_put(d, 1, int(starts.size()), offsets.data()))
        id = QString::fromLatin1(discid_get_id(d));
    discid_free(d);
    return id;
}

// An enhanced CD whose id MusicBrainz publishes: ten audio tracks (as
// logical sectors), the audio's lead-out, the id.
const std::vector<long> kEnhancedAudio{
    0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305};
constexpr long kEnhancedLeadOut = 270335 - 150;
const char *const kEnhancedId = "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-";

} // namespace

TEST(MusicBrainzDiscId, IsLibdiscidsIdOfTheSameTable)
{
    std::vector<long> ninetyNine;
    for (long t = 0; t < 99; ++t)
        ninetyNine.push_back(t * 4000);
    const std::vector<std::pair<std::vector<long>, long>> tables{
        {{0, 300, 500, 650, 750}, 850},
        {{0}, 1},
        {{32, 20000, 41234}, 333333},
        {kEnhancedAudio, kEnhancedLeadOut},
        {ninetyNine, 99 * 4000 + 75},
    };
    for (const auto &[starts, leadOut] : tables) {
        SCOPED_TRACE(starts.size());
        const QString ours = musicBrainzDiscId(starts, leadOut);
        EXPECT_EQ(ours.size(), 28);
        EXPECT_EQ(ours, libdiscidId(starts, leadOut));
    }
    EXPECT_EQ(musicBrainzDiscId(kEnhancedAudio, kEnhancedLeadOut), QLatin1String(kEnhancedId));
    EXPECT_EQ(musicBrainzDiscId({}, 0), QString());
}

TEST(MusicBrainzDiscId, AnEnhancedCdsDataTrackIsLeftOut)
{
    std::vector<long> starts = kEnhancedAudio;
    starts.push_back(kEnhancedLeadOut + 11400);
    std::vector<bool> data(starts.size(), false);
    data.back() = true;
    std::vector<long> audio;
    long leadOut = 0;
    musicBrainzToc(starts, data, starts.back() + 20000, audio, leadOut);
    EXPECT_EQ(audio, kEnhancedAudio);
    EXPECT_EQ(leadOut, kEnhancedLeadOut);
    EXPECT_EQ(musicBrainzDiscId(audio, leadOut), QLatin1String(kEnhancedId));

    // A data track amid audio tracks, or a disc of data alone, counts whole.
    const std::vector<long> mixed{0, 300, 500, 650, 750};
    musicBrainzToc(mixed, {false, false, false, true, false}, 850, audio, leadOut);
    EXPECT_EQ(audio, mixed);
    EXPECT_EQ(leadOut, 850);
    musicBrainzToc({0}, {true}, 850, audio, leadOut);
    EXPECT_EQ(audio, std::vector<long>{0});
}

// Each step of "any source" ends the look-up when it answers; MusicBrainz
// is asked last, and never by the CDDB-only source.
TEST_F(AlbumTest, MusicBrainzAnswersWhenNothingElseDoes)
{
    CddbServer cddb;
    cddb.queryFixture = QStringLiteral("query_none.txt");
    MusicBrainzServer mb;
    mb.body = fixture(QStringLiteral("one_release.json"), QStringLiteral("musicbrainz"));
    const DiscImage image = plainDisc();
    auto g = open(image);
    cddb.id = g->cddbId();
    FreeDBInfo info = local(cddb.port());
    info.setMusicBrainzServer(mb.base() + QLatin1Char('/'));

    // The CDDB server alone: MusicBrainz is not asked.
    EXPECT_EQ(query(*g, info, 1).back(), -2);
    EXPECT_TRUE(mb.targets.isEmpty());

    const std::vector<int> statuses = query(*g, info, 0);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 1, 2, 3}));
    ASSERT_EQ(mb.targets.size(), 1);
    // The disc id is libdiscid's of the image's table (no data track ends it).
    EXPECT_EQ(mb.targets.front(),
              QStringLiteral("/ws/2/discid/%1?inc=recordings+artist-credits&fmt=json")
                  .arg(libdiscidId(image.starts, image.leadOut)));
    ASSERT_EQ(mb.agents.size(), 1);
    EXPECT_TRUE(mb.agents.front().startsWith(QLatin1String("Tonvik/")));
    EXPECT_TRUE(mb.agents.front().endsWith(QLatin1String(" ( https://www.tonvik.org/ )")));

    ASSERT_EQ(g->albumCount(), 1);
    EXPECT_EQ(g->albumTitle(), QStringLiteral("Album From The Brainz"));
    EXPECT_EQ(g->albumArtist(), QStringLiteral("Ana & Bo"));
    EXPECT_EQ(g->albumGenre(), QString());
    EXPECT_EQ(g->albumYear(), 2003);
    // The medium that carries this disc id, not the first one.
    const QStringList titles{QStringLiteral("Opening Brainz"),
                             QStringLiteral("Guest / Duet"),
                             QStringLiteral("Only The Recording Names It"),
                             QStringLiteral("Data/../Track"),
                             QStringLiteral("ClosingLine")};
    for (int t = 0; t < 5; ++t) {
        g->selectTrack(t);
        EXPECT_EQ(g->trackTitle(), titles[t]);
    }

    // Kept like a CDDB answer: the next look-up finds it without asking.
    auto again = open(image);
    FreeDBInfo gone = local(closedPort());
    EXPECT_EQ(query(*again, gone, 0), std::vector<int>{3});
    EXPECT_EQ(again->albumTitle(), QStringLiteral("Album From The Brainz"));
    EXPECT_EQ(mb.targets.size(), 1);

    // The vendor address set names the client.
    QDir(env.dataDir() + QStringLiteral("cddb")).removeRecursively();
    info.setVendorAddress(QStringLiteral("https://vendor.example/\r\nX-Injected: 1"));
    EXPECT_EQ(query(*g, info, 0).back(), 3);
    ASSERT_EQ(mb.agents.size(), 2);
    EXPECT_TRUE(
        mb.agents.back().endsWith(QLatin1String(" ( https://vendor.example/X-Injected: 1 )")))
        << mb.agents.back().toStdString();
}

TEST_F(AlbumTest, MusicBrainzIsNotAskedWhenAnEarlierSourceAnswers)
{
    CddbServer cddb;
    MusicBrainzServer mb;
    mb.body = fixture(QStringLiteral("one_release.json"), QStringLiteral("musicbrainz"));
    auto g = open(plainDisc());
    cddb.id = g->cddbId();
    FreeDBInfo info = local(cddb.port());
    info.setMusicBrainzServer(mb.base());
    EXPECT_EQ(query(*g, info, 0), (std::vector<int>{1, 2, 3})); // CDDB
    EXPECT_EQ(g->albumTitle(), QStringLiteral("Album Of Tests"));
    EXPECT_EQ(query(*g, info, 0), std::vector<int>{3}); // the cache
    const DiscImage texted =
        makeImage(dir.path(),
                  QStringLiteral("texted"),
                  {{ImageTrack::Audio, 200, {}, QStringLiteral("Opening"), QStringLiteral("Ana")}},
                  QStringLiteral("Words On Disc"),
                  QStringLiteral("The Writers"));
    auto t = open(texted);
    EXPECT_EQ(query(*t, info, 0), std::vector<int>{3}); // CD-TEXT
    EXPECT_TRUE(mb.targets.isEmpty());
}

TEST_F(AlbumTest, TwoMusicBrainzReleasesAreTwoEntriesPartialOnesToo)
{
    MusicBrainzServer mb;
    mb.body = fixture(QStringLiteral("two_releases.json"), QStringLiteral("musicbrainz"));
    auto g = open(plainDisc());
    FreeDBInfo info = local(closedPort()); // CDDB refuses
    info.setMusicBrainzServer(mb.base());
    EXPECT_EQ(query(*g, info, 0).back(), 3);
    ASSERT_EQ(g->albumCount(), 2);
    EXPECT_EQ(g->albumTitle(), QStringLiteral("First Pressing"));
    EXPECT_EQ(g->albumArtist(), QStringLiteral("The Brainz"));
    EXPECT_EQ(g->albumYear(), 1999);
    g->selectTrack(4); // from the medium with as many tracks as the disc
    EXPECT_EQ(g->trackTitle(), QStringLiteral("Counted Five"));
    g->selectAlbum(1);
    EXPECT_EQ(g->albumTitle(), QStringLiteral("Second Pressing"));
    EXPECT_EQ(g->albumArtist(), QString());
    EXPECT_EQ(g->albumYear(), 0);
    EXPECT_EQ(g->trackTitle(), QString());
}

// How a MusicBrainz failure ends a look-up, after a CDDB server that refused
// or knew nothing.
TEST_F(AlbumTest, MusicBrainzNoMatchMalformedTooLargeAndRefused)
{
    struct Case
    {
        const char *name;
        bool cddbKnowsNothing; // else refused
        int code;              // 0: MusicBrainz refuses the connection
        QByteArray body;
        int status;
    };
    const QByteArray notFound =
        fixture(QStringLiteral("not_found.json"), QStringLiteral("musicbrainz"));
    const QByteArray malformed =
        fixture(QStringLiteral("malformed.json"), QStringLiteral("musicbrainz"));
    const QByteArray huge = "{\"releases\": [{\"title\": \"" + QByteArray(3 << 20, 'x') + "\"}]}";
    const std::vector<Case> cases{
        {"no match", false, 404, notFound, -2},
        {"no match after no match", true, 404, notFound, -2},
        {"no releases", false, 200, "{\"releases\": []}", -2},
        {"malformed", false, 200, malformed, -1},
        {"malformed after no match", true, 200, malformed, -2},
        {"not an answer", false, 200, "[1, 2, 3]", -1},
        {"server error", false, 503, "{}", -1},
        {"too large", false, 200, huge, -1},
        {"refused", false, 0, {}, -1},
        {"refused after no match", true, 0, {}, -2},
    };
    CddbServer cddb;
    cddb.queryFixture = QStringLiteral("query_none.txt");
    MusicBrainzServer mb;
    auto g = open(plainDisc());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreeDBInfo info = local(c.cddbKnowsNothing ? cddb.port() : closedPort());
        if (c.code) {
            mb.code = c.code;
            mb.body = c.body;
            info.setMusicBrainzServer(mb.base());
        }
        const int asked = int(mb.targets.size());
        EXPECT_EQ(query(*g, info, 0).back(), c.status);
        EXPECT_EQ(g->albumCount(), 0);
        EXPECT_EQ(mb.targets.size(), asked + (c.code ? 1 : 0));
    }
}

// Replies damaged at random: every parse ends with one of its results, and
// the text it keeps is clean and bounded.
TEST(MusicBrainzReply, MutatedRepliesNeverCrash)
{
    DiscToc toc;
    toc.starts = {0, 300, 500, 650, 750};
    toc.leadOut = 850;
    toc.musicBrainzId = musicBrainzDiscId(toc.starts, toc.leadOut);
    toc.musicBrainzTracks = 5;
    const QList<QByteArray> seeds{
        fixture(QStringLiteral("one_release.json"), QStringLiteral("musicbrainz"))
            .replace("@ID@", toc.musicBrainzId.toLatin1()),
        fixture(QStringLiteral("two_releases.json"), QStringLiteral("musicbrainz")),
        "{\"title\": \"A Stub\", \"artist\": \"Someone\", \"tracks\": [{\"title\": \"One\"}]}",
    };
    std::uint32_t seed = 4242;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const QList<QByteArray> tokens{"{",
                                   "}",
                                   "[",
                                   "]",
                                   "\"",
                                   ":",
                                   ",",
                                   "null",
                                   "-1e999",
                                   "\"\\ud800\"",
                                   "\"\\u0000\"",
                                   "99999999999999999999",
                                   "\"position\": -5",
                                   "\"track-count\": \"5\""};
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray reply = seeds[round % seeds.size()];
        switch (next() % 5) {
        case 0:
            for (int i = 0; i < 8 && !reply.isEmpty(); ++i)
                reply[int(next() % reply.size())] = char(next() & 0xff);
            break;
        case 1:
            reply.truncate(int(next() % (reply.size() + 1)));
            break;
        case 2:
            for (int i = 0; i < 4; ++i)
                reply.insert(int(next() % (reply.size() + 1)), tokens[int(next() % tokens.size())]);
            break;
        case 3: // a long title, or deep nesting
            reply.replace("\"title\": \"", "\"title\": \"" + QByteArray(5000, 'y'));
            if (next() % 2)
                reply = QByteArray(3000, '[') + reply + QByteArray(3000, ']');
            break;
        default: // wrong types
            reply.replace("\"tracks\": [", "\"tracks\": 7, \"x\": [");
            reply.replace("\"title\": \"", "\"title\": 3, \"t\": \"");
            break;
        }
        std::vector<AlbumEntry> entries;
        QString error;
        const int status = parseMusicBrainzReply(reply, toc, entries, &error);
        ASSERT_TRUE(status == 3 || status == -1 || status == -2) << status;
        EXPECT_EQ(status == 3, !entries.empty());
        EXPECT_EQ(status != 3, !error.isEmpty());
        parsed += status == 3;
        ASSERT_LE(entries.size(), 32u);
        for (const AlbumEntry &e : entries) {
            ASSERT_EQ(e.titles.size(), 5);
            QStringList texts = e.titles;
            texts << e.album << e.artist << e.genre;
            for (const QString &t : texts) {
                ASSERT_LE(t.size(), 256);
                for (QChar c : t)
                    ASSERT_TRUE(c.unicode() >= 0x20 && c.category() != QChar::Other_Control);
            }
            ASSERT_TRUE(e.year >= 0 && e.year <= 9999);
        }
    }
    EXPECT_GT(parsed, 0); // the mutations left some replies readable
}
