#include "platform/info/audio_information.h"

#include "platform/info/mpeg_scan.h"

#include <QFile>

#include <fileref.h>
#include <tag.h>
#include <taglib.h>

// The properties headers rely on taglib.h being included before them.
#include <aiffproperties.h>
#include <flacproperties.h>
#include <mpegfile.h>
#include <wavproperties.h>

#include <cstring>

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

// Containers TagLib reads whose start would never be taken for MPEG frames.
bool isOtherContainer(const unsigned char *p, std::int64_t size)
{
    if (size < 12)
        return false;
    return std::memcmp(p, "RIFF", 4) == 0 || std::memcmp(p, "RF64", 4) == 0 ||
           std::memcmp(p, "FORM", 4) == 0 || std::memcmp(p, "fLaC", 4) == 0 ||
           std::memcmp(p, "OggS", 4) == 0 || std::memcmp(p, "MAC ", 4) == 0 ||
           std::memcmp(p, "wvpk", 4) == 0 || std::memcmp(p, "MPCK", 4) == 0 ||
           std::memcmp(p + 4, "ftyp", 4) == 0;
}

// The file's bytes, memory-mapped; empty with an error text on failure.
class FileImage
{
public:
    explicit FileImage(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_error = m_file.errorString();
            return;
        }
        m_size = m_file.size();
        if (m_size > 0) {
            m_data = m_file.map(0, m_size);
            if (!m_data)
                m_error = m_file.errorString();
        }
    }
    bool ok() const { return m_error.isEmpty(); }
    const unsigned char *data() const { return m_data; }
    std::int64_t size() const { return m_size; }
    QString error() const { return m_error; }

private:
    QFile m_file;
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

bool readWithTagLib(const QString &path, AudioProperties &props, AudioTags *tags, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    TagLib::FileRef ref(name.constData(), true, TagLib::AudioProperties::Accurate);
    // MPEG streams are the frame scanner's: one it found no frames in is no
    // audio, whatever TagLib would guess from the name.
    if (ref.isNull() || !ref.audioProperties() || dynamic_cast<TagLib::MPEG::File *>(ref.file()) ||
        ref.audioProperties()->sampleRate() <= 0 || ref.audioProperties()->channels() <= 0) {
        error = QStringLiteral("Not an audio file this program can read: %1").arg(path);
        return false;
    }
    const TagLib::AudioProperties *ap = ref.audioProperties();
    props.sampleRate = ap->sampleRate();
    props.channels = ap->channels();
    props.bitrateKbps = ap->bitrate();
    props.durationMs = ap->lengthInMilliseconds();
    props.samples = std::int64_t(props.durationMs) * props.sampleRate / 1000;
    if (auto *wav = dynamic_cast<const TagLib::RIFF::WAV::Properties *>(ap)) {
        props.format = QStringLiteral("WAV");
        props.bitsPerSample = wav->bitsPerSample();
        if (wav->sampleFrames() > 0) {
            props.samples = wav->sampleFrames();
            if (props.sampleRate > 0)
                props.durationMs = props.samples * 1000 / props.sampleRate;
        }
    } else if (auto *flac = dynamic_cast<const TagLib::FLAC::Properties *>(ap)) {
        props.format = QStringLiteral("FLAC");
        props.bitsPerSample = flac->bitsPerSample();
        if (flac->sampleFrames() > 0) {
            props.samples = std::int64_t(flac->sampleFrames());
            if (props.sampleRate > 0)
                props.durationMs = props.samples * 1000 / props.sampleRate;
        }
    } else if (auto *aiff = dynamic_cast<const TagLib::RIFF::AIFF::Properties *>(ap)) {
        props.format = QStringLiteral("AIFF");
        props.bitsPerSample = aiff->bitsPerSample();
    } else {
        props.format =
            QString::fromLatin1(ref.file()->name()).section(QLatin1Char('.'), -1).toUpper();
    }
    if (tags && ref.tag())
        *tags = tagsOf(*ref.tag());
    return true;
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
    if (!isOtherContainer(image.data(), image.size())) {
        const MpegScan scan = scanMpeg(image.data(), image.size());
        if (scan.valid) {
            props.format = mpegFormat(scan);
            props.sampleRate = scan.sampleRate;
            props.channels = scan.channels;
            props.samples = scan.samples;
            props.durationMs = scan.durationMs();
            props.bitrateKbps = scan.averageBitrateKbps();
            props.variableBitrate = scan.variableBitrate;
            if (tags) {
                const QByteArray name = QFile::encodeName(path);
                TagLib::MPEG::File file(name.constData(), false);
                if (file.isValid() && file.tag())
                    *tags = tagsOf(*file.tag());
            }
            return true;
        }
    }
    AudioProperties other;
    other.fileSize = props.fileSize;
    if (!readWithTagLib(path, other, tags, error))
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
    const QByteArray name = QFile::encodeName(path);
    TagLib::FileRef ref(name.constData(), false);
    if (ref.isNull() || !ref.tag()) {
        if (error)
            *error = QStringLiteral("Cannot open the file for tagging: %1").arg(path);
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
            *error = QStringLiteral("Cannot write the tag into %1").arg(path);
        return false;
    }
    return true;
}

} // namespace tonvik::info
