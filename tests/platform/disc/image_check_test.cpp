// The strict reading of disc images that comes before libcdio: sheets and
// NRG files refused with a reason, sheets taken relative to their own
// folder, data files shorter than the sheet, and a fuzz run over generated
// and mutated sheets and NRG files (every one that passes is then opened and
// read through libcdio).
#include "platform/disc/image_check.h"
#include "tests/cli/cli_fixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cdio/cdio.h>

#include <random>
#include <unistd.h>

using namespace tonvik::disc;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray sectors(long n, char fill = 1)
{
    return QByteArray(int(n * 2352), fill);
}

// A CUE sheet of audio tracks starting at the given sectors.
QByteArray cueOf(const QByteArray &file, const std::vector<long> &starts)
{
    QByteArray s = "FILE \"" + file + "\" BINARY\n";
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const long at = starts[i];
        s += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2:%3:%4\n")
                 .arg(i + 1, 2, 10, QLatin1Char('0'))
                 .arg(at / 4500, 2, 10, QLatin1Char('0'))
                 .arg(at / 75 % 60, 2, 10, QLatin1Char('0'))
                 .arg(at % 75, 2, 10, QLatin1Char('0'))
                 .toLatin1();
    }
    return s;
}

class ImageCheckTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

struct SheetCase
{
    const char *name;
    QByteArray sheet;
    bool ok;
    const char *reason; // part of the reason when refused
};

TEST_F(ImageCheckTest, SheetsAreRefusedWithTheirReason)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(300));
    writeFile(path(QStringLiteral("w.wav")),
              QByteArray("RIFF\x24\x60\x17\x00WAVEfmt ", 16) + sectors(200));
    std::vector<long> many;
    for (long i = 0; i < 100; ++i)
        many.push_back(i * 2);
    const std::vector<SheetCase> cases = {
        {"three tracks", cueOf("d.bin", {0, 100, 200}), true, ""},
        {"as other programs write them",
         "\xEF\xBB\xBFREM GENRE Rock\r\nPERFORMER Someone Unquoted\r\nTITLE \"Caf\xC3\xA9\"\r\n"
         "CATALOG 0000000000000\r\nfile \"d.bin\" binary\r\n  TRACK 01 AUDIO\r\n    FLAGS\r\n"
         "    INDEX 01 00:00:00\r\n  TRACK 02 MODE1/2352\r\n    PREGAP 00:02:00\r\n"
         "    INDEX 00 00:01:00\r\n    INDEX 01 00:01:10\r\n",
         true,
         ""},
        {"a hundred tracks", cueOf("d.bin", many), false, "99"},
        {"numbers out of order",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n TRACK 03 AUDIO\n INDEX 01 "
         "00:01:00\n",
         false,
         "does not follow"},
        {"indexes out of order",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:01:00\n INDEX 02 00:00:10\n",
         false,
         "not in order"},
        {"a track that starts before the one before",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:01:00\n TRACK 02 AUDIO\n INDEX "
         "01 00:00:10\n",
         false,
         "does not start after"},
        {"only INDEX 00",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 00 00:00:00\n",
         false,
         "INDEX 01"},
        {"a huge time",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 99999999:00:00\n",
         false,
         "not an index and a time"},
        {"seconds out of range",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:61:00\n",
         false,
         "not an index and a time"},
        {"a huge track number",
         "FILE \"d.bin\" BINARY\n TRACK 4294967297 AUDIO\n INDEX 01 00:00:00\n",
         false,
         "1 to 99"},
        {"a missing data file", cueOf("gone.bin", {0}), false, "missing"},
        {"a mode libcdio does not read",
         "FILE \"d.bin\" BINARY\n TRACK 01 CDG\n INDEX 01 00:00:00\n",
         false,
         "not supported"},
        {"a WAVE data file",
         "FILE \"d.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
         false,
         "not supported"},
        {"a WAVE file named as BINARY (libcdio would read its header as sound)",
         "FILE \"w.wav\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
         false,
         "WAVE file"},
        {"two data files",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\nFILE \"d.bin\" BINARY\n",
         false,
         "more than one"},
        {"a data file shorter than the first track", cueOf("d.bin", {400}), false, "shorter"},
        {"an unknown keyword", cueOf("d.bin", {0}) + "BOGUS 1\n", false, "unknown"},
        {"a quote left open", "FILE \"d.bin BINARY\n", false, "not closed"},
        {"no track", "FILE \"d.bin\" BINARY\n", false, "no track"},
        {"a POSTGAP (libcdio's reader knows none)",
         cueOf("d.bin", {0, 100}) + "    POSTGAP 00:01:00\n",
         false,
         "POSTGAP"},
        {"CATALOG inside a track",
         "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n CATALOG 1234567890123\n INDEX 01 00:00:00\n",
         false,
         "CATALOG"},
    };
    for (const SheetCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ImageCheck r = checkCueSheet(c.sheet, dir.path());
        EXPECT_EQ(r.ok, c.ok) << r.reason.toStdString();
        if (!c.ok)
            EXPECT_TRUE(r.reason.contains(QLatin1String(c.reason))) << r.reason.toStdString();
        // What the check takes, libcdio opens: an image is never refused
        // without a reason.
        writeFile(path(QStringLiteral("s.cue")), c.sheet);
        QString reason;
        EXPECT_EQ(bool(openSource(path(QStringLiteral("s.cue")), &reason)), c.ok)
            << reason.toStdString();
    }
}

