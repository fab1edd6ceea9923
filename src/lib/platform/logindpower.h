#pragma once

#include "power.h"

#include <QDBusUnixFileDescriptor>
#include <QMutex>

namespace platform {

// logind on the system bus: PrepareForSleep(true/false) becomes
// suspending()/resumed(); sleep prevention holds a "sleep" inhibitor lock,
// released by closing its descriptor.
//
//   allowed --setSleepInhibited(true)--> inhibited (lock fd held)
//   inhibited --setSleepInhibited(false)--> allowed (fd closed)
class LogindPower : public Power
{
    Q_OBJECT
public:
    explicit LogindPower(QObject *parent = nullptr);

    // Whether the system bus is reachable and logind is registered on it.
    static bool available();

    bool setSleepInhibited(bool inhibited) override;

private slots:
    void prepareForSleep(bool start);

private:
    QMutex m_mutex;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace platform
