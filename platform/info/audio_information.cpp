#include "platform/info/audio_information.h"

#include "platform/audio/ffmpeg_input.h"
#include "platform/info/container_scan.h"
#include "platform/info/mpeg_scan.h"
#include "shared/audio_engine.h"
#include "shared/native_path.h"

#include <fileref.h>
#include <tag.h>
#include <taglib.h>

// The properties headers rely on taglib.h being included before them.
#include <aiffproperties.h>
#include <flacfile.h>
#include <mpegfile.h>
#include <wavfile.h>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik::info {

namespace {

QString fromTag(const TagLib::String &s)
{
    return QString::fromStdWString(s.toWString());
}

TagLib::String toTag(const QString &s)
{
    return TagLib::String(s.toStdWString());
}

AudioTags tagsOf(const TagLib::Tag &t)
{
    AudioTags tags;
    tags.title = fromTag(t.title());
    tags.artist = fromTag(t.artist());
    tags.album = fromTag(t.album());
    tags.comment = fromTag(t.comment());
    tags.genre = fromTag(t.genre());
    tags.year = t.year() ? QString::number(t.year()) : QString();
    tags.track = int(t.track());
    return tags;
}

// Containers read by other readers, whose start would never be taken for
// MPEG frames.
bool isOtherContainer(const unsigned char *p, std::int64_t size)
{
    if (size < 12)
        return false;
    return std::memcmp(p, "RIFF", 4) == 0 || std::memcmp(p, "RF64", 4) == 0 ||
           std::memcmp(p, "BW64", 4) == 0 || std::memcmp(p, "FORM", 4) == 0 ||
           std::memcmp(p, "fLaC", 4) == 0 || std::memcmp(p, "OggS", 4) == 0 ||
           std::memcmp(p, "MAC ", 4) == 0 || std::memcmp(p, "wvpk", 4) == 0 ||
           std::memcmp(p, "MPCK", 4) == 0 || std::memcmp(p + 4, "ftyp", 4) == 0;
}

// The sound formats the audio engine opens: the same bounds here, so a file
// this component describes is one the editor can open, and the other way
// round.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannels = 8;

// The lowest bitrate, in bit/s, any codec TagLib reads can keep up over a
// whole file (lossless codecs store digital silence in little more than a
// frame header per block). A stated length that would need fewer bytes is
// damage.
constexpr std::int64_t kMinPlausibleBitsPerSecond = 100;

QString damagedText(const QString &path, const std::string &why)
{
    return QStringLiteral("The file is damaged (%1): %2")
        .arg(QString::fromStdString(why), displayPath(path));
}

QString notAudioText(const QString &path)
{
    return QStringLiteral("Not an audio file this program can read: %1").arg(displayPath(path));
}

// The file's bytes, memory-mapped. Only regular files are opened: a FIFO
// would block the caller until some writer came, a device might never end.
class FileImage
{
public:
    explicit FileImage(const QString &path)
    {
        // O_NONBLOCK: opening a FIFO returns at once and is refused below.
        m_fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st = {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_error = unreadableFileReason(path);
            if (m_error.isEmpty()) // it changed under us
                m_error = QStringLiteral("The file cannot be read: %1").arg(displayPath(path));
            return;
        }
        m_size = st.st_size;
        if (m_size > 0) {
            void *map = ::mmap(nullptr, std::size_t(m_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
            if (map == MAP_FAILED) {
                m_error = QStringLiteral("The file cannot be read: %1").arg(displayPath(path));
                return;
            }
            m_data = static_cast<const unsigned char *>(map);
        }
    }
    ~FileImage()
    {
        if (m_data)
            ::munmap(const_cast<unsigned char *>(m_data), std::size_t(m_size));
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileImage(const FileImage &) = delete;
    FileImage &operator=(const FileImage &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    const unsigned char *data() const { return m_data; }
    std::int64_t size() const { return m_size; }
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    const unsigned char *m_data = nullptr;
    std::int64_t m_size = 0;
    QString m_error;
};

QString mpegFormat(const MpegScan &scan)
{
    const QString version = scan.version == 10   ? QStringLiteral("1")
                            : scan.version == 20 ? QStringLiteral("2")
                                                 : QStringLiteral("2.5");
    return QStringLiteral("MPEG %1 Layer %2").arg(version).arg(scan.layer);
}

int roundedKbps(std::int64_t bytes, std::int64_t samples, int sampleRate)
{
    if (bytes <= 0 || samples <= 0 || sampleRate <= 0)
        return 0;
    return int(double(bytes) * 8.0 * sampleRate / double(samples) / 1000.0 + 0.5);
}

void readTags(const QByteArray &name, AudioTags &tags)
{
    TagLib::FileRef ref(name.constData(), false);
    if (!ref.isNull()) {
        if (ref.tag())
            tags = tagsOf(*ref.tag());
        return;
    }
    // A type TagLib has no name for (ADTS AAC, ...) carries its tags as an
    // MPEG stream does: ID3v2 in front, APE or ID3v1 at the end.
    TagLib::MPEG::File file(name.constData(), false);
    if (file.isValid() && file.tag())
        tags = tagsOf(*file.tag());
}

// Formats only TagLib reads (AIFF, Ogg FLAC and Speex, APE, MP4, ...).
bool readWithTagLib(const QString &path, AudioProperties &props, AudioTags *tags, QString &error)
{
    const QByteArray name = nativePath(path);
    TagLib::FileRef ref(name.constData(), true, TagLib::AudioProperties::Accurate);
    // MPEG streams are the frame scanner's: one it found no frames in is no
    // audio, whatever TagLib would guess from the name; WAV, FLAC and Ogg
    // Vorbis have their own readers above.
    if (ref.isNull() || !ref.audioProperties() || dynamic_cast<TagLib::MPEG::File *>(ref.file()) ||
        dynamic_cast<TagLib::RIFF::WAV::File *>(ref.file()) ||
        dynamic_cast<TagLib::FLAC::File *>(ref.file())) {
        error = notAudioText(path);
        return false;
    }
    const TagLib::AudioProperties *ap = ref.audioProperties();
    props.sampleRate = ap->sampleRate();
    props.channels = ap->channels();
    props.bitrateKbps = ap->bitrate();
    // A header's numbers can be anything: outside the formats the engine
    // opens they are refused by the caller, before any product of them.
    if (props.sampleRate < kMinSampleRate || props.sampleRate > kMaxSampleRate ||
        props.channels < 1 || props.channels > kMaxChannels)
        return true;
    std::int64_t ms = ap->lengthInMilliseconds();
    std::int64_t minBitsPerSecond = kMinPlausibleBitsPerSecond;
    if (auto *aiff = dynamic_cast<const TagLib::RIFF::AIFF::Properties *>(ap)) {
        props.format = QStringLiteral("AIFF");
        props.bitsPerSample = aiff->bitsPerSample();
        if (aiff->sampleFrames() > 0)
            ms = std::int64_t(aiff->sampleFrames()) * 1000 / props.sampleRate;
        const TagLib::ByteVector compression = aiff->compressionType();
        if (!aiff->isAiffC() || compression == "NONE" || compression == "sowt" ||
            compression == "twos") {
            // Uncompressed: the samples need their full size, and what the
            // bytes hold at that size is the length to fall back to.
            const std::int64_t pcm =
                std::int64_t(props.sampleRate) * props.channels * props.bitsPerSample;
            minBitsPerSecond = std::max<std::int64_t>(minBitsPerSecond, pcm / 2);
            props.bitrateKbps = int((pcm + 500) / 1000);
        }
    } else {
        props.format =
            QString::fromLatin1(ref.file()->name()).section(QLatin1Char('.'), -1).toUpper();
    }
    // A length below zero, or one longer than the file's bytes can hold,
    // comes from a damaged header: the length is then estimated from the
    // size and the bitrate, or not given at all.
    // (Products in 128 bits: the header's numbers are not to be trusted.)
    if (ms < 0 || (ms > 0 && __int128(props.fileSize) * 8 * 1000 < __int128(ms) * minBitsPerSecond)) {
        ms = props.bitrateKbps > 0 && std::int64_t(props.bitrateKbps) * 1000 >= minBitsPerSecond
                 ? props.fileSize * 8 / props.bitrateKbps
                 : 0;
    }
    props.durationMs = ms;
    props.samples = ms * props.sampleRate / 1000;
    if (tags && ref.tag())
        *tags = tagsOf(*ref.tag());
    return true;
}

// The formats the audio engine decodes through FFmpeg (AAC and ALAC in MP4,
// Opus, WMA, Musepack, WavPack, APE, TTA, ...): the length is what decoding
// gives, to the sample, as the engine plays, converts and burns the file;
// the containers' own figures leave the decoders' delay and padding out or
// in as they please. Tags are TagLib's (MP4, ASF, APE, Xiph comments).
bool readWithFfmpeg(const QString &path, AudioProperties &props, AudioTags *tags, QString &error)
{
    try {
        audio::FfmpegInput input(path);
        props.format = input.codecName();
        props.sampleRate = input.sampleRate();
        props.channels = input.channels();
        props.bitsPerSample = input.losslessBits();
        props.samples = input.skipToEnd();
        if (input.damaged() && props.samples == 0) {
            error = damagedText(path, "none of its sound decodes");
            return false;
        }
    } catch (const audio::EngineError &e) {
        error = e.message();
        return false;
    }
    props.durationMs = props.samples * 1000 / props.sampleRate;
    props.bitrateKbps = roundedKbps(props.fileSize, props.samples, props.sampleRate);
    if (tags)
        readTags(nativePath(path), *tags);
    return true;
}

bool soundFormatSupported(const AudioProperties &props, const QString &path, QString &error)
{
    if (props.sampleRate >= kMinSampleRate && props.sampleRate <= kMaxSampleRate &&
        props.channels >= 1 && props.channels <= kMaxChannels)
        return true;
    error = QStringLiteral("The file's sound format is not supported (%1 Hz, %2 channels): %3")
                .arg(props.sampleRate)
                .arg(props.channels)
                .arg(displayPath(path));
    return false;
}

// Technical data of the file; tags too when asked for.
bool readFile(const QString &path, AudioProperties &props, AudioTags *tags, QString &error)
{
    FileImage image(path);
    if (!image.ok()) {
        error = image.error();
        return false;
    }
    props.fileSize = image.size();
    const unsigned char *data = image.data();
    const std::int64_t size = image.size();

    ContainerScan container = scanWav(data, size);
    if (container.result == ContainerScan::Result::NotThisFormat)
        container = scanFlac(data, size);
    if (container.result == ContainerScan::Result::NotThisFormat)
        container = scanOgg(data, size);
    if (container.result == ContainerScan::Result::Damaged) {
        error = damagedText(path, container.error);
        return false;
    }
    if (container.result == ContainerScan::Result::Ok) {
        props.format = QString::fromStdString(container.format);
        props.sampleRate = container.sampleRate;
        props.channels = container.channels;
        props.bitsPerSample = container.bitsPerSample;
        props.variableBitrate = container.variableBitrate;
        if (!soundFormatSupported(props, path, error))
            return false;
        props.samples = container.samples;
        // A length beyond what milliseconds can count is damage: unknown.
        std::int64_t ms = 0;
        if (__builtin_mul_overflow(props.samples, std::int64_t(1000), &ms))
            props.samples = ms = 0;
        props.durationMs = ms / props.sampleRate;
        // Ogg Vorbis states its nominal bitrate, which players and
        // ffprobe show; the others show the average over the stream.
        const bool nominal = container.format == "Ogg Vorbis" && container.nominalBitrateKbps > 0;
        props.bitrateKbps = props.samples > 0 && !nominal
                                ? roundedKbps(container.audioBytes, props.samples, props.sampleRate)
                                : container.nominalBitrateKbps;
        if (tags)
            readTags(nativePath(path), *tags);
        return true;
    }

    if (!isOtherContainer(data, size)) {
        const MpegScan scan = scanMpeg(data, size);
        if (scan.valid) {
            props.format = mpegFormat(scan);
            props.sampleRate = scan.sampleRate;
            props.channels = scan.channels;
            props.samples = scan.samples;
            props.durationMs = scan.durationMs();
            props.bitrateKbps = scan.averageBitrateKbps();
            props.variableBitrate = scan.variableBitrate;
            if (tags) {
                const QByteArray name = nativePath(path);
                TagLib::MPEG::File file(name.constData(), false);
                if (file.isValid() && file.tag())
                    *tags = tagsOf(*file.tag());
            }
            return true;
        }
    }
    if (audio::decodesWithFfmpeg(path))
        return readWithFfmpeg(path, props, tags, error);
    AudioProperties other;
    other.fileSize = props.fileSize;
    if (!readWithTagLib(path, other, tags, error))
        return false;
    if (!soundFormatSupported(other, path, error))
        return false;
    props = other;
    return true;
}

} // namespace

bool AudioInformation::open(const QString &path)
{
    m_tags = {};
    m_properties = {};
    m_error.clear();
    if (!readFile(path, m_properties, &m_tags, m_error)) {
        m_tags = {};
        m_properties = {};
        return false;
    }
    return true;
}

std::optional<std::int64_t> AudioInformation::durationMs(const QString &path, QString *error)
{
    AudioProperties props;
    QString why;
    if (!readFile(path, props, nullptr, why)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return props.durationMs;
}

bool AudioInformation::writeTags(const QString &path, const AudioTags &tags, QString *error)
{
    // A pipe or a folder would block TagLib or fail with a vague message.
    const QString reason = unreadableFileReason(path);
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    const QByteArray name = nativePath(path);
    TagLib::FileRef ref(name.constData(), false);
    if (ref.isNull() || !ref.tag()) {
        if (error)
            *error = QStringLiteral("Cannot open the file for tagging: %1").arg(displayPath(path));
        return false;
    }
    TagLib::Tag *t = ref.tag();
    t->setTitle(toTag(tags.title));
    t->setArtist(toTag(tags.artist));
    t->setAlbum(toTag(tags.album));
    t->setComment(toTag(tags.comment));
    t->setGenre(toTag(tags.genre));
    t->setYear(tags.year.trimmed().toUInt());
    t->setTrack(tags.track > 0 ? unsigned(tags.track) : 0u);
    if (!ref.save()) {
        if (error)
            *error = QStringLiteral("Cannot write the tag into %1").arg(displayPath(path));
        return false;
    }
    return true;
}

} // namespace tonvik::info
