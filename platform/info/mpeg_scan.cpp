#include "platform/info/mpeg_scan.h"

#include <algorithm>
#include <cstring>

namespace tonvik::info {

namespace {

struct Header
{
    int version = 0; // 10, 20, 25
    int layer = 0;
    int bitrate = 0; // kbit/s
    int sampleRate = 0;
    int channels = 0;
    int length = 0; // bytes, header included
    int samplesPerFrame = 0;
};

constexpr int kBitrates[2][3][16] = {
    // MPEG 1: layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
    // MPEG 2 and 2.5: layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}},
};

constexpr int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Decodes the 4 bytes at p; false for anything that is not a usable header
// (free-format bitrates are not supported: their frame length is unknown).
bool parseHeader(const unsigned char *p, Header &h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3)
        return false;
    h.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
    h.layer = 4 - layerBits;
    const int row = h.version == 10 ? 0 : 1;
    h.bitrate = kBitrates[row][h.layer - 1][bitrateIndex];
    h.sampleRate = kRates[h.version == 10 ? 0 : h.version == 20 ? 1 : 2][rateIndex];
    const int padding = (p[2] >> 1) & 1;
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    if (h.layer == 1) {
        h.samplesPerFrame = 384;
        h.length = (12 * h.bitrate * 1000 / h.sampleRate + padding) * 4;
    } else if (h.layer == 2 || h.version == 10) {
        h.samplesPerFrame = 1152;
        h.length = 144 * h.bitrate * 1000 / h.sampleRate + padding;
    } else {
        h.samplesPerFrame = 576;
        h.length = 72 * h.bitrate * 1000 / h.sampleRate + padding;
    }
    return h.length >= 4;
}

bool sameStream(const Header &a, const Header &b)
{
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

std::uint32_t bigEndian32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

bool isTrailingTag(const unsigned char *p, std::int64_t left)
{
    return (left >= 3 && std::memcmp(p, "TAG", 3) == 0) ||
           (left >= 8 && std::memcmp(p, "APETAGEX", 8) == 0) ||
           (left >= 6 && std::memcmp(p, "LYRICS", 6) == 0);
}

// A header at pos that is followed by another of the same stream (or by the
// end of the data or a trailing tag) is taken as a real frame start.
bool confirmedAt(
    const unsigned char *data, std::int64_t size, std::int64_t pos, Header &h, const Header *stream)
{
    if (pos + 4 > size || !parseHeader(data + pos, h))
        return false;
    if (stream && !sameStream(*stream, h))
        return false;
    const std::int64_t next = pos + h.length;
    if (next == size || (next < size && isTrailingTag(data + next, size - next)))
        return true;
    Header following;
    return next + 4 <= size && parseHeader(data + next, following) && sameStream(h, following);
}

// Looks for a Xing/Info or VBRI header inside the first frame; reads the
// encoder delay and padding of a LAME tag behind a Xing/Info header.
bool infoFrame(const unsigned char *frame, const Header &h, int &delay, int &padding)
{
    int sideInfo;
    if (h.version == 10)
        sideInfo = h.channels == 1 ? 17 : 32;
    else
        sideInfo = h.channels == 1 ? 9 : 17;
    const int xing = 4 + sideInfo;
    if (h.layer == 3 && xing + 8 <= h.length &&
        (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        const std::uint32_t flags = bigEndian32(frame + xing + 4);
        int offset = xing + 8;
        if (flags & 1)
            offset += 4;
        if (flags & 2)
            offset += 4;
        if (flags & 4)
            offset += 100;
        if (flags & 8)
            offset += 4;
        // LAME tag: 9 bytes of version text, then the fields; delay and
        // padding are two 12-bit numbers at offset 21.
        if (offset + 24 <= h.length) {
            const unsigned char *lame = frame + offset;
            if (std::memcmp(lame, "LAME", 4) == 0 || std::memcmp(lame, "Lavf", 4) == 0 ||
                std::memcmp(lame, "Lavc", 4) == 0) {
                const unsigned char *d = lame + 21;
                delay = (d[0] << 4) | (d[1] >> 4);
                padding = ((d[1] & 0x0F) << 8) | d[2];
            }
        }
        return true;
    }
    return 36 + 4 <= h.length && std::memcmp(frame + 36, "VBRI", 4) == 0;
}

// Bytes of the ID3v1 and APEv2 tags at the end of the data.
std::int64_t trailingTagBytes(const unsigned char *data, std::int64_t size)
{
    std::int64_t end = size;
    if (end >= 128 && std::memcmp(data + end - 128, "TAG", 3) == 0)
        end -= 128;
    // APEv2 footer: "APETAGEX", version, size of items and footer, count,
    // flags (bit 31: a header of 32 bytes precedes the items).
    if (end >= 32 && std::memcmp(data + end - 32, "APETAGEX", 8) == 0) {
        const unsigned char *f = data + end - 32;
        const std::int64_t tagSize =
            std::int64_t(f[12]) | (f[13] << 8) | (f[14] << 16) | (std::int64_t(f[15]) << 24);
        const std::int64_t withHeader = tagSize + ((f[23] & 0x80) ? 32 : 0);
        if (withHeader <= end)
            end -= withHeader;
    }
    return size - end;
}

} // namespace

std::int64_t skipId3v2(const unsigned char *data, std::int64_t size)
{
    std::int64_t pos = 0;
    while (pos + 10 <= size && std::memcmp(data + pos, "ID3", 3) == 0) {
        const unsigned char *p = data + pos;
        if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
            break;
        std::int64_t tagSize = (std::int64_t(p[6]) << 21) | (p[7] << 14) | (p[8] << 7) | p[9];
        tagSize += 10;
        if (p[5] & 0x10)
            tagSize += 10; // footer
        pos += tagSize;
    }
    return std::min(pos, size);
}

MpegScan scanMpeg(const unsigned char *data, std::int64_t size)
{
    MpegScan scan;
    std::int64_t pos = skipId3v2(data, size);

    const std::int64_t leadingTags = std::min(pos, size);

    Header stream;
    bool haveStream = false;
    int firstBitrate = 0;
    while (pos + 4 <= size) {
        Header h;
        bool ok;
        if (haveStream) {
            ok = parseHeader(data + pos, h) && sameStream(stream, h) && pos + h.length <= size;
        } else {
            ok = confirmedAt(data, size, pos, h, nullptr) && pos + h.length <= size;
        }
        if (!ok) {
            if (isTrailingTag(data + pos, size - pos))
                break;
            // Resynchronise on the next confirmed header of the stream.
            std::int64_t next = pos + 1;
            Header found;
            while (next + 4 <= size &&
                   !(data[next] == 0xFF &&
                     confirmedAt(data, size, next, found, haveStream ? &stream : nullptr)))
                ++next;
            if (next + 4 > size)
                break;
            pos = next;
            continue;
        }
        if (!haveStream) {
            haveStream = true;
            stream = h;
            scan.version = h.version;
            scan.layer = h.layer;
            scan.sampleRate = h.sampleRate;
            scan.channels = h.channels;
            if (infoFrame(data + pos, h, scan.encoderDelay, scan.encoderPadding)) {
                scan.infoHeader = true;
                pos += h.length;
                continue;
            }
        }
        if (scan.frames == 0) {
            firstBitrate = h.bitrate;
            scan.streamStart = pos;
        } else if (h.bitrate != firstBitrate) {
            scan.variableBitrate = true;
        }
        scan.streamEnd = pos + h.length;
        ++scan.frames;
        scan.samples += h.samplesPerFrame;
        scan.audioBytes += h.length;
        pos += h.length;
    }
    // Frame headers turn up by chance in other binary data (a program or a
    // picture holds many 0xFF bytes), but such chance frames lie scattered
    // far apart. A real stream is made of frames: junk inside it is the
    // exception, so frames must fill at least half of its span.
    // And the stream must be the file's content, not a small part of it: a
    // run of chance frames in a program is a few hundred bytes of many
    // kilobytes.
    const std::int64_t content = size - leadingTags - trailingTagBytes(data, size);
    scan.valid = scan.frames > 0 && scan.audioBytes * 2 >= scan.streamEnd - scan.streamStart &&
                 scan.audioBytes * 4 >= content;
    scan.streamSamples = scan.samples;
    const std::int64_t trimmed = scan.samples - scan.encoderDelay - scan.encoderPadding;
    if (trimmed > 0)
        scan.samples = trimmed;
    return scan;
}

} // namespace tonvik::info
