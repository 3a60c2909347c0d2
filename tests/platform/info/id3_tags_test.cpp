// Tag fields one ID3 version at a time: every field round trips in its
// version, writing one version leaves the other's bytes as they were, and
// damaged tags are reported instead of read or written.
#include "platform/info/id3_tags.h"
#include "shared/genre_table.h"
#include "tests/support/audio_fixtures.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tonvik;
using namespace tonvik::info;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool putBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Size of the ID3v2 tag at the start of the bytes, header included; 0 when none.
qint64 id3v2Size(const QByteArray &b)
{
    if (!b.startsWith("ID3") || b.size() < 10)
        return 0;
    return 10 + ((qint64(b[6] & 0x7f) << 21) | (qint64(b[7] & 0x7f) << 14) |
                 (qint64(b[8] & 0x7f) << 7) | qint64(b[9] & 0x7f));
}

TagFields everyField()
{
    TagFields f;
    f.title = QStringLiteral("Überschrift");
    f.artist = QStringLiteral("The Artist");
    f.album = QStringLiteral("An Album");
    f.genre = 17;
    f.genreText = QStringLiteral("Garage Rock");
    f.copyright = QStringLiteral("2024 Someone");
    f.comment = QStringLiteral("A comment");
    f.year = 1999;
    f.track = 7;
    f.composer = QStringLiteral("A Composer");
    f.url = QStringLiteral("https://example.org/song");
    f.encodedBy = QStringLiteral("Tonvik");
    f.originalArtist = QStringLiteral("First Artist");
    return f;
}

// What version 1 keeps of the fields: no red fields, Latin-1 texts.
TagFields version1Of(const TagFields &f)
{
    TagFields v1;
    v1.title = f.title;
    v1.artist = f.artist;
    v1.album = f.album;
    v1.genre = f.genre;
    v1.comment = f.comment;
    v1.year = f.year;
    v1.track = f.track;
    return v1;
}

