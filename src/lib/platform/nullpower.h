#pragma once

#include "power.h"

#include <QList>
#include <QMutex>

namespace platform {

// Power source of a system without logind: it never fires by itself and only
// records the sleep requests. Tests fire its events by hand.
class NullPower : public Power
{
    Q_OBJECT
public:
    using Power::Power;

    bool setSleepInhibited(bool inhibited) override;

    // Every request so far, oldest first.
    QList<bool> requests() const;
    bool inhibited() const;

    void fireSuspending() { emit suspending(); }
    void fireResumed() { emit resumed(); }

signals:
    void sleepInhibitRequested(bool inhibited);

private:
    mutable QMutex m_mutex;
    QList<bool> m_requests;
};

} // namespace platform
