/*
 * Passes what the shared connection signals on to one client's callbacks. start and set_callback
 * register callbacks and post their requests to the connection as queued calls, because it lives
 * in another thread; answers return through the signals connected in the constructor. m_connected
 * is the client's own copy of the state, changed by those signals, so it may lag behind the
 * connection.
 */
#include "push/hnote.h"

#include <QMetaObject>

namespace HNote {

hnote::hnote(std::shared_ptr<connection> shared)
    : m_connection(std::move(shared))
{
    // A client made after the connection came up has missed the signal for it, so the state is
    // read once here.
    m_connected = m_connection->is_connected();
    connection *c = m_connection.get();
    // A burst crosses to this thread in one piece; each record then goes
    // through new_event as it would alone.
    connect(c, &connection::new_events, this, &hnote::new_events);
    connect(c, &connection::disconnected_from_host, this, &hnote::websocket_disconnected);
    connect(c, &connection::reconnected_to_host, this, &hnote::websocket_connected);
    connect(c, &connection::subscribed, this, &hnote::new_subscription);
    connect(c, &connection::client_disabled, this, &hnote::client_disabled);
}

void hnote::start(EventCallback onEvent, SubscriptionCallback onSubscription)
{
    Q_ASSERT(onEvent && onSubscription);
    QMetaObject::invokeMethod(m_connection.get(), &connection::start_if_not_started, Qt::QueuedConnection);
    // The callbacks are stored before send_subscription is posted, so the subscription it
    // announces finds them.
    m_eventCallbacks.append(std::move(onEvent));
    m_subscriptionCallbacks.append(std::move(onSubscription));
    QMetaObject::invokeMethod(m_connection.get(), &connection::send_subscription, Qt::QueuedConnection);
}

void hnote::set_callback(EventCallback onEvent)
{
    Q_ASSERT(onEvent);
    QMetaObject::invokeMethod(m_connection.get(), &connection::start_if_not_started, Qt::QueuedConnection);
    m_eventCallbacks.append(std::move(onEvent));
}

void hnote::addHandler(qint32 subtype, EventCallback handler)
{
    Q_ASSERT(handler);
    m_handlers.append({ subtype, std::move(handler) });
}

void hnote::websocket_connected()
{
    m_connected = true;
    emit reconnected_to_host();
}

void hnote::websocket_disconnected()
{
    m_connected = false;
    emit disconnected_from_host();
}

void hnote::new_subscription(std::shared_ptr<subscription> sub)
{
    // A subscription that arrives implies a working connection, even if no reconnected signal was
    // seen.
    m_connected = true;
    // A callback may add another; the copy keeps the walk safe.
    const QList<SubscriptionCallback> callbacks = m_subscriptionCallbacks;
    for (const SubscriptionCallback &callback : callbacks)
        callback(sub);
}

void hnote::new_events(QVector<std::shared_ptr<HNotification>> events)
{
    for (const auto &event : qAsConst(events))
        new_event(event);
}

void hnote::new_event(std::shared_ptr<HNotification> event)
{
    const QList<EventCallback> callbacks = m_eventCallbacks;
    for (const EventCallback &callback : callbacks)
        callback(event);
    // Copied only now, so a handler that an event callback has just added still gets this event,
    // while one added by a handler waits for the next.
    const QList<QPair<qint32, EventCallback>> handlers = m_handlers;
    for (const auto &handler : handlers) {
        if (handler.first == event->subtype())
            handler.second(event);
    }
}

} // namespace HNote
