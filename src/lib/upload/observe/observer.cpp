/*
 * Receives upload reports on the owner's thread. The upload observer fills a mailbox shared with
 * this object, and the mailbox queues a call of deliver, which takes the whole batch and hands
 * each event to its callback or signal. A receiver created while there is no upload observer gets
 * no mailbox and is not attached later.
 */
#include "observe/observer.h"

#include "frontend/uploadstub.h"
#include "observe/uploadobserver.h"

#include <QPointer>

namespace hupl {

std::shared_ptr<observer> observer::create()
{
    const uploadobserver_ptr source = uploadstub::upload_observer();
    std::shared_ptr<observer> self(new observer);
    if (!source)
        return self;
    self->m_source = source;
    observer *receiver = self.get();
    // The call holds a raw pointer on purpose: a shared one would make the receiver own itself
    // through its mailbox, and the destructor would not run.
    self->m_box = std::make_shared<observation_mailbox>(receiver, [receiver] { receiver->deliver(); });
    source->attach(self->m_box);
    return self;
}

observer::~observer()
{
    if (!m_box)
        return;
    if (const auto source = m_source.lock())
        source->detach(m_box.get());
    // Runs even when the source has already gone. Whoever still holds the box then finds no
    // receiver in it.
    m_box->cut();
}

void observer::deliver()
{
    if (!m_box)
        return;
    // A callback may let go of the last reference to this receiver.
    const QPointer<observer> alive(this);
    // Taking empties the box, so a report made while the callbacks run posts a new deliver. Events
    // left in this batch are lost if a callback destroys the receiver.
    const std::vector<observation_event> events = m_box->take();
    for (const observation_event &e : events) {
        if (!alive)
            return;
        switch (e.kind) {
        case observation_event::Added:
            added(e.id, e.path, e.action, e.total);
            break;
        case observation_event::Updated:
            updated(e.id, e.action, e.completed, e.total);
            break;
        case observation_event::Removed:
            removed(e.id);
            break;
        case observation_event::Counts:
            counts(e.first, e.second);
            break;
        case observation_event::Tags:
            tags(e.tag, e.first, e.second);
            break;
        case observation_event::CompletedTag:
            emit completed(e.tag, e.first);
            break;
        }
    }
}

// Replaces an earlier callback, and returns the receiver so that calls can be chained. Reports of
// a kind without a callback are dropped.
std::shared_ptr<observer> observer::on_added(AddedFn fn)
{
    m_added = std::move(fn);
    return shared_from_this();
}

std::shared_ptr<observer> observer::on_updated(UpdatedFn fn)
{
    m_updated = std::move(fn);
    return shared_from_this();
}

std::shared_ptr<observer> observer::on_removed(RemovedFn fn)
{
    m_removed = std::move(fn);
    return shared_from_this();
}

std::shared_ptr<observer> observer::on_counts(CountsFn fn)
{
    m_counts = std::move(fn);
    return shared_from_this();
}

std::shared_ptr<observer> observer::on_tags(TagsFn fn)
{
    m_tags = std::move(fn);
    return shared_from_this();
}

void observer::tags(tag_t t, Count completed, Count total)
{
    if (m_tags)
        m_tags(t, completed, total);
}

void observer::counts(Count completed, Count total)
{
    if (m_counts)
        m_counts(completed, total);
}

void observer::added(upload_id_t id, QString path, Action action, qlonglong size)
{
    if (m_added)
        m_added(id, path, action, size);
}

void observer::updated(upload_id_t id, Action action, qlonglong completed, qlonglong total)
{
    if (m_updated)
        m_updated(id, action, completed, total);
}

void observer::removed(upload_id_t id)
{
    if (m_removed)
        m_removed(id);
}

} // namespace hupl
