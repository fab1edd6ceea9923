/*
 * Keeps the state of running uploads and reports its changes. Files are found by path and carry a
 * numeric id, while file and byte counts are summed by tag. A report goes out as a signal and,
 * except for the overall completion, also as an event for the attached mailboxes. Events made on
 * the holding thread are collected there and released when its event loop wakes or is about to
 * wait; those of other threads are put in the mailboxes at once.
 */
#include "observe/uploadobserver.h"

#include "logger.h"

#include <QAbstractEventDispatcher>
#include <iterator>

namespace hupl {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("observer"));
    return l;
}

} // namespace

observation_mailbox::observation_mailbox(QObject *receiver, std::function<void()> deliver)
    : m_receiver(receiver)
    , m_deliver(std::move(deliver))
{
}

void observation_mailbox::put(observation_event event)
{
    QMutexLocker lock(&m_mutex);
    if (!m_receiver)
        return;
    // A filled box already has a deliver call on its way, so three events put before the receiver
    // runs cost one call.
    const bool post = m_events.empty();
    m_events.push_back(std::move(event));
    // Under the lock: the receiver cuts the box before it is destroyed, and
    // Qt drops what was posted to it then. A functor, not a name: no lookup
    // in the receiver's meta object from this thread.
    if (post)
        QMetaObject::invokeMethod(m_receiver, m_deliver, Qt::QueuedConnection);
}

// Held events are out of reach of take until release, or until MaxHeld of them have gathered.
void observation_mailbox::hold(observation_event event)
{
    QMutexLocker lock(&m_mutex);
    if (!m_receiver)
        return;
    m_held.push_back(std::move(event));
    // A long turn (a scan's batch of thousands) still feeds its receiver as it goes.
    if (m_held.size() >= MaxHeld)
        releaseLocked();
}

void observation_mailbox::release()
{
    QMutexLocker lock(&m_mutex);
    releaseLocked();
}

// The caller holds m_mutex. Held events go behind those not yet taken, which keeps their order.
void observation_mailbox::releaseLocked()
{
    if (!m_receiver || m_held.empty())
        return;
    const bool post = m_events.empty();
    if (post)
        m_events.swap(m_held);
    else
        m_events.insert(
            m_events.end(), std::make_move_iterator(m_held.begin()), std::make_move_iterator(m_held.end()));
    // Needed after the insert, which leaves moved-from events behind.
    m_held.clear();
    if (post)
        QMetaObject::invokeMethod(m_receiver, m_deliver, Qt::QueuedConnection);
}

// Swapped out under the lock, so the receiver handles the batch without blocking the thread that
// reports.
std::vector<observation_event> observation_mailbox::take()
{
    QMutexLocker lock(&m_mutex);
    std::vector<observation_event> events;
    events.swap(m_events);
    return events;
}

// Waits for a put or release in progress; after it returns nothing more is posted to the receiver,
// though the shared box may live on.
void observation_mailbox::cut()
{
    QMutexLocker lock(&m_mutex);
    m_receiver = nullptr;
    m_events.clear();
    m_held.clear();
}

uploadobserver::uploadobserver() = default;

void uploadobserver::attach(const std::shared_ptr<observation_mailbox> &box)
{
    QMutexLocker lock(&m_boxesMutex);
    m_boxes.push_back(box);
}

// Waits for the mutex that forward and flush keep through their loops, so on return neither is
// still using the box.
void uploadobserver::detach(const observation_mailbox *box)
{
    QMutexLocker lock(&m_boxesMutex);
    for (auto it = m_boxes.begin(); it != m_boxes.end(); ++it) {
        if (it->get() == box) {
            m_boxes.erase(it);
            return;
        }
    }
}

