/*
 * Gets a token for a key from the installed fetch function or, without one, from the token store,
 * and passes the result to the callback.
 */
#include "legacytoken.h"

#include "tokenstore.h"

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
        QMutexLocker lock(&slot().mutex);
        // Copied so that it runs without the lock; a fetch that calls set_fetch() or request()
        // would otherwise deadlock.
        fetch = slot().fetch;
    }
    if (fetch) {
        fetch(key, std::move(done));
        return;
    }
    if (TokenStore *store = TokenStore::instance()) {
        store->request(key, [done](HToken token, Error error) { done(token.token, error); });
        return;
    }
    // With neither source the callback runs at once, before request() returns.
    done(QString(), Error(Error::NotSetup, QStringLiteral("No legacy token store")));
}

} // namespace Hftp::legacytoken