TEST_F(ImageCheckTest, TocSheetsAreRefusedWithTheirReason)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(300));
    QByteArray hundred = "CD_DA\n";
    for (int i = 0; i < 100; ++i)
        hundred += "TRACK AUDIO\nFILE \"d.bin\" " + QByteArray::number(i * 588) + " 00:00:01\n";
    writeFile(path(QStringLiteral("w.wav")),
              QByteArray("RIFF\x24\x60\x17\x00WAVEfmt ", 16) + sectors(200));
    const std::vector<SheetCase> cases = {
        {"two tracks",
         "CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:00\nTRACK AUDIO\nFILE \"d.bin\" 00:01:00\n",
         true,
         ""},
        {"a hundred tracks", hundred, false, "99"},
        {"a track without data", "CD_DA\nTRACK AUDIO\nTRACK AUDIO\nFILE \"d.bin\" 0\n", false, "no data"},
        {"a gap in the data",
         "CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:00\nTRACK AUDIO\nFILE \"d.bin\" 00:02:00\n",
         false,
         "does not follow"},
        {"START past the track",
         "CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:00\nSTART 00:02:00\n",
         false,
         "START"},
        {"silence", "CD_DA\nTRACK AUDIO\nSILENCE 00:02:00\nFILE \"d.bin\" 0\n", false, "not supported"},
        {"a missing file", "CD_DA\nTRACK AUDIO\nFILE \"gone.bin\" 0\n", false, "missing"},
        {"a MODE2 track (libcdio divides by its size)",
         "CD_ROM_XA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:00\nTRACK MODE2\nDATAFILE \"d.bin\"\n",
         false,
         "not supported"},
        {"sub-channel data", "CD_DA\nTRACK AUDIO RW_RAW\nFILE \"d.bin\" 0\n", false, "sub-channel"},
        {"an open CD_TEXT block", "CD_DA\nCD_TEXT { LANGUAGE 0 {\n", false, "CD_TEXT"},
        {"a WAVE file (libcdio would read its header as sound)",
         "CD_DA\nTRACK AUDIO\nFILE \"w.wav\" 0\n",
         false,
         "WAVE"},
    };
    for (const SheetCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ImageCheck r = checkTocSheet(c.sheet, dir.path());
        EXPECT_EQ(r.ok, c.ok) << r.reason.toStdString();
        if (!c.ok)
            EXPECT_TRUE(r.reason.contains(QLatin1String(c.reason))) << r.reason.toStdString();
    }
}

