#include "jukebox/core/convert_job.h"

#include "platform/audio/audio_file.h"
#include "shared/helpers.h"
#include "shared/native_path.h"

#include <algorithm>
#include <cstdlib>

namespace tonvik::jukebox {

namespace {

// The name part of a path, byte for byte (no blanks trimmed: they are part
// of the file's name).
QString namePart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A spelling of the file a path names that two paths of one file share as
// far as can be told without the file existing: the folder resolved
// (links, "..") and the whole folded to lower case, so two names that a
// case-insensitive file system takes for one compare equal too. Used only
// to keep two conversions apart, where a false match costs nothing but the
// second core.
QString identity(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash >= 0 ? path.left(slash + 1) : QStringLiteral("./");
    QString resolved = folder;
    if (char *real = ::realpath(nativePath(folder).constData(), nullptr)) {
        resolved = pathFromNative(QByteArray(real)) + QLatin1Char('/');
        std::free(real);
    }
    return (resolved + namePart(path)).toCaseFolded();
}

} // namespace

QString convertOneFile(audio::AudioFile &reader,
                       audio::AudioFile &writer,
                       const ConvertJob &job,
                       std::atomic<int> *progressPerMille,
                       const std::atomic<bool> *cancel)
{
    const auto setProgress = [&](int perMille) {
        if (progressPerMille)
            progressPerMille->store(perMille);
    };
    setProgress(0);
    reader.openRead(job.source);
    if (reader.status() < 0) {
        const QString why = reader.errorText();
        reader.close();
        return why;
    }
    // The reader mixes to the job's channels, before a floating-point
    // source is clipped to 16 bits.
    reader.setReadChannels(job.channels);
    if (job.toMp3) {
        writer.setMp3Format(job.rate, job.kbps, job.channels);
        writer.setMp3Quality(-1); // LAME's own default, as the lame program has it
    } else {
        writer.setPcmFormat(job.rate, job.channels, 16);
    }
    writer.create(job.output,
                  audio::AudioFile::kReplaceWhenDone |
                      (job.keepExisting ? audio::AudioFile::kKeepExisting : 0));
    writer.setSourceFormat(reader.sampleRate(), reader.channels());
    if (writer.status() < 0) {
        const QString why = writer.errorText();
        writer.abandon();
        reader.close();
        return why;
    }
    // One second of sound at a time.
    const int chunk = reader.sampleRate();
    const int frameBytes = reader.bytesPerFrame();
    const std::int64_t total = reader.totalFrames();
    std::int64_t written = 0;
    for (;;) {
        const QByteArray bytes = reader.read(chunk);
        const std::int64_t frames = bytes.size() / frameBytes;
        if (frames <= 0)
            break;
        writer.appendBlock(reinterpret_cast<const std::int16_t *>(bytes.constData()),
                           std::size_t(frames) * std::size_t(frameBytes / 2));
        written = std::min(written + frames, total);
        if (total > 0)
            setProgress(int(written * 1000 / total));
        if (writer.status() < 0 || (cancel && cancel->load()))
            break;
    }
    QString why;
    if (cancel && cancel->load())
        why = QStringLiteral("The conversion was stopped.");
    else if (reader.status() < 0)
        why = reader.errorText();
    else if (writer.status() < 0)
        why = writer.errorText();
    if (why.isEmpty()) {
        writer.close();
        if (writer.status() < 0)
            why = writer.errorText();
    } else {
        writer.abandon();
    }
    reader.close();
    setProgress(1000);
    return why;
}

ConvertJob
convertJobFor(const QString &source, const QString &outputFolder, int rate, int channels, int kbps)
{
    ConvertJob job;
    const QString kind = source.right(3).toUpper();
    QString out;
    if (kind == QLatin1String("WAV") || kind == QLatin1String("MP3")) {
        job.toMp3 = kind == QLatin1String("WAV");
        out = source.left(source.size() - 3) +
              (job.toMp3 ? QStringLiteral("mp3") : QStringLiteral("wav"));
    } else {
        // Any other file the reader decodes (AAC, FLAC, Opus, WMA, ...)
        // becomes MP3 under its name with that ending; the rest is passed
        // over without a word.
        const auto reader = audio::createAudioFile();
        reader->openRead(source);
        const bool decodes = reader->status() >= 0;
        reader->close();
        if (!decodes)
            return job;
        const QString name = namePart(source);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        out = source.left(source.size() - name.size()) + (dot > 0 ? name.left(dot) : name) +
              QStringLiteral(".mp3");
    }
    job.source = source;
    job.output = outputFolder + namePart(out);
    job.rate = rate;
    job.channels = channels;
    job.kbps = kbps;
    return job;
}

QString convertJobRefusal(const ConvertJob &job,
                          const QStringList &sources,
                          const QStringList &earlierOutputs)
{
    if (sameFile(job.source, job.output))
        return QStringLiteral("the output would be the file itself, which is left as it is");
    if (std::any_of(sources.begin(), sources.end(), [&job](const QString &source) {
            return sameFile(source, job.output);
        }))
        return QStringLiteral("its output %1 is one of the files to convert")
            .arg(displayPath(job.output));
    if (earlierOutputs.contains(job.output))
        return QStringLiteral("another file given converts to %1 too").arg(displayPath(job.output));
    return QString();
}

Mp3BitrateRange mp3BitrateRange(int rate)
{
    if (rate >= 32000)
        return {32, 320};
    return {8, rate >= 16000 ? 160 : 64};
}

int mp3BitrateFor(int rate, int kbps)
{
    const Mp3BitrateRange range = mp3BitrateRange(rate);
    return std::clamp(kbps, range.lowest, range.highest);
}

QString mp3BitrateRangeText(int rate)
{
    const Mp3BitrateRange range = mp3BitrateRange(rate);
    return QStringLiteral("MP3 files at %1 Hz take %2 to %3 kbit/s")
        .arg(rate)
        .arg(range.lowest)
        .arg(range.highest);
}

bool convertJobsShareFile(const ConvertJob &a, const ConvertJob &b)
{
    const QStringList mine{identity(a.source), identity(a.output)};
    return mine.contains(identity(b.source)) || mine.contains(identity(b.output));
}

} // namespace tonvik::jukebox
