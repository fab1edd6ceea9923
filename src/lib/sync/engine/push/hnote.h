#pragma once

#include "push/hnotification.h"
#include "push/pushconnection.h"
#include "push/subscription.h"

#include <QList>
#include <QObject>
#include <QPair>

#include <functional>
#include <memory>

// Push notifications for every component that wants them: one connection in
// one notification thread for the process, and a client per component whose
// callbacks run in the thread that made the client.
namespace HNote {

using EventCallback = std::function<void(std::shared_ptr<HNotification>)>;
using SubscriptionCallback = std::function<void(std::shared_ptr<subscription>)>;

class hnote : public QObject
{
    Q_OBJECT

public:
    explicit hnote(std::shared_ptr<connection> shared);

    // Starts the connection (when it is not yet), adds both callbacks and has
    // the connection announce its subscription again to every client.
    void start(EventCallback onEvent, SubscriptionCallback onSubscription);
    // Starts the connection and adds an event callback.
    void set_callback(EventCallback onEvent);
    // Called for notifications of that subtype, after the event callbacks;
    // does not start the connection.
    void addHandler(qint32 subtype, EventCallback handler);
    bool is_connected() const { return m_connected; }

signals:
    void disconnected_from_host();
    void reconnected_to_host();
    void client_disabled();

private slots:
    void websocket_connected();
    void websocket_disconnected();
    void new_subscription(std::shared_ptr<HNote::subscription> sub);
    void new_event(std::shared_ptr<HNote::HNotification> event);
    void new_events(QVector<std::shared_ptr<HNote::HNotification>> events);

private:
    std::shared_ptr<connection> m_connection;
    QList<EventCallback> m_eventCallbacks;
    QList<SubscriptionCallback> m_subscriptionCallbacks;
    QList<QPair<qint32, EventCallback>> m_handlers;
    bool m_connected = false;
};

// Once per process, from the main thread: the connection and its thread.
// A second call does nothing (until shutdown has ended the thread).
void setup(const QString &userAgent, const QString &baseUrl, bool setupCompleted,
    const pushtiming &timing = pushtiming());
// A new client of the connection; setup must have run.
std::shared_ptr<hnote> create();
// First-run set-up has completed: a deferred connect goes ahead.
void setup_ok();
// Closes the socket, quits the notification thread and waits until it has
// ended, so no thread outlives the process's teardown.
void shutdown();
// The notification thread runs (for the program's exit checks and tests).
bool is_running();

} // namespace HNote
