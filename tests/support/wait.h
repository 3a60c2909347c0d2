#pragma once
// Waiting in tests for something that arrives through the event loop
// (queued signals from worker threads, the sound server's callbacks).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace tonvik::test {

// Runs events until done() holds or ms milliseconds have passed; done()'s
// last answer.
inline bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

} // namespace tonvik::test
