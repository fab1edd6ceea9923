/*
 * Runs the sign-in component and gives callers their handles on it. One process-wide record,
 * guarded by a mutex, holds the thread, the manager and the configuration; register_metatypes()
 * fills it, initialize() then has the manager load, and shutdown() ends the thread. A store takes
 * the manager that is current when it is created, keeps its callers' callbacks in lists of its own
 * and posts the requests to the manager as queued calls. The manager's signals later empty those
 * lists in the store's thread. A store created before register_metatypes() has no manager for its
 * whole life.
 */
#include "tokens/store.h"

#include "logger.h"

#include <QMutex>
#include <QThread>
#include <QTimer>

namespace hauth {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("HAUTHS"));
    return l;
}

// The mutex guards the other fields. shutdown() leaves tokens set, so whether the component runs
// is read from the thread and not from that pointer.
struct Component
{
    QMutex mutex;
    // Never deleted: destroying a QThread object that still runs aborts the
    // process, and shutdown() ends the thread itself.
    QThread *thread = nullptr;
    std::shared_ptr<hauth::manager> tokens;
    hauthconfig config;
    bool registered = false;
};

Component &component()
{
    static Component c;
    return c;
}

} // namespace

// Holds the lock from the running check to the return, so two callers at once get the same
// manager. After a shutdown() the QThread object and the type registrations are used again, but
// the manager is built anew.
std::shared_ptr<manager> register_metatypes(manager::read_fn read, manager::write_fn write,
    credentials_func credentials, const hauthconfig &config, const manager::timing &timing)
{
    Component &c = component();
    QMutexLocker lock(&c.mutex);
    if (c.thread && c.thread->isRunning())
        return c.tokens;
    // Queued signals copy their arguments by meta type, so the types are registered before a
    // manager exists that could emit them.
    if (!c.registered) {
        register_record_metatypes();
        Error::registerMetaType();
        qRegisterMetaType<hauth::credentials_func>("hauth::credentials_func");
        c.registered = true;
    }
    if (!c.thread) {
        c.thread = new QThread;
        c.thread->setObjectName(QStringLiteral("sign-in"));
    }
    // A manager of an earlier run goes while its thread is still stopped.
    c.tokens.reset();
    c.thread->start();
    auto m = std::make_shared<manager>(std::move(read), std::move(write), std::move(credentials));
    // The timing is set while the manager still belongs to the calling thread. Qt lets an object
    // be moved only from its current thread, so the move comes after it.
    m->set_timing(timing);
    m->moveToThread(c.thread);
    c.tokens = m;
    // Only kept here; initialize() passes it to the manager.
    c.config = config;
    return m;
}

// Null until the first register_metatypes(). After shutdown() it still returns the last manager,
// though its thread has stopped.
std::shared_ptr<manager> store::current_manager()
{
    Component &c = component();
    QMutexLocker lock(&c.mutex);
    return c.tokens;
}

void store::initialize()
{
    Component &c = component();
    QMutexLocker lock(&c.mutex);
    // The manager is the context object of the queued call, so Qt drops the call if the manager is
    // destroyed first. That is why a raw pointer is enough in the lambda here and in the calls
    // below.
    if (c.tokens)
        QMetaObject::invokeMethod(
            c.tokens.get(), [tokens = c.tokens.get(), config = c.config] { tokens->initialize(config); },
            Qt::QueuedConnection);
}

void store::shutdown()
{
    Component &c = component();
    QMutexLocker lock(&c.mutex);
    if (!c.thread || !c.thread->isRunning())
        return;
    // Blocks until stop() has finished in the sign-in thread, since quit() ends the event loop
    // that would run it. Calling shutdown() from the sign-in thread itself would deadlock, and so
    // would anything in stop() that takes the component's lock.
    if (c.tokens)
        QMetaObject::invokeMethod(c.tokens.get(), &hauth::manager::stop, Qt::BlockingQueuedConnection);
    c.thread->quit();
    // Waits at most 10 seconds. After a timeout the thread still counts as running, so
    // register_metatypes() would return the old manager.
    if (!c.thread->wait(10000))
        log().error(QStringLiteral("sign-in thread did not end"));
}

std::shared_ptr<store> store::create()
{
    return std::make_shared<store>(current_manager());
}

store::store(std::shared_ptr<manager> m)
    : m_inbox(std::make_shared<inbox>())
    , m_manager(std::move(m))
{
    m_inbox->target = this;
    if (!m_manager)
        return;
    m_username = m_manager->username();
    connect(m_manager.get(), &manager::token_created, this, &store::receive_token);
}

store::~store()
{
    {
        // An answer posted before this is dropped with the store's events.
        QMutexLocker lock(&m_inbox->mutex);
        // The reply made in get() posts under this same lock: it has either posted already or
        // finds null from now on.
        m_inbox->target = nullptr;
    }
    // Before the member lets go of the manager, which may then be destroyed:
    // the base destructor would otherwise leave a connection of a dead sender.
    if (m_manager)
        disconnect(m_manager.get(), nullptr, this, nullptr);
}

bool store::queue(token_callback callback)
{
    // The timer delays the error to the next pass of the event loop, so a callback never runs
    // inside the call that queued it.
    if (!m_manager) {
        // Nobody would ever answer: say so instead.
        QTimer::singleShot(0, this, [callback]() {
            callback(std::make_shared<token>(), std::make_shared<error>(error::Uninitialized));
        });
        return false;
    }
    m_requests.append(std::make_shared<token_callback>(std::move(callback)));
    return true;
}

