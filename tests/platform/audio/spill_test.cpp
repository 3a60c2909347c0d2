// Where a sound's samples live: a 16-bit WAV read where it lies, decoded
// material and effects' results in spill files of the temporary folder,
// what happens when a file the sound reads changes, a full disk there, and
// spill files left by a program that was killed.
#include "engine_fixture.h"

#include "platform/audio/spill.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tonvik::test {
namespace {

// RssAnon of /proc/self/status in bytes: the program's own memory, not the
// page cache's copies of files.
std::int64_t rssAnon()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// The files named as spill files are: "tonvik-spill-<pid>-<six letters or digits>".
QStringList spillFiles(const QString &folder)
{
    static const QRegularExpression named(
        QStringLiteral("^tonvik-spill-[0-9]+-[A-Za-z0-9]{6}$"));
    return QDir(folder)
        .entryList({QStringLiteral("tonvik-spill-*")}, QDir::Files | QDir::Hidden)
        .filter(named);
}

class SpillTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        spill = env.root() + QStringLiteral("spill/");
        engine->setTempFolder(spill);
    }

    // The sound's samples as 16-bit, per channel.
    std::vector<std::vector<std::int16_t>> now() const { return contents(); }

    // The 16-bit samples of a WAV file, per channel.
    static std::vector<std::vector<std::int16_t>> fileContents(const QString &file)
    {
        SF_INFO info{};
        SNDFILE *sf = sf_open(file.toLocal8Bit().constData(), SFM_READ, &info);
        if (!sf)
            return {};
        std::vector<std::int16_t> inter(std::size_t(info.frames * info.channels));
        sf_readf_short(sf, inter.data(), info.frames);
        sf_close(sf);
        std::vector<std::vector<std::int16_t>> out(std::size_t(info.channels));
        for (std::size_t i = 0; i < inter.size(); ++i)
            out[i % std::size_t(info.channels)].push_back(inter[i]);
        return out;
    }

    // The reference with [a, b) cut and pasted back at p (p counted after
    // the cut), as Cut then Paste at p do.
    static std::vector<std::vector<std::int16_t>>
    cutPasted(std::vector<std::vector<std::int16_t>> ref, std::int64_t a, std::int64_t b, std::int64_t p)
    {
        for (auto &ch : ref) {
            std::vector<std::int16_t> piece(ch.begin() + a, ch.begin() + b);
            ch.erase(ch.begin() + a, ch.begin() + b);
            ch.insert(ch.begin() + p, piece.begin(), piece.end());
        }
        return ref;
    }

    void cutPaste(std::int64_t a, std::int64_t b, std::int64_t p)
    {
        select(a, b);
        engine->Cut();
        select(p, p);
        engine->Paste();
    }

    QString spill;
};

TEST_F(SpillTest, A16BitWavIsReadWhereItLiesAndDecodedMaterialGoesToASpillFileRemovedAtClose)
{
    const auto ref = openNoise(5 * audio::Block::kFrames + 77);
    for (const auto &t : editor->sound().tracks)
        for (const auto &b : t->blocks()) {
            ASSERT_NE(b->file(), nullptr);
            EXPECT_FALSE(b->file()->isSpill());
        }
    EXPECT_TRUE(spillFiles(spill).isEmpty()) << "a 16-bit WAV needs no spill file";
    EXPECT_EQ(now(), ref);

    // An effect's result goes to a spill file; undo brings back the file's
    // own samples, redo the spilled ones.
    engine->transform().Amplify(50);
    EXPECT_EQ(spillFiles(spill).size(), 1);
    const auto halved = now();
    EXPECT_NE(halved, ref);
    engine->Undo();
    EXPECT_EQ(now(), ref);
    engine->Redo();
    EXPECT_EQ(now(), halved);

    // A decoded file (FLAC) is spilled too; closing removes every spill file
    // the sound and its history held.
    const QString flac = path(QStringLiteral("noise.flac"));
    ASSERT_TRUE(runProgram(QStringLiteral("sox"), {path(QStringLiteral("noise.wav")), flac}));
    engine->Open(flac);
    EXPECT_EQ(now(), ref);
    EXPECT_EQ(spillFiles(spill).size(), 1) << "the effect's file went with the old sound";
    engine->Close();
    EXPECT_TRUE(spillFiles(spill).isEmpty());
}

