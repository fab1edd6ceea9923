#pragma once

#include <QStringList>

#include <functional>

class QObject;

// Looks, a while after each arm, at the folders whose start (or stop) some
// manager has not acknowledged yet, and logs what is missing; while anything
// is, it looks again. Each arm sets a look of its own. It only tells: giving
// up on an acknowledgement is the stop deadline's business.
class MountpointWatchdog
{
public:
    static constexpr int DefaultIntervalMs = 5000;

    // missing: the log lines naming every acknowledgement still missing.
    MountpointWatchdog(QObject *context, std::function<QStringList()> missing);

    void arm();
    // One look now; true when something was missing and another look is armed.
    bool check();
    int armedLooks() const { return m_armed; }
    void setIntervalMs(int milliseconds) { m_intervalMs = milliseconds; }

private:
    QObject *m_context;
    std::function<QStringList()> m_missing;
    int m_intervalMs = DefaultIntervalMs;
    int m_armed = 0;
};
