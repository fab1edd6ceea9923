/*
 * Keeps one notice as plain data, together with the function a click on it runs.
 */
#include "notification.h"

namespace notifications {

std::shared_ptr<notification> notification::create(
    int priority, int kind, Count count, std::function<void()> clicked)
{
    // std::make_shared cannot reach the private constructor.
    return std::shared_ptr<notification>(new notification(priority, kind, count, std::move(clicked)));
}

notification::notification(int priority, int kind, Count count, std::function<void()> clicked)
    : m_priority(priority)
    , m_kind(kind)
    , m_count(count)
    , m_clicked(std::move(clicked))
{
}

// m_share is what separates the families: kind 2 is BackupCompleted without it and MemberJoined
// with it.
notification::notification(
    int shareKind, const QString &first, const QString &second, std::function<void()> clicked)
    : m_kind(shareKind)
    , m_share(true)
    , m_first(first)
    , m_second(second)
    , m_clicked(std::move(clicked))
{
}

void notification::click() const
{
    // Calling an empty std::function would throw.
    if (m_clicked)
        m_clicked();
}

} // namespace notifications