// TOC images as cdrdao writes them from a disc whose tracks have pregaps
// (START), the last one too, and a track given in two pieces: libcdio puts
// the tracks and the lead-out where the check's own table has them, so the
// disc ids and the last track's length are the disc's.
TEST_F(ImageCheckTest, TocPregapsAndPiecesLieWhereTheSheetPutsThem)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(300));
    const struct
    {
        const char *name;
        QByteArray sheet;
        std::vector<long> starts; // INDEX 01 of each track, then the lead-out
    } cases[] = {
        {"START on the last track",
         "CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:25\nTRACK AUDIO\nFILE \"d.bin\" 00:01:25 "
         "00:01:25\nTRACK AUDIO\nFILE \"d.bin\" 00:02:50 00:01:25\nSTART 00:00:10\n",
         {0, 100, 210, 300}},
        {"START on every later track",
         "CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:25\nTRACK AUDIO\nFILE \"d.bin\" 00:01:25 "
         "00:01:25\nSTART 00:00:20\nTRACK AUDIO\nFILE \"d.bin\" 00:02:50 00:01:25\nSTART "
         "00:00:10\n",
         {0, 120, 210, 300}},
        {"the last track in two pieces",
         "CD_DA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:25\nTRACK AUDIO\nFILE \"d.bin\" 00:01:25 "
         "00:00:50\nFILE \"d.bin\" 00:02:00 00:02:00\nSTART 00:00:10\n",
         {0, 110, 300}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(QStringLiteral("d.toc")), c.sheet);
        const ImageCheck r = checkImage(path(QStringLiteral("d.toc")));
        ASSERT_TRUE(r.ok) << r.reason.toStdString();
        ASSERT_EQ(r.tracks.size() + 1, c.starts.size());
        for (std::size_t k = 0; k < r.tracks.size(); ++k)
            EXPECT_EQ(r.tracks[k].start, c.starts[k]) << "track " << k + 1;
        QString reason;
        CdioHandle h = openSource(path(QStringLiteral("d.toc")), &reason);
        ASSERT_TRUE(h) << reason.toStdString();
        ASSERT_EQ(std::size_t(cdio_get_num_tracks(h.get())), r.tracks.size());
        for (std::size_t k = 0; k < r.tracks.size(); ++k)
            EXPECT_EQ(cdio_get_track_lsn(h.get(), track_t(k + 1)), c.starts[k]) << "track " << k + 1;
        EXPECT_EQ(cdio_get_track_lsn(h.get(), CDIO_CDROM_LEADOUT_TRACK), c.starts.back());
    }
}

// A data file that ends inside the second of three tracks: the image is
// kept, the first track reads, the second and third are named unreadable.
TEST_F(ImageCheckTest, ShortDataFileNamesTheTracksItCannotHold)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(150));
    writeFile(path(QStringLiteral("d.cue")), cueOf("d.bin", {0, 100, 200}));
    const ImageCheck r = checkImage(path(QStringLiteral("d.cue")));
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_EQ(r.unreadableTracks(), (std::vector<int>{2, 3}));
    EXPECT_EQ(r.tracks[0].readable, 100);
    EXPECT_EQ(r.tracks[1].readable, 50);
    EXPECT_EQ(r.tracks[2].readable, 0);
}

// Names in a sheet are taken from the sheet's folder, whatever the current
// folder; the data may have any name (libcdio itself would look for the
// sheet's own name with ".bin").
TEST_F(ImageCheckTest, SheetsNameTheirDataRelativeToTheirFolder)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("album/data")));
    QByteArray data = sectors(100, 3) + sectors(100, 5);
    writeFile(path(QStringLiteral("album/data/Image File.bin")), data);
    writeFile(path(QStringLiteral("album/a.toc")),
              "CD_DA\n// made by hand\nTRACK AUDIO\nFILE \"data/Image File.bin\" 0 00:01:25\n"
              "TRACK AUDIO\nFILE \"data/Image File.bin\" 00:01:25 00:01:25\n");
    writeFile(path(QStringLiteral("album/b.cue")), cueOf("data/Image File.bin", {0, 100}));
    const QString elsewhere = QDir::currentPath();
    // The private folder of the rewritten sheet is gone once libcdio has
    // the image open.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("tmp")));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", path(QStringLiteral("tmp")).toLocal8Bit());
    ASSERT_EQ(::chdir("/"), 0);
    for (const QString &sheet : {QStringLiteral("album/a.toc"), QStringLiteral("album/b.cue")}) {
        SCOPED_TRACE(sheet.toStdString());
        QString reason;
        CdioHandle h = openSource(path(sheet), &reason);
        ASSERT_TRUE(h) << reason.toStdString();
        EXPECT_EQ(cdio_get_num_tracks(h.get()), 2);
        EXPECT_EQ(cdio_get_track_lsn(h.get(), 2), 100);
        char buffer[2352] = {};
        ASSERT_EQ(cdio_read_audio_sectors(h.get(), buffer, 150, 1), DRIVER_OP_SUCCESS);
        EXPECT_EQ(buffer[0], 5);
        EXPECT_TRUE(QDir(path(QStringLiteral("tmp")))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                        .isEmpty());
    }
    qputenv("TMPDIR", oldTmp);
    ASSERT_EQ(::chdir(elsewhere.toLocal8Bit().constData()), 0);
}

