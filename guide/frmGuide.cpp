#include "guide/frmGuide.h"

#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

static void initBookResource()
{
    Q_INIT_RESOURCE(book);
}

namespace tonvik::guide {

namespace {

const QString kBook = QStringLiteral("qrc:/book/");

struct Page
{
    QString url, title, text;
};

QList<Page> loadBook()
{
    QList<Page> pages;
    QDirIterator it(QStringLiteral(":/book"), {QStringLiteral("*.html")});
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString html = QString::fromUtf8(file.readAll());
        const auto title = QRegularExpression(QStringLiteral("<title>(.*?)</title>")).match(html);
        QString text = html;
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        pages.append({kBook + it.fileName(), title.captured(1), text});
    }
    return pages;
}

} // namespace

frmGuide::frmGuide(UiServices &ui, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("frmGuide"));
    initBookResource();
    m_look = widgets::setUpMainWindow(this, ui, kCaption, 10500, 7500);

    m_browser = new QTextBrowser(m_look.form);
    m_browser->setObjectName(QStringLiteral("Browser"));
    m_search = new QLineEdit(m_look.form);
    m_search->setObjectName(QStringLiteral("txtSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search all pages"));
    m_results = new QListWidget(m_look.form);
    m_results->setObjectName(QStringLiteral("lstResults"));
    auto *side = new QVBoxLayout;
    side->addWidget(m_search);
    side->addWidget(m_results);
    auto *layout = new QHBoxLayout(m_look.form);
    layout->addLayout(side, 1);
    layout->addWidget(m_browser, 3);

    QToolBar *bar = addToolBar(QStringLiteral("Navigation"));
    bar->addAction(QStringLiteral("Back"), m_browser, &QTextBrowser::backward);
    bar->addAction(QStringLiteral("Forward"), m_browser, &QTextBrowser::forward);
    bar->addAction(QStringLiteral("Home"), m_browser, &QTextBrowser::home);
    bar->addSeparator();
    bar->addAction(QStringLiteral("Copy"), m_browser, &QTextBrowser::copy);
    bar->addAction(QStringLiteral("Print"), this, &frmGuide::print);
    m_find = new QLineEdit(bar);
    m_find->setObjectName(QStringLiteral("txtFind"));
    m_find->setPlaceholderText(QStringLiteral("Find in page"));
    m_find->setMaximumWidth(200);
    bar->addWidget(m_find);

    connect(m_search, &QLineEdit::returnPressed, this, &frmGuide::on_txtSearch_returnPressed);
    connect(m_find, &QLineEdit::returnPressed, this, &frmGuide::on_txtFind_returnPressed);
    connect(m_results, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        m_browser->setSource(QUrl(item->data(Qt::UserRole).toString()));
    });
    m_browser->setSource(QUrl(kBook + QStringLiteral("index.html")));
}

QStringList frmGuide::search(const QString &query) const
{
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList titles;
    for (const Page &page : loadBook()) {
        bool all = !words.isEmpty();
        for (const QString &w : words)
            all = all && page.text.contains(w, Qt::CaseInsensitive);
        if (all)
            titles << page.title;
    }
    titles.sort();
    return titles;
}

void frmGuide::on_txtSearch_returnPressed()
{
    m_results->clear();
    const QList<Page> pages = loadBook();
    const QStringList titles = search(m_search->text());
    for (const Page &page : pages) {
        if (titles.contains(page.title)) {
            auto *item = new QListWidgetItem(page.title, m_results);
            item->setData(Qt::UserRole, page.url);
        }
    }
}

void frmGuide::on_txtFind_returnPressed()
{
    if (!m_browser->find(m_find->text())) {
        m_browser->moveCursor(QTextCursor::Start);
        m_browser->find(m_find->text());
    }
}

void frmGuide::print()
{
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        m_browser->print(&printer);
}

} // namespace tonvik::guide
