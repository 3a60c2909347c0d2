#include "grab/core/accuraterip.h"

#include <QtEndian>

#include <algorithm>
#include <array>

#include <zlib.h>

namespace tonvik::grab {

void Crc32::add(const void *data, std::size_t bytes)
{
    // zlib's CRC-32 (the same polynomial) reads several bytes a step; a
    // byte-wise table took most of a whole-disc rip's time.
    m_crc = ~std::uint32_t(
        ::crc32_z(~m_crc, static_cast<const Bytef *>(data), static_cast<z_size_t>(bytes)));
}

AccurateRipSum::AccurateRipSum(std::int64_t frames, bool firstTrack, bool lastTrack)
    : m_from(firstTrack ? 5 * kFramesPerSector : 0),
      m_to(lastTrack ? frames - 5 * kFramesPerSector : frames)
{}

void AccurateRipSum::add(const std::int16_t *samples, std::size_t frames)
{
    // Only the frames inside [m_from, m_to] count: the block's share of that
    // range is worked out once, so the loop over it has no test per frame.
    const std::int64_t first = m_position;
    m_position += std::int64_t(frames);
    const std::int64_t from = std::max(first, m_from);
    const std::int64_t to = std::min(m_position - 1, m_to);
    std::uint32_t v1 = m_v1, v2 = m_v2;
    for (std::int64_t position = from; position <= to; ++position) {
        const std::size_t i = std::size_t(position - first);
        const std::uint32_t value = std::uint32_t(std::uint16_t(samples[2 * i])) |
                                    (std::uint32_t(std::uint16_t(samples[2 * i + 1])) << 16);
        const std::uint64_t product = std::uint64_t(value) * std::uint64_t(position);
        v1 += std::uint32_t(product);
        v2 += std::uint32_t(product) + std::uint32_t(product >> 32);
    }
    m_v1 = v1;
    m_v2 = v2;
}

QString AccurateRipDiscId::path() const
{
    return QStringLiteral("%1/%2/%3/dBAR-%4-%5-%6-%7.bin")
        .arg(id1 & 0xF, 0, 16)
        .arg((id1 >> 4) & 0xF, 0, 16)
        .arg((id1 >> 8) & 0xF, 0, 16)
        .arg(tracks, 3, 10, QLatin1Char('0'))
        .arg(id1, 8, 16, QLatin1Char('0'))
        .arg(id2, 8, 16, QLatin1Char('0'))
        .arg(cddb, 8, 16, QLatin1Char('0'));
}

AccurateRipDiscId
accurateRipDiscId(const std::vector<long> &starts, long leadOut, std::uint32_t cddbId)
{
    AccurateRipDiscId id;
    id.tracks = int(starts.size());
    id.cddb = cddbId;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t start = std::uint32_t(starts[i]);
        id.id1 += start;
        id.id2 += (start > 0 ? start : 1) * std::uint32_t(i + 1);
    }
    id.id1 += std::uint32_t(leadOut);
    id.id2 += std::uint32_t(leadOut) * std::uint32_t(starts.size() + 1);
    return id;
}

bool accurateRipDiscIdOf(const std::vector<long> &starts,
                         const std::vector<bool> &audio,
                         long leadOut,
                         std::uint32_t cddbId,
                         AccurateRipDiscId &id)
{
    id = {};
    if (starts.empty() || starts.size() != audio.size() || starts.size() > 99)
        return false;
    std::vector<long> audioStarts;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] < 0 || (i > 0 && starts[i] <= starts[i - 1]))
            return false;
        if (audio[i])
            audioStarts.push_back(starts[i]);
    }
    if (audioStarts.empty() || leadOut <= starts.back())
        return false;
    id = accurateRipDiscId(audioStarts, leadOut, cddbId);
    return true;
}

bool parseAccurateRip(const QByteArray &bytes,
                      const AccurateRipDiscId &disc,
                      QList<QList<AccurateRipEntry>> &pressings)
{
    pressings.clear();
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while (at + 13 <= size) {
        const int tracks = p[at];
        if (tracks != disc.tracks || qFromLittleEndian<quint32>(p + at + 1) != disc.id1 ||
            qFromLittleEndian<quint32>(p + at + 5) != disc.id2 ||
            qFromLittleEndian<quint32>(p + at + 9) != disc.cddb)
            break;
        at += 13;
        if (at + qsizetype(tracks) * 9 > size)
            break;
        QList<AccurateRipEntry> entries;
        for (int t = 0; t < tracks; ++t, at += 9)
            entries.append({p[at], qFromLittleEndian<quint32>(p + at + 1)});
        pressings.append(entries);
    }
    return !pressings.isEmpty();
}

AccurateRipVerdict accurateRipVerdict(const QList<QList<AccurateRipEntry>> &pressings,
                                      int track,
                                      std::uint32_t v1,
                                      std::uint32_t v2)
{
    AccurateRipVerdict verdict;
    for (const QList<AccurateRipEntry> &entries : pressings) {
        if (track < 0 || track >= entries.size())
            continue;
        const AccurateRipEntry &e = entries.at(track);
        verdict.total += e.confidence;
        const int version = e.crc == v2 ? 2 : e.crc == v1 ? 1 : 0;
        if (version != 0 && e.confidence >= verdict.confidence) {
            verdict.matched = true;
            verdict.confidence = e.confidence;
            verdict.version = version;
        }
    }
    return verdict;
}

} // namespace tonvik::grab
