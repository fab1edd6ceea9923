#include "notification.h"

namespace notifications {

std::shared_ptr<notification> notification::create(
    int priority, int kind, Count count, std::function<void()> clicked)
{
    return std::shared_ptr<notification>(new notification(priority, kind, count, std::move(clicked)));
}

notification::notification(int priority, int kind, Count count, std::function<void()> clicked)
    : m_priority(priority)
    , m_kind(kind)
    , m_count(count)
    , m_clicked(std::move(clicked))
{
}

void notification::click() const
{
    if (m_clicked)
        m_clicked();
}

} // namespace notifications
