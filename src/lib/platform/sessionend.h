#pragma once

#include <QObject>

class QSocketNotifier;

// Stand-in for the end-of-session messages: SIGTERM and SIGHUP (log-out,
// shutdown, a service manager stopping the program) are turned, through a
// self-pipe, into the signal sessionEnding in the thread that made the
// watcher. One watcher per process; it owns the handlers while it lives.
class SessionEndWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SessionEndWatcher(QObject *parent = nullptr);
    ~SessionEndWatcher() override;

    // False when the pipe or the handlers could not be set up.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    void sessionEnding(int signal);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
