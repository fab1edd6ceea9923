/*
 * Holds the life cycle that the older tasks share: a derived start() sends a request and passes
 * its reply to trackRequest(), later to replyFinished(), then records the outcome with
 * setSucceeded() or setFailed() and calls postCompleted(). A task can also run another one through
 * startInternal(); completedInternal() then follows the chain of next tasks and takes over the
 * outcome. The base address and lock check path are shared by all tasks behind one mutex.
 */
#include "hftptask.h"

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "logger.h"
#include "requestsettings.h"
#include "serviceerror.h"
#include "tokensource.h"

#include <QDebug>
#include <QMutex>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

namespace HFTP {

namespace {

const hlog::Logger &hftpt()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HFTPT"));
    return log;
}

// The mutex guards both strings. The getters return copies made under the lock, so a caller never
// holds a reference into this struct.
struct Addresses
{
    QMutex mutex;
    QString base;
    QString lockCheckPath;
};

Addresses &addresses()
{
    static Addresses a;
    return a;
}

} // namespace

HftpTask::HftpTask(HNetworkAccessManager *access, QObject *parent)
    : QObject(parent)
    , m_tokenSource(Hftp::make_token_source())
    , m_access(access)
{
}

HftpTask::~HftpTask()
{
    // Disconnecting comes first because abort() emits finished() at once, which would otherwise
    // call back into a task that is being destroyed.
    if (m_currentReply) {
        m_currentReply->disconnect(this);
        m_currentReply->abort();
        m_currentReply->deleteLater();
    }
}

void HftpTask::setBaseAddress(const QString &address)
{
    QMutexLocker lock(&addresses().mutex);
    addresses().base = address;
}

QString HftpTask::baseAddress()
{
    QMutexLocker lock(&addresses().mutex);
    return addresses().base;
}

void HftpTask::setLockCheckPath(const QString &path)
{
    QMutexLocker lock(&addresses().mutex);
    addresses().lockCheckPath = path;
}

QString HftpTask::lockCheckPath()
{
    QMutexLocker lock(&addresses().mutex);
    return addresses().lockCheckPath;
}

bool HftpTask::isValidUrl(const QString &text)
{
    return !text.isEmpty() && QUrl(text, QUrl::TolerantMode).isValid();
}

bool HftpTask::canStart() const
{
    return m_access && isValidUrl(baseAddress());
}

// The base accepts a failed sub-task too, so its next task still starts. An override that returns
// false ends the chain with the sub-task's error.
bool HftpTask::acceptInternal(HftpTask *subTask)
{
    Q_UNUSED(subTask)
    return true;
}

bool HftpTask::succeeded() const
{
    return m_completed && m_succeeded;
}

QString HftpTask::errorText() const
{
    return m_completed ? m_errorText : QStringLiteral("Not completed yet");
}

// Gives false so that a start() can end with "return setFailed(...)". It overwrites an earlier
// success, but does not announce completion; that is left to postCompleted().
bool HftpTask::setFailed(const QString &text)
{
    m_completed = true;
    m_succeeded = false;
    m_errorText = text;
    return false;
}

void HftpTask::setSucceeded(const QVariant &value)
{
    m_result = value;
    m_completed = true;
    m_succeeded = true;
}

// Only prepares the timer; trackRequest() starts it, so the limit must be set before the request
// it is meant for. Zero or less removes the timer.
void HftpTask::setTimeout(int milliseconds)
{
    if (milliseconds <= 0) {
        delete m_timeoutTimer;
        m_timeoutTimer = nullptr;
        return;
    }
    if (!m_timeoutTimer) {
        m_timeoutTimer = new QTimer(this);
        m_timeoutTimer->setSingleShot(true);
        connect(m_timeoutTimer, &QTimer::timeout, this, &HftpTask::timeout_slot);
    }
    m_timeoutTimer->setInterval(milliseconds);
}

void HftpTask::trackRequest(QNetworkReply *reply)
{
    const bool get = reply->operation() == QNetworkAccessManager::GetOperation;
    hftpt().trace(QStringLiteral("%2 %1").arg(
        Hftp::logUrl(reply->url()), get ? QStringLiteral("GET") : QStringLiteral("POST")));
    // The task keeps one current reply, the one that abort(), the timeout and the destructor act
    // on. Starting the timer again gives each request the full limit.
    m_currentReply = reply;
    if (m_timeoutTimer)
        m_timeoutTimer->start();
}