// CD-TEXT of a TOC as cdrdao writes it (libcdio's reader refused the sheet
// for its LANGUAGE_MAP) reaches the disc.
TEST_F(ImageCheckTest, TocCdTextAsCdrdaoWritesIt)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(200));
    writeFile(path(QStringLiteral("d.toc")),
              "CD_DA\n\nCD_TEXT {\n  LANGUAGE_MAP {\n    0 : EN\n  }\n\n  LANGUAGE 0 {\n"
              "    TITLE \"Album\"\n    PERFORMER \"Band\"\n  }\n}\n\n// Track 1\nTRACK AUDIO\n"
              "NO COPY\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"One\"\n  }\n}\n"
              "FILE \"d.bin\" 0 00:01:25\n\n// Track 2\nTRACK AUDIO\nFILE \"d.bin\" 00:01:25 00:01:25\n");
    QString reason;
    CdioHandle h = openSource(path(QStringLiteral("d.toc")), &reason);
    ASSERT_TRUE(h) << reason.toStdString();
    EXPECT_EQ(cdio_get_num_tracks(h.get()), 2);
    cdtext_t *text = cdio_get_cdtext(h.get());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0), "Album");
    EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 1), "One");
}

// CD-TEXT of a CUE sheet written in UTF-8 (as sheets are today) reaches
// the disc as written, in any script; one in Latin-1 (older sheets) too.
TEST_F(ImageCheckTest, CueCdTextInUtf8AndLatin1)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(200));
    const struct
    {
        const char *name;
        QByteArray sheet;
        const char *album, *performer, *track1, *track2;
    } cases[] = {
        {"UTF-8",
         "\xEF\xBB\xBFPERFORMER \"Caf\xC3\xA9 M\xC3\xBCller\"\nTITLE \"\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE\"\n"
         "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"\xE6\x97\xA5\xE6\x9C\xAC\"\n"
         "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Plain\"\n    INDEX 01 00:01:00\n",
         "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE",
         "Caf\xC3\xA9 M\xC3\xBCller",
         "\xE6\x97\xA5\xE6\x9C\xAC",
         "Plain"},
        {"Latin-1",
         "PERFORMER \"Caf\xE9 M\xFCller\"\nTITLE \"Album\"\nFILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n"
         "    TITLE \"\xC0 bient\xF4t\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n",
         "Album",
         "Caf\xC3\xA9 M\xC3\xBCller",
         "\xC3\x80 bient\xC3\xB4t",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(QStringLiteral("d.cue")), c.sheet);
        QString reason;
        CdioHandle h = openSource(path(QStringLiteral("d.cue")), &reason);
        ASSERT_TRUE(h) << reason.toStdString();
        cdtext_t *text = cdio_get_cdtext(h.get());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0), c.album);
        EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, 0), c.performer);
        EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 1), c.track1);
        EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 2), c.track2);
    }
}

// A data track without a length in a TOC is given the one the file holds,
// and lies where the sheet puts it.
TEST_F(ImageCheckTest, TocDataTrackWithoutLengthOpens)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(150));
    writeFile(path(QStringLiteral("d.toc")),
              "CD_ROM_XA\nTRACK AUDIO\nFILE \"d.bin\" 0 00:01:25\nTRACK MODE2_RAW\n"
              "DATAFILE \"d.bin\" #235200\n");
    QString reason;
    CdioHandle h = openSource(path(QStringLiteral("d.toc")), &reason);
    ASSERT_TRUE(h) << reason.toStdString();
    EXPECT_EQ(cdio_get_num_tracks(h.get()), 2);
    EXPECT_EQ(cdio_get_track_lsn(h.get(), 2), 100);
    EXPECT_EQ(cdio_get_track_lsn(h.get(), CDIO_CDROM_LEADOUT_TRACK), 150);
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}
QByteArray be64(quint64 v)
{
    return be32(quint32(v >> 32)) + be32(quint32(v));
}

