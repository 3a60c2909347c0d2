#pragma once
// The batch converter "WAV / MP3 Converter (batch)": a list of files, each
// WAV file made into MP3 and each MP3 file into WAV, in one output folder at
// one sample rate, channel count and MP3 bitrate.
//
// Each file is read by one audio file object and written by another. The
// output goes under a temporary name in the output folder and is renamed
// into place only when complete, so a failed file leaves no partial output
// and an existing file is replaced only by a finished one. An entry whose
// output would be the file itself, one of the listed files or the output of
// an earlier entry is refused before anything is written. Files that fail
// or are refused are named, with the reason, after "Conversion(s) complete!".
// The rate, channels and bitrate shown at "Convert" are those of the whole
// batch.
//
// Both processor cores: while the window shows entry i's progress, entry
// i + 1 may already be converting on a second thread with its own pair of
// file objects. It does so only when the two share no file (neither source
// nor output), so every output is what converting one entry after another
// would give.

#include "jukebox/core/convert_job.h"
#include "shared/audio_recorder.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;

namespace tonvik {
class UiServices;
}

namespace tonvik::jukebox {

class frmWme2 : public QWidget
{
    Q_OBJECT
public:
    explicit frmWme2(UiServices &ui, QWidget *parent = nullptr);
    ~frmWme2() override;

    // Data of the window.
    int Freq = 44100;
    int Chan = 2;
    int my_mp3_bitrate = 128;
    QString fName;
    QString outname;
    bool flgConvert = false;

    // The output path as the box shows it.
    QString outputPath() const;
    void setOutputPath(const QString &path);
    // Paths in the list, top to bottom.
    QStringList listItems() const;
    void addListItem(const QString &path);
    // The last batch's failures: "name: reason" lines (empty when all went).
    QStringList failures() const { return m_failures; }
    bool converting() const { return m_converting; }

    // The folder the file browser starts in.
    QString browseFolder() const { return m_browseFolder; }
    void setBrowseFolder(const QString &folder) { m_browseFolder = folder; }

    // Controls, for the hub's tests.
    QLineEdit *pathBox() const { return txtPath; }
    QPushButton *pathButton() const { return cmdPath; }
    QListWidget *fileList() const { return lstFiles; }
    QPushButton *addButton() const { return cmdAdd; }
    QPushButton *removeButton() const { return cmdRemove; }
    QPushButton *clearButton() const { return cmdClear; }
    QPushButton *convertButton() const { return cmdConvert; }
    QRadioButton *frequencyButton(int index) const { return optFreq[std::size_t(index)]; }
    QRadioButton *monoButton() const { return optMono; }
    QRadioButton *stereoButton() const { return optStereo; }
    QLineEdit *bitrateBox() const { return txtBitrate; }
    QSlider *bitrateSlider() const { return sldBitrate; }
    QProgressBar *fileBar() const { return prgFile; }
    QProgressBar *listBar() const { return prgList; }

    void on_cmdAdd_clicked();
    void on_cmdRemove_clicked();
    void on_cmdClear_clicked();
    void on_cmdPath_clicked();
    void on_cmdConvert_clicked();
    void on_sldBitrate_valueChanged(int position);

signals:
    // The list bar's value each time it is set (for tests and the benchmark).
    void listBarSet(int value);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Worker;
    void Form_Activate();
    void setListBar(int value);
    void markEntry(int row, const QString &reason);
    // The job of entry row, or an empty source when the entry is skipped
    // by its name.
    ConvertJob jobFor(int row) const;
    // Freq, Chan and my_mp3_bitrate from the buttons' and the slider's state.
    void takeChoices();
    // The list commands and the choices, off while a batch runs.
    void setChoicesEnabled(bool enabled);

    UiServices &m_ui;
    // Two pairs of file objects: entry i uses pair i % 2, so the next
    // entry can convert beside the one shown.
    std::unique_ptr<audio::AudioFile> FileR, FileW, FileR2, FileW2;

    QLineEdit *txtPath = nullptr;
    QPushButton *cmdPath = nullptr;
    QListWidget *lstFiles = nullptr;
    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdRemove = nullptr;
    QPushButton *cmdClear = nullptr;
    QPushButton *cmdConvert = nullptr;
    std::array<QRadioButton *, 8> optFreq{};
    QRadioButton *optMono = nullptr;
    QRadioButton *optStereo = nullptr;
    QLineEdit *txtBitrate = nullptr;
    QSlider *sldBitrate = nullptr;
    QProgressBar *prgFile = nullptr;
    QProgressBar *prgList = nullptr;

    QString m_browseFolder;
    QStringList m_failures;
    bool m_converting = false;
    bool m_closeAfterBatch = false;
    std::atomic<bool> m_cancel{false};
};

} // namespace tonvik::jukebox
