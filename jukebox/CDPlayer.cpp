#include "jukebox/CDPlayer.h"

#include "widgets/look.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace tonvik::jukebox {

CDPlayer::CDPlayer(QWidget *parent, disc::CdCommandTarget *target)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_cd(target ? CDClass(*target) : CDClass())
{
    using widgets::setTwipsGeometry;
    setObjectName(QStringLiteral("CDPlayer"));
    setWindowTitle(QStringLiteral("CD Player"));
    setFixedSize(widgets::twips(3855), widgets::twips(1290));

    imgLogo = new QLabel(QStringLiteral("TONVIK"), this);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setAlignment(Qt::AlignCenter);
    imgLogo->setStyleSheet(
        QStringLiteral("QLabel { color: #000080; font: bold italic 12pt 'DejaVu Serif'; }"));
    setTwipsGeometry(imgLogo, 60, 60, 1455, 480);

    lblTime = new QLabel(QStringLiteral("Time"), this);
    lblTime->setObjectName(QStringLiteral("lblTime"));
    lblTime->setAlignment(Qt::AlignCenter);
    QFont timeFont(QStringLiteral("MS Sans Serif"));
    timeFont.setPointSizeF(9.75);
    timeFont.setBold(true);
    lblTime->setFont(timeFont);
    // The colours go in the style sheet so that the skin cannot override
    // them; the font stays the widget's own.
    lblTime->setStyleSheet(QStringLiteral("QLabel { color: white; background: #004080; }"));
    setTwipsGeometry(lblTime, 1575, 60, 2220, 480);

    auto button = [this](QPushButton *&b, const char *name, const QString &caption, int index) {
        b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFocusPolicy(Qt::TabFocus);
        setTwipsGeometry(b, 60 + index * 750, 630, 705, 480);
    };
    button(cmdPlay, "cmdPlay", QStringLiteral("\u25B6"), 0);
    button(cmdPause, "cmdPause", QStringLiteral("\u275A\u275A"), 1);
    button(cmdRewind, "cmdRewind", QStringLiteral("<<"), 2);
    button(cmdForward, "cmdForward", QStringLiteral(">>"), 3);
    button(cmdStop, "cmdStop", QStringLiteral("\u25A0"), 4);
    widgets::setBalloonTip(cmdPlay, QStringLiteral("Play"), {QStringLiteral("Play the CD")});
    widgets::setBalloonTip(
        cmdRewind, QStringLiteral("Back"), {QStringLiteral("Go back 10 seconds")});
    widgets::setBalloonTip(
        cmdForward, QStringLiteral("Forward"), {QStringLiteral("Go forward 10 seconds")});
    widgets::setBalloonTip(cmdStop, QStringLiteral("Stop"), {QStringLiteral("Stop the CD")});
    setPauseState(QStringLiteral("Pause"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    // The title bar's always-on-top and minimise buttons, as a window menu
    // on a right click.
    m_onTop = new QAction(QStringLiteral("Always on &Top"), this);
    m_onTop->setObjectName(QStringLiteral("mnuAlwaysOnTop"));
    m_onTop->setCheckable(true);
    connect(m_onTop, &QAction::toggled, this, [this](bool on) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (visible)
            show();
    });

    connect(cmdPlay, &QPushButton::clicked, this, [this] { on_cmdPlay_clicked(); });
    connect(cmdPause, &QPushButton::clicked, this, [this] { on_cmdPause_clicked(); });
    connect(cmdRewind, &QPushButton::clicked, this, [this] { on_cmdRewind_clicked(); });
    connect(cmdForward, &QPushButton::clicked, this, [this] { on_cmdForward_clicked(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { on_cmdStop_clicked(); });
    connect(Timer1, &QTimer::timeout, this, [this] { on_Timer1_timeout(); });

    // Load.
    m_cd.startCD();
    widgets::centreOnScreen(this);
}

CDPlayer::~CDPlayer()
{
    unload();
}

void CDPlayer::setPauseState(const QString &state)
{
    m_pauseState = state;
    widgets::setBalloonTip(cmdPause,
                           state,
                           {state == QLatin1String("Pause") ? QStringLiteral("Pause the CD")
                                                            : QStringLiteral("Resume playing")});
}

bool CDPlayer::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        Timer1->start();
    return QWidget::event(event);
}

void CDPlayer::closeEvent(QCloseEvent *event)
{
    unload();
    QWidget::closeEvent(event);
}

void CDPlayer::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    m_onTop->setChecked(windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    menu.addAction(m_onTop);
    menu.addAction(QStringLiteral("Mi&nimise"), this, [this] { showMinimized(); });
    menu.exec(event->globalPos());
}

void CDPlayer::unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    Timer1->stop();
    // Each step on its own: a failure of the first never skips the second.
    m_cd.stopCD();
    m_cd.closeAll();
}

void CDPlayer::on_cmdPlay_clicked()
{
    m_cd.playCD();
    Timer1->start();
}

void CDPlayer::on_cmdPause_clicked()
{
    if (m_pauseState == QLatin1String("Pause")) {
        m_cd.pauseCD();
        setPauseState(QStringLiteral("Resume"));
    } else {
        m_cd.resumeCD();
        setPauseState(QStringLiteral("Pause"));
    }
}

void CDPlayer::on_cmdRewind_clicked()
{
    m_cd.fastRewind(10);
}

void CDPlayer::on_cmdForward_clicked()
{
    m_cd.fastForward(10);
}

void CDPlayer::on_cmdStop_clicked()
{
    m_cd.stopCD();
    Timer1->stop();
    lblTime->clear();
}

void CDPlayer::on_Timer1_timeout()
{
    // The device's reply as it is; this also leaves the device in "tmsf".
    lblTime->setText(m_cd.getPositionTMSF());
}

} // namespace tonvik::jukebox
