#pragma once

#include <QElapsedTimer>
#include <QTest>

#include <functional>

// Polls a condition until it holds or the time is up, and says which. Unlike
// QTRY_VERIFY2, a condition that never holds costs only its own limit: Qt's
// macro then waits twice as long again to say whether more time would have
// helped, which can run past the test function's limit and lose the message.
inline bool waitUntil(const std::function<bool()> &condition, int ms, int stepMs = 50)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() >= ms)
            return condition();
        QTest::qWait(stepMs);
    }
    return true;
}