void store::get(token_callback callback)
{
    if (!queue(std::move(callback)))
        return;
    // Holds the inbox and not the store, because the manager may answer after the store is gone.
    // The lock is kept while posting so that the target can't be destroyed between the check and
    // the call.
    manager::reply_fn reply = [box = m_inbox](std::shared_ptr<token> t, std::shared_ptr<error> e) {
        QMutexLocker lock(&box->mutex);
        if (store *target = box->target)
            QMetaObject::invokeMethod(
                target, [target, t, e] { target->receive_token(t, e); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        m_manager.get(), [tokens = m_manager.get(), reply] { tokens->get_for(reply); }, Qt::QueuedConnection);
}

void store::renew(const QString &refused, bool afterRenewal, token_callback callback)
{
    // Passes no reply, unlike get(): the answer arrives through token_created. The callback is
    // queued before the request is posted, so the answer can't come first.
    if (queue(std::move(callback)))
        QMetaObject::invokeMethod(
            m_manager.get(),
            [tokens = m_manager.get(), refused, afterRenewal] { tokens->renew(refused, afterRenewal); },
            Qt::QueuedConnection);
}

void store::get_if_exists(token_callback callback)
{
    if (!m_manager) {
        QTimer::singleShot(0, this, [callback]() {
            callback(std::make_shared<token>(), std::make_shared<error>(error::Uninitialized));
        });
        return;
    }
    // Connected on first use and only once; a second connection would run receive_existing() twice
    // for each signal.
    if (!m_existingConnected) {
        connect(m_manager.get(), &manager::token_created_or_not, this, &store::receive_existing);
        m_existingConnected = true;
    }
    m_existingRequests.append(std::move(callback));
    QMetaObject::invokeMethod(m_manager.get(), &hauth::manager::get_if_exists, Qt::QueuedConnection);
}

void store::create_new_token(std::shared_ptr<hauth::openidcconfig> cfg, const QString &code)
{
    if (m_manager)
        QMetaObject::invokeMethod(
            m_manager.get(), [tokens = m_manager.get(), cfg, code] { tokens->create_new_token(cfg, code); },
            Qt::QueuedConnection);
}

void store::auto_setup_create_token(
    const QString &username, const QString &hfstoken, std::shared_ptr<hauth::openidcconfig> cfg)
{
    if (m_manager)
        QMetaObject::invokeMethod(
            m_manager.get(),
            [tokens = m_manager.get(), username, hfstoken, cfg] {
                tokens->auto_setup_create_token(username, hfstoken, cfg);
            },
            Qt::QueuedConnection);
}

void store::adopt_token(std::shared_ptr<hauth::token> t)
{
    if (m_manager)
        QMetaObject::invokeMethod(
            m_manager.get(), [tokens = m_manager.get(), t] { tokens->adopt_token(t); }, Qt::QueuedConnection);
}

void store::logout(std::function<void()> callback)
{
    if (!m_manager) {
        QTimer::singleShot(0, this, callback);
        return;
    }
    if (!m_logoutConnected) {
        connect(m_manager.get(), &manager::logged_out, this, &store::logged_out);
        m_logoutConnected = true;
    }
    m_logouts.append(std::move(callback));
    QMetaObject::invokeMethod(m_manager.get(), &hauth::manager::logout, Qt::QueuedConnection);
}

void store::rename_session(const QString &name, std::function<void(Error)> callback)
{
    if (!m_manager) {
        QTimer::singleShot(0, this,
            [callback]() { callback(Error(Error::NotSetup, QStringLiteral("sign-in not started"))); });
        return;
    }
    // Answered in this store's thread, like every other answer of a store.
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Shared by the copies of the lambda, so that emptying it once holds for all of them.
    auto once = std::make_shared<std::function<void(Error)>>(std::move(callback));
    *connection = connect(m_manager.get(), &manager::session_renamed, this, [connection, once](Error err) {
        QObject::disconnect(*connection);
        if (*once) {
            // Emptied before the call, so a second session_renamed that was queued before the
            // disconnect finds nothing to run.
            auto fn = std::move(*once);
            *once = nullptr;
            fn(err);
        }
    });
    QMetaObject::invokeMethod(
        m_manager.get(), [tokens = m_manager.get(), name] { tokens->rename_session(name); },
        Qt::QueuedConnection);
}

void store::setUsername(const QString &username)
{
    const auto m = current_manager();
    if (m)
        QMetaObject::invokeMethod(
            m.get(), [tokens = m.get(), username] { tokens->setUsername(username); }, Qt::QueuedConnection);
}

QString store::username()
{
    // The first name that isn't empty is kept, so a later setUsername() doesn't change what this
    // store returns.
    if (m_username.isEmpty() && m_manager)
        m_username = m_manager->username();
    return m_username;
}

void store::receive_token(std::shared_ptr<hauth::token> t, std::shared_ptr<hauth::error> e)
{
    // The list is emptied before the callbacks run. One that calls get() again adds to the new
    // list and waits for the next answer, and the loop is not disturbed.
    const auto taken = std::move(m_requests);
    m_requests.clear();
    for (const auto &callback : taken)
        (*callback)(t, e);
}

void store::receive_existing(std::shared_ptr<hauth::token> t, bool existed)
{
    // One signal answers all waiting requests: with three queued, the first signal runs three
    // callbacks and the next two find an empty list.
    const auto taken = std::move(m_existingRequests);
    m_existingRequests.clear();
    const auto e
        = existed ? std::make_shared<error>() : std::make_shared<error>(error::AuthenticationRequired);
    for (const auto &callback : taken)
        callback(t, e);
}

void store::logged_out()
{
    // Any logout of the manager answers these, also one that another store asked for.
    const auto taken = std::move(m_logouts);
    m_logouts.clear();
    for (const auto &callback : taken)
        callback();
}

} // namespace hauth
