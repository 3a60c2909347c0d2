// The tag editor driven through its controls: every field written into one
// tag version and read back, the other version left as it was, the
// technical boxes of a WAV and of a VBR MP3 without a Xing frame, and files
// that cannot be read or written answered with a message.

#include "platform/info/id3_tags.h"
#include "studio/frmtagster.h"
#include "studio/core/tag_texts.h"
#include "tests/studio/sound_read.h"
#include "tests/studio/studio_fixture.h"
#include "tests/support/audio_fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "widgets/qt_ui_services.h"

namespace tonvik::test {
namespace {

using studio::frmtagster;

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TagsterTest : public StudioTest
{
protected:
    frmtagster &tagster()
    {
        open();
        QTest::mouseClick(window->Button7, Qt::LeftButton);
        EXPECT_NE(window->tagEditor(), nullptr);
        return *window->tagEditor();
    }

    // Chooses a file through the "..." button.
    void choose(frmtagster &t, const QString &path)
    {
        ui.expectOpenFile(QStringList{path});
        QTest::mouseClick(t.cmdOpenFile, Qt::LeftButton);
    }

    static void type(QLineEdit *box, const QString &text)
    {
        box->clear();
        QTest::keyClicks(box, text);
    }

    QString mp3(const QString &name, const Mp3Spec &spec = {})
    {
        const QString path = env.workDir() + name;
        EXPECT_TRUE(writeMp3(path, spec, sine(440, spec.rate)));
        return path;
    }
};

TEST_F(TagsterTest, OpensBesideTheStartPictureWithTheGenreTable)
{
    frmtagster &t = tagster();
    EXPECT_TRUE(window->StartPicture->isVisibleTo(window.get()));
    EXPECT_FALSE(window->EditorPane->isVisibleTo(window.get()));
    EXPECT_TRUE(t.isVisible());
    EXPECT_EQ(t.windowTitle(), QStringLiteral("Audio file tag editor"));
    EXPECT_EQ(t.aFile->text(), QStringLiteral("Enter Audio File"));
    EXPECT_EQ(t.Label14->text(),
              QStringLiteral("Fields noted by red label only apply to ID3v2 tags!"));
    EXPECT_TRUE(t.Option1[0]->isChecked());
    EXPECT_EQ(t.infoYear->maxLength(), 4);
    // The tag component's names at their published ID3v1 codes, which other
    // tag programs read (the hub's own table differs: its 8 is "Jazz+Funk").
    ASSERT_EQ(t.infoGenre->count(), 148);
    const QList<QPair<int, QString>> published = {{0, QStringLiteral("Blues")},
                                                  {8, QStringLiteral("Jazz")},
                                                  {17, QStringLiteral("Rock")},
                                                  {29, QStringLiteral("Jazz-Funk")},
                                                  {146, QStringLiteral("Jpop")},
                                                  {147, QStringLiteral("Synthpop")}};
    for (const auto &[code, name] : published)
        EXPECT_EQ(t.infoGenre->itemText(code), name) << code;
    EXPECT_EQ(t.Frame1->property("balloonText").toString(),
              QStringLiteral("ID tag version selection.\r\n\r\nIMPORTANT: Fields noted by red "
                             "label only apply to ID3v2 tags!"));
    // The red labels are those of the ID3v2-only fields.
    for (const char *name : {"infoGenreSLabel",
                             "infoCopyrightLabel",
                             "infoComposerLabel",
                             "infoURLLabel",
                             "infoEncodedByLabel",
                             "infoOriginalArtistLabel"})
        EXPECT_TRUE(t.findChild<QLabel *>(name)->styleSheet().contains("255,0,0")) << name;
    EXPECT_FALSE(t.findChild<QLabel *>("infoTitleLabel")->styleSheet().contains("255,0,0"));

    // A version click before any file reads nothing and says nothing.
    QTest::mouseClick(t.Option1[1], Qt::LeftButton);
    EXPECT_EQ(t.tagVersion(), 2);
    EXPECT_TRUE(ui.messageTexts().isEmpty());

    // Escape closes it; a second "Ta&g Edit" opens a new one.
    QTest::keyClick(&t, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->tagEditor(), nullptr);
}

TEST_F(TagsterTest, EveryFieldWrittenIntoItsVersionReadsBackAndTheOtherStays)
{
    frmtagster &t = tagster();
    const QString path = mp3(QStringLiteral("song.mp3"));
    choose(t, path);
    EXPECT_EQ(t.infoYear->text(), QStringLiteral("0")) << "no year reads as 0";
    EXPECT_EQ(t.infoGenre->currentIndex(), -1);

    // ID3v2: every field.
    QTest::mouseClick(t.Option1[1], Qt::LeftButton);
    const QList<QPair<QLineEdit *, QString>> v2 = {
        {t.infoTitle, QStringLiteral("Title two")},
        {t.infoArtist, QStringLiteral("Artist two")},
        {t.infoAlbum, QStringLiteral("Album two")},
        {t.infoGenreS, QStringLiteral("Swamp Rock")},
        {t.infoCopyright, QStringLiteral("(c) 2026")},
        {t.infoYear, QStringLiteral("2026")},
        {t.infoTrack, QStringLiteral("12")},
        {t.infoComment, QStringLiteral("Comment two")},
        {t.infoComposer, QStringLiteral("Composer two")},
        {t.infoURL, QStringLiteral("https://example.org/two")},
        {t.infoEncodedBy, QStringLiteral("Tonvik")},
        {t.infoOriginalArtist, QStringLiteral("Original two")},
    };
    for (const auto &[box, text] : v2)
        type(box, text);
    t.infoGenre->setCurrentIndex(17);
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
    EXPECT_TRUE(ui.messageTexts().isEmpty()) << ui.messageTexts().join('\n').toStdString();
    const QByteArray afterV2 = bytesOf(path);
    ASSERT_TRUE(afterV2.startsWith("ID3"));

    // ID3v1: the file has none yet, so the fields come up empty.
    QTest::mouseClick(t.Option1[0], Qt::LeftButton);
    EXPECT_TRUE(t.infoTitle->text().isEmpty());
    EXPECT_TRUE(t.infoComposer->text().isEmpty());
    const QList<QPair<QLineEdit *, QString>> v1 = {
        {t.infoTitle, QStringLiteral("Title one")},
        {t.infoArtist, QStringLiteral("Artist one")},
        {t.infoAlbum, QStringLiteral("Album one")},
        {t.infoYear, QStringLiteral("1984")},
        {t.infoTrack, QStringLiteral("3")},
        {t.infoComment, QStringLiteral("Comment one")},
    };
    for (const auto &[box, text] : v1)
        type(box, text);
    t.infoGenre->setCurrentIndex(8);
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
    const QByteArray afterV1 = bytesOf(path);
    EXPECT_EQ(afterV1.left(afterV2.size()), afterV2) << "the ID3v2 tag and the audio stay";
    EXPECT_EQ(afterV1.size(), afterV2.size() + 128);

    // Read back each version through the options.
    QTest::mouseClick(t.Option1[1], Qt::LeftButton);
    for (const auto &[box, text] : v2)
        EXPECT_EQ(box->text(), text) << box->objectName().toStdString();
    EXPECT_EQ(t.infoGenre->currentIndex(), 17);
    QTest::mouseClick(t.Option1[0], Qt::LeftButton);
    for (const auto &[box, text] : v1)
        EXPECT_EQ(box->text(), text) << box->objectName().toStdString();
    EXPECT_EQ(t.infoGenre->currentIndex(), 8);
    EXPECT_TRUE(t.infoComposer->text().isEmpty()) << "ID3v1 holds no composer";

    // Writing ID3v2 again leaves the ID3v1 tag's bytes.
    QTest::mouseClick(t.Option1[1], Qt::LeftButton);
    type(t.infoTitle, QStringLiteral("A much longer second title for the second version"));
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
    EXPECT_EQ(bytesOf(path).right(128), afterV1.right(128));
    EXPECT_TRUE(ui.messageTexts().isEmpty());
}

TEST_F(TagsterTest, TechnicalBoxesForWavAndVbrMp3WithoutXing)
{
    frmtagster &t = tagster();
    const QString wav = env.workDir() + QStringLiteral("tone.wav");
    WavSpec spec;
    spec.frames = 44100 * 2;
    ASSERT_TRUE(writeWav(wav, spec, sine(440, 44100)));
    choose(t, wav);
    EXPECT_EQ(t.infoFormatString->text(), QStringLiteral("PCM 16 bit, 44100 Hz, Stereo"));
    EXPECT_EQ(t.infoFrequency->text(), QStringLiteral("44100 Hz"));
    EXPECT_EQ(t.infoBitrate->text(), QStringLiteral("1411200 bps"));
    EXPECT_EQ(t.infoDuration->text(), QStringLiteral("2000 ms"));
    EXPECT_EQ(t.infoChannels->text(), QStringLiteral("2"));
    EXPECT_EQ(t.infoSamples->text(), QStringLiteral("88200"));
    EXPECT_EQ(t.infoSize->text(), QString::number(QFile(wav).size()));
    EXPECT_EQ(t.infoBitsPerSample->text(), QStringLiteral("16"));
    EXPECT_EQ(t.infoFormatTag->text(), QStringLiteral("1"));

    // A VBR stream without a Xing frame: the duration is the stream's own,
    // counted frame by frame, not guessed from the first frame's bitrate.
    Mp3Spec vbr;
    vbr.vbr = true;
    vbr.infoTag = false;
    vbr.frames = 44100 * 3;
    const QString path = env.workDir() + QStringLiteral("vbr.mp3");
    ASSERT_TRUE(writeMp3(path, vbr, [](std::int64_t f, int) {
        // Quiet then loud, so the bitrate varies along the stream.
        const double t = f / 44100.0;
        return t < 1.5 ? 0.01 * std::sin(2 * M_PI * 220 * t)
                       : 0.9 * std::sin(2 * M_PI * 3000 * t * (1 + t));
    }));
    const ReadSound decoded = readMp3File(path);
    ASSERT_TRUE(decoded.ok);
    choose(t, path);
    EXPECT_TRUE(t.infoFormatString->text().startsWith(QStringLiteral("MPEG 1 Layer 3")));
    EXPECT_TRUE(t.infoFormatString->text().contains(QStringLiteral("VBR")));
    EXPECT_EQ(t.infoFrequency->text(), QStringLiteral("44100 Hz"));
    const QString duration = t.infoDuration->text();
    ASSERT_TRUE(duration.endsWith(QStringLiteral(" ms")));
    EXPECT_NEAR(duration.chopped(3).toLongLong(), decoded.frames * 1000 / 44100, 30);
    EXPECT_TRUE(t.infoBitrate->text().endsWith(QStringLiteral("000 bps")));
    EXPECT_EQ(t.infoFormatTag->text(), QStringLiteral("85"));
    EXPECT_EQ(t.infoSize->text(), QString::number(QFile(path).size()));
}

TEST_F(TagsterTest, FilesThatCannotBeReadOrWrittenAreToldAndLeftAlone)
{
    frmtagster &t = tagster();

    // "Set" before any file: a message, nothing written.
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("not written"));
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);

