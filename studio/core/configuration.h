#pragma once
// The editor's settings: the value forms of the stored texts, and the key
// table that ties each key to an engine value. The engine holds the values
// while the program runs; the store only sees them at start-up (read and
// applied) and at exit (read back from the engine and written).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tonvik::audio {
class AudioEditor2;
}

namespace tonvik::studio {

// Value forms. Each parser gives nothing when the text does not convert, in
// which case the caller skips the key.

// "&H" and the 0x00BBGGRR value in upper-case hexadecimal without leading
// zeros: 65280 -> "&HFF00".
QString formatColor(std::uint32_t value);
// The whole text (blanks around it aside) must be a number: decimal, or
// hexadecimal after "&H". Values outside 32 bits give nothing.
std::optional<std::uint32_t> parseColor(const QString &text);

QString formatInteger(std::int64_t value);
// The leading number of the text counts ("12abc" is 12, "abc" is 0); a value
// outside the signed range of `bits` (16 or 32) gives nothing.
std::optional<std::int32_t> parseInteger(const QString &text, int bits);

QString formatFlag(bool value); // "True" / "False"
// "True" or "False" in any letter case, or a number (0 is false).
std::optional<bool> parseFlag(const QString &text);

// Colours of the two level bars when no setting says otherwise.
inline constexpr std::uint32_t kDefaultLevelBarColor = 65280;        // RGB(0,255,0)
inline constexpr std::uint32_t kDefaultLevelBarBackColor = 12615680; // RGB(0,128,192)

// What reading the settings gives the window besides the engine values.
struct Configuration
{
    std::uint32_t levelBarColor = kDefaultLevelBarColor;
    std::uint32_t levelBarBackColor = kDefaultLevelBarBackColor;
};

// Every key in table order ("RecorderAGCEnabled " with its trailing blank),
// the two sequence keys last.
QStringList configurationKeys();

// Reads every key and applies it to the engine (or the key's default when
// the stored text is empty or unreadable). Each key stands alone: a text
// that does not convert, or a value the engine refuses, skips that key. A
// null engine skips every engine value. Also sets the program-wide sequence
// name and folder.
Configuration readConfiguration(audio::AudioEditor2 *engine);

// Writes every key but the two sequence keys from the engine's values; a
// value the engine cannot give is written as the empty text. Write failures
// are ignored. Without an engine nothing is written, so the stored values stay.
void writeConfiguration(audio::AudioEditor2 *engine);

// The program-wide sequence name and folder, read at start-up, never written.
QString sequenceName();
QString sequencePath();

// The work folder applied when "TempDirectory" is not set; created on use.
QString defaultTempDirectory();
// The sequence folder when "Sequence Path" is not set (not created).
QString defaultSequencePath();

} // namespace tonvik::studio
