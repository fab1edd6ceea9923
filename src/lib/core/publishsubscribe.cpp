#include "publishsubscribe.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>

namespace {

struct Entry
{
    Message *message = nullptr;
    int reads = 0;
};

// Shared with the subscribers that hold taken messages, so that a publisher
// destroyed before they finish handling does not pull the messages away.
struct Store
{
    ~Store()
    {
        // Taken under the lock so that the last use by another thread is
        // ordered before the deletion.
        QHash<int, Entry> left;
        QSet<const PublishSubscribe *> gone;
        {
            QMutexLocker lock(&mutex);
            left.swap(entries);
            gone.swap(subscribers);
        }
        for (const Entry &entry : qAsConst(left))
            delete entry.message;
    }

    QMutex mutex;
    QHash<int, Entry> entries;
    int lastSequence = 0;
    QSet<const PublishSubscribe *> subscribers;
};

struct InboxItem
{
    Message *message = nullptr;
    int sequence = 0;
    std::shared_ptr<Store> store;
};

// Live nodes, so that a queued notification from a node destroyed meanwhile
// is dropped instead of read through a dangling pointer.
QMutex registryMutex;
QHash<const PublishSubscribe *, std::weak_ptr<Store>> &registry()
{
    // Never destroyed: nodes may still go away during static destruction.
    static auto *nodes = new QHash<const PublishSubscribe *, std::weak_ptr<Store>>;
    return *nodes;
}

std::shared_ptr<Store> liveStore(const PublishSubscribe *node)
{
    QMutexLocker lock(&registryMutex);
    return registry().value(node).lock();
}

} // namespace

struct PublishSubscribe::Private
{
    std::shared_ptr<Store> store = std::make_shared<Store>();

    QMutex inboxMutex;
    QList<InboxItem> inbox;
    QList<InboxItem> taken; // read but not yet counted
    QHash<const PublishSubscribe *, int> lastCollected;
    int handlingDepth = 0;

    // Counts the takes of finished handling in the publishers' stores.
    void countTaken()
    {
        for (const InboxItem &item : qAsConst(taken)) {
            QMutexLocker lock(&item.store->mutex);
            auto it = item.store->entries.find(item.sequence);
            if (it != item.store->entries.end())
                ++it->reads;
        }
        taken.clear();
    }
};

PublishSubscribe::PublishSubscribe(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    static const int registered = qRegisterMetaType<PublishSubscribe *>("PublishSubscribe*");
    Q_UNUSED(registered)
    QMutexLocker lock(&registryMutex);
    registry().insert(this, d->store);
}

PublishSubscribe::~PublishSubscribe()
{
    {
        QMutexLocker lock(&registryMutex);
        registry().remove(this);
    }
    QList<InboxItem> inbox;
    QList<InboxItem> taken;
    QMutexLocker lock(&d->inboxMutex);
    inbox.swap(d->inbox);
    taken.swap(d->taken);
    d->lastCollected.clear();
}

void PublishSubscribe::subscribe(PublishSubscribe *other)
{
    if (!other)
        return;
    // The connection, not the address, tells whether other is subscribed: a
    // node made where a destroyed one lived is a new subscriber.
    if (!connect(
            this, &PublishSubscribe::published, other, &PublishSubscribe::notification, Qt::UniqueConnection))
        return;
    {
        QMutexLocker lock(&d->store->mutex);
        d->store->subscribers.insert(other);
    }
    // A subscriber that goes away no longer holds messages in the store.
    const std::weak_ptr<Store> weak = d->store;
    connect(
        other, &QObject::destroyed, this,
        [weak, other] {
            if (const std::shared_ptr<Store> store = weak.lock()) {
                QMutexLocker lock(&store->mutex);
                store->subscribers.remove(other);
            }
        },
        Qt::DirectConnection);
}

Message *PublishSubscribe::publish(Message *message)
{
    if (!message || !message->content)
        return message;
    message->source = this;
    {
        QMutexLocker lock(&d->store->mutex);
        const int sequence = ++d->store->lastSequence;
        // Stamped here rather than at collection: subscribers in several
        // threads then only ever read the field.
        message->sequence = sequence;
        d->store->entries.insert(sequence, Entry { message, 0 });
    }
    emit published(this);
    return nullptr;
}

Message *PublishSubscribe::takeMessage()
{
    QMutexLocker lock(&d->inboxMutex);
    if (d->handlingDepth == 0)
        d->countTaken();
    if (d->inbox.isEmpty())
        return nullptr;
    const InboxItem item = d->inbox.takeFirst();
    d->taken.append(item);
    return item.message;
}

int PublishSubscribe::subscriberCount() const
{
    QMutexLocker lock(&d->store->mutex);
    return d->store->subscribers.size();
}

int PublishSubscribe::storedCount() const
{
    QMutexLocker lock(&d->store->mutex);
    return d->store->entries.size();
}

int PublishSubscribe::inboxCount() const
{
    QMutexLocker lock(&d->inboxMutex);
    return d->inbox.size();
}

void PublishSubscribe::purge()
{
    QList<Message *> done;
    {
        QMutexLocker lock(&d->store->mutex);
        const int needed = d->store->subscribers.size();
        for (auto it = d->store->entries.begin(); it != d->store->entries.end();) {
            if (it->reads >= needed) {
                done.append(it->message);
                it = d->store->entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    qDeleteAll(done);
}

void PublishSubscribe::notification(PublishSubscribe *source)
{
    if (!source)
        return;
    const std::shared_ptr<Store> store = liveStore(source);
    if (!store)
        return;
    {
        QMutexLocker inboxLock(&d->inboxMutex);
        int &last = d->lastCollected[source];
        QMutexLocker storeLock(&store->mutex);
        for (int sequence = last + 1; sequence <= store->lastSequence; ++sequence) {
            const auto it = store->entries.constFind(sequence);
            if (it != store->entries.constEnd())
                d->inbox.append(InboxItem { it->message, sequence, store });
        }
        last = qMax(last, store->lastSequence);
        ++d->handlingDepth;
    }
    handleMessages();
    QMutexLocker inboxLock(&d->inboxMutex);
    if (--d->handlingDepth == 0)
        d->countTaken();
}
