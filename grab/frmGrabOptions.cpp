#include "grab/frmGrabOptions.h"

#include "shared/disc_engine.h"
#include "widgets/look.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>

namespace tonvik::grab {

using widgets::setTwipsGeometry;

namespace {

// An up-down: the arrows of a spin box without its text, which the box
// beside it shows instead.
class UpDown : public QSpinBox
{
public:
    explicit UpDown(QWidget *parent) : QSpinBox(parent)
    {
        lineEdit()->setVisible(false);
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        setKeyboardTracking(false);
    }
};

} // namespace

frmGrabOptions::frmGrabOptions(disc::AudioCDGrabber &grabber, QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_grabber(grabber)
{
    setObjectName(QStringLiteral("frmGrabOptions"));
    setWindowTitle(QStringLiteral("Grab scratched CD discs options"));
    setModal(true);
    setFixedSize(widgets::twips(6000), widgets::twips(4440));

    auto *read = new QGroupBox(QStringLiteral("Read sector options"), this);
    read->setObjectName(QStringLiteral("FrameRead"));
    setTwipsGeometry(read, 120, 120, 5760, 2340);
    const QString modes[4] = {
        QStringLiteral("Burst Mode (Fast preset, no error correction)"),
        QStringLiteral("Synch Mode (Correct syncronization errors)"),
        QStringLiteral("Secure Mode (Double precision ereror correction)"),
        QStringLiteral("Paranoid Mode (Small blocks read, drive cache disabled)"),
    };
    auto *modeGroup = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto *b = new QRadioButton(modes[i], read);
        b->setObjectName(QStringLiteral("opReadMode%1").arg(i));
        setTwipsGeometry(b, 180, 300 + i * 360, 5460, 300);
        modeGroup->addButton(b, i);
        opReadMode[i] = b;
    }
    opReadMode[0]->setChecked(true);

    auto *attempts = new QLabel(QStringLiteral("Read attempts on read or synch error:"), read);
    attempts->setObjectName(QStringLiteral("Label1"));
    setTwipsGeometry(attempts, 180, 1830, 3600, 300);
    txtRetries = new QLineEdit(QStringLiteral("1"), read);
    txtRetries->setObjectName(QStringLiteral("txtRetries"));
    txtRetries->setAlignment(Qt::AlignRight);
    txtRetries->setEnabled(false);
    setTwipsGeometry(txtRetries, 3840, 1800, 720, 330);
    udRetries = new UpDown(read);
    udRetries->setObjectName(QStringLiteral("udRetries"));
    udRetries->setRange(0, 100);
    udRetries->setValue(1);
    setTwipsGeometry(udRetries, 4560, 1800, 300, 330);
    attempts->setBuddy(udRetries);

    auto *action = new QGroupBox(QStringLiteral("Action on unrecoverable read errors"), this);
    action->setObjectName(QStringLiteral("FrameAction"));
    setTwipsGeometry(action, 120, 2580, 5760, 780);
    const QString actions[3] = {
        QStringLiteral("STOP"), QStringLiteral("SILENCE"), QStringLiteral("CUT")};
    auto *actionGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto *b = new QRadioButton(actions[i], action);
        b->setObjectName(QStringLiteral("opErrorAction%1").arg(i));
        setTwipsGeometry(b, 180 + i * 1800, 330, 1620, 300);
        actionGroup->addButton(b, i);
        opErrorAction[i] = b;
    }
    opErrorAction[0]->setChecked(true);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    setTwipsGeometry(cmdOK, 4560, 3540, 1320, 420);

    connect(modeGroup, &QButtonGroup::idClicked, this, &frmGrabOptions::on_opReadMode_clicked);
    connect(udRetries, &QSpinBox::valueChanged, this, &frmGrabOptions::on_udRetries_change);
    connect(actionGroup, &QButtonGroup::idClicked, this, &frmGrabOptions::on_opErrorAction_clicked);
    connect(cmdOK, &QPushButton::clicked, this, &frmGrabOptions::on_cmdOK_clicked);

    widgets::centreOnScreen(this);
}

void frmGrabOptions::on_opReadMode_clicked(int index)
{
    try {
        m_grabber.setReadMode(index + 1);
    } catch (const std::exception &) {
        // The grabber keeps the mode it had; the box still tells the truth.
    }
    showRetries();
}

void frmGrabOptions::on_udRetries_change(int value)
{
    try {
        m_grabber.setRetries(value);
    } catch (const std::exception &) {
    }
    showRetries();
}

void frmGrabOptions::on_opErrorAction_clicked(int index)
{
    try {
        m_grabber.setErrorAction(index);
    } catch (const std::exception &) {
    }
}

void frmGrabOptions::on_cmdOK_clicked()
{
    accept(); // hides; the owner keeps the dialog and its choices
}

void frmGrabOptions::showRetries()
{
    try {
        txtRetries->setText(QString::number(m_grabber.retries()));
    } catch (const std::exception &) {
    }
}

} // namespace tonvik::grab
