/*
 * Polls the account on a timer while it is locked. An exception given to handle marks the account
 * locked and starts the timer; a tick sends one account request, and checkResolved reads the
 * answer. A failed request, an unreadable answer or one that still carries a lock leaves the timer
 * running for another try. The first answer without a lock is stored, stops the timer and is
 * reported as outcome 0.
 */
#include "accountlockedexceptionhandler.h"

#include "applicationstate.h"
#include "exception.h"
#include "gettask.h"
#include "hftpuser.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "replyxml.h"

#include <QTimerEvent>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("ALEH"));
    return logger;
}

} // namespace

AccountLockedExceptionHandler::AccountLockedExceptionHandler(QObject *parent)
    : ExceptionHandler(parent)
    , m_network(new HNetworkAccessManager)
{
    m_network->setParent(this);
}

AccountLockedExceptionHandler::~AccountLockedExceptionHandler() = default;

bool AccountLockedExceptionHandler::canHandle(Exception *exception)
{
    return exception && exception->type == Exception::AccountLocked;
}

bool AccountLockedExceptionHandler::isHandling(int type)
{
    return type == Exception::AccountLocked && m_timer.isActive();
}

// A further exception replaces the stored one but leaves a running timer alone, so repeated
// reports cannot push the next poll back.
void AccountLockedExceptionHandler::handle(Exception *exception)
{
    m_current.reset(exception);
    log().trace(QStringLiteral("Account locked handler called"));
    Harvo::ApplicationState::setAccountLocked(true);
    if (!m_timer.isActive())
        m_timer.start(m_intervalMs, Qt::CoarseTimer, this);
}

void AccountLockedExceptionHandler::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        ExceptionHandler::timerEvent(event);
        return;
    }
    // One request at a time: with 30 s ticks, a request sent at 30 s and answered at 100 s makes
    // the ticks at 60 and 90 s pass unused.
    if (m_task)
        return;
    m_task = new Hftp::GetTask(Harvo::ApplicationState::accountInfo().userName, m_network);
    const Error error = m_task->start();
    if (error.code() != Error::NoError) {
        log().error(QStringLiteral("Unable to start lock-resolve-task: %1").arg(error.message()));
        m_task->deleteLater();
        m_task = nullptr;
        return;
    }
    connect(m_task, &Hftp::NetworkRequest::finished, this, &AccountLockedExceptionHandler::checkResolved);
}

void AccountLockedExceptionHandler::checkResolved()
{
    // Clearing the member first lets the next tick ask again after an early return below.
    // deleteLater leaves the task readable until the event loop runs again.
    Hftp::GetTask *task = m_task;
    m_task = nullptr;
    task->deleteLater();
    if (task->lastError().code() != Error::NoError)
        return;
    Hftp::User user;
    const Error read = Hftp::replyxml::readElement(task->data(), QStringLiteral("user"),
        [&user](QXmlStreamReader &reader) { user = Hftp::User(reader); });
    if (read.code() != Error::NoError || user.lockError.code() != Error::NoError)
        return;
    Harvo::AccountInfo info = Harvo::ApplicationState::accountInfo();
    info.merge(user);
    Harvo::ApplicationState::setAccountInfo(info);
    m_timer.stop();
    m_current.reset();
    emit outcome(ExceptionOutcome(0));
}
