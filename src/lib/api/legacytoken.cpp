/*
 * Keeps one process-wide fetch function and forwards token requests to it.
 */
#include "legacytoken.h"

#include <QMutex>
#include <QMutexLocker>

namespace Hftp::legacytoken {

namespace {

struct Slot
{
    QMutex mutex;
    Fetch fetch;
};

Slot &slot()
{
    static Slot s;
    return s;
}

} // namespace

void set_fetch(Fetch fetch)
{
    QMutexLocker lock(&slot().mutex);
    slot().fetch = std::move(fetch);
}

void request(int key, Done done)
{
    Fetch fetch;
    {
        // Copied under the lock but called outside it, so a fetch that answers at once may lead to
        // another request() without a deadlock.
        QMutexLocker lock(&slot().mutex);
        fetch = slot().fetch;
    }
    if (!fetch) {
        done(QString(), Error(Error::NotSetup, QStringLiteral("No legacy token store")));
        return;
    }
    fetch(key, std::move(done));
}

} // namespace Hftp::legacytoken
