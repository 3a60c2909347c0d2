#include "studio/frmConvert.h"

#include "shared/audio_engine.h"
#include "widgets/look.h"

#include <QGroupBox>

namespace tonvik::studio {

using widgets::setTwipsGeometry;

frmConvert::frmConvert(audio::AudioEditor2 *engine,
                       std::function<void()> converted,
                       QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_engine(engine), m_converted(std::move(converted))
{
    setObjectName(QStringLiteral("frmConvert"));
    setWindowTitle(QStringLiteral("Convert Sample Type"));
    setModal(true);
    setFixedSize(widgets::twips(4500), widgets::twips(3360));

    auto *frequency = new QGroupBox(QStringLiteral("Frequency (Hz)"), this);
    frequency->setObjectName(QStringLiteral("FrameFrequency"));
    setTwipsGeometry(frequency, 120, 120, 2880, 1680);
    for (int i = 0; i < int(kRates.size()); ++i) {
        auto *b = new QRadioButton(QString::number(kRates[i]), frequency);
        b->setObjectName(QStringLiteral("opFq%1").arg(i));
        if (i == 0) {
            b->setVisible(false);
        } else {
            const int row = (i - 1) % 3, column = (i - 1) / 3;
            setTwipsGeometry(b, 120 + column * 930, 300 + row * 420, 900, 330);
        }
        opFq[i] = b;
    }

    auto *channels = new QGroupBox(QStringLiteral("Channels"), this);
    channels->setObjectName(QStringLiteral("FrameChannels"));
    setTwipsGeometry(channels, 3120, 120, 1260, 1680);
    const QString names[2] = {QStringLiteral("Mono"), QStringLiteral("Stereo")};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(names[i], channels);
        b->setObjectName(QStringLiteral("opCh%1").arg(i));
        setTwipsGeometry(b, 120, 300 + i * 420, 1080, 330);
        opCh[i] = b;
    }

    Label1 = new QLabel(QStringLiteral("IMPORTANT: If you plan to save conversion.. select to "
                                       "SAVE AS as opposed to SAVE !"),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    setTwipsGeometry(Label1, 120, 1920, 4260, 600);

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    setTwipsGeometry(cmdCancel, 1800, 2700, 1200, 400);
    cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    setTwipsGeometry(cmdOk, 3180, 2700, 1200, 400);
    connect(cmdOk, &QPushButton::clicked, this, &frmConvert::on_cmdOk_clicked);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConvert::on_cmdCancel_clicked);

    // The loaded sound's own rate and channels are the first choice.
    int rate = 0;
    try {
        if (m_engine) {
            rate = m_engine->fileInfo().sampleRate();
            m_rate = rate;
            m_channels = m_engine->fileInfo().channels();
        }
    } catch (const std::exception &) {
    }
    int index = 0;
    for (int i = 1; i < int(kRates.size()); ++i) {
        if (kRates[i] == rate)
            index = i;
    }
    opFq[index]->setChecked(true);
    if (m_channels == 1 || m_channels == 2)
        opCh[m_channels - 1]->setChecked(true);

    widgets::centreOnScreen(this);
    widgets::setBalloonTip(cmdCancel,
                           QStringLiteral("Cancel"),
                           {QStringLiteral("Cancel any change and close screen.")});
    widgets::setBalloonTip(
        cmdOk, QStringLiteral("OK"), {QStringLiteral("Set values to convert sample rate as.")});
}

int frmConvert::chosenRate() const
{
    for (int i = 1; i < int(kRates.size()); ++i) {
        if (opFq[i]->isChecked())
            return kRates[i];
    }
    // The hidden button stands for a rate the list does not have: the sound
    // keeps its own (taking it for 6000 Hz resampled a 96 kHz sound to
    // 6 kHz when only the channels were to change).
    return m_rate > 0 ? m_rate : kRates[0];
}

int frmConvert::chosenChannels() const
{
    if (opCh[0]->isChecked())
        return 1;
    if (opCh[1]->isChecked())
        return 2;
    return m_channels; // neither button: the sound keeps its own count
}

void frmConvert::on_cmdOk_clicked()
{
    accept();
    if (!m_engine)
        return;
    try {
        m_engine->ConvertSampleType(chosenChannels(), chosenRate());
    } catch (const std::exception &) {
        // The engine leaves the sound as it was; nothing to tell the user.
        return;
    }
    if (m_converted)
        m_converted();
}

void frmConvert::on_cmdCancel_clicked()
{
    reject();
}

} // namespace tonvik::studio
