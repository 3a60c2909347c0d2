// Copying the library into artist and album folders, and the tag edit.
#include "jukebox/frmEdit.h"
#include "jukebox/frmMain.h"
#include "tests/jukebox/jukebox_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tonvik;
using namespace tonvik::jukebox;
using tonvik::test::HubFixture;

namespace {

void run(frmMain &w, const char *text)
{
    QAction *a = w.command(QLatin1String(text));
    ASSERT_NE(a, nullptr) << text;
    a->trigger();
}

frmEdit *openEditor(frmMain &w, int row)
{
    w.selectRows(row, row);
    run(w, "Edit - MP3 ID tag of selected");
    return w.findChild<frmEdit *>();
}

TEST(CopyIntoFolders, RowsLandInArtistAndAlbumFolders)
{
    HubFixture hub;
    const QString known = hub.mp3(QStringLiteral("m/track01.mp3"), test::Id3v1{"C", "A", "B"});
    const QString unknownArtist =
        hub.mp3(QStringLiteral("m/track02.mp3"), test::Id3v1{"C", "", "B"});
    const QString emptyTitle = hub.mp3(QStringLiteral("m/track03.mp3"), test::Id3v1{"", "A", "B"});
    const QString dots = hub.mp3(QStringLiteral("m/track04.mp3"), test::Id3v1{"C", "..", "B"});
    const QString wav = hub.env.workDir() + QStringLiteral("m/song.wav");
    ASSERT_TRUE(test::writeWav(wav, {8000, 1, 16, 800}, test::sine(440, 8000)));
    ASSERT_TRUE(test::appendId3v1(wav, {"W", "A", "B"}));
    auto w = hub.openWith({known, unknownArtist, emptyTitle, dots, wav});

    hub.ui.expectFolder(std::nullopt); // no folder: nothing changes, not even the caption
    run(*w, "Copy - library list (files) to folder or media");
    EXPECT_EQ(w->libraryModel()->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Duration"));

    const QString root = hub.env.workDir() + QStringLiteral("copy");
    const QString r = root + QLatin1Char('/');
    for (int round = 0; round < 2; ++round) {
        hub.ui.expectFolder(root);
        run(*w, "Copy - library list (files) to folder or media");
        EXPECT_EQ(w->libraryModel()->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QStringLiteral("Copied"));
        for (int row = 1; row <= 5; ++row)
            EXPECT_EQ(w->libraryModel()->cell(row, 5), QStringLiteral("Copied")) << row << round;
    }
    EXPECT_TRUE(QFileInfo::exists(r + "A/B/C - A - B.mp3"));
    EXPECT_TRUE(QFileInfo::exists(r + "Unknown/B/track02.mp3"));
    EXPECT_TRUE(QFileInfo::exists(r + "A/B/track03.mp3"));
    EXPECT_TRUE(QFileInfo::exists(r + "Unknown/B/track04.mp3")); // ".." never climbs out
    EXPECT_TRUE(QFileInfo::exists(r + "A/B/W - A - B.wav"));     // a WAV stays a .wav
    EXPECT_EQ(HubFixture::readAll(r + "A/B/C - A - B.mp3"), HubFixture::readAll(known));
    EXPECT_TRUE(QFileInfo::exists(known)); // sources untouched
    EXPECT_FALSE(QFileInfo::exists(hub.env.workDir() + QStringLiteral("B")));
}

// A destination where no folder can be made (its root lies under a file)
// fails every row alike: the first failure is reported once with the
// question whether to go on. Yes goes on without asking again, every row
// reading "Failed"; No, Escape and the close box stop the run there.
TEST(CopyIntoFolders, AFolderThatCannotBeMadeAsksOnceWhetherToGoOn)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("a.mp3"), test::Id3v1{"C", "A", "B"});
    const QString b = hub.mp3(QStringLiteral("b.mp3"), test::Id3v1{"D", "E", "F"});
    const QString c = hub.mp3(QStringLiteral("c.mp3"));
    HubFixture::writeAll(hub.env.workDir() + QStringLiteral("stick"), "a file, not a folder");
    const QString root = hub.env.workDir() + QStringLiteral("stick/Music");
    struct Case
    {
        const char *name;
        std::optional<MsgAnswer> answer; // none: Escape
        QStringList cells;               // none: as they were
    };
    const Case cases[] = {
        {"Yes", MsgAnswer::Yes, {"Failed", "Failed", "Failed"}},
        {"No", MsgAnswer::No, {}},
        {"Escape", std::nullopt, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto w = hub.openWith({a, b, c});
        hub.ui.expectFolder(root);
        if (k.answer)
            hub.ui.expectMessage(*k.answer, QStringLiteral("Error : Couldn't create directory !"));
        else
            hub.ui.expectDismissed(QStringLiteral("Error : Couldn't create directory !"));
        const auto cellsNow = [&w] {
            QStringList cells;
            for (int row = 1; row <= 3; ++row)
                cells << w->libraryModel()->cell(row, 5);
            return cells;
        };
        const QStringList was = cellsNow();
        const qsizetype before = hub.ui.prompts.size();
        run(*w, "Copy - library list (files) to folder or media");
        EXPECT_EQ(hub.ui.pending(), 0u);
        ASSERT_EQ(hub.ui.prompts.size() - before, 2); // the folder choice and one question
        const auto &asked = hub.ui.prompts.last().message;
        EXPECT_EQ(asked.icon, MsgIcon::Critical);
        EXPECT_EQ(asked.buttons, MsgButtons::YesNo);
        EXPECT_TRUE(asked.text.contains(root)) << asked.text.toStdString();
        // A stopped run leaves every row as it was.
        EXPECT_EQ(cellsNow(), k.cells.isEmpty() ? was : k.cells);
        w.reset();
    }
    EXPECT_EQ(HubFixture::readAll(hub.env.workDir() + QStringLiteral("stick")),
              QByteArray("a file, not a folder"));

    // The root is there, but a file stands where the artist folder goes: one
    // question for the artist and the album folder, and the file is left.
    const QString there = hub.env.workDir() + QStringLiteral("copy");
    QDir().mkpath(there);
    HubFixture::writeAll(there + QStringLiteral("/A"), "not a folder");
    auto w = hub.openWith({a});
    hub.ui.expectFolder(there);
    hub.ui.expectMessage(MsgAnswer::Yes, QStringLiteral("Error : Couldn't create directory !"));
    run(*w, "Copy - library list (files) to folder or media");
    EXPECT_EQ(hub.ui.pending(), 0u);
    EXPECT_EQ(w->libraryModel()->cell(1, 5), QStringLiteral("Failed"));
    EXPECT_EQ(HubFixture::readAll(there + QStringLiteral("/A")), QByteArray("not a folder"));
}

// A file already at a row's target is never replaced: the row is Copied
// when it holds the source's bytes, Failed when it holds anything else (the
// user's own file, or the copy of another row that lands on the same name).
TEST(CopyIntoFolders, AFileAlreadyAtTheTargetIsNeverReplaced)
{
    HubFixture hub;
    const QString one = hub.mp3(QStringLiteral("m/one.mp3"), test::Id3v1{"T", "A", "B"});
    // Other bytes under the same tag.
    const QString two = hub.mp3(QStringLiteral("m/two.mp3"), test::Id3v1{"T", "A", "B"});
    QByteArray other = HubFixture::readAll(two);
    other.insert(other.size() - 128, QByteArray(417, '\0'));
    HubFixture::writeAll(two, other);
    const QString mineToo = hub.mp3(QStringLiteral("m/three.mp3"), test::Id3v1{"U", "A", "B"});
    auto w = hub.openWith({one, two, mineToo});
    const QString root = hub.env.workDir() + QStringLiteral("stick/");
    QDir().mkpath(root + QStringLiteral("A/B"));
    HubFixture::writeAll(root + QStringLiteral("A/B/U - A - B.mp3"), "the user's own file");
    for (int round = 0; round < 2; ++round) {
        hub.ui.expectFolder(root);
        run(*w, "Copy - library list (files) to folder or media");
        EXPECT_EQ(w->libraryModel()->cell(1, 5), QStringLiteral("Copied")) << round;
        EXPECT_EQ(w->libraryModel()->cell(2, 5), QStringLiteral("Failed")) << round;
        EXPECT_EQ(w->libraryModel()->cell(3, 5), QStringLiteral("Failed")) << round;
    }
    EXPECT_EQ(HubFixture::readAll(root + QStringLiteral("A/B/T - A - B.mp3")),
              HubFixture::readAll(one));
    EXPECT_EQ(HubFixture::readAll(root + QStringLiteral("A/B/U - A - B.mp3")),
              QByteArray("the user's own file"));
}

// Copies are written under names of their own and renamed into place: a
// file that happens to be called like the target plus ".part" is nobody's
// scratch file and stays as it is, and nothing else is left behind.
TEST(CopyIntoFolders, CopiesLeaveOtherFilesAlone)
{
    HubFixture hub;
    const QString a = hub.mp3(QStringLiteral("m/a.mp3"), test::Id3v1{"C", "A", "B"});
    const QString b = hub.mp3(QStringLiteral("m/b.mp3"));
    auto w = hub.openWith({a, b});
    const QString root = hub.env.workDir() + QStringLiteral("copy/");
    QDir().mkpath(root + QStringLiteral("A/B"));
    const QString part = root + QStringLiteral("A/B/C - A - B.mp3.part");
    HubFixture::writeAll(part, "someone's work");
    hub.ui.expectFolder(root);
    run(*w, "Copy - library list (files) to folder or media");
    EXPECT_EQ(HubFixture::readAll(part), QByteArray("someone's work"));
    EXPECT_EQ(HubFixture::readAll(root + QStringLiteral("A/B/C - A - B.mp3")),
              HubFixture::readAll(a));
    EXPECT_EQ(QDir(root + QStringLiteral("A/B")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"C - A - B.mp3", "C - A - B.mp3.part"}));
    EXPECT_EQ(QDir(root + QStringLiteral("Unknown/Unknown")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"b.mp3"});

