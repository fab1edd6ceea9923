#pragma once

#include "count.h"

#include <functional>
#include <memory>

namespace notifications {

// One notice for the user: what happened (kind) and how much (count); the
// texts come from NotificationTranslator.
class notification
{
public:
    enum Kind { Generic = 0, BackupCompleted = 2 };

    static std::shared_ptr<notification> create(
        int priority, int kind, Count count, std::function<void()> clicked);

    int priority() const { return m_priority; }
    int kind() const { return m_kind; }
    Count count() const { return m_count; }
    void click() const;

private:
    notification(int priority, int kind, Count count, std::function<void()> clicked);

    int m_priority;
    int m_kind;
    Count m_count;
    std::function<void()> m_clicked;
};

} // namespace notifications
