#pragma once

#include "notification.h"

#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

namespace notifications {

// Collects notices from any thread and hands them, once a second, to the
// flush callback in the centre's thread, so a burst of finished backups
// does not flood the screen with balloons.
class notificationcenter : public QObject
{
    Q_OBJECT
public:
    using Flush = std::function<void(std::shared_ptr<notification>)>;

    static std::shared_ptr<notificationcenter> instance();

    // Installs the callback and starts the flush timer (interval for tests).
    void start(Flush flush, int intervalMs = 1000);
    void stop();
    void post(std::shared_ptr<notification> notice);
    int pending() const;

private:
    notificationcenter();
    void flush();

    mutable QMutex m_mutex;
    QVector<std::shared_ptr<notification>> m_queue;
    Flush m_flush;
    QTimer m_timer;
};

} // namespace notifications