void HftpTask::replyFinished(QNetworkReply *reply)
{
    // Without an HTTP answer, as after a refused connection, the attribute is missing and toInt()
    // gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    hftpt().trace(QStringLiteral("GOT (%2) %1").arg(Hftp::logUrl(reply->url())).arg(status));
    if (m_timeoutTimer && m_timeoutTimer->isActive())
        m_timeoutTimer->stop();
    m_currentReply = nullptr;
    m_httpStatus = status;
}

// Records a failure on both paths and returns false. It reads the device to its end, so the body
// cannot be read from it again; a null or closed device counts as an empty body.
bool HftpTask::parseErrorReply(QIODevice *reply)
{
    const QByteArray body = reply && reply->isOpen() ? reply->readAll() : QByteArray();
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const ServiceError error = ServiceError::read(reader);
    if (error.valid)
        return setFailed(error.describe());
    return setFailed(
        QStringLiteral("HTTP Error %1 - (%2) %3").arg(name()).arg(m_httpStatus).arg(QString::fromUtf8(body)));
}

void HftpTask::timeout_slot()
{
    qDebug() << "HftpTask::timeout_slot" << m_currentReply;
    if (m_currentReply && m_currentReply->isRunning()) {
        // Set before abort(), which emits finished() at once, so that a handler can already tell a
        // timeout from another failure.
        m_timedOut = true;
        m_currentReply->abort();
    }
}

// Marks the task, then stops its own reply or, when there is none, passes the call down to the
// running sub-task. It does not post completed() itself.
void HftpTask::abort()
{
    hftpt().trace(QStringLiteral("Aborting %1").arg(name()));
    m_aborted = true;
    if (m_currentReply)
        m_currentReply->abort();
    else if (m_internalTask)
        m_internalTask->abort();
    hftpt().trace(QStringLiteral("Aborted %1").arg(name()));
}

void HftpTask::postCompleted(const QString &source)
{
    if (m_completionAnnounced) {
        hftpt().warn(QStringLiteral("Double complete from %1 >> %2").arg(source, name()));
        return;
    }
    m_completionAnnounced = true;
    // Queued, so completed() is emitted from the event loop after the current call has returned,
    // even when the outcome is known at once.
    QMetaObject::invokeMethod(this, &HftpTask::completed, Qt::QueuedConnection);
}

bool HftpTask::startInternal(HftpTask *subTask)
{
    if (!subTask)
        return false;
    // Connected before start(), so no completion can be missed. If start() returns false there
    // will be none, so the link is undone and the sub-task's error becomes this task's own.
    connect(subTask, &HftpTask::completed, this, &HftpTask::completedInternal);
    m_internalTask = subTask;
    if (subTask->start())
        return true;
    disconnect(subTask, &HftpTask::completed, this, &HftpTask::completedInternal);
    m_internalTask = nullptr;
    return setFailed(subTask->errorText());
}

// Works only as a slot, since sender() names the sub-task that finished. While a next task runs it
// returns early; every other path for a sub-task ends in postCompleted().
void HftpTask::completedInternal()
{
    HftpTask *sub = qobject_cast<HftpTask *>(sender());
    if (!sub)
        return;
    if (acceptInternal(sub)) {
        HftpTask *next = sub->nextTask();
        if (next) {
            // The finished sub-task is unhooked before the next is hooked up, so one link of the
            // chain reports at a time.
            disconnect(sub, &HftpTask::completed, this, &HftpTask::completedInternal);
            connect(next, &HftpTask::completed, this, &HftpTask::completedInternal);
            if (next->start()) {
                m_internalTask = next;
                return;
            }
            hftpt().error(QStringLiteral("Failed to start internal task : %1 : %2")
                              .arg(next->name(), sub->errorText()));
            setFailed(next->errorText());
        } else {
            m_internalTask = sub;
            // The last task of the chain decides, unless this task already did.
            if (!m_completed) {
                if (sub->succeeded())
                    setSucceeded(sub->result());
                else
                    setFailed(sub->errorText());
            }
        }
    } else {
        setFailed(sub->errorText());
        // A refused grant is a sign-in failure, so it is reported as status 401 even if this task
        // sent no request of its own.
        if (sub->errorText().contains(QLatin1String("invalid_grant")))
            m_httpStatus = 401;
        hftpt().error(QStringLiteral("Internal event failed : %1 : %2").arg(sub->name(), sub->errorText()));
    }
    postCompleted(sub->name());
}

} // namespace HFTP
