#pragma once
// "Audio file tag editor": the technical data and the ID3 tag fields of one
// WAV or MPEG file on disk, and "Set", which writes the fields into the tag
// version chosen below them (ID3v1 or ID3v2) and into no other.
//
// The window works on files, not on the editor's sound. The file is whatever
// the file box names at the moment of each action; a read replaces every
// field, so nothing of one file carries over to the next.

#include "platform/info/id3_tags.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <array>

namespace tonvik {
class UiServices;
}

namespace tonvik::studio {

class frmtagster : public QDialog
{
    Q_OBJECT
public:
    explicit frmtagster(UiServices &ui, QWidget *parent = nullptr);

    // The file box's first text.
    static constexpr const char *kNoFile = "Enter Audio File";

    // The tag version reads and writes act on: 1 or 2. Version 1 until an
    // option is clicked, as the options show.
    int tagVersion() const { return m_version; }

    QLabel *Label14 = nullptr;
    QLineEdit *aFile = nullptr;
    QPushButton *cmdOpenFile = nullptr;
    QPushButton *cmdSetInfo = nullptr;
    QLineEdit *infoFormatString = nullptr;
    QLineEdit *infoTitle = nullptr;
    QLineEdit *infoArtist = nullptr;
    QLineEdit *infoAlbum = nullptr;
    QComboBox *infoGenre = nullptr;
    QLineEdit *infoGenreS = nullptr;
    QLineEdit *infoCopyright = nullptr;
    QLineEdit *infoYear = nullptr;
    QLineEdit *infoTrack = nullptr;
    QLineEdit *infoComment = nullptr;
    QLineEdit *infoComposer = nullptr;
    QLineEdit *infoURL = nullptr;
    QLineEdit *infoEncodedBy = nullptr;
    QLineEdit *infoOriginalArtist = nullptr;
    QLineEdit *infoFrequency = nullptr;
    QLineEdit *infoBitrate = nullptr;
    QLineEdit *infoDuration = nullptr;
    QLineEdit *infoChannels = nullptr;
    QLineEdit *infoSamples = nullptr;
    QLineEdit *infoSize = nullptr;
    QLineEdit *infoBitsPerSample = nullptr;
    QLineEdit *infoFormatTag = nullptr;
    QGroupBox *Frame1 = nullptr;             // "MPEG Tag Version"
    std::array<QRadioButton *, 2> Option1{}; // "ID3v1", "ID3v2"

    // Reads the file named in the file box into every field; false (after
    // telling the user why) when it cannot be read, with the fields emptied.
    bool ReadInfo();
    // Writes the fields into the chosen tag version of the named file: into
    // the file just read, the fields the user changed; into another, all.
    // What the tag version cannot hold is refused before anything is written.
    bool SetInfo();

public slots:
    void on_cmdOpenFile_clicked();
    void on_cmdSetInfo_clicked();
    void on_Option1_Click(int index);

private:
    QLineEdit *field(const char *name, const QString &label, int row, bool red, int column = 0);
    void clearFields();
    void tell(const QString &text);

    UiServices &m_ui;
    int m_version = 1;
    info::TagFields shownFields() const;

    int m_genreShown = -1;      // the genre chosen before the user's next choice
    // The file and version last read, and what its boxes showed then.
    QString m_readPath;
    int m_readVersion = 0;
    info::TagFields m_shown;
    QString m_shownYear, m_shownTrack;
    QList<QLineEdit *> m_texts; // every text box below the file box
};

} // namespace tonvik::studio
