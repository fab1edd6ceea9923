/*
 * Starts a folder share and hands the created share back through the record it holds jointly with
 * the caller. send() posts the path with the token it is given; recordResult() stores the outcome
 * in the same record.
 */
#include "createsharedfoldertask.h"

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "replyxml.h"
#include "requestsettings.h"

namespace Hftp {

CreateSharedFolderTask::CreateSharedFolderTask(
    std::shared_ptr<CreateShareRequestData> data, HNetworkAccessManager *access, QObject *parent)
    : ShareChangeRequest(
        access, parent, QStringLiteral("CSFT"), QStringLiteral("Unable to get token for share request"))
    , m_data(data ? std::move(data) : std::make_shared<CreateShareRequestData>())
{
}

QString CreateSharedFolderTask::description() const
{
    return QStringLiteral("CreateSharedFolderTask");
}

Error CreateSharedFolderTask::send(const QString &token)
{
    return postAction(QStringLiteral("initFolderShare"), token, "path=" + encodeFormValue(m_data->path));
}

void CreateSharedFolderTask::recordResult(const Error &error)
{
    m_data->result = error;
}

void CreateSharedFolderTask::parseData(QByteArray data)
{
    auto share = std::make_shared<HShareFolderStartRequest>();
    // This pass only proves that a "sharedFolder" element can be read; its callback keeps nothing.
    // The share itself is read from the start of the data by a second reader.
    const Error read = replyxml::readElement(data, QStringLiteral("sharedFolder"), [](QXmlStreamReader &) {});
    if (read.code() != Error::NoError) {
        // Without a readable answer there is no share to hand back.
        setError(read);
        return;
    }
    Hftp::xml::GuardedXmlReader reader(data, Hftp::xml::kMaxRecordBody);
    *share = readShareCreated(reader);
    // Set last, so a failed read leaves createdShare as it was.
    m_data->createdShare = share;
}

} // namespace Hftp
