/*
 * Asks for the files under the target's remote root with "mode=ic" and parses the reply into the
 * list that result() shares. Both the target check and the path building must succeed before
 * anything is sent; the first error is recorded and returned.
 */
#include "incompletefilestask.h"

#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

IncompleteFilesTask::IncompleteFilesTask(
    const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(target, access, parent, 1, nullptr)
    , m_folderPath(folderPath)
{
    setTimeout(60);
}

QString IncompleteFilesTask::description() const
{
    return QStringLiteral("Incomplete check");
}

Error IncompleteFilesTask::start()
{
    QString path;
    Error error = taskpaths::checkTarget(target(), true);
    if (error.code() == Error::NoError)
        error = taskpaths::userPath(username(), target().remoteRoot(), &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    return getWithToken(makeRequest(path, { { QStringLiteral("mode"), QStringLiteral("ic") } }, true));
}

void IncompleteFilesTask::parseData(QByteArray data)
{
    // Parsing comes before the check, so result() may hold entries although XmlError is set; look
    // at the error first. A blank body is not an error.
    m_parser.read(data);
    // A cut-off list would pass for the whole truth.
    if (!replyxml::isWellFormed(data, xml::kMaxListingBody) && !replyxml::isBlank(data))
        setError(Error(Error::XmlError, QStringLiteral("The list of incomplete files could not be read")));
}

} // namespace Hftp
