#pragma once
// Texts of the editor's main window that its commands compare or build: the
// window titles, the info line, the dialog filters and the MP3 choice.

#include <QString>

#include <cstdint>

namespace tonvik::studio {

// Settings application name of the editor.
inline const QString kAppName = QStringLiteral("Tonvik Audio Editor");

// Window titles. "Save" tells a new, never saved sound by comparing the
// title with kTitleNewFile, so the texts are exact, leading blank included.
inline const QString kTitleLoaded = QStringLiteral(" - Tonvik Audio Editor and Recorder");
inline const QString kTitleNewFile =
    QStringLiteral(" - Tonvik Audio Editor and Recorder >>> New File");
// The first title: this text followed by the vendor's web address.
inline const QString kTitleInitialPrefix = QStringLiteral("- Tonvik Audio Editor and Recorder - ");
QString initialTitle(const QString &vendorAddress);

// "Frequency: 44100 KHZ - Channel(s): 2  -  Bytes: 88200": the rate in hertz,
// the channels and the end of the displayed range, plain decimals.
QString infoLine(int sampleRate, int channels, std::int32_t rangeEnd);

// Dialog filters, in the "Name|pattern|..." form of the UI services.
inline const QString kOpenFilter =
    QStringLiteral("Wav Files (*.wav)|*.wav"
                   "|MPEG Files (*.mp3;*.mp2;*.mpeg)|*.mp3;*.mp2;*.mpeg"
                   "|OggVorbis Files (*.ogg)|*.ogg"
                   "|CD Audio (*.cda)|*.cda");
inline const QString kSaveFilter = QStringLiteral("Wav Files (*.wav)|*.wav"
                                                  "|MP3 Files (*.mp3)|*.mp3"
                                                  "|MP2 Files (*.mp2)|*.mp2"
                                                  "|OggVorbis Files (*.ogg)|*.ogg");
inline const QString kMixFilter = QStringLiteral("Wav Files (*.wav)|*.wav|MP3 Files (*.mp3)|*.mp3");
inline const QString kPictureFilter = QStringLiteral("Image File (*.bmp)|*.bmp");
// The save dialog's first filter; choosing it sets 16-bit PCM output.
inline constexpr int kSaveFilterWav = 1;

// The bitrate "Save as" writes MP3 and MP2 with, in kbit/s.
inline constexpr int kSaveAsMp3Kbps = 128;

// True when the last three characters are exactly "mp3" or "mp2", in lower
// case: "a.MP3" is not taken as MP3.
bool isMp3Path(const QString &path);

// Filter frequencies from the sound's sample rate r: band pass r / 200, low
// pass r / 100, high pass r / 50, low shelf r / 400, high shelf r / 50.
struct FilterFrequencies
{
    double bandPass, lowPass, highPass, lowShelf, highShelf;
};
FilterFrequencies filterFrequencies(int sampleRate);

} // namespace tonvik::studio
