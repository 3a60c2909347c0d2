#include "grab/frmFreeDB.h"

#include "shared/disc_engine.h"
#include "shared/settings_store.h"
#include "widgets/look.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QShowEvent>

#include <algorithm>

namespace tonvik::grab {

using widgets::setTwipsGeometry;

namespace {

const QString kSettingsApp = QStringLiteral("Tonvik Grab");
const QString kSection = QStringLiteral("Config");
const QString kApplication = QStringLiteral("Tonvik Disc Grab");
const QString kVersion = QStringLiteral("1.7");

QLabel *label(const QString &text, QWidget *parent, int left, int top, int width)
{
    auto *l = new QLabel(text, parent);
    setTwipsGeometry(l, left, top + 30, width, 300);
    return l;
}

QLineEdit *box(const QString &name, QWidget *parent, int left, int top, int width)
{
    auto *b = new QLineEdit(parent);
    b->setObjectName(name);
    setTwipsGeometry(b, left, top, width, 330);
    return b;
}

} // namespace

QString storedUserName()
{
    QString name;
    try {
        name = GetRegString(kSettingsApp, kSection, kUserNameKey);
    } catch (const SettingsError &) {
        // An unreadable value counts as none.
    }
    return name.isEmpty() ? kDefaultUserName : name;
}

frmFreeDB::frmFreeDB(disc::AudioCDGrabber &,
                     disc::FreeDBInfo &info,
                     int &albumInfoSource,
                     QString &userName,
                     QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint),
      m_info(info), m_source(albumInfoSource), m_userName(userName)
{
    setObjectName(QStringLiteral("frmFreeDB"));
    setWindowTitle(QStringLiteral("FreeDB Options"));
    setModal(true);
    setFixedSize(widgets::twips(6240), widgets::twips(4560));

    auto *server = new QGroupBox(QStringLiteral("Server"), this);
    server->setObjectName(QStringLiteral("FrameServer"));
    setTwipsGeometry(server, 120, 120, 6000, 1620);
    label(QStringLiteral("Site URL:"), server, 180, 300, 1440);
    cmbServer = new QComboBox(server);
    cmbServer->setObjectName(QStringLiteral("cmbServer"));
    cmbServer->setEditable(true);
    cmbServer->setInsertPolicy(QComboBox::NoInsert);
    setTwipsGeometry(cmbServer, 1680, 300, 4140, 330);
    label(QStringLiteral("Port:"), server, 180, 720, 1440);
    txtPort = box(QStringLiteral("txtPort"), server, 1680, 720, 1200);
    txtPort->setValidator(new QIntValidator(1, 65535, txtPort));
    label(QStringLiteral("Timeout (ms):"), server, 3000, 720, 1380);
    txtTimeout = box(QStringLiteral("txtTimeout"), server, 4440, 720, 1380);
    txtTimeout->setValidator(new QIntValidator(1, 3600000, txtTimeout));
    label(QStringLiteral("Proxy:"), server, 180, 1140, 1440);
    txtProxy = box(QStringLiteral("txtProxy"), server, 1680, 1140, 4140);

    auto *client = new QGroupBox(QStringLiteral("Client"), this);
    client->setObjectName(QStringLiteral("FrameClient"));
    setTwipsGeometry(client, 120, 1860, 6000, 1260);
    label(QStringLiteral("User name:"), client, 180, 300, 1440);
    txtUserName = box(QStringLiteral("txtUserName"), client, 1680, 300, 4140);
    label(QStringLiteral("Application:"), client, 180, 720, 1440);
    txtApplication = box(QStringLiteral("txtApplication"), client, 1680, 720, 2280);
    txtApplication->setText(kApplication);
    label(QStringLiteral("Version:"), client, 4080, 720, 840);
    txtVersion = box(QStringLiteral("txtVersion"), client, 4920, 720, 900);
    txtVersion->setText(kVersion);

    auto *source = new QGroupBox(QStringLiteral("Album Information source"), this);
    source->setObjectName(QStringLiteral("FrameSource"));
    setTwipsGeometry(source, 120, 3240, 3960, 1200);
    const QString sources[2] = {QStringLiteral("Any available source"),
                                QStringLiteral("FreeDB Server only")};
    auto *sourceGroup = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(sources[i], source);
        b->setObjectName(QStringLiteral("opSource%1").arg(i));
        setTwipsGeometry(b, 180, 330 + i * 420, 3600, 300);
        sourceGroup->addButton(b, i);
        opSource[i] = b;
    }
    opSource[0]->setChecked(true);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    setTwipsGeometry(cmdOK, 4320, 3360, 1800, 420);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    setTwipsGeometry(cmdCancel, 4320, 3960, 1800, 420);