class Id3TagsTest : public ::testing::Test
{
protected:
    QString mp3(const QString &name, bool infoTag = true)
    {
        const QString path = dir.filePath(name);
        test::Mp3Spec spec;
        spec.infoTag = infoTag;
        spec.frames = 11025;
        EXPECT_TRUE(test::writeMp3(path, spec, test::sine(440, 44100)));
        return path;
    }
    QString wav(const QString &name)
    {
        const QString path = dir.filePath(name);
        test::WavSpec spec;
        spec.frames = 4410;
        EXPECT_TRUE(test::writeWav(path, spec, test::sine(440, 44100)));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(Id3TagsTest, EveryFieldRoundTripsInItsVersion)
{
    for (const QString &path : {mp3("a.mp3"), wav("a.wav")}) {
        SCOPED_TRACE(path.toStdString());
        const TagFields all = everyField();
        QString error;
        ASSERT_TRUE(writeTagFields(path, 2, all, &error)) << error.toStdString();
        TagFields back;
        ASSERT_TRUE(readTagFields(path, 2, back, &error)) << error.toStdString();
        EXPECT_EQ(back, all);

        ASSERT_TRUE(writeTagFields(path, 1, all, &error)) << error.toStdString();
        ASSERT_TRUE(readTagFields(path, 1, back, &error));
        EXPECT_EQ(back, version1Of(all));
        // Version 2 still holds what it held.
        ASSERT_TRUE(readTagFields(path, 2, back, &error));
        EXPECT_EQ(back, all);

        // Emptied fields go away; no genre is -1.
        TagFields none;
        ASSERT_TRUE(writeTagFields(path, 2, none, &error));
        ASSERT_TRUE(readTagFields(path, 2, back, &error));
        EXPECT_EQ(back, none);
    }
}

TEST_F(Id3TagsTest, WritingOneVersionLeavesTheOtherByteForByte)
{
    // Version 1 written after version 2: the ID3v2 tag at the start keeps
    // every byte, and so does the audio.
    {
        const QString path = mp3("v2first.mp3");
        ASSERT_TRUE(writeTagFields(path, 2, everyField()));
        const QByteArray before = bytesOf(path);
        const qint64 tag = id3v2Size(before);
        ASSERT_GT(tag, 10);
        TagFields v1 = everyField();
        v1.title = QStringLiteral("Other title");
        ASSERT_TRUE(writeTagFields(path, 1, v1));
        const QByteArray after = bytesOf(path);
        EXPECT_EQ(after.size(), before.size() + 128);
        EXPECT_EQ(after.left(before.size()), before);
        EXPECT_TRUE(after.right(128).startsWith("TAG"));
    }
    // Version 2 written after version 1: the last 128 bytes stay, the audio
    // between the tags stays.
    {
        const QString path = mp3("v1first.mp3");
        const QByteArray plain = bytesOf(path);
        ASSERT_TRUE(writeTagFields(path, 1, everyField()));
        const QByteArray before = bytesOf(path);
        ASSERT_EQ(before.size(), plain.size() + 128);
        ASSERT_TRUE(writeTagFields(path, 2, everyField()));
        const QByteArray after = bytesOf(path);
        const qint64 tag = id3v2Size(after);
        ASSERT_GT(tag, 10);
        EXPECT_EQ(after.right(128), before.right(128));
        EXPECT_EQ(after.mid(tag), before) << "audio and ID3v1 follow the new tag unchanged";
        // Written again (now over an existing tag), still one ID3v1 tag.
        TagFields other = everyField();
        other.composer = QStringLiteral("Someone else entirely, with a longer name");
        ASSERT_TRUE(writeTagFields(path, 2, other));
        const QByteArray again = bytesOf(path);
        EXPECT_EQ(again.mid(id3v2Size(again)), before);
        EXPECT_FALSE(again.mid(id3v2Size(again)).left(3) == "TAG");
    }
}

TEST_F(Id3TagsTest, GenreFramesOfOtherWritersAreUnderstood)
{
    struct Case
    {
        QString tcon;
        int genre;
        QString text;
    };
    const int rock = 17;
    const Case cases[] = {
        {QStringLiteral("(17)"), rock, genreName(rock)},
        {QStringLiteral("Rock"), rock, QStringLiteral("Rock")},
        {QStringLiteral("(17)Hard"), rock, QStringLiteral("Hard")},
        {QStringLiteral("Something new"), -1, QStringLiteral("Something new")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tcon.toStdString());
        const QString path = mp3(QStringLiteral("genre.mp3"));
        test::Id3v2 tag;
        tag.title = QStringLiteral("T");
        tag.genre = c.tcon;
        ASSERT_TRUE(test::prependId3v2(path, tag));
        TagFields f;
        ASSERT_TRUE(readTagFields(path, 2, f));
        EXPECT_EQ(f.title, QStringLiteral("T"));
        EXPECT_EQ(f.genre, c.genre);
        EXPECT_EQ(f.genreText, c.text);
        QFile::remove(path);
    }
}

TEST_F(Id3TagsTest, DamagedTagsAreReportedNeverWritten)
{
    const QString good = mp3("good.mp3");
    ASSERT_TRUE(writeTagFields(good, 2, everyField()));
    const QByteArray tagged = bytesOf(good);
    struct Case
    {
        const char *name;
        std::function<QByteArray(QByteArray)> damage;
    };
    const Case cases[] = {
        {"size past the end",
         [](QByteArray b) {
             b[6] = 0x7f;
             return b;
         }},
        {"size not sync-safe",
         [](QByteArray b) {
             b[8] = char(0x80 | b[8]);
             return b;
         }},
        {"unknown version",
         [](QByteArray b) {
             b[3] = 9;
             return b;
         }},
        {"header cut off", [](QByteArray b) { return b.left(7); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("damaged.mp3"));
        const QByteArray bytes = c.damage(tagged);
        ASSERT_TRUE(putBytes(path, bytes));
        TagFields f;
        QString error;
        EXPECT_FALSE(readTagFields(path, 2, f, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
        error.clear();
        EXPECT_FALSE(writeTagFields(path, 2, everyField(), &error));
        EXPECT_FALSE(writeTagFields(path, 1, everyField(), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(bytesOf(path), bytes) << "the file is left as it was";
    }
    // Files that are no tagged audio at all.
    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    ASSERT_TRUE(putBytes(text, QByteArray("just some words, nothing more\n").repeated(40)));
    QString error;
    TagFields f;
    EXPECT_FALSE(readTagFields(text, 1, f, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(readTagFields(dir.filePath(QStringLiteral("missing.mp3")), 1, f, &error));
    EXPECT_FALSE(writeTagFields(QStringLiteral("Enter Audio File"), 1, everyField(), &error));
}

// Tags damaged at random: reading either version and writing into a copy
// never crash, and a write that is refused leaves the copy as it was.
TEST_F(Id3TagsTest, MutatedTagsNeverCrash)
{
    const QString good = mp3("mutate.mp3");
    ASSERT_TRUE(writeTagFields(good, 2, everyField()));
    ASSERT_TRUE(writeTagFields(good, 1, everyField()));
    const QByteArray tagged = bytesOf(good);
    const qint64 v2 = id3v2Size(tagged);
    QRandomGenerator random(11);
    const QString path = dir.filePath(QStringLiteral("mutated.mp3"));
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = tagged;
        const int flips = 1 + int(random.bounded(8));
        for (int i = 0; i < flips; ++i) {
            // Mostly inside the tags, where the parsers look.
            const qint64 at = random.bounded(4) == 0 ? bytes.size() - 1 - random.bounded(128)
                                                     : random.bounded(v2 + 16);
            bytes[at] = char(random.bounded(256));
        }
        if (round % 10 == 0)
            bytes.truncate(random.bounded(v2 + 200));
        ASSERT_TRUE(putBytes(path, bytes));
        TagFields f;
        QString error;
        readTagFields(path, 1, f, &error);
        readTagFields(path, 2, f, &error);
        if (!writeTagFields(path, round % 2 + 1, everyField(), &error))
            EXPECT_EQ(bytesOf(path), bytes) << round;
    }
}

TEST_F(Id3TagsTest, FormatTags)
{
    EXPECT_EQ(formatTag(wav("pcm.wav")), 1);
    const QString flt = dir.filePath(QStringLiteral("float.wav"));
    test::WavSpec spec;
    spec.bits = 32;
    spec.frames = 100;
    ASSERT_TRUE(test::writeWav(flt, spec, test::sine(440, 44100)));
    EXPECT_EQ(formatTag(flt), 3);
    EXPECT_EQ(formatTag(mp3("f.mp3")), 0x55);
}

// A WAV's ID3v1 tag sits behind its RIFF chunk: the chunk sizes and the tag
// damaged at random never crash a read or a write, and a write refused
// leaves the file as it was.
TEST_F(Id3TagsTest, MutatedWavChunksAndTrailersNeverCrash)
{
    const QString good = wav("mutate.wav");
    ASSERT_TRUE(writeTagFields(good, 2, everyField()));
    ASSERT_TRUE(writeTagFields(good, 1, version1Of(everyField())));
    const QByteArray tagged = bytesOf(good);
    ASSERT_TRUE(tagged.right(128).startsWith("TAG"));
    QRandomGenerator random(23);
    const QString path = dir.filePath(QStringLiteral("mutated.wav"));
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = tagged;
        const int flips = 1 + int(random.bounded(6));
        for (int i = 0; i < flips; ++i) {
            // The RIFF and chunk headers, the chunks' ends and the trailer.
            const int where = int(random.bounded(3));
            const qint64 at = where == 0   ? random.bounded(48)
                              : where == 1 ? bytes.size() - 1 - random.bounded(128)
                                           : random.bounded(bytes.size());
            bytes[at] = char(random.bounded(256));
        }
        if (round % 10 == 0)
            bytes.truncate(random.bounded(bytes.size()));
        ASSERT_TRUE(putBytes(path, bytes));
        TagFields f;
        QString error;
        readTagFields(path, 1, f, &error);
        readTagFields(path, 2, f, &error);
        if (!writeTagFields(path, round % 2 + 1, version1Of(everyField()), &error))
            EXPECT_EQ(bytesOf(path), bytes) << round;
    }
}

TEST_F(Id3TagsTest, Version1RefusalNamesTheFieldAndWritesNothing)
{
    struct Case
    {
        unsigned field;
        std::function<void(TagFields &)> set;
        const char *named;
    };
    const Case cases[] = {
        {kTagTitle, [](TagFields &f) { f.title = QStringLiteral("\u03A9mega"); }, "title"},
        {kTagTitle, [](TagFields &f) { f.title = QString(31, QLatin1Char('t')); }, "title"},
        {kTagArtist, [](TagFields &f) { f.artist = QStringLiteral("Snow \u2603 man"); }, "artist"},
        {kTagAlbum, [](TagFields &f) { f.album = QStringLiteral("\U0001F600"); }, "album"},
        {kTagComment, [](TagFields &f) { f.comment = QString(29, QLatin1Char('c')); }, "comment"},
        {kTagYear, [](TagFields &f) { f.year = 10000; }, "year"},
        {kTagTrack, [](TagFields &f) { f.track = 300; }, "track"},
        {kTagTrack, [](TagFields &f) { f.track = -5; }, "track"},
        {kTagGenre, [](TagFields &f) { f.genre = 300; }, "genre"},
    };
    for (const QString &path : {mp3("r.mp3"), wav("r.wav")}) {
        const QByteArray before = bytesOf(path);
        for (const Case &c : cases) {
            TagFields f = version1Of(everyField());
            c.set(f);
            SCOPED_TRACE(c.named);
            const QString why = id3v1Refusal(f);
            EXPECT_TRUE(why.contains(QLatin1String(c.named))) << why.toStdString();
            EXPECT_TRUE(id3v1Refusal(f, kAllTagFields & ~c.field).isEmpty())
                << "only the fields written are looked at";
            QString error;
            EXPECT_FALSE(writeTagFields(path, 1, f, &error));
            EXPECT_TRUE(error.contains(QLatin1String(c.named))) << error.toStdString();
            EXPECT_EQ(bytesOf(path), before);
        }
    }
    // The most each field holds.
    TagFields most;
    most.title = QStringLiteral("\u00C4") + QString(29, QLatin1Char('t'));
    most.artist = QString(30, QLatin1Char('a'));
    most.album = QString(30, QChar(0xFF));
    most.comment = QString(28, QLatin1Char('c'));
    most.year = 9999;
    most.track = 255;
    most.genre = 191;
    EXPECT_TRUE(id3v1Refusal(most).isEmpty()) << id3v1Refusal(most).toStdString();
}

TEST_F(Id3TagsTest, GenreNamesAreThePublishedId3v1List)
{
    EXPECT_EQ(id3GenreName(8), QStringLiteral("Jazz"));
    EXPECT_EQ(id3GenreName(29), QStringLiteral("Jazz-Funk"));
    EXPECT_EQ(id3GenreCode(QStringLiteral("Jazz+Funk")), 29);
    EXPECT_EQ(id3GenreCode(QStringLiteral("jazz-funk")), 29);
    EXPECT_EQ(id3GenreCode(QStringLiteral("Rock")), 17);
    EXPECT_EQ(id3GenreCode(QStringLiteral("No such genre")), -1);
    EXPECT_TRUE(id3GenreName(-1).isEmpty());
    EXPECT_TRUE(id3GenreName(id3GenreCount()).isEmpty());
}

} // namespace
