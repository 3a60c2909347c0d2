// The hub's files as the file system has them: names that are not valid
// UTF-8, a library file that cannot be read, a pipe offered as a playlist,
// and the end of the program on a session signal during its start-up pass.
#include "jukebox/frmEdit.h"
#include "jukebox/frmMain.h"
#include "jukebox/frmMainCDBurner.h"
#include "shared/native_path.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "tests/jukebox/jukebox_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tonvik;
using namespace tonvik::jukebox;
using tonvik::test::HubFixture;

namespace {

bool existsNative(const QByteArray &path)
{
    return ::access(path.constData(), F_OK) == 0;
}

bool writeNative(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

QByteArray readNative(const QByteArray &path)
{
    QFile file;
    if (!openNative(file, pathFromNative(path), QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A file name read from an old disc: "café" and "à la" in Latin-1.
TEST(HubPaths, NamesThatAreNotUtf8KeepTheirBytesEverywhere)
{
    HubFixture hub;
    const QByteArray work = QFile::encodeName(hub.env.workDir());
    const QByteArray sound = HubFixture::readAll(hub.mp3(QStringLiteral("plain.mp3")));
    const QByteArray cafe = work + "caf\xe9.mp3";
    ASSERT_TRUE(writeNative(cafe, sound + test::id3v1Bytes({"T", "Abba", "B"})));
    const QByteArray tree = work + "tree";
    const QByteArray inTree = tree + "/M\xfcller/\xe0 la.mp3";
    ASSERT_EQ(::mkdir(tree.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/M\xfcller").constData(), 0755), 0);
    ASSERT_TRUE(writeNative(inTree, sound));

    HubFixture::writeAll(hub.libraryFile(), cafe + "\r\n");
    auto w = hub.open();
    LibraryModel *library = w->libraryModel();
    ASSERT_EQ(library->fileCount(), 1);
    EXPECT_EQ(nativePath(library->path(1)), cafe);
    EXPECT_EQ(library->cell(1, LibraryModel::Artist), QStringLiteral("Abba")); // read on the bytes
    const QString shown = library->data(library->index(1, 0)).toString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("caf\uFFFD.mp3"))) << shown.toStdString();

    // The folder walk finds the file and names it exactly.
    hub.ui.expectFolder(pathFromNative(tree));
    test::runCommand(*w, "Add - folder of tracks to library");
    ASSERT_EQ(library->fileCount(), 2);
    EXPECT_EQ(nativePath(library->path(2)), inTree);
    EXPECT_EQ(library->cell(2, LibraryModel::Artist), QStringLiteral("Unknown"));
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), cafe + "\r\n" + inTree + "\r\n");

    // Into the playlist view: shown with U+FFFD, kept as bytes.
    w->selectRows(1, 2);
    emit w->libraryView()->doubleClicked(library->index(1, 0));
    ASSERT_EQ(w->playlistView()->count(), 2);
    EXPECT_EQ(w->playlistView()->item(0)->text(), shown);
    const QByteArray both = cafe + "\r\n" + inTree + "\r\n";
    const QString saved = hub.env.workDir() + QStringLiteral("party.m3u");
    hub.ui.expectSaveFile(saved);
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Playlist saved as: "));
    test::runCommand(*w, "Save - playlist to file");
    EXPECT_EQ(HubFixture::readAll(saved), both);
    test::runCommand(*w, "Print - play list");
    EXPECT_EQ(HubFixture::readAll(hub.env.dataDir() + QStringLiteral("Playlist_Contents.txt")),
              both);
    test::runCommand(*w, "Burn current playlist");
    EXPECT_EQ(HubFixture::readAll(hub.env.dataDir() + QStringLiteral("burn_temp.m3u")), both);
    burnListFlag() = false;
    // The burner took the hub's place; closing it brings the hub back.
    ASSERT_NE(frmMainCDBurner::current(), nullptr);
    frmMainCDBurner::current()->close();
    EXPECT_TRUE(w->isVisible());

    // Copies keep the names' bytes.
    const QByteArray stick = work + "stick/";
    ASSERT_EQ(::mkdir(stick.constData(), 0755), 0);
    hub.ui.expectFolder(pathFromNative(stick));
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Copy of files completed."));
    test::runCommand(*w, "Copy - current playlist to folder or media");
    EXPECT_EQ(readNative(stick + "caf\xe9.mp3").size(), sound.size() + 128);
    EXPECT_EQ(readNative(stick + "\xe0 la.mp3"), sound);
    hub.ui.expectFolder(hub.env.workDir() + QStringLiteral("copy"));
    test::runCommand(*w, "Copy - library list (files) to folder or media");
    EXPECT_EQ(library->cell(1, 5), QStringLiteral("Copied"));
    EXPECT_EQ(library->cell(2, 5), QStringLiteral("Copied"));
    EXPECT_TRUE(existsNative(work + "copy/Unknown/Unknown/\xe0 la.mp3"));

    // The tag edit writes into the file itself; an unchanged name box renames nothing.
    w->selectRows(2, 2);
    test::runCommand(*w, "Edit - MP3 ID tag of selected");
    auto *edit = w->findChild<frmEdit *>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->txtFilename->text().startsWith(QStringLiteral("\uFFFD la.mp3")));
    edit->txtArtist->setText(QStringLiteral("Zoe"));
    edit->cmdOk->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(existsNative(inTree));
    EXPECT_EQ(readNative(inTree).right(128).mid(33, 3), QByteArray("Zoe"));
    EXPECT_EQ(nativePath(library->path(2)), inTree);

    // A new name typed in the tag edit renames the file of those bytes.
    w->selectRows(1, 1);
    test::runCommand(*w, "Edit - MP3 ID tag of selected");
    edit = w->findChild<frmEdit *>();
    ASSERT_NE(edit, nullptr);
    edit->txtFilename->setText(QStringLiteral("cafe.mp3") + QString(50, QLatin1Char(' ')));
    edit->cmdOk->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QByteArray renamed = work + "cafe.mp3";
    EXPECT_FALSE(existsNative(cafe));
    EXPECT_TRUE(existsNative(renamed));
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), inTree + "\r\n" + renamed + "\r\n");

