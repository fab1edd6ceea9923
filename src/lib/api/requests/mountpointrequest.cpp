#include "mountpointrequest.h"

#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

MountpointRequest::MountpointRequest(const ServerPath &target, HNetworkAccessManager *access, QObject *parent,
    const QString &flag, bool failWhenDeleted, const QString &failText)
    : NetworkRequest(target, access, parent, 0, nullptr)
    , m_flag(flag)
    , m_failWhenDeleted(failWhenDeleted)
    , m_failText(failText)
{
}

QString MountpointRequest::describedPath() const
{
    return QStringLiteral("/%1/%2/%3").arg(username(), target().deviceName(), target().backupFolderName());
}

Error MountpointRequest::start()
{
    if (hasRequestInFlight()) {
        setError(Error(Error::AlreadyStarted, QString()));
        return lastError();
    }
    Error error = taskpaths::checkTarget(target(), true);
    QString path;
    if (error.code() == Error::NoError)
        error = taskpaths::userPath(username(),
            QLatin1Char('/') + target().deviceName() + QLatin1Char('/') + target().backupFolderName(), &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    QHash<QString, QString> query;
    if (!m_flag.isEmpty())
        query.insert(m_flag, QStringLiteral("true"));
    return postFormWithToken(makeRequest(path, query, true), QByteArray());
}

void MountpointRequest::parseData(QByteArray data)
{
    m_record = Mountpoint();
    const Error read = replyxml::readElement(data, QStringLiteral("mountPoint"),
        [this](QXmlStreamReader &reader) { m_record = Mountpoint(reader); });
    // A reply that cannot be read says nothing about the folder, so creating or
    // restoring it has not been shown to work. (For a deletion the unread
    // record counts as not deleted and fails the check below.)
    if (read.code() != Error::NoError && !replyxml::isBlank(data) && m_failWhenDeleted) {
        setError(read);
        return;
    }
    if (m_record.deleted == m_failWhenDeleted)
        setError(Error(Error::Incomplete, m_failText));
}

} // namespace Hftp