    connect(sourceGroup, &QButtonGroup::idClicked, this, &frmFreeDB::on_opSource_clicked);
    connect(cmdOK, &QPushButton::clicked, this, &frmFreeDB::on_cmdOK_clicked);
    connect(cmdCancel, &QPushButton::clicked, this, &frmFreeDB::on_cmdCancel_clicked);

    // The server list, filled once; the first entry is the one in force.
    for (int i = 0; i < disc::FreeDBInfo::kServerCount; ++i) {
        try {
            m_info.selectServer(i);
            cmbServer->addItem(m_info.serverAddress());
        } catch (const std::exception &) {
        }
    }
    if (cmbServer->count() > 0) {
        cmbServer->setCurrentIndex(0);
        try {
            m_info.selectServer(0);
        } catch (const std::exception &) {
        }
    }

    widgets::centreOnScreen(this);
}

void frmFreeDB::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        activate();
}

void frmFreeDB::activate()
{
    m_info.setUserName(m_userName);
    m_info.setApplication(kApplication);
    m_info.setVersion(kVersion);

    const int current = m_info.currentServer();
    if (current >= 0 && current < cmbServer->count()) {
        // A typed address that "OK" never took is forgotten.
        cmbServer->setItemText(current, m_info.serverAddress());
        cmbServer->setCurrentIndex(current);
        cmbServer->setEditText(m_info.serverAddress());
    }
    txtUserName->setText(m_info.userName());
    txtApplication->setText(m_info.application());
    txtVersion->setText(m_info.version());
    txtPort->setText(QString::number(m_info.port()));
    txtProxy->setText(m_info.proxy());
    txtTimeout->setText(QString::number(m_info.timeoutMs()));

    // A source the options do not offer shows neither.
    for (QRadioButton *b : opSource)
        b->setAutoExclusive(false);
    for (int i = 0; i < 2; ++i)
        opSource[i]->setChecked(m_source == i);
    for (QRadioButton *b : opSource)
        b->setAutoExclusive(true);
}

void frmFreeDB::on_opSource_clicked(int source)
{
    m_source = source;
}

void frmFreeDB::on_cmdOK_clicked()
{
    try {
        const int position = std::max(0, cmbServer->currentIndex());
        m_info.selectServer(position);
        const QString typed = cmbServer->currentText().trimmed();
        if (!typed.isEmpty() && typed != m_info.serverAddress()) {
            m_info.setServerAddress(typed);
            cmbServer->setItemText(position, m_info.serverAddress());
        }
        // A box that does not hold a whole number in range leaves the value
        // in force as it was.
        bool ok = false;
        const int port = txtPort->text().trimmed().toInt(&ok);
        if (ok && port >= 1 && port <= 65535)
            m_info.setPort(port);
        const int timeout = txtTimeout->text().trimmed().toInt(&ok);
        if (ok && timeout >= 1)
            m_info.setTimeoutMs(timeout);
        m_info.setUserName(txtUserName->text());
        m_info.setApplication(txtApplication->text());
        m_info.setVersion(txtVersion->text());
        m_info.setProxy(txtProxy->text().trimmed());
        m_userName = txtUserName->text();
        try {
            SetRegString(kSettingsApp, kSection, kUserNameKey, m_userName);
        } catch (const SettingsError &) {
            // Not stored: the name stays in memory for this run.
        }
    } catch (const std::exception &) {
    }
    accept();
}

void frmFreeDB::on_cmdCancel_clicked()
{
    reject();
}

} // namespace tonvik::grab
