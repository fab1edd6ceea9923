/*
 * Moves one file or folder by posting the new remote path as a query item to the old one. The
 * constructor works out both remote paths and keeps the first error; start() returns that error
 * instead of sending. When the reply arrives, parseData() compares the path the service reports
 * with the requested one.
 */
#include "movetask.h"

#include "hftpfile.h"
#include "hftpfolder.h"
#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

namespace {

// On failure *path still gets a plain user path, so description() has something to show; the
// returned error keeps it from being sent.
Error remotePath(const QString &local, const ServerPath &target, const QString &user, QString *path)
{
    QString remote;
    Error error = taskpaths::checkTarget(target, true);
    if (error.code() == Error::NoError)
        error = taskpaths::remoteOf(local, target, &remote);
    if (error.code() == Error::NoError)
        error = taskpaths::userPath(user, remote, path);
    if (error.code() != Error::NoError)
        *path = QLatin1Char('/') + user + encode_path_for_url(local, target);
    return error;
}

} // namespace

MoveTask::MoveTask(const ServerPath &target, const QString &sourcePath, const QString &targetPath,
    bool folder, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(target, access, parent, 0, nullptr)
    , m_targetPath(targetPath)
    , m_sourcePath(sourcePath)
    , m_folder(folder)
{
    m_pathError = remotePath(targetPath, target, username(), &m_targetRemote);
    const Error source = remotePath(sourcePath, target, username(), &m_sourceRemote);
    // An error in the target path wins over one in the source path.
    if (m_pathError.code() == Error::NoError)
        m_pathError = source;
}

QString MoveTask::description() const
{
    return QStringLiteral("Move %1 > %2").arg(m_sourceRemote, m_targetRemote);
}

Error MoveTask::start()
{
    if (hasRequestInFlight()) {
        setError(Error(Error::AlreadyStarted, QString()));
        return lastError();
    }
    if (m_pathError.code() != Error::NoError) {
        setError(m_pathError);
        return lastError();
    }
    const QHash<QString, QString> query { { m_folder ? QStringLiteral("mvDir") : QStringLiteral("mv"),
        m_targetRemote } };
    return postFormWithToken(makeRequest(m_sourceRemote, query, true), QByteArray());
}

void MoveTask::parseData(QByteArray data)
{
    // An unreadable reply returns no path, which is not the expected one.
    QString returned;
    if (m_folder) {
        Folder folder;
        (void)replyxml::readElement(
            data, QStringLiteral("folder"), [&folder](QXmlStreamReader &reader) { folder = Folder(reader); });
        // A path of "/u/d/f" and a name of "x" give "/u/d/f/x", which must equal m_targetRemote
        // exactly.
        returned = folder.path + QLatin1Char('/') + folder.name;
    } else {
        File file;
        (void)replyxml::readElement(
            data, QStringLiteral("file"), [&file](QXmlStreamReader &reader) { file = File(reader); });
        returned = file.path + QLatin1Char('/') + file.name;
    }
    if (returned != m_targetRemote) {
        setError(Error(Error::InvalidState,
            (m_folder ? QStringLiteral("The returned folder-path ")
                      : QStringLiteral("The returned file-path "))
                + returned + QStringLiteral(" is not the expected path ") + m_targetRemote));
    }
}

// Asked by replyReleased() after a failure; false ends the request there, so a move whose reply
// was lost is not sent twice.
bool MoveTask::retry()
{
    return false;
}

} // namespace Hftp
