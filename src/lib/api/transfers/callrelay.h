#pragma once

#include <QMetaObject>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace Hftp {

// Runs calls from any thread on a target object's thread while the target
// lives: the target cuts the relay in its destructor, under the lock, so
// nothing is ever posted to an object being destroyed. Calls that pile up
// before the target's thread runs go over in one queued call, in their
// order: one event and one wake-up for the lot.
class CallRelay : public std::enable_shared_from_this<CallRelay>
{
public:
    explicit CallRelay(QObject *target)
        : m_target(target)
    {
    }
    virtual ~CallRelay() = default;

    void cut()
    {
        QMutexLocker lock(&m_mutex);
        m_target = nullptr;
        m_pending.clear();
    }

    // Runs call on the target's thread, queued, after the calls posted before it; dropped once cut.
    template <typename Call> void post(Call call)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_target)
            return;
        m_pending.emplace_back(std::move(call));
        if (m_pending.size() > 1)
            return; // the delivery already posted runs this one too
        QMetaObject::invokeMethod(
            m_target, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
    }

private:
    void deliver()
    {
        std::vector<std::function<void()>> calls;
        {
            QMutexLocker lock(&m_mutex);
            calls.swap(m_pending);
        }
        for (auto &call : calls) {
            // A call may end the target: the rest go with it.
            {
                QMutexLocker lock(&m_mutex);
                if (!m_target)
                    return;
            }
            call();
        }
    }

    QMutex m_mutex;
    QObject *m_target = nullptr;
    std::vector<std::function<void()>> m_pending;
};

} // namespace Hftp
