/*
 * Picks the process's power source: an installed replacement wins, otherwise the system's is made
 * once under the mutex and kept.
 */
#include "power.h"

#include "logindpower.h"
#include "nullpower.h"

#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {

QMutex powerMutex;
Power *systemPower = nullptr;
Power *replacementPower = nullptr;

} // namespace

Power *power()
{
    QMutexLocker lock(&powerMutex);
    if (replacementPower)
        return replacementPower;
    // logind is looked for only on this first use, so a NullPower once chosen stays even if logind
    // starts later.
    if (!systemPower) {
        if (LogindPower::available())
            systemPower = new LogindPower;
        else
            systemPower = new NullPower;
    }
    return systemPower;
}

void setPower(Power *replacement)
{
    QMutexLocker lock(&powerMutex);
    replacementPower = replacement;
}

} // namespace platform