    // Delete removes the file of those bytes.
    w->selectRows(1, 1);
    hub.ui.expectMessage(MsgAnswer::Yes, QStringLiteral("Are you sure"));
    test::runCommand(*w, "Delete - selected file(s)");
    EXPECT_FALSE(existsNative(inTree));
    w->close();
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), renamed + "\r\n");
}

// Reads and writes files as the user "nobody" would, also when the test runs
// as root (whose rights would read any file): the file-system user id of
// this thread changes, and the test's folders are opened to everybody.
class AsOtherUser
{
public:
    explicit AsOtherUser(const QStringList &folders)
    {
        for (const QString &folder : folders)
            ::chmod(QFile::encodeName(folder).constData(), 0777);
        if (::geteuid() != 0) {
            m_ok = true;
            return;
        }
        ::setfsuid(65534);
        m_changed = ::setfsuid(uid_t(-1)) == 65534;
        m_ok = m_changed;
    }
    ~AsOtherUser() { restore(); }
    void restore()
    {
        if (m_changed)
            ::setfsuid(0);
        m_changed = false;
    }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    bool m_changed = false;
};

// library.m3u that cannot be read whole must not be saved over with the
// shorter list: it is kept under a name of its own, and the user told once.
TEST(HubLibraryFile, AnUnreadableLibraryIsKeptAndTheUserTold)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("a.mp3"));
    const QString b = hub.mp3(QStringLiteral("b.mp3"));
    const QByteArray original = (a + "\r\n" + a + "\r\n").toUtf8();
    HubFixture::writeAll(hub.libraryFile(), original);
    ::chmod(QFile::encodeName(hub.libraryFile()).constData(), 0);
    QDir().mkpath(hub.env.configDir());
    AsOtherUser user({hub.env.root(), hub.env.dataDir(), hub.env.configDir(), hub.env.workDir()});
    if (!user.ok())
        GTEST_SKIP() << "cannot read files as another user here";
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("could not be read completely"));
    auto w = hub.open();
    EXPECT_EQ(w->libraryModel()->fileCount(), 0);
    hub.ui.expectOpenFile(QStringList{b});
    test::runCommand(*w, "Add - file to library");
    w->close();
    user.restore();
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile() + QStringLiteral(".unread")), original);
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), (b + "\r\n").toUtf8());
    ASSERT_EQ(hub.ui.prompts.size(), 2); // the message, once, and the open dialog
    const MessageBoxOptions &said = hub.ui.prompts.first().message;
    EXPECT_EQ(said.icon, MsgIcon::Warning);
    EXPECT_TRUE(said.text.contains(QStringLiteral("library.m3u.unread")))
        << said.text.toStdString();
}

