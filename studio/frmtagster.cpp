#include "studio/frmtagster.h"
#include "studio/core/tag_texts.h"

#include "platform/info/audio_information.h"
#include "platform/info/id3_tags.h"
#include "shared/native_path.h"
#include "shared/ui_services.h"
#include "widgets/look.h"

#include <limits>

namespace tonvik::studio {

using widgets::setTwipsGeometry;

namespace {

constexpr int kTop = 900;      // first field row, twips
constexpr int kRow = 375;      // row pitch
constexpr int kLabelW = 1500;  // label width
constexpr int kBoxW = 3000;    // text box width of the tag column
constexpr int kColumn2 = 5040; // left edge of the technical column
constexpr int kBox2W = 2400;

const QString kTitle = QStringLiteral("Audio file tag editor");

} // namespace

frmtagster::frmtagster(UiServices &ui, QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_ui(ui)
{
    setObjectName(QStringLiteral("frmtagster"));
    setWindowTitle(kTitle);
    setFixedSize(widgets::twips(9120), widgets::twips(kTop + 14 * kRow + 240));

    Label14 =
        new QLabel(QStringLiteral("Fields noted by red label only apply to ID3v2 tags!"), this);
    Label14->setObjectName(QStringLiteral("Label14"));
    Label14->setStyleSheet(QStringLiteral("color: rgb(255,0,0); font-weight: bold;"));
    setTwipsGeometry(Label14, 120, 90, 8880, 285);

    auto *fileLabel = new QLabel(QStringLiteral("Audio file:"), this);
    setTwipsGeometry(fileLabel, 120, 465, kLabelW, 315);
    aFile = new QLineEdit(QString::fromLatin1(kNoFile), this);
    aFile->setObjectName(QStringLiteral("aFile"));
    setTwipsGeometry(aFile, 120 + kLabelW, 450, 5700, 330);
    cmdOpenFile = new QPushButton(QStringLiteral("..."), this);
    cmdOpenFile->setObjectName(QStringLiteral("cmdOpenFile"));
    setTwipsGeometry(cmdOpenFile, 7380, 435, 480, 360);
    cmdSetInfo = new QPushButton(QStringLiteral("Set"), this);
    cmdSetInfo->setObjectName(QStringLiteral("cmdSetInfo"));
    setTwipsGeometry(cmdSetInfo, 7980, 435, 1020, 360);

    int row = 0;
    infoFormatString = field("infoFormatString", QStringLiteral("Format String:"), row++, false);
    infoTitle = field("infoTitle", QStringLiteral("Title:"), row++, false);
    infoArtist = field("infoArtist", QStringLiteral("Artists:"), row++, false);
    infoAlbum = field("infoAlbum", QStringLiteral("Album:"), row++, false);
    {
        auto *label = new QLabel(QStringLiteral("Genre:"), this);
        setTwipsGeometry(label, 120, kTop + row * kRow + 15, kLabelW, 315);
        infoGenre = new QComboBox(this);
        infoGenre->setObjectName(QStringLiteral("infoGenre"));
        infoGenre->setEditable(false);
        infoGenre->setMaxVisibleItems(20);
        // List position and genre number agree: the tag component's names
        // of 0 to 147, in order, which are the published ID3v1 codes.
        for (int code = 0; code < 148; ++code)
            infoGenre->addItem(info::id3GenreName(code));
        infoGenre->setCurrentIndex(-1);
        // The genre text that only names the chosen genre follows a new
        // choice; a text of its own stays.
        connect(infoGenre, &QComboBox::activated, this, [this](int index) {
            if (infoGenreS->text().isEmpty() ||
                infoGenreS->text() == info::id3GenreName(m_genreShown))
                infoGenreS->setText(info::id3GenreName(index));
            m_genreShown = index;
        });
        setTwipsGeometry(infoGenre, 120 + kLabelW, kTop + row * kRow, kBoxW, 330);
        ++row;
    }
    infoGenreS = field("infoGenreS", QStringLiteral("Genre (String):"), row++, true);
    infoCopyright = field("infoCopyright", QStringLiteral("Copyright:"), row++, true);
    infoYear = field("infoYear", QStringLiteral("Year:"), row++, false);
    infoYear->setMaxLength(4);
    infoTrack = field("infoTrack", QStringLiteral("Track:"), row++, false);
    infoComment = field("infoComment", QStringLiteral("Comment:"), row++, false);
    infoComposer = field("infoComposer", QStringLiteral("Composer:"), row++, true);
    infoURL = field("infoURL", QStringLiteral("URL:"), row++, true);
    infoEncodedBy = field("infoEncodedBy", QStringLiteral("Encoded By:"), row++, true);
    infoOriginalArtist =
        field("infoOriginalArtist", QStringLiteral("Original Artist:"), row++, true);

    row = 0;
    infoFrequency = field("infoFrequency", QStringLiteral("Frequency:"), row++, false, 1);
    infoBitrate = field("infoBitrate", QStringLiteral("Bitrate:"), row++, false, 1);
    infoDuration = field("infoDuration", QStringLiteral("Duration:"), row++, false, 1);
    infoChannels = field("infoChannels", QStringLiteral("Channels:"), row++, false, 1);
    infoSamples = field("infoSamples", QStringLiteral("Samples:"), row++, false, 1);
    infoSize = field("infoSize", QStringLiteral("Size:"), row++, false, 1);
    infoBitsPerSample =
        field("infoBitsPerSample", QStringLiteral("BitsPerSample:"), row++, false, 1);
    infoFormatTag = field("infoFormatTag", QStringLiteral("FormatTag:"), row++, false, 1);
    // The technical data is shown, never written.
    for (QLineEdit *box : {infoFormatString,
                           infoFrequency,
                           infoBitrate,
                           infoDuration,
                           infoChannels,
                           infoSamples,
                           infoSize,
                           infoBitsPerSample,
                           infoFormatTag})
        box->setReadOnly(true);

    Frame1 = new QGroupBox(QStringLiteral("MPEG Tag Version"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    setTwipsGeometry(Frame1, kColumn2, kTop + row * kRow + 120, kLabelW + kBox2W, 900);
    const QString versions[2] = {QStringLiteral("ID3v1"), QStringLiteral("ID3v2")};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(versions[i], Frame1);
        b->setObjectName(QStringLiteral("Option1_%1").arg(i));
        setTwipsGeometry(b, 240 + i * 1500, 420, 1300, 330);
        Option1[i] = b;
        // Only a change of the choice reads: the option already chosen does nothing.
        connect(b, &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                on_Option1_Click(i);
        });
    }
    Option1[0]->setChecked(true);

    connect(cmdOpenFile, &QPushButton::clicked, this, &frmtagster::on_cmdOpenFile_clicked);
    connect(cmdSetInfo, &QPushButton::clicked, this, &frmtagster::on_cmdSetInfo_clicked);

    widgets::setBalloonTip(cmdOpenFile,
                           QStringLiteral("Select file"),
                           {QStringLiteral("Select file to analize or edit ID tags.")});
    widgets::setBalloonTip(
        cmdSetInfo,
        QStringLiteral("Set tags"),
        {QStringLiteral("This will set/ write any values (ID tags)you have entered.")});
    widgets::setBalloonTip(
        Frame1,
        QStringLiteral("ID tag version selection"),
        {QStringLiteral("ID tag version selection."),
         QString(),
         QStringLiteral("IMPORTANT: Fields noted by red label only apply to ID3v2 tags!")});
    widgets::centreOnScreen(this);
}

QLineEdit *frmtagster::field(const char *name, const QString &label, int row, bool red, int column)
{
    const int left = column == 0 ? 120 : kColumn2;
    auto *l = new QLabel(label, this);
    l->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    if (red)
        l->setStyleSheet(QStringLiteral("color: rgb(255,0,0);"));
    setTwipsGeometry(l, left, kTop + row * kRow + 15, kLabelW, 315);
    auto *box = new QLineEdit(this);
    box->setObjectName(QString::fromLatin1(name));
    setTwipsGeometry(box, left + kLabelW, kTop + row * kRow, column == 0 ? kBoxW : kBox2W, 330);
    m_texts.append(box);
    return box;
}

void frmtagster::clearFields()
{
    for (QLineEdit *box : m_texts)
        box->clear();
    infoGenre->setCurrentIndex(-1);
    m_genreShown = -1;
}

void frmtagster::tell(const QString &text)
{
    m_ui.messageBox(MessageBoxOptions()
                        .Text(text)
                        .Title(kTitle)
                        .Icon(MsgIcon::Warning)
                        .Buttons(MsgButtons::Ok));
}

void frmtagster::on_cmdOpenFile_clicked()
{
    FileDialogOptions o;
    o.title = QStringLiteral("Open Audio File");
    o.filter = QStringLiteral("Wav Files (*.wav)|*.wav|"
                              "MPEG Files(*.mp3;*.mp2;*.mpeg)|*.mp3;*.mp2;*.mpeg");
    const auto chosen = m_ui.openFileDialog(o);
    if (!chosen || chosen->path().isEmpty())
        return;
    aFile->setText(chosen->path());
    ReadInfo();
}

void frmtagster::on_Option1_Click(int index)
{
    m_version = index + 1;
    // Before any file is named there is nothing to read.
    const QString path = aFile->text();
    if (path.isEmpty() || path == QLatin1String(kNoFile))
        return;
    ReadInfo();
}

bool frmtagster::ReadInfo()
{
    const QString path = aFile->text();
    info::TagFields tags;
    QString error;
    info::AudioInformation information;
    const bool read = info::readTagFields(path, m_version, tags, &error) &&
                      (information.open(path) || (error = information.errorString(), false));
    m_readPath.clear();
    if (!read) {
        // Nothing of the file read before stays on show, to be written into
        // this one by "Set".
        clearFields();
        tell(QStringLiteral("The file could not be read.\n\n%1").arg(error));
        return false;
    }
    infoTitle->setText(tags.title);
    infoArtist->setText(tags.artist);
    infoAlbum->setText(tags.album);
    infoGenre->setCurrentIndex(tags.genre >= 0 && tags.genre < infoGenre->count() ? tags.genre
                                                                                  : -1);
    m_genreShown = infoGenre->currentIndex();
    infoGenreS->setText(tags.genreText);
    infoCopyright->setText(tags.copyright);
    infoComment->setText(tags.comment);
    infoYear->setText(QString::number(tags.year));
    infoTrack->setText(QString::number(tags.track));
    infoComposer->setText(tags.composer);
    infoURL->setText(tags.url);
    infoEncodedBy->setText(tags.encodedBy);
    infoOriginalArtist->setText(tags.originalArtist);

    const info::AudioProperties &p = information.properties();
    const int tag = info::formatTag(path);
    const qint64 bps = bitsPerSecond(p);
    infoFormatString->setText(formatString(p, tag));
    infoFrequency->setText(QString::number(p.sampleRate) + QStringLiteral(" Hz"));
    infoBitrate->setText(QString::number(bps) + QStringLiteral(" bps"));
    infoDuration->setText(QString::number(p.durationMs) + QStringLiteral(" ms"));
    infoChannels->setText(QString::number(p.channels));
    infoSamples->setText(QString::number(p.samples));
    infoSize->setText(QString::number(p.fileSize));
    infoBitsPerSample->setText(QString::number(p.bitsPerSample));
    infoFormatTag->setText(QString::number(tag));
    // Long texts show their beginning.
    for (QLineEdit *box : m_texts)
        box->setCursorPosition(0);
    // What the boxes show now, to tell the fields the user changes from
    // those to keep as the file has them.
    m_readPath = path;
    m_readVersion = m_version;
    m_shown = shownFields();
    m_shownYear = infoYear->text();
    m_shownTrack = infoTrack->text();
    return true;
}

void frmtagster::on_cmdSetInfo_clicked()
{
    SetInfo();
}

info::TagFields frmtagster::shownFields() const
{
    info::TagFields f;
    f.title = infoTitle->text();
    f.artist = infoArtist->text();
    f.album = infoAlbum->text();
    f.genre = infoGenre->currentIndex();
    f.copyright = infoCopyright->text();
    f.comment = infoComment->text();
    f.url = infoURL->text();
    f.composer = infoComposer->text();
    f.encodedBy = infoEncodedBy->text();
    f.genreText = infoGenreS->text();
    f.originalArtist = infoOriginalArtist->text();
    return f;
}

bool frmtagster::SetInfo()
{
    bool yearOk = false, trackOk = false;
    const int year = infoYear->text().trimmed().toInt(&yearOk);
    const int track = infoTrack->text().trimmed().toInt(&trackOk);
    if (!yearOk) {
        tell(QStringLiteral("The tag was not written: the year must be a whole number."));
        return false;
    }
    if (!trackOk || track < 0 || track > std::numeric_limits<std::int16_t>::max()) {
        tell(QStringLiteral("The tag was not written: the track must be a whole number "
                            "from 0 to 32767."));
        return false;
    }
    info::TagFields f = shownFields();
    f.year = year;
    f.track = track;
    // Into the file the fields were read from, only the fields the user
    // changed are written: the others keep their frames as they are (a
    // track "3/12", a full date, a frame of an older tag version). Into any
    // other file every field is written.
    unsigned which = info::kAllTagFields;
    const QString path = aFile->text();
    if (!m_readPath.isEmpty() && path == m_readPath && m_version == m_readVersion) {
        which = 0;
        const struct
        {
            QLineEdit *box;
            const QString &shown;
            unsigned bit;
        } texts[] = {
            {infoTitle, m_shown.title, info::kTagTitle},
            {infoArtist, m_shown.artist, info::kTagArtist},
            {infoAlbum, m_shown.album, info::kTagAlbum},
            {infoCopyright, m_shown.copyright, info::kTagCopyright},
            {infoComment, m_shown.comment, info::kTagComment},
            {infoURL, m_shown.url, info::kTagUrl},
            {infoComposer, m_shown.composer, info::kTagComposer},
            {infoEncodedBy, m_shown.encodedBy, info::kTagEncodedBy},
            {infoOriginalArtist, m_shown.originalArtist, info::kTagOriginalArtist},
        };
        for (const auto &t : texts) {
            if (t.box->text() != t.shown)
                which |= t.bit;
        }
        if (f.genre != m_shown.genre || f.genreText != m_shown.genreText)
            which |= info::kTagGenre;
        if (infoYear->text() != m_shownYear)
            which |= info::kTagYear;
        if (infoTrack->text() != m_shownTrack)
            which |= info::kTagTrack;
        if (which == 0)
            return true; // nothing changed: the file stays as it is
    }
    // What an ID3v1 tag cannot hold is refused before anything is written,
    // by the same check as the command-line tool's.
    if (m_version == 1) {
        const QString refusal = info::id3v1Refusal(f, which);
        if (!refusal.isEmpty()) {
            tell(QStringLiteral("The tag was not written: %1.").arg(refusal));
            return false;
        }
    }
    QString error;
    if (!info::writeTagFields(path, m_version, f, &error, which)) {
        tell(QStringLiteral("The tag was not written.\n\n%1").arg(error));
        return false;
    }
    // The file now holds what the boxes show.
    m_readPath = path;
    m_readVersion = m_version;
    m_shown = shownFields();
    m_shownYear = infoYear->text();
    m_shownTrack = infoTrack->text();
    return true;
}

} // namespace tonvik::studio