    // A cancelled dialog changes nothing.
    const QString path = mp3(QStringLiteral("a.mp3"));
    choose(t, path);
    type(t.infoTitle, QStringLiteral("kept"));
    ui.expectOpenFile(std::nullopt);
    QTest::mouseClick(t.cmdOpenFile, Qt::LeftButton);
    EXPECT_EQ(t.aFile->text(), path);
    EXPECT_EQ(t.infoTitle->text(), QStringLiteral("kept"));

    // A year that is no number: a message, the file unchanged.
    const QByteArray before = bytesOf(path);
    t.infoYear->clear();
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("year"));
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
    type(t.infoYear, QStringLiteral("1999"));
    type(t.infoTrack, QStringLiteral("70000"));
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("track"));
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
    EXPECT_EQ(bytesOf(path), before);

    // A damaged ID3v2 tag: said so, the fields emptied, nothing written.
    QByteArray damaged = QByteArray("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + before;
    const QString bad = env.workDir() + QStringLiteral("damaged.mp3");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
    f.close();
    ui.expectOpenFile(QStringList{bad});
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("damaged"));
    QTest::mouseClick(t.cmdOpenFile, Qt::LeftButton);
    EXPECT_TRUE(t.infoTitle->text().isEmpty()) << "nothing of a.mp3 stays on show";
    EXPECT_TRUE(t.infoFrequency->text().isEmpty());
    type(t.infoYear, QStringLiteral("2000"));
    type(t.infoTrack, QStringLiteral("1"));
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("damaged"));
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
    EXPECT_EQ(bytesOf(bad), damaged);

    // A file that is no audio at all.
    const QString text = env.workDir() + QStringLiteral("notes.wav");
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write(QByteArray("some words\n").repeated(50));
    notes.close();
    ui.expectOpenFile(QStringList{text});
    ui.expectMessage(MsgAnswer::Ok, QStringLiteral("notes.wav"));
    QTest::mouseClick(t.cmdOpenFile, Qt::LeftButton);
}

