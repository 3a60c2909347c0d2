#pragma once
// Checksums of ripped CD audio as rip logs give them, and the AccurateRip
// database's disc ids and answers.
//
// Audio is 16-bit little-endian stereo, one frame (a left and a right
// sample) being one 32-bit value with the left sample in its low half.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

namespace tonvik::grab {

inline constexpr int kFramesPerSector = 588;

// The CRC-32 (IEEE, as zip and rip logs have it) of the track's audio bytes,
// updated block by block.
class Crc32
{
public:
    void add(const void *data, std::size_t bytes);
    std::uint32_t value() const { return ~m_crc; }

private:
    std::uint32_t m_crc = 0xFFFFFFFFu;
};

// The AccurateRip v1 and v2 checksums of one track, fed frame by frame in
// order. The first track leaves out its first five sectors but one frame and
// the last track its last five sectors, as the database does.
class AccurateRipSum
{
public:
    AccurateRipSum(std::int64_t frames, bool firstTrack, bool lastTrack);
    void add(const std::int16_t *samples, std::size_t frames);
    std::uint32_t v1() const { return m_v1; }
    std::uint32_t v2() const { return m_v2; }
    std::int64_t framesSeen() const { return m_position - 1; }

private:
    std::int64_t m_from, m_to;
    std::int64_t m_position = 1;
    std::uint32_t m_v1 = 0, m_v2 = 0;
};

// The disc's ids in the database: from the audio tracks' first sectors
// (LBA, counted from 0 at the program area) and the lead-out sector.
struct AccurateRipDiscId
{
    int tracks = 0;
    std::uint32_t id1 = 0, id2 = 0, cddb = 0;
    // "dBAR-NNN-XXXXXXXX-XXXXXXXX-XXXXXXXX.bin" below its three folders.
    QString path() const;
};
AccurateRipDiscId
accurateRipDiscId(const std::vector<long> &starts, long leadOut, std::uint32_t cddbId);

// The ids of a whole disc as the database defines them, whatever its
// layout: the audio tracks' first sectors (numbered among themselves) and
// the disc's own lead-out, so that a data track after the audio (an enhanced
// CD) or before it (a mixed-mode disc) counts for neither but lengthens the
// disc. starts and audio: one entry per track of the disc; cddbId: the
// whole disc's CDDB id. False, with no id, for a table that makes none (no
// audio track, sectors out of order, a lead-out not after the last track).
bool accurateRipDiscIdOf(const std::vector<long> &starts,
                         const std::vector<bool> &audio,
                         long leadOut,
                         std::uint32_t cddbId,
                         AccurateRipDiscId &id);

// One pressing's answer for one track.
struct AccurateRipEntry
{
    int confidence = 0;
    std::uint32_t crc = 0;
};
// The answer file: one block per pressing, each a header (track count and
// the three ids) and per track a confidence and checksum. False when the
// bytes are no such file or belong to another disc; blocks read whole before
// a damaged one are kept.
bool parseAccurateRip(const QByteArray &bytes,
                      const AccurateRipDiscId &disc,
                      QList<QList<AccurateRipEntry>> &pressings);

// The verdict for one track: the highest confidence of a pressing whose
// checksum equals v1 or v2 (0 when none does), and which version matched.
// track: the track's place on the disc counted from 0, data tracks too (the
// answer for a mixed-mode disc keeps a place for its data track).
struct AccurateRipVerdict
{
    bool matched = false;
    int confidence = 0;
    int version = 0; // 1 or 2
    int total = 0;   // confidence of every pressing listed for the track
};
AccurateRipVerdict accurateRipVerdict(const QList<QList<AccurateRipEntry>> &pressings,
                                      int track,
                                      std::uint32_t v1,
                                      std::uint32_t v2);

} // namespace tonvik::grab