    // The playlist's copy the same way.
    const QString to = hub.env.workDir() + QStringLiteral("stick/");
    QDir().mkpath(to);
    HubFixture::writeAll(to + QStringLiteral("a.mp3.part"), "keep me");
    hub.ui.expectOpenFile(QStringList{a});
    run(*w, "Add - file to playlist view");
    hub.ui.expectFolder(to);
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Copy of files completed."));
    run(*w, "Copy - current playlist to folder or media");
    EXPECT_EQ(HubFixture::readAll(to + QStringLiteral("a.mp3.part")), QByteArray("keep me"));
    EXPECT_EQ(HubFixture::readAll(to + QStringLiteral("a.mp3")), HubFixture::readAll(a));
    EXPECT_EQ(QDir(to).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.mp3", "a.mp3.part"}));

    // Again: the same bytes are there, so the copy is complete. A different
    // file of another item's name is kept, and the message says so.
    const QString other = hub.env.workDir() + QStringLiteral("n/b.mp3");
    QDir().mkpath(hub.env.workDir() + QStringLiteral("n"));
    HubFixture::writeAll(other, HubFixture::readAll(b));
    hub.ui.expectOpenFile(QStringList{other});
    run(*w, "Add - file to playlist view");
    HubFixture::writeAll(to + QStringLiteral("b.mp3"), "the user's own b.mp3");
    hub.ui.expectFolder(to);
    hub.ui.expectMessage(
        MsgAnswer::Ok,
        QStringLiteral("Copy of files completed.\n\n1 of 2 files were not copied (a "
                       "different file of that name is already in the folder, or "
                       "the copy failed):\nb.mp3"));
    run(*w, "Copy - current playlist to folder or media");
    EXPECT_EQ(HubFixture::readAll(to + QStringLiteral("b.mp3")),
              QByteArray("the user's own b.mp3"));
    EXPECT_EQ(HubFixture::readAll(to + QStringLiteral("a.mp3")), HubFixture::readAll(a));
}

// A close (a quit request) in the middle of the playlist's copy ends it
// there, without the closing message.
TEST(CopyIntoFolders, ClosingTheWindowEndsThePlaylistCopy)
{
    HubFixture hub;
    auto w = hub.open();
    QStringList files;
    for (int i = 0; i < 20; ++i)
        files << hub.mp3(QStringLiteral("m/%1.mp3").arg(i));
    for (const QString &f : files) {
        hub.ui.expectOpenFile(QStringList{f});
        run(*w, "Add - file to playlist view");
    }
    const QString to = hub.env.workDir() + QStringLiteral("stick/");
    QDir().mkpath(to);
    hub.ui.expectFolder(to);
    QTimer::singleShot(0, w.get(), [&] { w->close(); });
    run(*w, "Copy - current playlist to folder or media");
    EXPECT_FALSE(w->isVisible());
    EXPECT_LT(QDir(to).entryList(QDir::Files).size(), files.size());
}

TEST(TagEdit, WritesTheTagInPlaceOrAppendsIt)
{
    HubFixture hub;
    const QString tagged = hub.mp3(QStringLiteral("tagged.mp3"),
                                   test::Id3v1{"Old", "Old", "Old", "1999", "a comment", 0, 8});
    const QString plain = hub.mp3(QStringLiteral("plain.mp3"));
    const qint64 taggedSize = QFileInfo(tagged).size();
    const qint64 plainSize = QFileInfo(plain).size();
    auto w = hub.openWith({tagged, plain});

    frmEdit *edit = openEditor(*w, 1);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->windowTitle(), QStringLiteral("Edit Tag"));
    EXPECT_EQ(edit->txtArtist->text(), QStringLiteral("Old"));
    EXPECT_EQ(edit->cmbGenre->currentText(), QStringLiteral("Jazz+Funk"));
    EXPECT_EQ(edit->txtFilename->text(), QStringLiteral("tagged.mp3") + QString(50, ' '));
    EXPECT_FALSE(w->libraryView()->isEnabled());
    EXPECT_FALSE(w->command(QStringLiteral("Remove - selected file(s)"))->isEnabled());
    QTest::keyClicks(edit->txtTitle, QString(40, QLatin1Char('x')));
    EXPECT_EQ(edit->txtTitle->text().size(), 30); // no more than 30 characters
    edit->txtArtist->setText(QStringLiteral("Abba"));
    edit->cmdOk->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w->libraryView()->isEnabled());
    EXPECT_TRUE(w->command(QStringLiteral("Remove - selected file(s)"))->isEnabled());
    EXPECT_EQ(QFileInfo(tagged).size(), taggedSize);
    const QByteArray tag = HubFixture::readAll(tagged).right(128);
    EXPECT_EQ(tag.mid(33, 30), QByteArray("Abba").leftJustified(30, ' '));
    EXPECT_EQ(tag.mid(93, 4), QByteArray("1999"));
    EXPECT_EQ(tag.mid(97, 9), QByteArray("a comment"));
    EXPECT_EQ(quint8(tag.at(127)), 8);
    EXPECT_EQ(w->libraryModel()->cell(1, 1), QStringLiteral("Abba"));
    EXPECT_EQ(w->libraryModel()->path(1), tagged); // unchanged name: the row stays

    edit = openEditor(*w, 2);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->cmbGenre->currentIndex(), -1);
    edit->cmdOk->click(); // no genre chosen
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QFileInfo(plain).size(), plainSize + 128);
    const QByteArray added = HubFixture::readAll(plain).right(128);
    EXPECT_EQ(added.mid(93, 34), QByteArray(34, ' '));
    EXPECT_EQ(quint8(added.at(127)), 255);
    EXPECT_EQ(w->libraryModel()->cell(2, 4), QString());
}