TEST_F(TagsterTest, GenreTextFollowsANewChoiceUnlessItIsItsOwn)
{
    frmtagster &t = tagster();
    const QString path = mp3(QStringLiteral("g.mp3"));
    choose(t, path);
    QTest::mouseClick(t.Option1[1], Qt::LeftButton);
    t.infoGenre->setCurrentIndex(17);
    emit t.infoGenre->activated(17);
    EXPECT_EQ(t.infoGenreS->text(), info::id3GenreName(17));
    t.infoGenre->setCurrentIndex(13);
    emit t.infoGenre->activated(13);
    EXPECT_EQ(t.infoGenreS->text(), info::id3GenreName(13));
    type(t.infoGenreS, QStringLiteral("My own"));
    t.infoGenre->setCurrentIndex(8);
    emit t.infoGenre->activated(8);
    EXPECT_EQ(t.infoGenreS->text(), QStringLiteral("My own"));
}

// The genre chosen from the list is written as the code other tag programs
// read by that name: "Jazz-Funk" is 29 in the ID3v1 tag's last byte.
TEST_F(TagsterTest, GenreChosenIsWrittenAsItsPublishedCode)
{
    frmtagster &t = tagster();
    const QString path = mp3(QStringLiteral("genre.mp3"));
    choose(t, path);
    const int jazzFunk = t.infoGenre->findText(QStringLiteral("Jazz-Funk"));
    EXPECT_EQ(jazzFunk, 29);
    t.infoGenre->setCurrentIndex(jazzFunk);
    QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
    EXPECT_TRUE(ui.messageTexts().isEmpty()) << ui.messageTexts().join('\n').toStdString();
    const QByteArray tag = bytesOf(path).right(128);
    ASSERT_TRUE(tag.startsWith("TAG"));
    EXPECT_EQ(quint8(tag[127]), 29);
}

