#include "widgets/look.h"

#include "shared/paths.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

// Resources of a static library must be registered by hand, outside any namespace.
static void initSkinResource()
{
    Q_INIT_RESOURCE(skin);
}

namespace tonvik::widgets {

namespace {
bool g_skinOn = false;
} // namespace

void setTwipsGeometry(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

void setSkinEnabled(bool on)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    g_skinOn = on;
    if (!on) {
        app->setStyleSheet(QString());
        return;
    }
    initSkinResource();
    QFile sheet(QStringLiteral(":/tonvik/skin.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

bool skinEnabled()
{
    return g_skinOn;
}

void setBalloonTip(QWidget *widget, const QString &title, const QStringList &lines, MsgIcon icon)
{
    const QString text = lines.join(QStringLiteral("\r\n"));
    widget->setProperty("balloonTitle", title);
    widget->setProperty("balloonText", text);
    widget->setProperty("balloonIcon", int(icon));

    QString iconName;
    switch (icon) {
    case MsgIcon::Warning: iconName = QStringLiteral("&#9888;"); break;
    case MsgIcon::Critical: iconName = QStringLiteral("&#9940;"); break;
    case MsgIcon::Question: iconName = QStringLiteral("?"); break;
    case MsgIcon::Information: iconName = QStringLiteral("&#8505;"); break;
    case MsgIcon::None: break;
    }
    QString html = QStringLiteral("<p style='white-space:pre'>");
    if (!iconName.isEmpty())
        html += iconName + QStringLiteral(" ");
    html += QStringLiteral("<b>") + title.toHtmlEscaped() + QStringLiteral("</b><br>");
    QStringList escaped;
    for (const QString &line : lines)
        escaped << line.toHtmlEscaped();
    html += QStringLiteral("<span style='color:#0000c8'>") + escaped.join(QStringLiteral("<br>"))
            + QStringLiteral("</span></p>");
    widget->setToolTip(html);
    widget->setToolTipDuration(kBalloonDurationMs);
}

Resizer::Resizer(QWidget *form, QSize design)
    : QObject(form)
    , m_form(form)
    , m_base(design)
{
    form->installEventFilter(this);
}

void Resizer::capture()
{
    if (m_base.isEmpty())
        m_base = m_form->size();
    m_children.clear();
    for (QObject *child : m_form->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w && !w->isWindow())
            m_children.append({w, w->geometry()});
    }
}

bool Resizer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form && event->type() == QEvent::Resize)
        apply();
    return false;
}

void Resizer::apply()
{
    if (!m_form || m_base.isEmpty())
        return;
    const double sx = double(m_form->width()) / m_base.width();
    const double sy = double(m_form->height()) / m_base.height();
    for (const auto &[widget, rect] : m_children) {
        if (!widget)
            continue;
        widget->setGeometry(qRound(rect.x() * sx), qRound(rect.y() * sy),
                            qRound(rect.width() * sx), qRound(rect.height() * sy));
    }
}

WindowFrame::WindowFrame(QMainWindow *window, std::function<void()> help)
    : QObject(window)
    , m_window(window)
{
    m_menu = window->menuBar()->addMenu(QStringLiteral("&Window"));
    m_menu->setObjectName(QStringLiteral("WindowMenu"));
    m_onTop = m_menu->addAction(QStringLiteral("Always on &Top"));
    m_onTop->setCheckable(true);
    connect(m_onTop, &QAction::toggled, this, [this](bool on) { setAlwaysOnTop(on); });
    m_disableSkin = m_menu->addAction(QStringLiteral("&Disable Skin"));
    m_disableSkin->setCheckable(true);
    m_disableSkin->setChecked(!skinEnabled());
    connect(m_disableSkin, &QAction::toggled, this, [](bool off) { setSkinEnabled(!off); });
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_disableSkin->setChecked(!skinEnabled());
        m_onTop->setChecked(alwaysOnTop());
    });
    m_menu->addSeparator();
    m_help = m_menu->addAction(QStringLiteral("&Help"));
    connect(m_help, &QAction::triggered, this, [help] {
        if (help)
            help();
    });
}

void WindowFrame::setAlwaysOnTop(bool on)
{
    if (alwaysOnTop() == on)
        return;
    const bool visible = m_window->isVisible();
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        m_window->show();
    if (m_onTop->isChecked() != on)
        m_onTop->setChecked(on);
}

bool WindowFrame::alwaysOnTop() const
{
    return m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void centreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                            screen->availableGeometry()));
}

void startHelpViewer(UiServices &ui)
{
    ui.startProgram(programFolder() + QStringLiteral("Help/Tonvik_Guide"));
}

} // namespace tonvik::widgets

namespace tonvik::widgets {

MainWindowLook setUpMainWindow(QMainWindow *window,
                               UiServices &ui,
                               const QString &caption,
                               int widthTwips,
                               int heightTwips,
                               int minWidthTwips,
                               int minHeightTwips)
{
    MainWindowLook look;
    window->setWindowTitle(caption);
    look.form = new QWidget(window);
    look.form->setObjectName(QStringLiteral("TonvikSkinned"));
    window->setCentralWidget(look.form);
    look.frame = new WindowFrame(window, [&ui] { startHelpViewer(ui); });
    const QSize client(twips(widthTwips), twips(heightTwips));
    const QSize minimum(twips(minWidthTwips ? minWidthTwips : widthTwips),
                        twips(minHeightTwips ? minHeightTwips : heightTwips));
    look.form->resize(client);
    look.form->setMinimumSize(minimum);
    window->adjustSize();
    window->resize(window->sizeHint().expandedTo(client));
    centreOnScreen(window);
    look.resizer = new Resizer(look.form, client);
    return look;
}

} // namespace tonvik::widgets
