#pragma once

#include "count.h"

#include <QString>

#include <functional>
#include <memory>

namespace notifications {

// One notice for the user: what happened (kind) and how much (count), or a
// change to a shared folder with the person and the folder it names; the
// texts come from NotificationTranslator.
class notification
{
public:
    // Generic with priority 1 is a removal of synchronised files, with
    // priority 0 their arrival.
    enum Kind { Generic = 0, SyncUploaded = 1, BackupCompleted = 2 };
    // The share kinds are a family of their own (see isShare()).
    enum ShareKind {
        MemberJoined = 2,
        MemberLeft = 3,
        ShareEnded = 4,
        InvitationSent = 5,
        SharedWithYou = 6,
        NoLongerShared = 7
    };

    static std::shared_ptr<notification> create(
        int priority, int kind, Count count, std::function<void()> clicked);
    // A share notice: the person's display name and the folder's name.
    notification(int shareKind, const QString &first, const QString &second, std::function<void()> clicked);

    int priority() const { return m_priority; }
    int kind() const { return m_kind; }
    Count count() const { return m_count; }
    bool isShare() const { return m_share; }
    QString first() const { return m_first; }
    QString second() const { return m_second; }
    void click() const;

private:
    notification(int priority, int kind, Count count, std::function<void()> clicked);

    int m_priority = 0;
    int m_kind = 0;
    Count m_count;
    bool m_share = false;
    QString m_first;
    QString m_second;
    std::function<void()> m_clicked;
};

} // namespace notifications
