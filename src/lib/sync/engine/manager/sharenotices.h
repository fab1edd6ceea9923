#pragma once

#include <QString>

#include <functional>

namespace HNote {
class HNotification;
}

namespace HSync {

struct hsynccontext;
class SharedFolder;
class ShareRegistry;
class SyncEvent;
class SyncEventQueue;

// Applies one share change made elsewhere to the session: the registry is
// brought in line, the local copy follows by sync events, and the user is
// told through the installed notifier. The notification has already been
// taken for this session; the session outlives this object.
class ShareNotices
{
public:
    // The notice's kind (2 to 7) and its two texts.
    using Notifier = std::function<void(int kind, const QString &first, const QString &second)>;
    static void setNotifier(Notifier notifier);
    static void notify(int kind, const QString &first, const QString &second);

    ShareNotices(const hsynccontext &context, SyncEventQueue &queue, ShareRegistry &shares, const QString &me,
        bool verbose);

    void apply(const HNote::HNotification &n);

private:
    void unshared(const HNote::HNotification &n);
    void initiated(const HNote::HNotification &n);
    void userLeft(const HNote::HNotification &n);
    void inviteAccepted(const HNote::HNotification &n);
    void memberRemoved(const HNote::HNotification &n);
    // This user's membership ended: the registry forgot it, the local copy goes.
    void leftShare(const HNote::HNotification &n, const SharedFolder &share, const char *clearing);
    void add(SyncEvent *ev);

    const hsynccontext &m_context;
    SyncEventQueue &m_queue;
    ShareRegistry &m_shares;
    QString m_me;
    bool m_verbose;
};

} // namespace HSync