// A rename in the tag edit while library.m3u cannot be written: the list is
// not read back from the older file, which still names the old file.
TEST(HubLibraryFile, ARenameWhileTheLibraryCannotBeSavedKeepsTheList)
{
    HubFixture hub;
    const QString song = hub.mp3(QStringLiteral("song.mp3"), test::Id3v1{"T", "A", "B"});
    const QString other = hub.mp3(QStringLiteral("other.mp3"), test::Id3v1{"T2", "A2", "B2"});
    auto w = hub.openWith({song, other});
    const QByteArray before = HubFixture::readAll(hub.libraryFile());
    ::chmod(QFile::encodeName(hub.env.dataDir()).constData(), 0755);
    AsOtherUser user({hub.env.root(), hub.env.workDir()}); // the data folder stays closed
    if (!user.ok())
        GTEST_SKIP() << "cannot write files as another user here";
    w->selectRows(1, 1);
    test::runCommand(*w, "Edit - MP3 ID tag of selected");
    auto *edit = w->findChild<frmEdit *>();
    ASSERT_NE(edit, nullptr);
    edit->txtFilename->setText(QStringLiteral("tune.mp3") + QString(50, QLatin1Char(' ')));
    edit->cmdOk->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    user.restore();
    const QString tune = hub.env.workDir() + QStringLiteral("tune.mp3");
    EXPECT_TRUE(QFileInfo::exists(tune));
    EXPECT_EQ(w->libraryModel()->paths(), (QStringList{other, tune}));
    EXPECT_EQ(w->libraryModel()->cell(2, LibraryModel::Artist), QStringLiteral("A"));
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), before);
}

// A pipe offered as a playlist is refused at once with a message; reading it
// would wait for a writer for ever. (Should the reader wait all the same,
// a writer comes after two seconds so the test ends.)
TEST(HubLibraryFile, APipeIsNoPlaylist)
{
    HubFixture hub;
    QDir().mkpath(hub.env.workDir());
    const QString pipe = hub.env.workDir() + QStringLiteral("pipe.m3u");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread writer([&] {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, std::chrono::seconds(2), [&] { return finished; }))
            return;
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, "x\r\n", 3);
            ::close(fd);
        }
    });
    auto w = hub.open();
    hub.ui.expectOpenFile(QStringList{pipe});
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("not a regular file"));
    test::runCommand(*w, "Add - playlist to playlist view");
    hub.ui.expectOpenFile(QStringList{hub.env.workDir()});
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("folder"));
    test::runCommand(*w, "Add - playlist to library");
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    writer.join();
    EXPECT_EQ(w->playlistView()->count(), 0);
    EXPECT_EQ(w->libraryModel()->fileCount(), 0);
}

QString binFolder()
{
    const QString set = qEnvironmentVariable("TONVIK_BIN_DIR");
    return (set.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")
                          : set) +
           QLatin1Char('/');
}

// True once the process catches the signal (its SigCgt mask in /proc).
bool waitUntilCaught(qint64 pid, int sig, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("SigCgt:") &&
                    (line.mid(7).trimmed().toULongLong(nullptr, 16) & (quint64(1) << (sig - 1))))
                    return true;
            }
        }
        QTest::qWait(5);
    }
    return false;
}

// SIGTERM while the start-up details pass runs over a large library: the
// program ends, running its window's shut-down steps (the hand-over list is
// deleted, the library and the settings are written), without ever showing
// its window.
TEST(HubProgram, SigtermDuringTheStartUpPassEndsTheProgramCleanly)
{
    HubFixture hub;
    const QString one = hub.mp3(QStringLiteral("one.mp3"), test::Id3v1{"T", "A", "B"});
    const QString links = hub.env.workDir() + QStringLiteral("links/");
    QDir().mkpath(links);
    QByteArray library;
    for (int i = 0; i < 4000; ++i) {
        const QString link = links + QStringLiteral("%1.mp3").arg(i);
        // Hard links where the file system has them, else copies.
        if (::link(QFile::encodeName(one).constData(), QFile::encodeName(link).constData()) != 0)
            ASSERT_TRUE(QFile::copy(one, link));
        library += QFile::encodeName(link) + "\r\n";
    }
    HubFixture::writeAll(hub.libraryFile(), library);
    const QString handOver = hub.env.dataDir() + QStringLiteral("burn_temp.m3u");
    HubFixture::writeAll(handOver, {});

    QProcess process;
    process.setProgram(binFolder() + QStringLiteral("Tonvik_Jukebox"));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start();
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(waitUntilCaught(process.processId(), SIGTERM, 10000));
    ::kill(pid_t(process.processId()), SIGTERM);
    const bool ended = process.waitForFinished(20000);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the program ran on after SIGTERM";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(handOver)) << "the shut-down steps ran";
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), library);
    EXPECT_EQ(GetRegString(kAppName, kConfigSection, QStringLiteral("BackColor")),
              QStringLiteral("8404992"));
}

} // namespace
