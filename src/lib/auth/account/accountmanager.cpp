/*
 * Fetches the account's user record and publishes it through updated(). The poll timer, poke and
 * force_poke all end in check, which lets one request run at a time and parses the answer. poke
 * compares the time since m_checkStarted with the spacing and either checks at once or arms a
 * single delayed check.
 */
#include "account/accountmanager.h"

#include "hcsettings.h"
#include "hftpworker.h"
#include "logger.h"
#include "replymetatypes.h"
#include "replyxml.h"
#include "sizeutils.h"
#include "stub.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("ACCM"));
    return l;
}

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    // The static initialiser starts the clock once, on the first call, because elapsed() has no
    // defined value before start().
    static const bool started = (clock.start(), true);
    Q_UNUSED(started)
    return clock.elapsed();
}

} // namespace

AccountManager::AccountManager(QObject *parent)
    : AccountManager(Hftp::make_stub(), timing(), parent)
{
}

AccountManager::AccountManager(std::shared_ptr<Hftp::stub> stub, const timing &t, QObject *parent)
    : QObject(parent)
    , m_timing(t)
    , m_stub(std::move(stub))
{
    // updated() crosses to the main thread: an unregistered record is dropped there.
    Hftp::register_reply_metatypes();
    // Construction counts as a check, so a poke ten minutes later waits another twenty with the
    // default spacing.
    m_checkStarted = now();
}

AccountManager::~AccountManager() = default;

// Qt moves only objects without a parent, and only from their current thread; the poll timer
// follows as a child.
void AccountManager::move_to_thread(QThread *thread)
{
    if (m_stub)
        m_stub->moveToThread(thread);
    moveToThread(thread);
}

qint64 AccountManager::now() const
{
    return m_timing.now_ms ? m_timing.now_ms() : monotonicMs();
}

void AccountManager::start()
{
    // Created on the first start, so it belongs to the thread the manager runs on by then. The
    // first poll comes a full interval later.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(m_timing.poll_ms);
        connect(m_timer, &QTimer::timeout, this, &AccountManager::check);
    }
    if (!m_timer->isActive()) {
        m_timer->start();
        log().trace(QStringLiteral("starting polling every %1 seconds").arg(m_timing.poll_ms / 1000));
    }
}

// Stops the polling alone; a delayed poke still fires and a running request still gets its answer.
void AccountManager::stop()
{
    if (m_timer && m_timer->isActive())
        m_timer->stop();
}

void AccountManager::poke()
{
    const qint64 elapsed = now() - m_checkStarted;
    // A clock that went back counts as "just checked", never as long ago.
    if (elapsed >= m_timing.poke_spacing_ms) {
        log().trace(QStringLiteral("Poked"));
        check();
        return;
    }
    if (m_pokePending)
        return;
    m_pokePending = true;
    // After 600000 ms of the default 1800000 the wait is 1200000; with a negative elapsed time it
    // is the full 1800000.
    const qint64 remaining
        = qBound<qint64>(0, m_timing.poke_spacing_ms - qMax<qint64>(elapsed, 0), m_timing.poke_spacing_ms);
    log().trace(QStringLiteral("Delay poke in %1ms").arg(remaining));
    QTimer::singleShot(int(remaining), this, [this]() {
        log().trace(QStringLiteral("Delayed poke"));
        m_pokePending = false;
        check();
    });
}

void AccountManager::force_poke()
{
    check();
}

void AccountManager::check()
{
    // Set even when a request is already running, so later pokes measure their spacing from this
    // call.
    m_checkStarted = now();
    if (m_checking) {
        log().trace(QStringLiteral("Already checking"));
        return;
    }
    m_checking = true;
    m_stub->get_and_process(HCSettings::instance()->uname(), [this](QByteArray data, Error err) {
        // Cleared before the error checks, so a failed request does not block later ones.
        m_checking = false;
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Unable to start account check : %1").arg(err.message()));
            return;
        }
        Hftp::User user;
        const Error read = Hftp::replyxml::readElement(
            data, QStringLiteral("user"), [&user](QXmlStreamReader &xml) { user = Hftp::User(xml); });
        if (read.code() != Error::NoError) {
            log().warn(QStringLiteral("Unable to start account check : %1").arg(read.message()));
            return;
        }
        log().trace(
            QStringLiteral("Capacity  %1 / %2").arg(formatBytes(user.usage), formatBytes(user.capacity)));
        emit updated(user);
    });
}