// The first thread with an event dispatcher to get here becomes the holding thread, and the
// connections are made once for it. The caller holds m_boxesMutex, so two threads cannot both
// claim the place.
bool uploadobserver::holdsHere()
{
    QThread *here = QThread::currentThread();
    if (QThread *holding = m_holdingThread.load())
        return holding == here;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(here);
    // Without a dispatcher nothing would call flush, and held events would stay where they are.
    if (!dispatcher)
        return false;
    // Before the loop waits, and before each pass that does not wait.
    m_holdingThread = here;
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &uploadobserver::flush,
        Qt::DirectConnection);
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &uploadobserver::flush, Qt::DirectConnection);
    connect(
        dispatcher, &QObject::destroyed, this,
        [this, here] {
            // Gives the place up only if it still belongs to this thread; another thread's claim
            // is left alone.
            QThread *expected = here;
            m_holdingThread.compare_exchange_strong(expected, nullptr);
        },
        Qt::DirectConnection);
    return true;
}

void uploadobserver::forward(const observation_event &event)
{
    // A box's own mutex is taken inside this one. The mailbox methods never take this one, so the
    // order cannot reverse.
    QMutexLocker lock(&m_boxesMutex);
    if (m_boxes.empty())
        return;
    if (!holdsHere()) {
        for (const auto &box : m_boxes)
            box->put(event);
        return;
    }
    for (const auto &box : m_boxes)
        box->hold(event);
    m_held = true;
}

void uploadobserver::flush()
{
    // The thread test comes first, so m_held is read only on the thread that sets it.
    if (QThread::currentThread() != m_holdingThread.load() || !m_held)
        return;
    m_held = false;
    QMutexLocker lock(&m_boxesMutex);
    for (const auto &box : m_boxes)
        box->release();
}

void uploadobserver::forwardCounts(
    observation_event::Kind kind, tag_t tag, const Count &first, const Count &second)
{
    observation_event event;
    event.kind = kind;
    event.tag = tag;
    event.first = first;
    event.second = second;
    forward(event);
}

void uploadobserver::sendCounts(const Count &completed, const Count &total)
{
    emit counts(completed, total);
    forwardCounts(observation_event::Counts, NoTag, completed, total);
}

void uploadobserver::sendTags(tag_t tag, const Count &completed, const Count &total)
{
    emit tags(tag, completed, total);
    forwardCounts(observation_event::Tags, tag, completed, total);
}

void uploadobserver::sendCompletedTag(tag_t tag, const Count &total)
{
    emit completed_tag(tag, total);
    // The receiver reads only the first count of this kind, so the second stays empty.
    forwardCounts(observation_event::CompletedTag, tag, total, Count());
}

QPair<Count, Count> uploadobserver::sums() const
{
    Count completed;
    Count total;
    for (const tagcount &c : m_byTag) {
        completed += c.completed;
        total += c.total;
    }
    return { completed, total };
}

void uploadobserver::emitSums()
{
    const auto s = sums();
    sendCounts(s.first, s.second);
}

void uploadobserver::tag_added(tag_t tag, qint32 files, qint64 bytes)
{
    auto it = m_byTag.find(tag);
    if (it == m_byTag.end())
        it = m_byTag.insert(tag, tagcount { Count(), Count(files, bytes) });
    else
        it->total += Count(files, bytes);
    // Copied before the signals go out: a directly connected slot may change the table, and the
    // tag report still carries the counts of this call.
    const tagcount now = *it;
    emitSums();
    sendTags(tag, now.completed, now.total);
}

// With two tags of one file each, finishing the first reports it as 1 of 1, then as zero, then as
// completed; the other is still open, so the sums are sent again. Finishing the second also
// reports the overall completion and resets both tags.
void uploadobserver::tag_completed(tag_t tag, qint32 files, qint64 bytes)
{
    auto it = m_byTag.find(tag);
    const bool known = it != m_byTag.end();
    if (known)
        it->completed += Count(files, bytes);
    emitSums();
    if (known)
        sendTags(tag, it->completed, it->total);
    // An unknown tag is not counted, but its listeners still get the zero counts and a completion,
    // with an empty count.
    if (!known || it->complete()) {
        sendTags(tag, Count(), Count());
        sendCompletedTag(tag, known ? it->total : Count());
    }
    if (!checkAllComplete())
        emitSums();
}

