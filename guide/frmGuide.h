#pragma once
// The help viewer: the suite's help book with back, forward and home, find
// in the page, a search over all pages, and printing.

#include "widgets/look.h"

#include <QMainWindow>

class QLineEdit;
class QListWidget;
class QTextBrowser;

namespace tonvik::guide {

inline const QString kCaption = QStringLiteral("Tonvik Guide");

class frmGuide : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmGuide(UiServices &ui, QWidget *parent = nullptr);

    QTextBrowser *browser() const { return m_browser; }
    // Titles of the pages whose text holds every word of the query.
    QStringList search(const QString &query) const;

private:
    void on_txtSearch_returnPressed();
    void on_txtFind_returnPressed();
    void print();

    UiServices &m_ui;
    widgets::MainWindowLook m_look;
    QTextBrowser *m_browser = nullptr;
    QLineEdit *m_find = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_results = nullptr;
};

} // namespace tonvik::guide