// A long file read where it lies opens before its summaries for drawing
// are made: the first picture leaves out what is not summarised yet, the
// summaries are made on a thread that has the picture drawn again, and the
// picture then is the whole one (as the saved picture, which waits for
// every summary).
TEST_F(SpillTest, APictureOfASoundJustOpenedFillsInAsItsSummariesAreMade)
{
    openNoise(40 * audio::Block::kFrames);
    const QSize size(600, 200);
    engine->setViewSize(size);
    auto ready = [&] {
        for (const auto &t : editor->sound().tracks)
            for (const auto &b : t->blocks())
                if (!b->summaryReady())
                    return false;
        return true;
    };
    ASSERT_FALSE(ready());
    int redrawn = 0;
    QObject::connect(engine.get(), &audio::AudioEditor2::PreviewChanged, [&] { ++redrawn; });
    QImage first(size, QImage::Format_RGB32);
    {
        QPainter p(&first);
        engine->paintView(p, size);
    }
    EXPECT_FALSE(ready()) << "the first picture made only a few summaries";
    for (int i = 0; i < 3000 && !(ready() && redrawn > 0); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(ready());
    EXPECT_GT(redrawn, 0);
    QImage later(size, QImage::Format_RGB32);
    {
        QPainter p(&later);
        engine->paintView(p, size);
    }
    const QString bmp = path(QStringLiteral("view.bmp"));
    engine->SaveImage(bmp);
    EXPECT_EQ(later, QImage(bmp).convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(first, later);
}

// 16-bit, 24-bit and float WAVs of one to three channels are read where
// they lie: the sound's samples are the ones libsndfile reads, and saving in
// the file's own format gives the file's samples back.
TEST_F(SpillTest, WavsOfEverySampleTypeTheBlocksUseAreReadWhereTheyLieExactly)
{
    auto readAll = [](const QString &file, std::vector<int> *ints, std::vector<float> *floats) {
        SF_INFO info{};
        SNDFILE *sf = sf_open(file.toLocal8Bit().constData(), SFM_READ, &info);
        if (!sf)
            return SF_INFO{};
        const std::size_t n = std::size_t(info.frames * info.channels);
        if (ints) {
            ints->resize(n);
            sf_readf_int(sf, ints->data(), info.frames);
            sf_seek(sf, 0, SEEK_SET);
        }
        if (floats) {
            floats->resize(n);
            sf_readf_float(sf, floats->data(), info.frames);
        }
        sf_close(sf);
        return info;
    };
    for (int bits : {16, 24, 32}) {
        for (int channels : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << bits << " bit, " << channels << " channels");
            WavSpec spec;
            spec.bits = bits;
            spec.channels = channels;
            spec.frames = 2 * audio::Block::kFrames + 999;
            const QString in = path(QStringLiteral("in.wav"));
            ASSERT_TRUE(writeWav(in, spec, noise()));
            engine->Open(in);
            const audio::SoundData sound = editor->sound();
            for (const auto &t : sound.tracks)
                for (const auto &b : t->blocks()) {
                    ASSERT_NE(b->file(), nullptr);
                    EXPECT_FALSE(b->file()->isSpill());
                }
            std::vector<float> want;
            std::vector<int> wantInts;
            readAll(in, &wantInts, &want);
            std::vector<float> got(want.size());
            std::vector<float> ch(static_cast<std::size_t>(spec.frames));
            for (int c = 0; c < channels; ++c) {
                sound.tracks[std::size_t(c)]->read(0, spec.frames, ch.data());
                for (std::int64_t i = 0; i < spec.frames; ++i)
                    got[std::size_t(i * channels + c)] = ch[std::size_t(i)];
            }
            EXPECT_EQ(got, want);
            const QString out = path(QStringLiteral("out.wav"));
            engine->Save(false, out);
            std::vector<int> saved;
            const SF_INFO info = readAll(out, &saved, nullptr);
            EXPECT_EQ(info.format, (SF_FORMAT_WAV | (bits == 16   ? SF_FORMAT_PCM_16
                                                     : bits == 24 ? SF_FORMAT_PCM_24
                                                                  : SF_FORMAT_FLOAT)));
            EXPECT_EQ(saved, wantInts);
        }
    }
    // RF64, the WAV of more than 4 GiB, is read where it lies too.
    const QString rf64 = path(QStringLiteral("big.rf64.wav"));
    {
        SF_INFO info{};
        info.samplerate = 96000;
        info.channels = 2;
        info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
        SNDFILE *sf = sf_open(rf64.toLocal8Bit().constData(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr);
        std::vector<int> v(2 * 100000);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = int((i * 2654435761u) & 0xFFFFFF00u);
        sf_writef_int(sf, v.data(), 100000);
        sf_close(sf);
    }
    engine->Open(rf64);
    const audio::SoundData sound = editor->sound();
    ASSERT_EQ(sound.length(), 100000);
    for (const auto &t : sound.tracks)
        for (const auto &b : t->blocks())
            EXPECT_TRUE(b->file() && !b->file()->isSpill());
    std::vector<float> want;
    readAll(rf64, nullptr, &want);
    std::vector<float> ch(100000);
    for (int c = 0; c < 2; ++c) {
        sound.tracks[std::size_t(c)]->read(0, 100000, ch.data());
        for (std::size_t i = 0; i < ch.size(); i += 997)
            EXPECT_EQ(ch[i], want[2 * i + std::size_t(c)]) << i;
    }
}

// A temporary folder that cannot be made (a stored setting naming a folder
// that is gone, say) does not stop the work: the spill file goes to the
// user's cache folder, and is removed from there at close.
TEST_F(SpillTest, AnUnusableTemporaryFolderFallsBackToTheCacheFolder)
{
    const auto ref = openNoise(3 * audio::Block::kFrames);
    const QString flac = path(QStringLiteral("noise.flac"));
    ASSERT_TRUE(runProgram(QStringLiteral("sox"), {path(QStringLiteral("noise.wav")), flac}));
    QFile blocker(env.root() + QStringLiteral("plain-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    engine->setTempFolder(env.root() + QStringLiteral("plain-file/temp/"));
    // A cache folder of the test's own: other test programs running beside
    // it use the usual one.
    const EnvVar cache("XDG_CACHE_HOME", env.root() + QStringLiteral("cache"));
    const QString fallback = audio::defaultSpillFolder();
    ASSERT_TRUE(fallback.startsWith(env.root()));
    const int before = spillFiles(fallback).size();
    engine->Open(flac);
    EXPECT_EQ(now(), ref);
    EXPECT_EQ(spillFiles(fallback).size(), before + 1);
    engine->Close();
    EXPECT_EQ(spillFiles(fallback).size(), before);
}

// Two minutes of 8-channel 384 kHz silence compress to a few tens of
// kilobytes of FLAC but decode to 737 MB of samples: they go to the spill
// file, and the program's own memory grows by little more than the
// summaries for drawing.
TEST_F(SpillTest, AHugeDecodedSoundOpensInBoundedMemory)
{
    const QString flac = path(QStringLiteral("silence.flac"));
    ASSERT_TRUE(runProgram(QStringLiteral("sox"),
                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("384000"),
                     QStringLiteral("-c"), QStringLiteral("8"), QStringLiteral("-b"),
                     QStringLiteral("16"), QStringLiteral("-D"), flac, QStringLiteral("trim"), QStringLiteral("0"),
                     QStringLiteral("120")}));
    const std::int64_t before = rssAnon();
    ASSERT_GT(before, 0);
    engine->Open(flac);
    const std::int64_t grown = rssAnon() - before;
    EXPECT_EQ(engine->position().length(), 120 * 384000);
    EXPECT_EQ(engine->fileInfo().channels(), 8);
    EXPECT_LT(grown, 96ll << 20) << "RssAnon grew by " << grown / (1 << 20) << " MB";
    // Still the sound: a stretch in the middle reads as silence, and cutting
    // and undoing work on it.
    std::vector<float> mid(4096, 1.0f);
    editor->sound().tracks[7]->read(60 * 384000, 4096, mid.data());
    EXPECT_EQ(mid, std::vector<float>(4096, 0.0f));
    select(1000, 384000 * 30);
    engine->Cut();
    EXPECT_EQ(engine->position().length(), 120 * 384000 - (384000 * 30 - 1000));
    engine->Undo();
    EXPECT_EQ(engine->position().length(), 120 * 384000);
}

// Another program replacing the file by a new one (renamed over it, as
// most programs save) or deleting it leaves the sound as it was: the
// engine keeps the file open. Written over in place, the file is copied
// while its writer waits, and the sound is kept too. With no room for the
// copy the file no longer holds the sound: saving, effects and pasting say
// so and change nothing, and undo still works.
TEST_F(SpillTest, ASourceReplacedDeletedOrWrittenOverKeepsTheSoundUnlessItsCopyHasNoRoom)
{
    // Written in place: the file is copied while its writer waits, so the
    // sound is kept; with no room for the copy it is said to be lost.
    enum How { RenamedOver, Deleted, WrittenInPlace, WrittenInPlaceBySox, WrittenInPlaceNoRoom };
    for (How how :
         {RenamedOver, Deleted, WrittenInPlace, WrittenInPlaceBySox, WrittenInPlaceNoRoom}) {
        SCOPED_TRACE(int(how));
        constexpr int k = audio::Block::kFrames;
        const auto ref = openNoise(10 * k + 500);
        const QString source = path(QStringLiteral("noise.wav"));
        // Two undo steps; the blocks away from the edits are the file's.
        cutPaste(3 * k + 1000, 4 * k + 500, 6 * k + 7);
        const auto edited = cutPasted(ref, 3 * k + 1000, 4 * k + 500, 6 * k + 7);
        ASSERT_EQ(now(), edited);
        WavSpec other;
        other.frames = 1000;
        switch (how) {
        case RenamedOver: {
            const QString fresh = path(QStringLiteral("fresh.wav"));
            ASSERT_TRUE(writeWav(fresh, other, sine(1000, 44100)));
            ASSERT_EQ(::rename(fresh.toLocal8Bit().constData(), source.toLocal8Bit().constData()), 0);
            break;
        }
        case Deleted:
            ASSERT_TRUE(QFile::remove(source));
            break;
        case WrittenInPlaceBySox: {
            // Another program writing its output over the file.
            const QString fresh = path(QStringLiteral("fresh.wav"));
            ASSERT_TRUE(writeWav(fresh, other, sine(1000, 44100)));
            struct stat before
            {
            }, after{};
            ASSERT_EQ(::stat(source.toLocal8Bit().constData(), &before), 0);
            ASSERT_TRUE(runProgram(QStringLiteral("sox"), {fresh, source}));
            ASSERT_EQ(::stat(source.toLocal8Bit().constData(), &after), 0);
            EXPECT_EQ(before.st_ino, after.st_ino) << "sox wrote a new file, not over this one";
            break;
        }
        case WrittenInPlace:
        case WrittenInPlaceNoRoom: {
            // Over the same file, as a program that truncates and writes does.
            std::optional<EnvVar> limit;
            if (how == WrittenInPlaceNoRoom)
                limit.emplace("TONVIK_SPILL_LIMIT", QStringLiteral("1000"));
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(2000000));
            f.seek(100000);
            f.write(QByteArray(50000, 'x'));
            f.close();
            break;
        }
        }
        const QString out = path(QStringLiteral("out.wav"));
        QFile::remove(out);
        if (how != WrittenInPlaceNoRoom) {
            EXPECT_EQ(now(), edited);
            engine->Undo();
            engine->Undo();
            EXPECT_EQ(now(), ref);
            engine->Redo();
            engine->Redo();
            engine->Save(false, out);
            EXPECT_EQ(fileContents(out), edited);
            continue;
        }
        const QString message = audio::lostSourceMessage(source);
        // An effect over the whole sound first: its result holds no block
        // of the file, yet it was made from what the file holds now.
        const std::vector<std::function<void()>> operations = {
            [&] {
                select(0, 0);
                engine->transform().Amplify(50);
            },
            [&] { engine->ConvertSampleType(1, 22050); },
            [&] { engine->Save(false, out); },
            [&] {
                select(10, 20);
                engine->transform().Amplify(50);
            },
        };
        for (std::size_t i = 0; i < operations.size(); ++i) {
            SCOPED_TRACE(i);
            try {
                operations[i]();
                ADD_FAILURE() << "the operation succeeded";
            } catch (const audio::EngineError &e) {
                EXPECT_EQ(e.message().toStdString(), message.toStdString());
            }
            EXPECT_EQ(engine->position().length(), std::int64_t(ref[0].size()));
        }
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(editor->undoSteps(), 2) << "the cut and the paste, nothing more";
        engine->Undo();
        engine->Undo();
        EXPECT_EQ(engine->position().length(), std::int64_t(ref[0].size()));
        EXPECT_EQ(editor->redoSteps(), 2);
    }
}

// A WAV still being written when it is opened (a take the recorder is
// still writing, its writer appending and rewriting the header's sizes as it
// goes) opens as it stands then. Its writer going on is no change by another
// program: the sound edits, plays through its samples and saves as any other.
TEST_F(SpillTest, AWavStillBeingWrittenOpensAsItStandsAndEditsAndSaves)
{
    constexpr int k = audio::Block::kFrames;
    WavSpec spec;
    spec.frames = 3 * k + 100;
    const QString take = path(QStringLiteral("take.wav"));
    ASSERT_TRUE(writeWav(take, spec, noise()));
    const auto inter = renderPcm16(spec, noise());
    std::vector<std::vector<std::int16_t>> ref(2);
    for (std::size_t i = 0; i < inter.size(); ++i)
        ref[i % 2].push_back(inter[i]);
    QFile writer(take);
    ASSERT_TRUE(writer.open(QIODevice::ReadWrite));
    engine->Open(take);
    ASSERT_EQ(now(), ref);
    // The recording goes on: more frames, then the sizes in the header.
    ASSERT_TRUE(writer.seek(writer.size()));
    const QByteArray more(4 * 5000, '\x11');
    ASSERT_EQ(writer.write(more), more.size());
    const auto putLe32 = [&](qint64 at, std::uint32_t v) {
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        ASSERT_TRUE(writer.seek(at));
        ASSERT_EQ(writer.write(b, 4), 4);
    };
    putLe32(4, std::uint32_t(writer.size() - 8));
    putLe32(40, std::uint32_t(writer.size() - 44));
    ASSERT_TRUE(writer.flush());

    EXPECT_EQ(now(), ref);
    const QString out = path(QStringLiteral("out.wav"));
    engine->Save(false, out);
    EXPECT_EQ(fileContents(out), ref);
    cutPaste(10, k + 5, 2 * k);
    const auto edited = cutPasted(ref, 10, k + 5, 2 * k);
    EXPECT_EQ(now(), edited);
    select(0, 0);
    engine->transform().Amplify(50);
    engine->Undo();
    engine->Save(false, out);
    EXPECT_EQ(fileContents(out), edited);
    engine->Undo();
    engine->Undo();
    EXPECT_EQ(now(), ref);
    writer.close();
}

// Saving over the file the sound reads writes exactly the edited sound;
// the sound goes on reading what it read (the old file, still open), so
// undo and a second save bring the original back.
TEST_F(SpillTest, SavingOverTheSourceGivesExactlyTheEditedSound)
{
    const auto ref = openNoise(4 * audio::Block::kFrames + 321);
    const QString source = path(QStringLiteral("noise.wav"));
    cutPaste(10, 100000, 150000);
    const auto edited = cutPasted(ref, 10, 100000, 150000);
    engine->Save(false, source);
    EXPECT_EQ(fileContents(source), edited);
    EXPECT_EQ(now(), edited);
    engine->Undo();
    engine->Undo();
    EXPECT_EQ(now(), ref);
    engine->Save(false, source);
    EXPECT_EQ(fileContents(source), ref);
    // And the saved file opens and edits again.
    engine->Open(source);
    EXPECT_EQ(now(), ref);
}

// Saving reads a stretch of a 16-bit WAV read where it lies as it lies, all
// channels at once; across block ends, and with an edit inside the stretch
// (read channel by channel there), the saved samples are exactly the sound's.
TEST_F(SpillTest, SavingAStretchOfAFileReadWhereItLiesGivesItsSamplesExactly)
{
    constexpr int k = audio::Block::kFrames;
    for (int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        const auto ref = openNoise(6 * k + 11, channels);
        const QString out = path(QStringLiteral("stretch.wav"));
        auto part = [](const std::vector<std::vector<std::int16_t>> &all, std::int64_t a,
                       std::int64_t b) {
            std::vector<std::vector<std::int16_t>> v;
            for (const auto &ch : all)
                v.emplace_back(ch.begin() + a, ch.begin() + b);
            return v;
        };
        select(k - 123, 4 * k + 77);
        engine->Save(true, out);
        EXPECT_EQ(fileContents(out), part(ref, k - 123, 4 * k + 77));
        cutPaste(2 * k + 5, 2 * k + 1005, 3 * k);
        const auto edited = now();
        select(k - 123, 4 * k + 77);
        engine->Save(true, out);
        EXPECT_EQ(fileContents(out), part(edited, k - 123, 4 * k + 77));
    }
}

// A full disk in the temporary folder (a size limit here) fails the
// operation that needed the space with a message naming the folder; the
// sound and its undo history stay as they were, and the failed operation
// leaves no spill file behind.
TEST_F(SpillTest, AFullDiskInTheTemporaryFolderFailsTheOperationAndKeepsTheSound)
{
    const auto ref = openNoise(4 * audio::Block::kFrames);
    cutPaste(0, 1000, 2000);
    const auto edited = now();
    const QString flac = path(QStringLiteral("noise.flac"));
    ASSERT_TRUE(runProgram(QStringLiteral("sox"), {path(QStringLiteral("noise.wav")), flac}));
    const QString expected = QStringLiteral("The disk holding the temporary folder %1 is full. "
                                            "Free some space there, or choose another temporary "
                                            "folder.")
                                 .arg(spill);
    {
        const EnvVar limit("TONVIK_SPILL_LIMIT", QStringLiteral("300000"));
        const std::vector<std::function<void()>> operations = {
            [&] { engine->transform().Amplify(50); },
            [&] { engine->transform().Reverse(); },
            [&] { engine->PasteFile(flac); },
            [&] { engine->ConvertSampleType(1, 22050); },
            [&] { engine->Open(flac); },
        };
        for (std::size_t i = 0; i < operations.size(); ++i) {
            SCOPED_TRACE(i);
            select(100, 3 * audio::Block::kFrames);
            try {
                operations[i]();
                ADD_FAILURE() << "the operation succeeded";
            } catch (const audio::EngineError &e) {
                EXPECT_EQ(e.message().toStdString(), expected.toStdString());
            }
            EXPECT_EQ(now(), edited);
            EXPECT_EQ(editor->undoSteps(), 2);
            EXPECT_TRUE(spillFiles(spill).isEmpty()) << spillFiles(spill).join(QLatin1Char(' ')).toStdString();
        }
    }
    // With room again the same work succeeds, and undo goes back through it.
    engine->transform().Amplify(50);
    EXPECT_EQ(editor->undoSteps(), 3);
    engine->Undo();
    engine->Undo();
    engine->Undo();
    EXPECT_EQ(now(), ref);
}

// The child's part of the next test: opens a FLAC (spilled) in the given
// temporary folder, says so and waits to be killed.
TEST(SpillHelper, DISABLED_HoldASpillFileUntilKilled)
{
    const QByteArray folder = qgetenv("TONVIK_TEST_SPILL_FOLDER");
    const QByteArray flac = qgetenv("TONVIK_TEST_SPILL_FLAC");
    ASSERT_FALSE(folder.isEmpty());
    auto engine = audio::createAudioEditor();
    engine->setTempFolder(QString::fromLocal8Bit(folder));
    engine->Open(QString::fromLocal8Bit(flac));
    QFile ready(QString::fromLocal8Bit(folder) + QStringLiteral("../ready"));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    QThread::sleep(120);
}

// A program killed while it holds a spill file leaves it behind; the next
// engine made for that folder removes it. While the program lives its file
// is left alone, and files the suite did not make are never touched.
TEST_F(SpillTest, SpillFilesOfAKilledProgramAreRemovedAtTheNextStartAndOnlyThose)
{
    openNoise(2 * audio::Block::kFrames);
    const QString flac = path(QStringLiteral("noise.flac"));
    ASSERT_TRUE(runProgram(QStringLiteral("sox"), {path(QStringLiteral("noise.wav")), flac}));
    const QString folder = env.root() + QStringLiteral("other/spill/");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Files that only look like ours, or are someone else's.
    const QStringList foreign = {QStringLiteral("notes.txt"), QStringLiteral("tonvik-spill"),
                                 QStringLiteral("spill-123-abc"),
                                 QStringLiteral("tonvik-spill-notes.txt"),
                                 QStringLiteral("tonvik-spill-123-abcdef.wav"),
                                 QStringLiteral("tonvik-spill-123-abc")};
    for (const QString &name : foreign) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TONVIK_TEST_SPILL_FOLDER"), folder);
    e.insert(QStringLiteral("TONVIK_TEST_SPILL_FLAC"), flac);
    child.setProcessEnvironment(e);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=SpillHelper.DISABLED_HoldASpillFileUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    const QString ready = env.root() + QStringLiteral("other/ready");
    for (int i = 0; i < 600 && !QFile::exists(ready); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(ready)) << child.readAll().toStdString();
    const QStringList held = spillFiles(folder);
    ASSERT_EQ(held.size(), 1);

    // A program starting while the child lives leaves its file alone.
    audio::removeLeftoverSpillFiles(folder);
    EXPECT_TRUE(spillFiles(folder) == held);

    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_TRUE(spillFiles(folder) == held) << "a killed program removes nothing";

    // A leftover that carries this process's number: the program before
    // it in a container or sandbox often had the same one.
    const QString samePid =
        folder + QStringLiteral("tonvik-spill-%1-Ab3xZ9").arg(qint64(::getpid()));
    {
        QFile f(samePid);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // The next start: an engine given that folder.
    auto next = audio::createAudioEditor();
    next->setTempFolder(folder);
    EXPECT_TRUE(spillFiles(folder).isEmpty()) << spillFiles(folder).join(QLatin1Char(' ')).toStdString();
    for (const QString &name : foreign)
        EXPECT_TRUE(QFile::exists(folder + name)) << name.toStdString();

    // This process's own spill files in use stay, and so does their sound.
    next->Open(flac);
    const QStringList ours = spillFiles(folder);
    ASSERT_EQ(ours.size(), 1);
    audio::removeLeftoverSpillFiles(folder);
    editor->setTempFolder(folder);
    EXPECT_TRUE(spillFiles(folder) == ours);
    next->Close();
    EXPECT_TRUE(spillFiles(folder).isEmpty());
}

} // namespace
} // namespace tonvik::test
