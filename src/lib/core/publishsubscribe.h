#pragma once

#include "message.h"

#include <QObject>

#include <memory>

// A node of the manager bus. As a publisher it keeps the messages it
// published in a store of its own; as a subscriber it collects the messages
// of the nodes it subscribed to into an inbox and handles them.
//
// Life of one message:
//
//   publish ──> stored (reads 0) ──> collected by each subscriber ──>
//   taken by each handler (reads +1) ──> purge once reads == subscribers
//
// Publishing in the subscriber's thread delivers at once, inside publish;
// a subscriber in another thread gets a queued notification. Store and inbox
// are locked, so nodes in different threads may publish at the same time.
// A taken message stays valid until the handling run that took it returns
// (or, outside a handling run, until the next takeMessage).
class PublishSubscribe : public QObject
{
    Q_OBJECT

public:
    explicit PublishSubscribe(QObject *parent = nullptr);
    ~PublishSubscribe() override;

    // Makes other receive this node's messages; repeating it changes nothing.
    // A subscriber that is destroyed stops counting for the purge.
    void subscribe(PublishSubscribe *other);

    // Returns null when the bus took the message; a null message or one
    // without content is handed back and the caller keeps it.
    Message *publish(Message *message);

    // The next collected message, or null. The publisher keeps ownership.
    Message *takeMessage();

    int subscriberCount() const;
    int storedCount() const;
    int inboxCount() const;

signals:
    void published(PublishSubscribe *source);

public slots:
    // Deletes the stored messages that every subscriber has taken.
    void purge();
    void notification(PublishSubscribe *source);

protected slots:
    virtual void handleMessages() = 0;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_METATYPE(PublishSubscribe *)
