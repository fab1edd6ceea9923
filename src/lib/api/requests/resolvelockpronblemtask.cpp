/*
 * Runs one lock check in two asynchronous steps: start() asks the token source for a sign-in
 * token, and send() then issues the GET whose reply _finished() turns into the outcome.
 * m_awaitingToken marks the first step, in which there is no reply yet that could end the task.
 * Each path sets success or failure before it posts completion, so a listener finds the outcome in
 * place.
 */
#include "resolvelockpronblemtask.h"

#include "clientcontext.h"
#include "hnetworkaccessmanager.h"
#include "requestsettings.h"
#include "tokensource.h"

#include <QAtomicInt>
#include <QNetworkReply>
#include <QPointer>

namespace HFTP {

namespace {

// Shared by all instances and atomic, so it can be set from another thread. start() reads it once,
// so a change affects only checks started later.
QAtomicInt &timeoutMs()
{
    static QAtomicInt ms(ResolveLockPronblemTask::DefaultTimeoutMs);
    return ms;
}

} // namespace

ResolveLockPronblemTask::ResolveLockPronblemTask(HNetworkAccessManager *access, QObject *parent)
    : HftpTask(access, parent)
{
}

QString ResolveLockPronblemTask::name() const
{
    return QStringLiteral("LockProblemTask");
}

void ResolveLockPronblemTask::setRequestTimeout(int milliseconds)
{
    timeoutMs().storeRelaxed(milliseconds);
}

int ResolveLockPronblemTask::requestTimeout()
{
    return timeoutMs().loadRelaxed();
}

bool ResolveLockPronblemTask::start()
{
    if (!canStart())
        return setFailed(QStringLiteral("Insane"));
    setTimeout(requestTimeout());
    // Set before get(), so a callback that runs immediately is not mistaken for a late one.
    m_awaitingToken = true;
    QPointer<ResolveLockPronblemTask> self(this);
    tokenSource()->get([self](const QString &token, const Error &error) {
        // The task may be gone by now, or abort() may already have completed it; a token arriving
        // then must not send a request or complete the task again.
        if (!self || !self->m_awaitingToken)
            return;
        self->m_awaitingToken = false;
        if (error.code() != Error::NoError || token.isEmpty()) {
            self->setFailed(
                error.code() != Error::NoError ? error.message() : QStringLiteral("Empty sign-in token"));
            self->postCompleted(self->name());
            return;
        }
        self->send(token);
    });
    return true;
}

void ResolveLockPronblemTask::abort()
{
    HftpTask::abort();
    // Without a reply, _finished() will not run, so completion is posted here. Clearing the flag
    // makes the token callback return without effect if it still comes.
    if (m_awaitingToken) {
        m_awaitingToken = false;
        setFailed(QStringLiteral("Aborted"));
        postCompleted(name());
    }
}

void ResolveLockPronblemTask::send(const QString &token)
{
    const QUrl url(baseAddress() + QLatin1Char('/') + lockCheckPath(), QUrl::TolerantMode);
    QNetworkRequest request(url);
    clientcontext::current().setRequestHeaders(request);
    // The token goes only to the service's own hosts.
    if (Hftp::isServiceUrl(url))
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = accessManager()->get(request);
    // No finished signal can follow without a reply, so the task has to complete here.
    if (!reply) {
        setFailed(QStringLiteral("Unable to start http request"));
        postCompleted(name());
        return;
    }
    connect(reply, &QNetworkReply::finished, this, &ResolveLockPronblemTask::_finished);
    trackRequest(reply);
}

void ResolveLockPronblemTask::_finished()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    replyFinished(reply);
    // Timeout is tested before abort, so a check that counts as both is reported as unanswered in
    // time.
    if (timedOut()) {
        setFailed(QStringLiteral("No answer to %1 in time").arg(name()));
    } else if (isAborted()) {
        setFailed(QStringLiteral("Aborted"));
    } else if (reply->error() != QNetworkReply::NoError) {
        // Qt reports a 4xx status as a reply error, so 423 has to be picked out here before the
        // error is parsed as a failure.
        if (httpStatus() == 423) {
            m_locked = true;
            setSucceeded(true);
        } else {
            parseErrorReply(reply);
        }
    } else {
        setSucceeded(true);
    }
    // The reply is still emitting its signal, so it must not be deleted directly.
    reply->deleteLater();
    postCompleted(name());
}

} // namespace HFTP