// An NRG (version 2) of one audio track of `count` sectors.
QByteArray nrgOf(long count)
{
    QByteArray data = sectors(count, 7);
    QByteArray cuex;
    auto entry = [&](int track, int index, qint32 lba) {
        cuex += char(0x01);
        cuex += char(track);
        cuex += char(index);
        cuex += char(0);
        cuex += be32(quint32(lba));
    };
    entry(0, 0, -150);
    entry(1, 0, -150);
    entry(1, 1, 0);
    entry(0xAA, 1, qint32(count));
    QByteArray dao = be32(22 + 42) + QByteArray(14, 0) + QByteArray(2, 0) + char(1) + char(1);
    dao += QByteArray(12, 0) + char(0x09) + char(0x30) + char(7) + char(0) + QByteArray(2, 0);
    dao += be64(0) + be64(0) + be64(quint64(data.size()));
    QByteArray chunks = "CUEX" + be32(quint32(cuex.size())) + cuex;
    chunks += "DAOX" + be32(quint32(dao.size())) + dao;
    chunks += "SINF" + be32(4) + be32(1);
    chunks += "END!" + be32(0);
    return data + chunks + "NER5" + be64(quint64(data.size()));
}

TEST_F(ImageCheckTest, NrgFilesAreRefusedWithTheirReason)
{
    const QByteArray good = nrgOf(100);
    const qint64 chunkAt = 100 * 2352;
    QByteArray footerPast = good;
    footerPast.replace(footerPast.size() - 8, 8, be64(quint64(1) << 62));
    QByteArray chunkPast = good;
    chunkPast.replace(int(chunkAt) + 4, 4, be32(0x7fffffff));
    QByteArray cdtx = good;
    cdtx.insert(int(chunkAt), "CDTX" + be32(17) + QByteArray(17, 'x'));
    QByteArray manyTracks = good;
    manyTracks[int(chunkAt) + 16 * 2 + 8 + 8 + 22 - 1] = char(120);
    struct NrgCase
    {
        const char *name;
        QByteArray bytes;
        bool ok;
        const char *reason;
    };
    const std::vector<NrgCase> cases = {
        {"one track", good, true, ""},
        {"a footer past the end", footerPast, false, "footer"},
        {"a chunk past the footer", chunkPast, false, "past the footer"},
        {"a CD-TEXT chunk of broken packs", cdtx, false, "CD-TEXT"},
        {"no footer", sectors(10), false, "footer"},
    };
    for (const NrgCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(QStringLiteral("x.nrg")), c.bytes);
        const ImageCheck r = checkImage(path(QStringLiteral("x.nrg")));
        EXPECT_EQ(r.ok, c.ok) << r.reason.toStdString();
        EXPECT_EQ(bool(openSource(path(QStringLiteral("x.nrg")))), c.ok);
        if (!c.ok)
            EXPECT_TRUE(r.reason.contains(QLatin1String(c.reason))) << r.reason.toStdString();
    }
}

// tonvik drives on images as users get them: a cut BIN names the tracks it
// cannot hold, a hostile sheet is an unrecognised disc with its reason, and
// neither reaches libcdio's own readers (which crashed on both).
TEST_F(ImageCheckTest, DrivesSaysWhatCannotBeRead)
{
    writeFile(path(QStringLiteral("cut.bin")), sectors(150));
    writeFile(path(QStringLiteral("cut.cue")), cueOf("cut.bin", {0, 100, 200}));
    std::vector<long> many;
    for (long i = 0; i < 120; ++i)
        many.push_back(i);
    writeFile(path(QStringLiteral("many.bin")), sectors(200));
    writeFile(path(QStringLiteral("many.cue")), cueOf("many.bin", many));
    writeFile(path(QStringLiteral("only0.cue")),
              "FILE \"cut.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 00 00:00:00\n");
    QByteArray nrg = nrgOf(20);
    nrg.replace(nrg.size() - 8, 8, be64(~quint64(0) >> 1));
    writeFile(path(QStringLiteral("big.nrg")), nrg);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList names = {QStringLiteral("cut.cue"),
                               QStringLiteral("many.cue"),
                               QStringLiteral("only0.cue"),
                               QStringLiteral("big.nrg")};
    QStringList images;
    for (const QString &n : names)
        images << path(n);
    env.insert(QStringLiteral("TONVIK_DISC_IMAGES"), images.join(QLatin1Char(':')));
    const tonvik::test::ToolRun run = tonvik::test::runTool({QStringLiteral("drives")}, env);
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QStringList lines = run.outLines();
    ASSERT_GE(lines.size(), 4) << run.out.constData();
    const auto lineOf = [&](const QString &name) { return lines.filter(path(name)).value(0); };
    EXPECT_TRUE(lineOf(names[0]).endsWith(QLatin1String(", tracks 2, 3 cannot be read")))
        << lineOf(names[0]).toStdString();
    EXPECT_TRUE(lineOf(names[1]).contains(QLatin1String("unrecognised disc: ")));
    EXPECT_TRUE(lineOf(names[1]).contains(QLatin1String("99")));
    EXPECT_TRUE(lineOf(names[2]).contains(QLatin1String("unrecognised disc: ")));
    EXPECT_TRUE(lineOf(names[2]).contains(QLatin1String("INDEX 01")));
    EXPECT_TRUE(lineOf(names[3]).contains(QLatin1String("unrecognised disc: ")));
}

