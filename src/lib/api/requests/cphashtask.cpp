/*
 * Asks the service to create a file from content it already holds, naming the content by checksum
 * in the query and sending an empty body. start() makes every check before the POST, and a retry
 * goes through start() again, so the checks are repeated each time. A refusal is both stored as
 * the last error and returned.
 */
#include "cphashtask.h"

#include "filesystem.h"
#include "logger.h"
#include "taskpaths.h"

#include <QDebug>

namespace Hftp {

namespace {

const hlog::Logger &cphashLog()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("CPHASH"));
    return log;
}

} // namespace

CphashTask::CphashTask(const ServerPath &target, const FileMetaData &file,
    std::shared_ptr<CphashRequestData> data, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(target, access, parent, 0, nullptr)
    , m_file(file)
    , m_data(std::move(data))
{
    setRetryLimit(2);
}

QString CphashTask::description() const
{
    return QStringLiteral("Cphash %1").arg(m_file.remotePath(target()));
}

QHash<QString, QString> CphashTask::metadata() const
{
    return { { QStringLiteral("cphash-local-path"), m_file.localPath },
        { QStringLiteral("cphash-local-size"), QString::number(m_file.size) } };
}

QString CphashTask::extraText() const
{
    return m_file.localPath;
}

Error CphashTask::start()
{
    if (hasRequestInFlight()) {
        setError(Error(Error::AlreadyStarted, QString()));
        return lastError();
    }
    // A vanished file stops the task only when no engine record came with it; with a record the
    // request goes ahead without the local file.
    if (!existsInAnyNormalForm(m_file.readPath()) && !m_data) {
        cphashLog().trace(QStringLiteral("Nope. does not exist anymore : %1").arg(m_file.localPath));
        setError(Error(Error::DoesNotExist, QString()));
        return lastError();
    }
    if (m_file.checksum.isEmpty()) {
        cphashLog().trace(QStringLiteral("Nope. Checksum cannot be null : %1").arg(m_file.readPath()));
        setError(Error(Error::UnkownError, QStringLiteral("Checksum cannot be null")));
        return lastError();
    }
    QString path;
    // Each check runs only if the one before it passed, so the first refusal is the one reported,
    // and path is used only once userPath() has succeeded.
    Error error = taskpaths::checkTarget(target(), true);
    if (error.code() == Error::NoError && !taskpaths::isUnderRoot(m_file.localPath, target()))
        error = Error(Error::InvalidRequest, QStringLiteral("Refused a path outside the backup folder"));
    if (error.code() == Error::NoError)
        error = taskpaths::userPath(username(), m_file.remotePath(target()), &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    QNetworkRequest request = makeRequest(path, { { QStringLiteral("cphash"), m_file.checksum } }, true);
    m_file.applyHeaders(request);
    return postFormWithToken(request, QByteArray());
}

void CphashTask::parseData(QByteArray data)
{
    // Any success means the copy exists; the description of the file is not needed.
    Q_UNUSED(data)
}

bool CphashTask::retry()
{
    // The base class has the first say; the cases below can only narrow its answer. A 400 or 409
    // needs the matching exception name in its message, while a 500 qualifies whatever its message
    // says.
    if (!NetworkRequest::retry())
        return false;
    const ErrorReply &reply = errorReply();
    return (reply.code == 400
               && reply.message.contains(QLatin1String("com.harvo.backup.errors.UniqueMountPointException")))
        || (reply.code == 409
            && reply.message.contains(QLatin1String("org.hibernate.exception.ConstraintViolationException")))
        || reply.code == 500;
}

void CphashTask::prepareRetry()
{
    NetworkRequest::prepareRetry();
    qDebug() << "Retrying" << description();
    // A refusal here means nothing was sent and no reply will arrive to end the task, so it has to
    // be finished by hand.
    const Error error = start();
    if (error.code() != Error::NoError) {
        setError(error);
        finish();
    }
}

} // namespace Hftp
