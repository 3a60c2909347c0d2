// The editor's core without a window: the value forms of its settings and
// the tag editor's format line, in a QCoreApplication.
#include "platform/info/audio_information.h"
#include "studio/core/configuration.h"
#include "studio/core/tag_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tonvik {
namespace {

TEST(StudioValueForms, ColoursIntegersAndFlags)
{
    EXPECT_EQ(studio::formatColor(65280), "&HFF00");
    EXPECT_EQ(studio::formatColor(0), "&H0");
    EXPECT_EQ(studio::formatColor(0x00C08000), "&HC08000");

    struct ColorCase
    {
        const char *text;
        std::optional<std::uint32_t> value;
    };
    for (const ColorCase &c : {ColorCase{"&HFF00", 65280u},
                               ColorCase{"&hff", 255u},
                               ColorCase{"8404992", 8404992u},
                               ColorCase{" 255 ", 255u},
                               ColorCase{"abc", std::nullopt},
                               ColorCase{"12abc", std::nullopt},
                               ColorCase{"&H", std::nullopt},
                               ColorCase{"&HFFFFFFFF1", std::nullopt}})
        EXPECT_EQ(studio::parseColor(QString::fromLatin1(c.text)), c.value) << c.text;

    struct IntCase
    {
        const char *text;
        int bits;
        std::optional<std::int32_t> value;
    };
    for (const IntCase &c : {IntCase{"42", 32, 42},
                             IntCase{"-7", 16, -7},
                             IntCase{"12abc", 32, 12},
                             IntCase{"abc", 32, 0},
                             IntCase{"", 16, 0},
                             IntCase{"32767", 16, 32767},
                             IntCase{"32768", 16, std::nullopt},
                             IntCase{"-32769", 16, std::nullopt},
                             IntCase{"2147483648", 32, std::nullopt},
                             IntCase{"99999999999999999999", 32, std::nullopt}})
        EXPECT_EQ(studio::parseInteger(QString::fromLatin1(c.text), c.bits), c.value) << c.text;

    struct FlagCase
    {
        const char *text;
        std::optional<bool> value;
    };
    for (const FlagCase &c : {FlagCase{"True", true},
                              FlagCase{"FALSE", false},
                              FlagCase{"true", true},
                              FlagCase{"0", false},
                              FlagCase{"-1", true},
                              FlagCase{"yes", std::nullopt},
                              FlagCase{"1x", std::nullopt}})
        EXPECT_EQ(studio::parseFlag(QString::fromLatin1(c.text)), c.value) << c.text;
    EXPECT_EQ(studio::formatFlag(true), "True");
    EXPECT_EQ(studio::formatFlag(false), "False");
}

// The format line for every kind of file the information component reads:
// compressed formats by their bitrate, the others by their sample size.
TEST(TagTexts, FormatStringNamesEachKindOfFile)
{
    struct Case
    {
        const char *format;
        int bits, kbps;
        bool vbr;
        int channels, tag;
        const char *want;
    };
    const Case cases[] = {
        {"WAV", 16, 1411, false, 2, 1, "PCM 16 bit, 44100 Hz, Stereo"},
        {"WAV", 32, 2822, false, 1, 3, "IEEE float 32 bit, 44100 Hz, Mono"},
        // WAV files coded otherwise than PCM (sox -e u-law, a-law,
        // ima-adpcm, ms-adpcm) say so, with their bits per sample.
        {"WAV", 8, 352, false, 1, 7, "u-law 8 bit, 44100 Hz, Mono"},
        {"WAV", 8, 352, false, 1, 6, "A-law 8 bit, 44100 Hz, Mono"},
        {"WAV", 4, 352, false, 2, 17, "IMA ADPCM 4 bit, 44100 Hz, Stereo"},
        {"WAV", 4, 352, false, 2, 2, "MS ADPCM 4 bit, 44100 Hz, Stereo"},
        {"MPEG 1 Layer 3",
         0,
         101,
         true,
         2,
         0x55,
         "MPEG 1 Layer 3, 101 kbit/s VBR, 44100 Hz, Stereo"},
        {"Ogg Vorbis", 0, 84, false, 2, 0, "Ogg Vorbis, 84 kbit/s, 44100 Hz, Stereo"},
        {"FLAC", 24, 900, false, 2, 0, "FLAC 24 bit, 44100 Hz, Stereo"},
    };
    for (const Case &c : cases) {
        info::AudioProperties p;
        p.format = QString::fromLatin1(c.format);
        p.bitsPerSample = c.bits;
        p.bitrateKbps = c.kbps;
        p.variableBitrate = c.vbr;
        p.channels = c.channels;
        p.sampleRate = 44100;
        EXPECT_EQ(studio::formatString(p, c.tag), QString::fromLatin1(c.want))
            << c.format << " " << c.tag;
    }
}

} // namespace
} // namespace tonvik