// Mutated sheets and NRG files: the checker never crashes, and whatever it
// lets through libcdio opens and reads without harm (run under
// AddressSanitizer to see the harm).
TEST_F(ImageCheckTest, FuzzedImagesNeverReachLibcdioBroken)
{
    writeFile(path(QStringLiteral("d.bin")), sectors(400));
    std::mt19937 rng(20261214);
    const std::vector<QByteArray> seeds = {
        cueOf("d.bin", {0, 100, 200, 300}),
        "REM made elsewhere\nCATALOG 0000000000000\nTITLE \"A\"\nFILE \"d.bin\" BINARY\n"
        "  TRACK 01 AUDIO\n    ISRC USABC2600001\n    INDEX 00 00:00:00\n    INDEX 01 00:00:30\n"
        "  TRACK 02 MODE1/2352\n    FLAGS DCP\n    INDEX 01 00:02:00\n",
        "CD_DA\nCD_TEXT { LANGUAGE_MAP { 0 : EN } LANGUAGE 0 { TITLE \"x\" } }\nTRACK AUDIO\n"
        "FILE \"d.bin\" 0 00:02:00\nSTART 00:00:10\nTRACK AUDIO\nFILE \"d.bin\" 00:02:00\n",
        "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"d.bin\" 00:01:00\nTRACK MODE2_RAW\n"
        "DATAFILE \"d.bin\" #176400\n",
    };
    const std::vector<QByteArray> pieces = {"99", "100", "00:00:00", "4294967296", "TRACK 100 AUDIO\n",
                                            "INDEX 00 00:00:00\n", "\"", "{", "}", "MODE2",
                                            "gone.bin", "INDEX 01 99:59:74\n", "-1", "\n", ":"};
    int accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        QByteArray sheet = seeds[std::size_t(round) % seeds.size()];
        const bool toc = sheet.startsWith("CD_");
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const int at = int(rng() % quint32(sheet.size() + 1));
            switch (rng() % 4) {
            case 0:
                sheet.insert(at, pieces[rng() % pieces.size()]);
                break;
            case 1:
                sheet.remove(at, int(rng() % 12));
                break;
            case 2:
                if (at < sheet.size())
                    sheet[at] = char('0' + rng() % 10);
                break;
            default:
                if (round % 50 == 0)
                    for (int t = 0; t < 110; ++t)
                        sheet += toc ? "TRACK AUDIO\nFILE \"d.bin\" 0\n"
                                     : "TRACK 05 AUDIO\nINDEX 01 00:00:00\n";
                break;
            }
        }
        const QString name = toc ? QStringLiteral("f.toc") : QStringLiteral("f.cue");
        writeFile(path(name), sheet);
        const ImageCheck r = checkImage(path(name));
        if (!r.ok) {
            EXPECT_FALSE(r.reason.isEmpty());
            continue;
        }
        ++accepted;
        EXPECT_LE(r.tracks.size(), 99u);
        CdioHandle h = openSource(path(name));
        if (!h)
            continue;
        const track_t n = cdio_get_num_tracks(h.get());
        EXPECT_LE(int(n), 99);
        char buffer[2352];
        cdio_read_audio_sectors(h.get(), buffer, 0, 1);
    }
    EXPECT_GT(accepted, 0);

    const QByteArray nrg = nrgOf(60);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = nrg;
        const int tailStart = 60 * 2352;
        for (int e = 0; e < 1 + int(rng() % 3); ++e) {
            const int at = tailStart + int(rng() % quint32(bytes.size() - tailStart));
            bytes[at] = char(rng() % 2 ? rng() : 0xff);
        }
        writeFile(path(QStringLiteral("f.nrg")), bytes);
        const ImageCheck r = checkImage(path(QStringLiteral("f.nrg")));
        if (!r.ok)
            continue;
        CdioHandle h = openSource(path(QStringLiteral("f.nrg")));
        if (h) {
            char buffer[2352];
            cdio_read_audio_sectors(h.get(), buffer, 0, 1);
        }
    }
}

} // namespace
