#pragma once

// Answers the real dialogs of a window as a user would, inside the
// application's event loop: one action per dialog, in the order they open.
// It looks for the active modal widget every 10 ms, so it answers message
// boxes the program opened with or without an owner, and file dialogs.

#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tonvik::test {

class DialogRobot : public QObject
{
public:
    using Action = std::function<void(QWidget *)>;

    DialogRobot()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
    }
    ~DialogRobot() override
    {
        EXPECT_TRUE(m_actions.empty()) << m_actions.size() << " dialog(s) never came";
    }

    DialogRobot &then(Action action)
    {
        m_actions.push_back(std::move(action));
        return *this;
    }

    static void escape(QWidget *dialog) { QTest::keyClick(focusOf(dialog), Qt::Key_Escape); }
    static void enter(QWidget *dialog) { QTest::keyClick(focusOf(dialog), Qt::Key_Return); }

    // Types a path into a file dialog's name box and presses Return.
    static Action type(const QString &path)
    {
        return [path](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr) << "not a file dialog";
            edit->setText(path);
            QTest::keyClick(edit, Qt::Key_Return);
        };
    }
    // Clicks the button with this caption (its '&' left out).
    static Action press(const QString &caption)
    {
        return [caption](QWidget *dialog) {
            for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
                if (b->text().remove(QLatin1Char('&')) == caption) {
                    b->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << caption.toStdString();
        };
    }
    // Clicks a standard button of a message box.
    static Action press(QMessageBox::StandardButton which)
    {
        return [which](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            ASSERT_NE(box, nullptr) << "not a message box";
            QAbstractButton *b = box->button(which);
            ASSERT_NE(b, nullptr);
            b->click();
        };
    }
    // The button, then what the desktop's window manager does when a box
    // closes: the window below it is activated again.
    static Action pressAndReturnTo(QMessageBox::StandardButton which, QWidget *window)
    {
        return [which, window](QWidget *dialog) {
            press(which)(dialog);
            window->activateWindow();
            waitUntil([window] { return window->isActiveWindow(); }, 2000);
        };
    }

    QStringList texts;  // of the message boxes answered
    QStringList titles; // of every dialog answered

private:
    static QWidget *focusOf(QWidget *dialog)
    {
        return dialog->focusWidget() ? dialog->focusWidget() : dialog;
    }

    void tick()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == m_last || m_actions.empty())
            return;
        m_last = w;
        titles << w->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(w))
            texts << box->text();
        Action action = std::move(m_actions.front());
        m_actions.pop_front();
        action(w);
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    std::deque<Action> m_actions;
};

} // namespace tonvik::test
