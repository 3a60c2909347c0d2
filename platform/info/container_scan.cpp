#include "platform/info/container_scan.h"
#include "platform/info/mpeg_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tonvik::info {

namespace {

std::uint32_t le16(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

std::uint32_t le32(const unsigned char *p)
{
    return le16(p) | (le16(p + 2) << 16);
}

std::uint64_t le64(const unsigned char *p)
{
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

bool startsWith(const unsigned char *p, std::int64_t left, const char *text)
{
    const std::size_t n = std::strlen(text);
    return left >= std::int64_t(n) && std::memcmp(p, text, n) == 0;
}

ContainerScan damaged(std::string why)
{
    ContainerScan scan;
    scan.result = ContainerScan::Result::Damaged;
    scan.error = std::move(why);
    return scan;
}


// ---------------------------------------------------------------- WAV

// Format codes whose samples are fixed-size frames of bitsPerSample each.
bool isFrameCoded(int tag)
{
    return tag == 1 || tag == 3 || tag == 6 || tag == 7; // PCM, float, A-law, mu-law
}

} // namespace

ContainerScan scanWav(const unsigned char *data, std::int64_t size)
{
    if (size < 12 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return {};
    const bool rf64 = std::memcmp(data, "RF64", 4) == 0 || std::memcmp(data, "BW64", 4) == 0;
    if (!rf64 && std::memcmp(data, "RIFF", 4) != 0)
        return {};
    const std::uint32_t riffSize = le32(data + 4);

    bool haveFmt = false;
    int tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0, bytesPerSecond = 0;
    std::int64_t factSamples = -1;
    std::uint64_t ds64DataSize = 0;
    bool haveDs64 = false;
    std::int64_t dataBytes = -1;
    bool dataUnfinished = false;

    std::int64_t pos = 12;
    while (pos + 8 <= size) {
        const unsigned char *id = data + pos;
        const std::uint32_t length = le32(id + 4);
        const std::int64_t body = pos + 8;
        const std::int64_t available = size - body;
        if (std::memcmp(id, "ds64", 4) == 0 && length >= 24 && available >= 24) {
            ds64DataSize = le64(data + body + 8);
            haveDs64 = true;
        } else if (std::memcmp(id, "fmt ", 4) == 0) {
            if (length < 16 || available < 16)
                return damaged("its format chunk is cut off");
            const unsigned char *f = data + body;
            tag = int(le16(f));
            channels = int(le16(f + 2));
            rate = le32(f + 4);
            bytesPerSecond = le32(f + 8);
            bits = int(le16(f + 14));
            if (tag == 0xFFFE && length >= 40 && available >= 40)
                tag = int(le16(f + 24)); // WAVE_FORMAT_EXTENSIBLE: the sub-format's code
            haveFmt = true;
        } else if (std::memcmp(id, "fact", 4) == 0 && length >= 4 && available >= 4) {
            factSamples = le32(data + body);
        } else if (std::memcmp(id, "data", 4) == 0) {
            std::uint64_t stated = length;
            if (rf64 && length == 0xFFFFFFFFu && haveDs64)
                stated = ds64DataSize;
            // Writers that never finished their header leave 0 (in both sizes),
            // 0xFFFFFFFF or a size past the end (a pipe placeholder): the sound
            // then runs to the end of the file, and what is there is read.
            const bool unfinished = (length == 0xFFFFFFFFu && !(rf64 && haveDs64)) ||
                                    stated > std::uint64_t(available) ||
                                    (length == 0 && (riffSize == 0 || riffSize == 0xFFFFFFFFu));
            dataBytes = unfinished ? available : std::int64_t(stated);
            dataUnfinished = unfinished;
            if (unfinished || haveFmt)
                break;
            pos = body + dataBytes + (dataBytes & 1);
            continue;
        }
        pos = body + std::int64_t(length) + (length & 1);
    }
    if (!haveFmt)
        return damaged("it has no format chunk");
    if (dataBytes < 0)
        return damaged("it has no sound data chunk");

    ContainerScan scan;
    scan.result = ContainerScan::Result::Ok;
    scan.format = "WAV";
    scan.sampleRate = int(std::min<std::uint32_t>(rate, 0x7FFFFFFF));
    scan.channels = channels;
    scan.bitsPerSample = bits;
    scan.measured = dataUnfinished;
    if (channels <= 0)
        return damaged("its format chunk gives no channels");
    if (isFrameCoded(tag)) {
        if (bits <= 0 || bits > 64)
            return damaged("its format chunk gives no usable sample size");
        // The frame size follows from the sample size; a damaged block
        // align is not trusted over it.
        const std::int64_t frameBytes = std::int64_t(channels) * ((bits + 7) / 8);
        scan.samples = dataBytes / frameBytes;
        scan.audioBytes = scan.samples * frameBytes;
        scan.nominalBitrateKbps = int((std::int64_t(rate) * frameBytes * 8 + 500) / 1000);
    } else {
        // Compressed: the fact chunk gives the length; it is taken only when
        // the stated byte rate roughly agrees (a recorder that died leaves it
        // as unfinished as the sizes). No codec keeps up less than 1 kbit/s
        // (125 bytes a second) over a whole file: a length or byte rate
        // beyond that bound is damage.
        scan.audioBytes = dataBytes;
        scan.nominalBitrateKbps = int((std::int64_t(bytesPerSecond) * 8 + 500) / 1000);
        const std::int64_t longest = std::int64_t(double(dataBytes) * rate / 125.0);
        const std::int64_t fromRate =
            bytesPerSecond >= 125 ? std::int64_t(double(dataBytes) * rate / bytesPerSecond) : -1;
        if (factSamples > 0 && factSamples <= longest &&
            (fromRate < 0 ||
             (factSamples <= 2 * fromRate + rate && 2 * factSamples + rate >= fromRate))) {
            scan.samples = factSamples;
        } else if (fromRate >= 0) {
            scan.samples = fromRate;
            scan.measured = scan.measured || factSamples > 0;
        } else {
            return damaged("its length cannot be found");
        }
    }
    return scan;
}

// ---------------------------------------------------------------- FLAC

namespace {

std::uint8_t crc8(const unsigned char *p, std::int64_t n)
{
    std::uint8_t crc = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = std::uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

const std::array<std::uint16_t, 256> &crc16Table()
{
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            std::uint16_t c = std::uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                c = std::uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
            t[std::size_t(i)] = c;
        }
        return t;
    }();
    return table;
}

std::uint16_t crc16(const unsigned char *p, std::int64_t n)
{
    const auto &table = crc16Table();
    std::uint16_t crc = 0;
    for (std::int64_t i = 0; i < n; ++i)
        crc = std::uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

struct FlacFrame
{
    bool variable = false;    // blocking strategy: the number is a sample number
    std::uint64_t number = 0; // frame number, or first sample for variable blocking
    int blockSize = 0;
    int rateCode = 0;
    int sampleRate = 0; // 0: as in STREAMINFO
    int channelCode = 0;
    int channels = 0;
    int sizeCode = 0;
    int bitsPerSample = 0; // 0: as in STREAMINFO
};

// Decodes the frame header at pos; true only when it is well formed and its
// CRC-8 holds.
bool parseFlacFrame(const unsigned char *data, std::int64_t size, std::int64_t pos, FlacFrame &f)
{
    if (pos + 6 > size)
        return false;
    const unsigned char *p = data + pos;
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
        return false;
    f.variable = p[1] & 1;
    const int sizeBits = p[2] >> 4;
    f.rateCode = p[2] & 0x0F;
    f.channelCode = p[3] >> 4;
    f.sizeCode = (p[3] >> 1) & 7;
    if (sizeBits == 0 || f.rateCode == 15 || f.channelCode > 10 || f.sizeCode == 3 || (p[3] & 1))
        return false;
    f.channels = f.channelCode < 8 ? f.channelCode + 1 : 2;
    static constexpr int kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    f.bitsPerSample = kBits[f.sizeCode];

    // The UTF-8-like coded frame or sample number.
    std::int64_t at = pos + 4;
    const unsigned char lead = data[at];
    int extra;
    std::uint64_t value;
    if (lead < 0x80) {
        extra = 0;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        extra = 4;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        extra = 5;
        value = lead & 0x01;
    } else if (lead == 0xFE) {
        extra = 6;
        value = 0;
    } else {
        return false;
    }
    if (!f.variable && extra > 5)
        return false;
    ++at;
    if (at + extra > size)
        return false;
    for (int i = 0; i < extra; ++i, ++at) {
        if ((data[at] & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (data[at] & 0x3F);
    }
    f.number = value;

    if (sizeBits == 1)
        f.blockSize = 192;
    else if (sizeBits <= 5)
        f.blockSize = 576 << (sizeBits - 2);
    else if (sizeBits == 6) {
        if (at + 1 > size)
            return false;
        f.blockSize = data[at] + 1;
        at += 1;
    } else if (sizeBits == 7) {
        if (at + 2 > size)
            return false;
        f.blockSize = ((data[at] << 8) | data[at + 1]) + 1;
        at += 2;
    } else
        f.blockSize = 256 << (sizeBits - 8);

    static constexpr int kRates[12] = {
        0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    if (f.rateCode < 12)
        f.sampleRate = kRates[f.rateCode];
    else {
        const int bytes = f.rateCode == 12 ? 1 : 2;
        if (at + bytes > size)
            return false;
        const int v = bytes == 1 ? data[at] : (data[at] << 8) | data[at + 1];
        f.sampleRate = f.rateCode == 12 ? v * 1000 : f.rateCode == 13 ? v : v * 10;
        at += bytes;
    }
    if (at + 1 > size)
        return false;
    return crc8(p, at - pos) == data[at];
}

bool sameFlacStream(const FlacFrame &a, const FlacFrame &b)
{
    return a.variable == b.variable && a.channelCode == b.channelCode && a.sizeCode == b.sizeCode &&
           a.rateCode == b.rateCode;
}

} // namespace

ContainerScan scanFlac(const unsigned char *data, std::int64_t size)
{
    std::int64_t pos = skipId3v2(data, size);
    if (!startsWith(data + pos, size - pos, "fLaC"))
        return {};
    pos += 4;

    bool haveInfo = false;
    int maxBlock = 0, rate = 0, channels = 0, bits = 0;
    std::uint64_t stated = 0;
    for (;;) {
        if (pos + 4 > size)
            return damaged("its metadata is cut off");
        const unsigned char *h = data + pos;
        const bool last = h[0] & 0x80;
        const int type = h[0] & 0x7F;
        const std::int64_t length = (std::int64_t(h[1]) << 16) | (h[2] << 8) | h[3];
        if (type == 127)
            return damaged("its metadata is damaged");
        if (type == 0 && length >= 34 && pos + 4 + 34 <= size) {
            const unsigned char *s = h + 4;
            maxBlock = (s[2] << 8) | s[3];
            rate = (s[10] << 12) | (s[11] << 4) | (s[12] >> 4);
            channels = ((s[12] >> 1) & 7) + 1;
            bits = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
            stated = (std::uint64_t(s[13] & 0x0F) << 32) | (std::uint64_t(s[14]) << 24) |
                     (std::uint64_t(s[15]) << 16) | (std::uint64_t(s[16]) << 8) | s[17];
            haveInfo = true;
        }
        pos += 4 + length;
        if (last)
            break;
    }
    if (!haveInfo)
        return damaged("it has no stream information");
    if (pos > size)
        return damaged("its metadata is cut off");
    const std::int64_t audioStart = pos;
    std::int64_t audioEnd = size;
    if (audioEnd - 128 >= audioStart && std::memcmp(data + audioEnd - 128, "TAG", 3) == 0)
        audioEnd -= 128;

    // The first frame header, when intact, is believed over a STREAMINFO
    // that disagrees with it: its CRC guards it, nothing guards STREAMINFO.
    FlacFrame first;
    const bool haveFirst = parseFlacFrame(data, audioEnd, audioStart, first) && first.number == 0;
    if (haveFirst) {
        channels = first.channels;
        if (first.bitsPerSample)
            bits = first.bitsPerSample;
        if (first.sampleRate)
            rate = first.sampleRate;
    }

    ContainerScan scan;
    scan.result = ContainerScan::Result::Ok;
    scan.format = "FLAC";
    scan.sampleRate = rate;
    scan.channels = channels;
    scan.bitsPerSample = bits;
    scan.variableBitrate = true;
    scan.audioBytes = std::max<std::int64_t>(0, audioEnd - audioStart);
    if (rate <= 0 || channels <= 0 || bits <= 0)
        return scan; // the caller refuses the format

    // The largest block a frame can carry: the stream's own block size when
    // its first frame shows fixed blocking, else the format's limit.
    const std::int64_t blockLimit = haveFirst && !first.variable ? first.blockSize
                                    : maxBlock >= 16             ? maxBlock
                                                                 : 65535;
    // The smallest frame: sync and header (6 bytes), a one-byte subframe
    // header plus one constant sample per channel, CRC-16.
    const std::int64_t minFrameBytes = (48 + channels * (8 + bits) + 16 + 7) / 8;
    auto fitsTheBytes = [&](std::uint64_t samples) {
        if (samples > std::uint64_t(1) << 40)
            return false;
        const std::int64_t frames = (std::int64_t(samples) + blockLimit - 1) / blockLimit;
        if (frames * minFrameBytes > scan.audioBytes)
            return false; // would need more bytes than there are
        // Not even verbatim frames with their headers fill this many bytes.
        const std::int64_t smallest = haveFirst && !first.variable ? first.blockSize : 16;
        const std::int64_t verbatim =
            std::int64_t(samples) * channels * bits / 8 +
            ((std::int64_t(samples) + smallest - 1) / smallest + 1) * (18 + 5 * channels);
        return scan.audioBytes <= 2 * verbatim + 4096;
    };
    // Measure: the last frame header of the stream gives the first sample of
    // the last frame, which counts in full when its CRC-16 holds up to the
    // end of the audio. A whole last frame is exact and wins over STREAMINFO;
    // a cut-off one only stands in for a STREAMINFO length that cannot be
    // true (a file cut short keeps the length its header states).
    std::uint64_t measured = 0;
    bool haveMeasure = false, exact = false;
    for (std::int64_t p = audioEnd - 6; haveFirst && p >= audioStart; --p) {
        FlacFrame f;
        if (data[p] != 0xFF || (data[p + 1] & 0xFE) != 0xF8 ||
            !parseFlacFrame(data, audioEnd, p, f) || !sameFlacStream(first, f))
            continue;
        const std::uint64_t start =
            f.variable ? f.number : f.number * std::uint64_t(first.blockSize);
        exact = crc16(data + p, audioEnd - p) == 0;
        measured = start + (exact ? std::uint64_t(f.blockSize) : 0);
        haveMeasure = fitsTheBytes(measured);
        break;
    }
    if (haveMeasure && exact) {
        scan.samples = std::int64_t(measured);
        scan.measured = measured != stated;
    } else if (stated > 0 && fitsTheBytes(stated)) {
        scan.samples = std::int64_t(stated);
    } else {
        scan.samples = haveMeasure ? std::int64_t(measured) : 0;
        scan.measured = true;
    }
    return scan;
}

// ---------------------------------------------------------------- Ogg

namespace {

const std::array<std::uint32_t, 256> &oggCrcTable()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int b = 0; b < 8; ++b)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

struct OggPage
{
    std::int64_t offset = 0;
    std::int64_t length = 0; // header, lacing and body
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    int headerType = 0;
    int packetsEnded = 0; // packets holding data that end on this page
    std::int64_t bodyOffset = 0;
    std::int64_t bodyLength = 0;
};

// The page at pos when its header is well formed and the whole page is
// inside the data.
bool parseOggPage(const unsigned char *data, std::int64_t size, std::int64_t pos, OggPage &page)
{
    if (pos + 27 > size || std::memcmp(data + pos, "OggS", 4) != 0 || data[pos + 4] != 0)
        return false;
    const unsigned char *p = data + pos;
    const int segments = p[26];
    if (pos + 27 + segments > size)
        return false;
    std::int64_t body = 0;
    int ended = 0;
    int packet = 0; // bytes of the packet being laced; one continued from
                    // the page before counts as having bytes
    if (p[5] & 1)
        packet = 1;
    for (int i = 0; i < segments; ++i) {
        const int lace = p[27 + i];
        body += lace;
        packet += lace;
        if (lace < 255) {
            if (packet > 0) // empty packets decode to nothing
                ++ended;
            packet = 0;
        }
    }
    page.offset = pos;
    page.bodyOffset = pos + 27 + segments;
    page.bodyLength = body;
    page.length = 27 + segments + body;
    if (pos + page.length > size)
        return false;
    page.headerType = p[5];
    page.granule = std::int64_t(le64(p + 6));
    page.serial = le32(p + 14);
    page.packetsEnded = ended;
    return true;
}

bool oggCrcHolds(const unsigned char *data, const OggPage &page)
{
    const auto &table = oggCrcTable();
    const unsigned char *p = data + page.offset;
    std::uint32_t crc = 0;
    for (std::int64_t i = 0; i < page.length; ++i) {
        const unsigned char byte = (i >= 22 && i < 26) ? 0 : p[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc == le32(p + 22);
}

} // namespace

ContainerScan scanOgg(const unsigned char *data, std::int64_t size)
{
    if (!startsWith(data, size, "OggS"))
        return {};
    OggPage head;
    if (!parseOggPage(data, size, 0, head))
        return damaged("its first page is cut off or damaged");
    const unsigned char *id = data + head.bodyOffset;
    const std::int64_t idLength = head.bodyLength;

    ContainerScan scan;
    scan.result = ContainerScan::Result::Ok;
    std::int64_t maxPerPacket = 0; // the most samples one packet can add
    std::int64_t preSkip = 0;
    if (idLength >= 30 && std::memcmp(id, "\x01vorbis", 7) == 0) {
        scan.format = "Ogg Vorbis";
        scan.channels = id[11];
        scan.sampleRate = int(std::min<std::uint32_t>(le32(id + 12), 0x7FFFFFFF));
        const auto maximum = std::int32_t(le32(id + 16));
        const auto nominal = std::int32_t(le32(id + 20));
        const auto minimum = std::int32_t(le32(id + 24));
        scan.nominalBitrateKbps = nominal > 0 ? (nominal + 500) / 1000 : 0;
        scan.variableBitrate = !(maximum > 0 && maximum == nominal && minimum == nominal);
        const int longBlockExponent = id[28] >> 4;
        if (longBlockExponent < 6 || longBlockExponent > 13)
            return damaged("its Vorbis header is damaged");
        maxPerPacket = (std::int64_t(1) << longBlockExponent) / 2;
    } else if (idLength >= 19 && std::memcmp(id, "OpusHead", 8) == 0) {
        scan.format = "Ogg Opus";
        scan.channels = id[9];
        preSkip = le16(id + 10);
        scan.sampleRate = 48000; // Opus always decodes at 48 kHz
        scan.variableBitrate = true;
        maxPerPacket = 5760; // 120 ms
    } else {
        return {}; // other Ogg codecs: TagLib reads them
    }

    // Walk the pages of this stream. A granule position is taken only when it
    // lies between the last one taken and what the packets ended since can
    // have added; pages with other granules are damaged and passed over.
    struct Taken
    {
        std::int64_t granule;
        std::int64_t offset;
    };
    std::vector<Taken> taken;
    std::int64_t start = preSkip;
    bool rebased = false;
    std::int64_t last = 0;
    std::int64_t packetsSince = 0;
    bool inAudio = false;
    std::int64_t pos = 0;
    int headerPackets = scan.format == "Ogg Vorbis" ? 3 : 2;
    while (pos < size) {
        OggPage page;
        if (!parseOggPage(data, size, pos, page)) {
            // Damage or the cut-off end: go on at the next capture pattern.
            const unsigned char *next = nullptr;
            if (pos + 5 < size)
                next = static_cast<const unsigned char *>(
                    memmem(data + pos + 1, std::size_t(size - pos - 1), "OggS", 4));
            if (!next)
                break;
            pos = next - data;
            continue;
        }
        pos += page.length;
        if (page.serial != head.serial)
            continue;
        if (!inAudio) {
            // The header packets come first; their pages carry granule 0.
            headerPackets -= page.packetsEnded;
            if (headerPackets <= 0)
                inAudio = true;
            continue;
        }
        scan.audioBytes += page.length;
        packetsSince += page.packetsEnded;
        // -1: no packet ends on the page. Other negative positions are
        // damage; leaving them out keeps every granule and difference below
        // in the range of the 64-bit numbers.
        if (page.granule < 0)
            continue;
        if (page.granule >= last && page.granule - last <= packetsSince * maxPerPacket) {
            taken.push_back({page.granule, page.offset});
            last = page.granule;
            packetsSince = 0;
        } else if (taken.empty() && !rebased && oggCrcHolds(data, page)) {
            // A stream cut out of a longer one starts at a later granule;
            // its length is counted from its first intact page.
            start = last = page.granule;
            rebased = true;
            packetsSince = 0;
        }
        if (page.headerType & 4)
            break; // end of stream
    }
    // The length is the last taken granule whose page is intact.
    while (!taken.empty()) {
        OggPage page;
        if (parseOggPage(data, size, taken.back().offset, page) && oggCrcHolds(data, page))
            break;
        taken.pop_back();
    }
    const std::int64_t granule = taken.empty() ? 0 : taken.back().granule;
    scan.samples = std::max<std::int64_t>(0, granule - start);
    return scan;
}

} // namespace tonvik::info