// A text the ID3v1 tag cannot hold is refused, the field named, before
// anything is written: the file and the row stay as they were and the window
// stays open; a Latin-1 text is written as its Latin-1 bytes.
TEST(TagEdit, TextsOutsideLatin1AreRefusedBeforeWriting)
{
    struct Case
    {
        const char *field; // title, artist or album
        QString text;
        QString shown; // the character the message names
    };
    const Case cases[] = {
        {"title", QStringLiteral("\u03A9mega"), QStringLiteral("\u03A9")},
        {"artist", QStringLiteral("Snow \u2603 man"), QStringLiteral("\u2603")},
        {"album", QStringLiteral("Live \U0001F3B8"), QStringLiteral("\uFFFD")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        HubFixture hub;
        const QString song = hub.mp3(QStringLiteral("song.mp3"),
                                     test::Id3v1{"Old", "Old", "Old", "1999", "", 0, 8});
        const QByteArray before = HubFixture::readAll(song);
        auto w = hub.openWith({song});
        frmEdit *edit = openEditor(*w, 1);
        ASSERT_NE(edit, nullptr);
        QLineEdit *box = QLatin1String(c.field) == QLatin1String("title")    ? edit->txtTitle
                         : QLatin1String(c.field) == QLatin1String("artist") ? edit->txtArtist
                                                                              : edit->txtAlbum;
        box->setText(c.text);
        hub.ui.expectMessage(MsgAnswer::Ok,
                             QStringLiteral("The tag was not written: the %1 holds \"%2\"")
                                 .arg(QLatin1String(c.field), c.shown));
        edit->cmdOk->click();
        EXPECT_EQ(hub.ui.pending(), 0u);
        EXPECT_EQ(HubFixture::readAll(song), before);
        EXPECT_EQ(w->libraryModel()->cell(1, 3), QStringLiteral("Old"));
        ASSERT_EQ(w->findChild<frmEdit *>(), edit); // still open to mend the text

        box->setText(QStringLiteral("Caf\u00E9"));
        edit->cmdOk->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(w->findChild<frmEdit *>(), nullptr);
        EXPECT_TRUE(HubFixture::readAll(song).right(128).contains("Caf\xE9"));
    }
}

TEST(TagEdit, RenamingMovesTheRowLastAndBadNamesAreRefused)
{
    HubFixture hub;
    const QString song = hub.mp3(QStringLiteral("song.mp3"), test::Id3v1{"T", "A", "B"});
    const QString other = hub.mp3(QStringLiteral("other.mp3"), test::Id3v1{"T2", "A2", "B2"});
    auto w = hub.openWith({song, other});

    for (const char *bad : {"../escape.mp3", "..", "other.mp3"}) {
        frmEdit *edit = openEditor(*w, 1);
        ASSERT_NE(edit, nullptr);
        edit->txtFilename->setText(QLatin1String(bad) + QString(50, ' '));
        edit->cmdOk->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(w->libraryModel()->path(1), song) << bad;
        EXPECT_TRUE(QFileInfo::exists(song)) << bad;
    }
    EXPECT_FALSE(QFileInfo::exists(hub.env.workDir() + QStringLiteral("../escape.mp3")));

    const QByteArray otherBytes = HubFixture::readAll(other);
    frmEdit *edit = openEditor(*w, 1);
    ASSERT_NE(edit, nullptr);
    edit->txtFilename->setText(QStringLiteral("tune.mp3") + QString(50, ' '));
    // A second OK and a close arriving while the library reloads (its pass
    // lets events run) change nothing: "other" has moved to this row by then.
    QMetaObject::invokeMethod(
        edit,
        [edit] {
            edit->on_cmdOk_clicked();
            edit->close();
        },
        Qt::QueuedConnection);
    edit->cmdOk->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString tune = hub.env.workDir() + QStringLiteral("tune.mp3");
    EXPECT_FALSE(QFileInfo::exists(song));
    EXPECT_TRUE(QFileInfo::exists(tune));
    EXPECT_EQ(w->libraryModel()->fileCount(), 2);
    EXPECT_EQ(w->libraryModel()->path(1), other);
    EXPECT_EQ(w->libraryModel()->path(2), tune);
    EXPECT_EQ(w->libraryModel()->cell(2, 1), QStringLiteral("A")); // fresh details
    EXPECT_EQ(HubFixture::readAll(other), otherBytes);
    EXPECT_EQ(w->findChild<frmEdit *>(), nullptr);
    EXPECT_EQ(HubFixture::readAll(hub.libraryFile()), (other + "\r\n" + tune + "\r\n").toUtf8());

    // Without a selected file the window does not open.
    w->libraryView()->clearSelection();
    w->libraryView()->setCurrentIndex({});
    hub.ui.expectMessage(MsgAnswer::Ok, QStringLiteral("Please select a file to edit."));
    run(*w, "Edit - MP3 ID tag of selected");
    EXPECT_EQ(w->findChild<frmEdit *>(), nullptr);
}

} // namespace
