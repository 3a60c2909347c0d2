// Opening and saving: round trips through every format, damaged inputs, and
// saves that fail without harming the file already there.
#include "engine_fixture.h"
#include "platform/audio/codec.h"
#include "platform/audio/stream_decoder.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <sndfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace tonvik::test {
namespace {

std::vector<std::int16_t> readShorts(const QString &path, SF_INFO *info)
{
    *info = SF_INFO{};
    SNDFILE *sf = sf_open(path.toUtf8().constData(), SFM_READ, info);
    if (!sf)
        return {};
    std::vector<std::int16_t> v(static_cast<std::size_t>(info->frames * info->channels));
    sf_readf_short(sf, v.data(), info->frames);
    sf_close(sf);
    return v;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The bitrate of every MPEG Layer III frame from the start of the file (no
// ID3 tag is written), or an empty list when a frame header is broken.
std::vector<int> mp3FrameBitrates(const QByteArray &data)
{
    static const int mpeg1[16] = {
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int mpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    std::vector<int> out;
    int pos = 0;
    while (pos + 4 <= data.size()) {
        const auto *h = reinterpret_cast<const unsigned char *>(data.constData() + pos);
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1)
            return {};
        const int version = (h[1] >> 3) & 3;
        const int kbps = (version == 3 ? mpeg1 : mpeg2)[h[2] >> 4];
        const int rate = rates[version][(h[2] >> 2) & 3];
        if (kbps == 0 || rate == 0)
            return {};
        const int length = (version == 3 ? 144 : 72) * kbps * 1000 / rate + ((h[2] >> 1) & 1);
        out.push_back(kbps);
        pos += length;
    }
    return out;
}

TEST_F(EngineTest, Wav16OpenedAndSavedIsBitIdentical)
{
    QSignalSpy progress(engine.get(), &audio::AudioEditor2::Progress);
    openNoise(100000);
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
    EXPECT_EQ(engine->fileInfo().formatDescription(),
              QStringLiteral("PCM 16 bit, 44100 Hz, Stereo"));
    const QString in = path(QStringLiteral("noise.wav"));
    const QString out = path(QStringLiteral("copy.wav"));

    // Never set: the source's own format. Then set explicitly, after an
    // edit and its undo (the blocks were cut and joined on the way).
    engine->Save(false, out);
    EXPECT_EQ(fileBytes(out), fileBytes(in));
    select(70000, 70010);
    engine->Cut();
    engine->Undo();
    engine->outputFormat().setPcm(44100, 2, 16);
    engine->Save(0, false, out);
    SF_INFO a, b;
    EXPECT_EQ(readShorts(out, &b), readShorts(in, &a));
    EXPECT_EQ(b.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // Saving over the file that is open is safe; the selection alone too.
    engine->Save(false, in);
    EXPECT_EQ(readShorts(in, &b), readShorts(out, &a));
    select(1000, 3000);
    engine->Save(true, out);
    readShorts(out, &b);
    EXPECT_EQ(b.frames, 2000);

    // Another rate and channel count are converted on the way out.
    engine->outputFormat().setPcm(22050, 1, 24);
    engine->Save(false, out);
    readShorts(out, &b);
    EXPECT_EQ(b.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(b.channels, 1);
    EXPECT_EQ(b.samplerate, 22050);
    EXPECT_NEAR(double(b.frames), 50000, 2);
}

TEST_F(EngineTest, TheWaveformFillsInWhileTheSoundStaysUntilTheOpenSucceeds)
{
    openNoise(1000);
    // 8-bit samples are decoded (16-bit, 24-bit and float ones are read
    // where they lie and open at once).
    WavSpec spec;
    spec.bits = 8;
    spec.frames = 12 * audio::Block::kFrames;
    const QString big = path(QStringLiteral("big.wav"));
    ASSERT_TRUE(writeWav(big, spec, sine(440, 44100)));
    int previews = 0;
    QObject::connect(engine.get(), &audio::AudioEditor2::PreviewChanged, [&] {
        ++previews;
        if (previews == 1)
            EXPECT_EQ(engine->position().length(), 1000); // still the old sound
    });
    engine->Open(big);
    EXPECT_GE(previews, 1);
    EXPECT_EQ(engine->position().length(), 12 * audio::Block::kFrames);
}

TEST_F(EngineTest, Wav24And8BitKeepTheirSamples)
{
    for (int bits : {24, 8}) {
        SCOPED_TRACE(bits);
        WavSpec spec;
        spec.bits = bits;
        spec.frames = 70000;
        const QString in = path(QStringLiteral("in%1.wav").arg(bits));
        const QString out = path(QStringLiteral("out%1.wav").arg(bits));
        ASSERT_TRUE(writeWav(in, spec, noise()));
        engine->Open(in);
        EXPECT_EQ(engine->fileInfo().formatDescription(),
                  QStringLiteral("PCM %1 bit, 44100 Hz, Stereo").arg(bits));
        engine->Save(false, out);
        EXPECT_EQ(fileBytes(out), fileBytes(in));
    }
}

TEST_F(EngineTest, Mp3SavedAtTheAskedRateChannelsAndBitrateWithExactLength)
{
    openNoise(3 * 44100 + 77);
    struct Case
    {
        int rate, kbps, channels;
        const char *description;
    };
    for (const Case c : {Case{44100, 128, 2, "MPEG Layer 3, 128 kbit/s, 44100 Hz, Stereo"},
                         Case{22050, 64, 1, "MPEG Layer 3, 64 kbit/s, 22050 Hz, Mono"}}) {
        SCOPED_TRACE(c.description);
        auto source = audio::createAudioEditor();
        source->Open(path(QStringLiteral("noise.wav")));
        source->outputFormat().setMp3(c.rate, c.kbps, c.channels);
        const QString out = path(QStringLiteral("out.mp3"));
        source->Save(false, out);
        const QByteArray bytes = fileBytes(out);
        // The info frame leads the file, so players know the exact length.
        EXPECT_TRUE(bytes.left(200).contains("Info"));
        EXPECT_TRUE(bytes.left(400).contains("LAME"));
        const std::vector<int> bitrates = mp3FrameBitrates(bytes);
        ASSERT_GT(bitrates.size(), 10u);
        EXPECT_EQ(std::count(bitrates.begin(), bitrates.end(), c.kbps),
                  std::ptrdiff_t(bitrates.size()));
        engine->Open(out);
        EXPECT_EQ(engine->fileInfo().formatDescription(), QString::fromLatin1(c.description));
        const std::int64_t expected = (3 * 44100 + 77) * std::int64_t(c.rate) / 44100;
        EXPECT_NEAR(engine->position().length(), expected, c.rate == 44100 ? 0 : 2);
    }
    // An Mp3Format object: mono at 32 kbit/s without the info frame.
    audio::Mp3Format f;
    f.sampleRate = 44100;
    f.kbps = 32;
    f.channels = 1;
    f.mode = 3;
    f.infoFrame = 0;
    engine->outputFormat().setMp3(f);
    engine->Save(false, path(QStringLiteral("plain.mp3")));
    EXPECT_FALSE(fileBytes(path(QStringLiteral("plain.mp3"))).left(200).contains("Info"));
}

// An MP3 with both tags: TagLib writes them, as a tag editor would.
void tagMp3(const QString &file)
{
    TagLib::MPEG::File f(file.toUtf8().constData());
    ASSERT_TRUE(f.isValid());
    TagLib::ID3v2::Tag *v2 = f.ID3v2Tag(true);
    v2->setTitle(TagLib::String("Long Title \u00e9", TagLib::String::UTF8));
    v2->setArtist("Some Artist");
    v2->setAlbum("Album Two");
    v2->setTrack(7);
    v2->setComment(TagLib::String(std::string(3000, 'c'))); // a tag of some size
    TagLib::ID3v1::Tag *v1 = f.ID3v1Tag(true);
    v1->setTitle("Short Title");
    v1->setArtist("V1 Artist");
    v1->setYear(1999);
    ASSERT_TRUE(f.save(TagLib::MPEG::File::AllTags));
}

TEST_F(EngineTest, SavingToMp3KeepsTheSourcesId3TagsByteForByte)
{
    openNoise(2 * 44100 + 333);
    const QString source = path(QStringLiteral("tagged.mp3"));
    engine->Save(false, source);
    tagMp3(source);
    const QByteArray original = fileBytes(source);
    ASSERT_TRUE(original.startsWith("ID3"));
    const auto *h = reinterpret_cast<const unsigned char *>(original.constData());
    const int v2size = 10 + ((h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9]);
    const QByteArray v2 = original.left(v2size), v1 = original.right(128);
    ASSERT_TRUE(v1.startsWith("TAG"));

    struct Case
    {
        const char *name;
        bool setFormat; // Save as with an MP3 format of its own, or the source's
    };
    for (const Case c : {Case{"tagged.mp3", false}, Case{"copy.mp3", true}}) {
        SCOPED_TRACE(c.name);
        engine->Open(source);
        const std::int64_t length = engine->position().length();
        if (c.setFormat)
            engine->outputFormat().setMp3(44100, 192, 2);
        const QString out = path(QString::fromLatin1(c.name));
        engine->Save(false, out); // the first case saves over the opened file
        const QByteArray saved = fileBytes(out);
        EXPECT_EQ(saved.left(v2size), v2);
        EXPECT_EQ(saved.right(128), v1);
        // The info frame follows the tag, so the exact length still reads back.
        EXPECT_TRUE(saved.mid(v2size, 200).contains("Info"));
        const std::vector<int> bitrates =
            mp3FrameBitrates(saved.mid(v2size, saved.size() - v2size - 128));
        EXPECT_GT(bitrates.size(), 10u);
        TagLib::MPEG::File back(out.toUtf8().constData());
        ASSERT_NE(back.ID3v2Tag(), nullptr);
        EXPECT_EQ(back.ID3v2Tag()->title().to8Bit(true), "Long Title \u00e9");
        EXPECT_EQ(back.ID3v2Tag()->track(), 7u);
        ASSERT_NE(back.ID3v1Tag(), nullptr);
        EXPECT_EQ(back.ID3v1Tag()->title().to8Bit(), "Short Title");
        auto again = audio::createAudioEditor();
        again->Open(out);
        EXPECT_EQ(again->position().length(), length);
    }

    // WAV stays a plain WAV, and a selection saved as MP3 is a new piece
    // without the whole file's tags.
    engine->Open(source);
    engine->Save(false, path(QStringLiteral("plain.wav")));
    const QByteArray wav = fileBytes(path(QStringLiteral("plain.wav")));
    EXPECT_TRUE(wav.startsWith("RIFF"));
    EXPECT_FALSE(wav.contains("Some Artist"));
    EXPECT_FALSE(wav.contains("V1 Artist"));
    select(1000, 30000);
    engine->Save(true, path(QStringLiteral("piece.mp3")));
    const QByteArray piece = fileBytes(path(QStringLiteral("piece.mp3")));
    EXPECT_FALSE(piece.startsWith("ID3"));
    EXPECT_FALSE(piece.right(128).startsWith("TAG"));
    // A sound from a WAV saved as MP3 gets no tags.
    openNoise(20000);
    engine->Save(false, path(QStringLiteral("fresh.mp3")));
    EXPECT_FALSE(fileBytes(path(QStringLiteral("fresh.mp3"))).startsWith("ID3"));
}

TEST_F(EngineTest, OtherFormatsRoundTrip)
{
    const auto ref = openNoise(44100);
    struct Case
    {
        const char *name;
        const char *description;
        bool exact;
    };
    for (const Case c : {Case{"out.flac", "FLAC 16 bit, 44100 Hz, Stereo", true},
                         Case{"out.ogg", "Ogg Vorbis, 44100 Hz, Stereo", false},
                         Case{"out.mp2", "MPEG Layer 2, 128 kbit/s, 44100 Hz, Stereo", false},
                         // AIFF under its own name, not WAV data named .aiff.
                         Case{"out.aiff", "PCM 16 bit, 44100 Hz, Stereo", true}}) {
        SCOPED_TRACE(c.name);
        auto other = audio::createAudioEditor();
        other->Open(path(QStringLiteral("noise.wav")));
        if (QByteArray(c.name).endsWith("mp2"))
            other->outputFormat().setMp3(audio::Mp3Format{});
        other->Save(false, path(QString::fromLatin1(c.name)));
        if (QByteArray(c.name).endsWith("aiff")) {
            QFile f(path(QString::fromLatin1(c.name)));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.read(4), QByteArray("FORM"));
        }
        auto back = audio::createAudioEditor();
        back->Open(path(QString::fromLatin1(c.name)));
        EXPECT_EQ(back->fileInfo().formatDescription(), QString::fromLatin1(c.description));
        if (c.exact) {
            auto *b = dynamic_cast<audio::AudioEditor *>(back.get());
            std::vector<std::int16_t> v(44100);
            b->sound().tracks[1]->readInt16(0, 44100, v.data());
            EXPECT_EQ(v, ref[1]);
        } else {
            EXPECT_GE(back->position().length(), 44100);
            EXPECT_LT(back->position().length(), 44100 + 4000);
        }
    }
}

// A sound from a format nothing here writes (AAC in an M4A) saved under an
// AIFF name is written as AIFF, as under a WAV name, not refused.
TEST_F(EngineTest, ASoundFromAFormatNotWrittenSavesAsAiffUnderAnAiffName)
{
    const QString m4a = path(QStringLiteral("song.m4a"));
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
              QStringLiteral("lavfi"), QStringLiteral("-i"),
              QStringLiteral("sine=frequency=440:duration=1:sample_rate=44100"),
              QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
              QStringLiteral("aac"), m4a});
    ASSERT_TRUE(ff.waitForFinished(60000));
    ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
    engine->Open(m4a);
    const std::int64_t length = engine->position().length();
    for (const char *name : {"song.aif", "song.AIFF"}) {
        SCOPED_TRACE(name);
        const QString out = path(QString::fromLatin1(name));
        engine->Save(false, out);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(4), QByteArray("FORM"));
        auto back = audio::createAudioEditor();
        back->Open(out);
        EXPECT_EQ(back->position().length(), length);
    }
}

// A file's first bytes choose its decoder; its name's ending only when they
// say nothing. A WAV named ".mp3" had failed with "unknown error" in the
// editor, and an MPEG stream named ".wav" in every reader.
TEST_F(EngineTest, TheFirstBytesChooseTheDecoderWhateverTheName)
{
    openNoise(44100);
    // The formats as the engine writes them, and an MPEG stream without a tag
    // (it starts with a frame header) from the lame program.
    for (const char *name : {"real.flac", "real.ogg", "real.mp2"}) {
        if (QByteArray(name).endsWith("mp2"))
            engine->outputFormat().setMp3(audio::Mp3Format{});
        engine->Save(false, path(QString::fromLatin1(name)));
    }
    ASSERT_EQ(QProcess::execute(QStringLiteral("lame"),
                                {QStringLiteral("--silent"),
                                 path(QStringLiteral("noise.wav")),
                                 path(QStringLiteral("real.mp3"))}),
              0);
    struct Case
    {
        const char *from, *to, *description;
    };
    const Case cases[] = {
        {"noise.wav", "wav.mp3", "PCM 16 bit, 44100 Hz, Stereo"},
        {"noise.wav", "wav.mpeg", "PCM 16 bit, 44100 Hz, Stereo"},
        {"real.flac", "flac.mp3", "FLAC 16 bit, 44100 Hz, Stereo"},
        {"real.ogg", "ogg.mp2", "Ogg Vorbis, 44100 Hz, Stereo"},
        {"real.mp3", "mp3.wav", "MPEG Layer 3, 128 kbit/s, 44100 Hz, Stereo"},
        {"real.mp2", "mp2.ogg", "MPEG Layer 2, 128 kbit/s, 44100 Hz, Stereo"},
        {"real.mp3", "mp3", "MPEG Layer 3, 128 kbit/s, 44100 Hz, Stereo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        const QString file = path(QString::fromLatin1(c.to));
        ASSERT_TRUE(QFile::copy(path(QString::fromLatin1(c.from)), file));
        auto other = audio::createAudioEditor();
        ASSERT_NO_THROW(other->Open(file));
        EXPECT_EQ(other->fileInfo().formatDescription(), QString::fromLatin1(c.description));
        EXPECT_NEAR(double(other->position().length()), 44100.0, 2000);
        // Playback reads the file the same way.
        std::unique_ptr<audio::StreamDecoder> d;
        ASSERT_NO_THROW(d = audio::StreamDecoder::open(file));
        EXPECT_EQ(d->sampleRate(), 44100);
        std::vector<float> buffer(4096 * 2);
        EXPECT_EQ(d->read(buffer.data(), 4096), 4096u);
        EXPECT_FALSE(d->damaged());
    }
}

TEST_F(EngineTest, DamagedInputsFailAndLeaveTheSoundAsItWas)
{
    const auto ref = openNoise(20000);
    engine->markers().add(100, 0, QStringLiteral("kept"));
    select(10, 20);

    WavSpec spec;
    spec.frames = 20000;
    const QString truncated = path(QStringLiteral("truncated.wav"));
    ASSERT_TRUE(writeWav(truncated, spec, sine(440, 44100)));
    QFile::resize(truncated, QFile(truncated).size() / 2);
    QFile garbage(path(QStringLiteral("garbage.mp3")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    QByteArray junk(20000, 0);
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919 + 13) % 251 == 0xFF ? 0 : (i * 7919 + 13) % 251);
    garbage.write(junk);
    garbage.close();
    QFile(path(QStringLiteral("empty.wav"))).open(QIODevice::WriteOnly);
    QFile text(path(QStringLiteral("text.wav")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a sound file at all\n");
    text.close();

    for (const char *name :
         {"truncated.wav", "garbage.mp3", "empty.wav", "text.wav", "missing.wav", "track01.cda"}) {
        SCOPED_TRACE(name);
        try {
            engine->Open(path(QString::fromLatin1(name)));
            ADD_FAILURE() << "opened";
        } catch (const audio::EngineError &e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
        EXPECT_EQ(contents(), ref);
        EXPECT_EQ(engine->markers().count(), 1);
        EXPECT_EQ(engine->position().selectionEnd(), 20);
        EXPECT_EQ(engine->fileInfo().formatDescription(),
                  QStringLiteral("PCM 16 bit, 44100 Hz, Stereo"));
        EXPECT_THROW(engine->PasteFile(path(QString::fromLatin1(name))), audio::EngineError);
        EXPECT_EQ(contents(), ref);
    }
}

TEST_F(EngineTest, AFailedSaveLeavesTheOldFileIntact)
{
    openNoise(20000);
    const QString target = path(QStringLiteral("keep.mp3"));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old contents");
    f.close();
    engine->outputFormat().setMp3(44100, 129, 2); // no such MP3 bitrate
    EXPECT_THROW(engine->Save(false, target), audio::EngineError);
    engine->outputFormat().setPcm(44100, 2, 12); // no such PCM width
    EXPECT_THROW(engine->Save(false, target), audio::EngineError);
    EXPECT_THROW(engine->Save(false, path(QStringLiteral("no/such/folder/x.wav"))),
                 audio::EngineError);
    EXPECT_THROW(engine->Save(false, QString()), audio::EngineError);
    EXPECT_EQ(fileBytes(target), QByteArray("old contents"));
    // Nothing half-written is left behind.
    EXPECT_EQ(QDir(env.workDir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(EngineTest, SamplesPastFullScaleClipOnlyInIntegerFilesAndAreReported)
{
    openNoise(20000);
    engine->transform().Amplify(400);
    QSignalSpy clipped(engine.get(), &audio::AudioEditor2::SaveClipped);

    engine->outputFormat().setPcm(44100, 2, 32);
    const QString floats = path(QStringLiteral("loud_float.wav"));
    engine->Save(false, floats);
    EXPECT_EQ(engine->lastSaveClipped(), 0);
    EXPECT_EQ(clipped.count(), 0);
    SF_INFO info{};
    SNDFILE *sf = sf_open(floats.toUtf8().constData(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    std::vector<float> samples(std::size_t(info.frames * info.channels));
    sf_command(sf, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    sf_readf_float(sf, samples.data(), info.frames);
    sf_close(sf);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1.0f) << "kept past full scale";

    engine->outputFormat().setPcm(44100, 2, 16);
    engine->Save(false, path(QStringLiteral("loud.wav")));
    EXPECT_GT(engine->lastSaveClipped(), 0);
    ASSERT_EQ(clipped.count(), 1);
    EXPECT_EQ(clipped.at(0).at(0).toLongLong(), engine->lastSaveClipped());
}

TEST_F(EngineTest, ExtraInformationWritesMarkersAsCuePoints)
{
    openNoise(20000);
    engine->markers().add(1000, 0, QStringLiteral("one"));
    engine->markers().add(5000, 100, QStringLiteral("two"));
    engine->fileInfo().setSaveExtraInformation(true);
    const QString out = path(QStringLiteral("cues.wav"));
    engine->Save(false, out);
    SF_INFO info{};
    SNDFILE *sf = sf_open(out.toUtf8().constData(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    sf_close(sf);
    ASSERT_EQ(cues.cue_count, 2u);
    EXPECT_EQ(cues.cue_points[0].sample_offset, 1000u);
    EXPECT_EQ(cues.cue_points[1].sample_offset, 5000u);
    // The labels travel in the associated data list, one "labl" per cue.
    const QByteArray bytes = fileBytes(out);
    const qsizetype list = bytes.indexOf("adtl");
    ASSERT_GE(list, 0);
    EXPECT_GE(bytes.indexOf(QByteArray("labl\x08\0\0\0\x01\0\0\0one\0", 16), list), 0);
    EXPECT_GE(bytes.indexOf(QByteArray("labl\x08\0\0\0\x02\0\0\0two\0", 16), list), 0);
    // The file stays a valid WAV of the same sound.
    EXPECT_EQ(info.frames, 20000);
}

TEST_F(EngineTest, CuePointsFollowTheSavedSampleRate)
{
    openNoise(20000);
    engine->markers().add(10000, 0, QStringLiteral("half"));
    engine->fileInfo().setSaveExtraInformation(true);
    engine->outputFormat().setPcm(22050, 2, 16);
    const QString out = path(QStringLiteral("cues22.wav"));
    engine->Save(false, out);
    SF_INFO info{};
    SNDFILE *sf = sf_open(out.toUtf8().constData(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    sf_close(sf);
    EXPECT_EQ(info.samplerate, 22050);
    ASSERT_EQ(cues.cue_count, 1u);
    // The marker stays at the same time: half the frames into the file.
    EXPECT_EQ(cues.cue_points[0].sample_offset, 5000u);
    EXPECT_EQ(cues.cue_points[0].position, 5000u);
}

TEST(PcmContainer, DataBeyondWavsSizesIsWrittenAsRf64)
{
    struct Case
    {
        std::int64_t frames;
        int channels, bits, container;
    };
    const std::int64_t hour44 = 3600LL * 44100, hour96 = 3600LL * 96000;
    const Case cases[] = {
        {hour44, 2, 16, SF_FORMAT_WAV},      // an hour of CD audio: 635 MB
        {6 * hour44, 2, 16, SF_FORMAT_WAV},  // six hours: 3.8 GB, still fits
        {7 * hour44, 2, 16, SF_FORMAT_RF64}, // seven: 4.4 GB
        {4 * hour96, 2, 24, SF_FORMAT_RF64}, // four hours of a 96 kHz transfer
        {hour96, 2, 32, SF_FORMAT_WAV},      // an hour of float: 2.8 GB
        {(0xFFFFFFFFLL - (1 << 20)) / 4, 2, 16, SF_FORMAT_WAV},
        {(0xFFFFFFFFLL - (1 << 20)) / 4 + 1, 2, 16, SF_FORMAT_RF64},
        {1000000000, 8, 8, SF_FORMAT_RF64},
    };
    for (const Case &c : cases)
        EXPECT_EQ(audio::pcmContainerFor(c.frames, c.channels, c.bits), c.container)
            << c.frames << " frames, " << c.channels << " channels, " << c.bits << " bits";
}

} // namespace
} // namespace tonvik::test