// "Set" on the file just read writes what the user changed and nothing
// else: a track "3/12", a full date and a version 2.3 date frame written by
// other programs stay as they were.
TEST_F(TagsterTest, SetKeepsTheFramesOfFieldsTheUserDidNotChange)
{
    const QString wav = env.workDir() + QStringLiteral("src.wav");
    WavSpec spec;
    spec.frames = 44100;
    ASSERT_TRUE(writeWav(wav, spec, sine(440, 44100)));
    const QString v23 = env.workDir() + QStringLiteral("v23.mp3");
    const QString v24 = env.workDir() + QStringLiteral("v24.mp3");
    if (!runProgram(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav, v23}) ||
        !runProgram(QStringLiteral("id3v2"),
                 {QStringLiteral("-2"),
                  QStringLiteral("-T"),
                  QStringLiteral("3/12"),
                  QStringLiteral("-y"),
                  QStringLiteral("2001"),
                  QStringLiteral("--TDAT"),
                  QStringLiteral("1705"),
                  QStringLiteral("-t"),
                  QStringLiteral("Old title"),
                  v23}) ||
        !runProgram(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"),
                  QStringLiteral("error"),
                  QStringLiteral("-i"),
                  wav,
                  QStringLiteral("-metadata"),
                  QStringLiteral("date=2001-05-17"),
                  QStringLiteral("-metadata"),
                  QStringLiteral("track=3/12"),
                  QStringLiteral("-metadata"),
                  QStringLiteral("title=Old title"),
                  QStringLiteral("-id3v2_version"),
                  QStringLiteral("4"),
                  v24}))
        GTEST_SKIP() << "lame, id3v2 and ffmpeg make the files";
    ASSERT_TRUE(bytesOf(v23).left(4096).contains("TDAT"));

    frmtagster &t = tagster();
    struct Case
    {
        QString path;
        QList<QByteArray> kept; // bytes of the untouched frames
    };
    const Case cases[] = {
        {v23, {"3/12", "TDAT", "1705", "TYER"}},
        {v24, {"3/12", "2001-05-17"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        choose(t, c.path);
        QTest::mouseClick(t.Option1[1], Qt::LeftButton);
        EXPECT_EQ(t.infoTrack->text(), QStringLiteral("3"));
        EXPECT_EQ(t.infoYear->text(), QStringLiteral("2001"));
        type(t.infoTitle, QStringLiteral("New title"));
        QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
        EXPECT_TRUE(ui.messageTexts().isEmpty()) << ui.messageTexts().join('\n').toStdString();
        const QByteArray head = bytesOf(c.path).left(4096);
        for (const QByteArray &kept : c.kept)
            EXPECT_TRUE(head.contains(kept)) << kept.constData();
        EXPECT_TRUE(head.contains("New title"));
        EXPECT_FALSE(head.contains("Old title"));
        info::TagFields back;
        ASSERT_TRUE(info::readTagFields(c.path, 2, back));
        EXPECT_EQ(back.title, QStringLiteral("New title"));
        EXPECT_EQ(back.track, 3);

        // A field the user changes is written as the window writes it.
        type(t.infoTrack, QStringLiteral("4"));
        QTest::mouseClick(t.cmdSetInfo, Qt::LeftButton);
        ASSERT_TRUE(info::readTagFields(c.path, 2, back));
        EXPECT_EQ(back.track, 4);
        EXPECT_FALSE(bytesOf(c.path).left(4096).contains("3/12"));
        QTest::mouseClick(t.Option1[0], Qt::LeftButton); // the next file opens on ID3v1
    }
}

// Answers the message boxes that open with OK, keeping their texts.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == m_last)
                return;
            m_last = box;
            texts << box->text();
            for (QAbstractButton *b : box->buttons()) {
                if (box->buttonRole(b) == QMessageBox::AcceptRole) {
                    b->click();
                    return;
                }
            }
            QTest::keyClick(box, Qt::Key_Escape);
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

// What an ID3v1 tag cannot hold is refused in the desktop's own message
// box, naming the field, before anything is written; so is a track below 0.
TEST_F(TagsterTest, Version1RefusesWhatItCannotHoldBeforeWriting)
{
    widgets::QtUiServices desktop;
    frmtagster t(desktop);
    t.show();
    const QString path = mp3(QStringLiteral("v1.mp3"));
    Id3v1 old;
    old.title = "Old";
    ASSERT_TRUE(appendId3v1(path, old));
    t.aFile->setText(path);
    ASSERT_TRUE(t.ReadInfo());
    ASSERT_EQ(t.tagVersion(), 1);
    const QByteArray before = bytesOf(path);

    struct Case
    {
        QLineEdit *box;
        QString text;
        QString said; // a part of the message
    };
    const Case cases[] = {
        {t.infoTitle, QStringLiteral("Snow \u2603 man"), QStringLiteral("title")},
        {t.infoTitle, QStringLiteral("\u03A9mega"), QStringLiteral("Latin-1")},
        {t.infoArtist, QString(31, QLatin1Char('a')), QStringLiteral("artist")},
        {t.infoAlbum, QString(31, QLatin1Char('b')), QStringLiteral("album")},
        {t.infoComment, QString(29, QLatin1Char('c')), QStringLiteral("comment")},
        {t.infoTrack, QStringLiteral("300"), QStringLiteral("track")},
        {t.infoTrack, QStringLiteral("-5"), QStringLiteral("from 0 to 32767")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString kept = c.box->text();
        c.box->setText(c.text);
        BoxAnswerer answerer;
        EXPECT_FALSE(t.SetInfo());
        ASSERT_EQ(answerer.texts.size(), 1);
        EXPECT_TRUE(answerer.texts.first().contains(QStringLiteral("not written")))
            << answerer.texts.first().toStdString();
        EXPECT_TRUE(answerer.texts.first().contains(c.said)) << answerer.texts.first().toStdString();
        EXPECT_EQ(bytesOf(path), before);
        c.box->setText(kept);
    }
    // What fits is written: 30 Latin-1 characters, track 255.
    t.infoTitle->setText(QStringLiteral("\u00C4") + QString(29, QLatin1Char('x')));
    t.infoTrack->setText(QStringLiteral("255"));
    BoxAnswerer answerer;
    EXPECT_TRUE(t.SetInfo());
    EXPECT_TRUE(answerer.texts.isEmpty());
    info::TagFields back;
    ASSERT_TRUE(info::readTagFields(path, 1, back));
    EXPECT_EQ(back.title, t.infoTitle->text());
    EXPECT_EQ(back.track, 255);
}

} // namespace
} // namespace tonvik::test
