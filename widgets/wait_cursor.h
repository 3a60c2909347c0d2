#pragma once
// The hourglass pointer over the whole application while a window is busy,
// set and cleared by state rather than by pairs of calls: setting it twice
// needs one clear, and the window's end clears what it set.

#include <QApplication>

namespace tonvik::widgets {

class WaitCursor
{
public:
    WaitCursor() = default;
    ~WaitCursor() { set(false); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

    void set(bool on)
    {
        if (on == m_on)
            return;
        m_on = on;
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    bool isOn() const { return m_on; }

private:
    bool m_on = false;
};

} // namespace tonvik::widgets
