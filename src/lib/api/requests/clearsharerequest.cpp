/*
 * Ends a share by one of two actions, chosen by the record's unshare flag, and writes the outcome
 * into that same record. The record is shared with the caller, who sees the result there.
 */
#include "clearsharerequest.h"

#include "replyxml.h"
#include "sharedfolderentry.h"

#include <QUrl>

namespace Hftp {

// A null record is replaced by a fresh one, so the other methods can use m_data without a check.
ClearShareRequest::ClearShareRequest(
    std::shared_ptr<RemoveShareRequestData> data, HNetworkAccessManager *access, QObject *parent)
    : ShareChangeRequest(
        access, parent, QStringLiteral("RSR"), QStringLiteral("Unable to get token for remove share request"))
    , m_data(data ? std::move(data) : std::make_shared<RemoveShareRequestData>())
{
}

QString ClearShareRequest::description() const
{
    return QStringLiteral("RemoveShareRequest");
}

Error ClearShareRequest::send(const QString &token)
{
    const QString action
        = m_data->unshare ? QStringLiteral("unshareFolderShare") : QStringLiteral("leaveFolderShare");
    // The uuid comes from the service's list; encoded, it can never add a field.
    return postAction(
        action, token, "uuid=" + QUrl::toPercentEncoding(m_data->uuid) + "&deleteMembersFolder=true");
}

void ClearShareRequest::recordResult(const Error &error)
{
    m_data->result = error;
}

void ClearShareRequest::parseData(QByteArray data)
{
    SharedFolderEntry entry;
    const QString user = username();
    // An unreadable reply leaves the entry empty, which reads as not unshared.
    (void)replyxml::readElement(data, QStringLiteral("sharedFolder"),
        [&entry, &user](QXmlStreamReader &reader) { entry = readSharedFolder(reader, QString(), user); });
    // Only an unshare is judged by the reply's content. For a member who leaves, the entry is read
    // but cannot turn the request into a failure.
    if (m_data->unshare && !is_share_delete_success(entry))
        setError(Error(Error::UnkownError, QStringLiteral("Shared folder was not unshared as expected")));
}

} // namespace Hftp
