#include "observe/observer.h"

#include "frontend/uploadstub.h"
#include "observe/uploadobserver.h"

namespace hupl {

std::shared_ptr<observer> observer::create()
{
    const uploadobserver_ptr source = uploadstub::upload_observer();
    std::shared_ptr<observer> self(new observer);
    if (!source)
        return self;
    observer *o = self.get();
    uploadobserver *s = source.get();
    self->m_connections << connect(s, &uploadobserver::added, o, &observer::added)
                        << connect(s, &uploadobserver::updated, o, &observer::updated)
                        << connect(s, &uploadobserver::removed, o, &observer::removed)
                        << connect(s, &uploadobserver::counts, o, &observer::counts)
                        << connect(s, &uploadobserver::tags, o, &observer::tags)
                        << connect(s, &uploadobserver::completed_tag, o, &observer::completed);
    return self;
}

observer::~observer()
{
    for (const auto &c : qAsConst(m_connections))
        disconnect(c);
}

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