// Lowers only the total, so a removal can be what completes the rest: with 2 of 3 files done,
// taking out the third leaves 2 of 2. That is why the overall check runs here too.
void uploadobserver::tag_removed(tag_t tag, qint32 files, qint64 bytes)
{
    auto it = m_byTag.find(tag);
    if (it != m_byTag.end()) {
        it->total -= Count(files, bytes);
        sendTags(tag, it->completed, it->total);
    }
    if (!checkAllComplete())
        emitSums();
}

bool uploadobserver::checkAllComplete()
{
    for (const tagcount &c : qAsConst(m_byTag)) {
        if (!c.complete())
            return false;
    }
    const auto s = sums();
    // An empty table, or one just reset below, passes the loop with nothing completed. Returning
    // here keeps a later removal from announcing the same completion again.
    if (s.first.count == 0)
        return false;
    log().trace(QStringLiteral("COMPLETED %1").arg(s.first.toLogString()));
    emit completed(s.first);
    sendCounts(Count(), Count());
    // Entries are reset, not erased, so a tag stays known and its next files count from zero.
    for (tagcount &c : m_byTag)
        c = tagcount();
    return true;
}

void uploadobserver::add(const QString &path, Action action, qint64 size)
{
    const auto it = m_idsByPath.constFind(path);
    if (it == m_idsByPath.constEnd()) {
        // The fetch returns the old value: with 7 stored it gives id 8 and leaves 8 stored.
        const int id = m_lastId.fetchAndAddOrdered(1) + 1;
        m_idsByPath.insert(path, id);
        m_observations.insert(id, std::make_shared<Observation>(Observation { path, id, action, size, 0 }));
        emit added(id, path, action, size);
        observation_event event;
        event.kind = observation_event::Added;
        event.id = id;
        event.path = path;
        event.action = action;
        event.total = size;
        forward(event);
        return;
    }
    const auto observation = m_observations.value(*it);
    if (observation && observation->total - size != 0)
        log().trace(QStringLiteral("size-update %1bytes for [%2]").arg(observation->total - size).arg(path));
    // A path added again keeps its id and starts from zero, unless its present stage has already
    // got further, when update drops the call.
    update(path, action, 0, size);
}

// After 500 bytes, a report of 400 is dropped in the same stage, but 0 passes once the action
// changes. Equal progress passes too, so the total can change alone.
void uploadobserver::update(const QString &path, Action action, qint64 completed, qint64 total)
{
    const auto it = m_idsByPath.constFind(path);
    if (it == m_idsByPath.constEnd()) {
        log().warn(QStringLiteral("invalid update [%1]").arg(path));
        return;
    }
    // The table stores shared pointers, so writes through this copy change the stored record.
    const auto observation = m_observations.value(*it);
    if (!observation) {
        log().warn(QStringLiteral("invalid obs [%1] [%2]").arg(*it).arg(path));
        return;
    }
    // Progress that goes backwards within one stage is dropped.
    if (action == observation->action && completed < observation->completed)
        return;
    observation->action = action;
    observation->total = total;
    observation->completed = completed;
    emit updated(observation->id, action, completed, total);
    observation_event event;
    event.kind = observation_event::Updated;
    event.id = observation->id;
    event.action = action;
    event.completed = completed;
    event.total = total;
    forward(event);
}

void uploadobserver::remove(const QString &path)
{
    const auto it = m_idsByPath.find(path);
    if (it == m_idsByPath.end())
        return;
    // Read before the erase, which makes the iterator invalid.
    const int id = *it;
    m_idsByPath.erase(it);
    m_observations.remove(id);
    emit removed(id);
    observation_event event;
    event.kind = observation_event::Removed;
    event.id = id;
    forward(event);
    // Removing a path leaves the tag counts alone, so these sums are those of the last tag call.
    if (!checkAllComplete())
        emitSums();
}

} // namespace hupl
