#pragma once

#include <QObject>

#include <functional>

// Keeps the computer awake while transfers run.
//
//   sleep allowed --setPreventSleep(false)--> sleep prevented
//   sleep prevented --setPreventSleep(true)--> sleep allowed
// A disabled manager refuses every request. The platform is asked only on a
// change.
class sleepmanager : public QObject
{
    Q_OBJECT
public:
    // The process-wide manager, made on first use.
    static sleepmanager *instance();

    // Where a new manager reads whether it is enabled; the application hands
    // in its setting. Without one a manager is enabled.
    static void setEnabledSource(std::function<bool()> source);

    // Tests make their own; everyone else uses instance().
    explicit sleepmanager(QObject *parent = nullptr);

    // true lets the system sleep, false keeps it awake.
    void setPreventSleep(bool allowed);

    bool isEnabled() const { return m_enabled; }

signals:
    void windowsResumed();
    void windowsSuspended();

private slots:
    void pwr_suspended();
    void pwr_resumed();

private:
    bool m_sleepAllowed = true;
    bool m_enabled = true;
};
