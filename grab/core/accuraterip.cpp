#include "grab/core/accuraterip.h"

#include <QtEndian>

#include <algorithm>
#include <array>

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TONVIK_CHECKSUMS_X86 1
#endif

namespace tonvik::grab {

namespace {

// The CRC register over `bytes` more bytes through zlib's tables (the
// register is the inverse of the CRC value, as zlib takes and gives it).
std::uint32_t crcByTable(std::uint32_t reg, const unsigned char *p, std::size_t bytes)
{
    return ~std::uint32_t(::crc32_z(~reg, p, static_cast<z_size_t>(bytes)));
}

#ifdef TONVIK_CHECKSUMS_X86

// Carry-less multiplication folds the data 64 bytes a step into 128 bits
// whose CRC is the CRC of all of it (the constants are powers of x modulo
// the reflected IEEE polynomial that move 128 bits across 512 or 128 bits
// of data); the 16 bytes left go through the table. With tables alone a
// whole disc's CRC took longer than reading the disc.
__attribute__((target("pclmul,sse2"))) inline __m128i
fold(__m128i x, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t
crcByFolding(std::uint32_t reg, const unsigned char *p, std::size_t steps)
{
    const __m128i by64 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i by16 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const auto load = [](const unsigned char *at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    };
    // The register enters as the first four bytes changed.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(reg)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    for (std::size_t i = 1; i < steps; ++i, p += 64) {
        x0 = fold(x0, by64, load(p));
        x1 = fold(x1, by64, load(p + 16));
        x2 = fold(x2, by64, load(p + 32));
        x3 = fold(x3, by64, load(p + 48));
    }
    x0 = fold(x0, by16, x1);
    x0 = fold(x0, by16, x2);
    x0 = fold(x0, by16, x3);
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rest), x0);
    // The CRC of the folded bytes with a register starting at zero.
    return crcByTable(0, rest, sizeof rest);
}

bool cpuFolds()
{
    static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return folds;
}

// The sums of the low and the high halves of value * position over frames
// whose positions run from `position`, each sum modulo 2^32: v1 adds the
// low halves, v2 both.
struct PositionSums
{
    std::uint32_t low = 0, high = 0;
};

__attribute__((target("avx2"))) PositionSums
sumByEight(const std::int16_t *samples, std::uint32_t position, std::size_t frames)
{
    // A frame's two samples, read as one little-endian 32-bit word, are its
    // value. Even and odd lanes multiply apart into 64-bit products; the
    // halves add up in 64-bit lanes, whose top bits are dropped at the end.
    const __m256i lowHalf = _mm256_set1_epi64x(0xFFFFFFFFLL);
    const __m256i step = _mm256_set1_epi32(8);
    __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(int(position)),
                                         _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    const auto *p = reinterpret_cast<const unsigned char *>(samples);
    for (std::size_t i = 0; i < frames; i += 8, p += 32) {
        const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i even = _mm256_mul_epu32(values, positions);
        const __m256i odd =
            _mm256_mul_epu32(_mm256_srli_epi64(values, 32), _mm256_srli_epi64(positions, 32));
        low = _mm256_add_epi64(low,
                               _mm256_add_epi64(_mm256_and_si256(even, lowHalf),
                                                _mm256_and_si256(odd, lowHalf)));
        high = _mm256_add_epi64(
            high, _mm256_add_epi64(_mm256_srli_epi64(even, 32), _mm256_srli_epi64(odd, 32)));
        positions = _mm256_add_epi32(positions, step);
    }
    alignas(32) std::uint64_t lows[4], highs[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lows), low);
    _mm256_store_si256(reinterpret_cast<__m256i *>(highs), high);
    PositionSums sums;
    for (int i = 0; i < 4; ++i) {
        sums.low += std::uint32_t(lows[i]);
        sums.high += std::uint32_t(highs[i]);
    }
    return sums;
}

bool cpuHasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

#endif

} // namespace

void Crc32::add(const void *data, std::size_t bytes)
{
    const auto *p = static_cast<const unsigned char *>(data);
#ifdef TONVIK_CHECKSUMS_X86
    // Folding pays from a few steps on; a rip's blocks are a second of sound.
    if (bytes >= 256 && cpuFolds()) {
        const std::size_t steps = bytes / 64;
        m_crc = crcByFolding(m_crc, p, steps);
        p += steps * 64;
        bytes -= steps * 64;
    }
#endif
    m_crc = crcByTable(m_crc, p, bytes);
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
    std::int64_t from = std::max(first, m_from);
    const std::int64_t to = std::min(m_position - 1, m_to);
    std::uint32_t v1 = m_v1, v2 = m_v2;
#ifdef TONVIK_CHECKSUMS_X86
    // Eight frames a step where positions fit 32 bits (every real track).
    if (to - from >= 15 && to < std::int64_t(0xFFFFFFF0u) && cpuHasAvx2()) {
        const std::size_t count = std::size_t(to - from + 1) & ~std::size_t(7);
        const PositionSums sums = sumByEight(samples + 2 * (from - first),
                                             std::uint32_t(from),
                                             count);
        v1 += sums.low;
        v2 += sums.low + sums.high;
        from += std::int64_t(count);
    }
#endif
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
