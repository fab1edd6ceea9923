/*
 * Fetches the older token first and sends the derived class's action only once it has arrived. The
 * token callback reaches the task through a shared Guard and hands over to gotToken in the task's
 * own thread. m_awaitingToken marks this first phase, and whichever of gotToken and abort clears
 * it decides how the phase ends.
 */
#include "sharechangerequest.h"

#include "legacytoken.h"
#include "logger.h"
#include "taskpaths.h"

#include <QMutex>

namespace Hftp {

// The older token may arrive on another thread: the answer is posted to the
// task only while it exists (its destructor clears the pointer under the lock).
struct ShareChangeRequest::Guard
{
    QMutex mutex;
    ShareChangeRequest *task = nullptr;
};

ShareChangeRequest::ShareChangeRequest(
    HNetworkAccessManager *access, QObject *parent, const QString &logTag, const QString &tokenFailure)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
    , m_guard(std::make_shared<Guard>())
    , m_logTag(logTag)
    , m_tokenFailure(tokenFailure)
{
    m_guard->task = this;
}

// Waits for a callback that is just posting, then clears the pointer so that a later one finds no
// task.
ShareChangeRequest::~ShareChangeRequest()
{
    QMutexLocker lock(&m_guard->mutex);
    m_guard->task = nullptr;
}

Error ShareChangeRequest::start()
{
    if (m_awaitingToken || hasRequestInFlight()) {
        setError(Error(Error::AlreadyStarted, QString()));
        return lastError();
    }
    m_awaitingToken = true;
    // A weak reference, so a token request that is still pending does not keep the guard alive
    // after the task.
    std::weak_ptr<Guard> weak = m_guard;
    legacytoken::request(id(), [weak](const QString &token, const Error &error) {
        const std::shared_ptr<Guard> guard = weak.lock();
        if (!guard)
            return;
        // Declared after guard, so the mutex is unlocked before this reference, possibly the last,
        // is released.
        QMutexLocker lock(&guard->mutex);
        // By name, so the token and error travel as queued copies rather than a functor.
        if (ShareChangeRequest *task = guard->task) {
            // Queued, so gotToken runs from the task's event loop, not under this mutex or inside
            // start(). Qt drops the call if the task is destroyed first.
            QMetaObject::invokeMethod(
                task, [target = task, token, error] { target->gotToken(token, error); },
                Qt::QueuedConnection);
        }
    });
    return Error();
}

void ShareChangeRequest::gotToken(QString token, Error err)
{
    // abort() has already finished the task, so a late token is ignored.
    if (!m_awaitingToken)
        return;
    m_awaitingToken = false;
    if (err.code() == Error::NoError)
        err = send(token);
    else
        hlog::logger(m_logTag).warn(m_tokenFailure);
    // A failed token and a failed send end alike. The result is recorded before finish(), so
    // listeners find the caller's record filled in.
    if (err.code() != Error::NoError) {
        setError(err);
        recordResult(err);
        finish();
    }
}

void ShareChangeRequest::abort()
{
    if (!m_awaitingToken) {
        NetworkRequest::abort();
        return;
    }
    m_awaitingToken = false;
    setError(Error(Error::Cancelled, QString()));
    recordResult(lastError());
    finish();
}

void ShareChangeRequest::afterReply()
{
    recordResult(lastError());
}

// For user "u" and action "act" the path is "/rest/webrest/u/action/act". A user name that
// userPath refuses returns its error before a request is built.
Error ShareChangeRequest::postAction(const QString &action, const QString &token, const QByteArray &body)
{
    QString path;
    const Error error = taskpaths::userPath(username(), QStringLiteral("/action/") + action, &path);
    if (error.code() != Error::NoError)
        return error;
    return postFormWithToken(makeRequest(QStringLiteral("/rest/webrest") + path,
                                 { { QStringLiteral("authToken"), token } }, false),
        body);
}

} // namespace Hftp
