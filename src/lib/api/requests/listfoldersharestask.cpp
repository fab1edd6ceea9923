/*
 * Lists the user's folder shares with a token-bearing GET and hands the reply to m_parser. An
 * unusable user path is recorded as the error and nothing is sent.
 */
#include "listfoldersharestask.h"

#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

listFolderSharesTask::listFolderSharesTask(HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
{
    // The parser gets the user name at construction, before any reply can reach it.
    m_parser.setUserName(username());
    setTimeout(10);
}

QString listFolderSharesTask::description() const
{
    return QStringLiteral("ListFolderShares");
}

Error listFolderSharesTask::start()
{
    QString path;
    const Error error = taskpaths::userPath(username(), QStringLiteral("/action/listFolderShares"), &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    return getWithToken(makeRequest(QStringLiteral("/rest/webrest") + path, {}, false));
}

void listFolderSharesTask::parseData(QByteArray data)
{
    // A cut-off list would make the missing shares look ended.
    if (!replyxml::isBlank(data) && !replyxml::isWellFormed(data, xml::kMaxListingBody)) {
        setError(Error(Error::XmlError, QStringLiteral("The list of shared folders could not be read")));
        return;
    }
    m_parser.read(data);
}

} // namespace Hftp
