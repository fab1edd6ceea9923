/*
 * Asks for the listing of one folder and has a parser read the reply. start() turns the local path
 * into a remote one and sends nothing when that fails. The base class passes the body of a
 * successful reply to parseData() and then calls afterReply(), where the announced totals meet the
 * parsed entries.
 */
#include "modelisttask.h"

#include "hftpxml.h"
#include "logger.h"
#include "syncroot.h"
#include "taskpaths.h"

namespace Hftp {

namespace {

// Gives -1 for an absent header, which keeps it apart from an announced total of 0. The base class
// stores header names in lower case, so name must be lower case too.
int expectedCount(const QHash<QString, QString> &headers, const QString &name)
{
    const auto it = headers.constFind(name);
    return it == headers.constEnd() ? -1 : xml::toInt(*it);
}

} // namespace

ModeListTask::ModeListTask(
    const QString &folderPath, const ServerPath &target, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(target, access, parent, 1, nullptr)
    , m_folderPath(folderPath)
{
    m_parser.setUserName(username());
    m_parser.addFolderCallback(&mapSyncRootToUser);
}

QString ModeListTask::description() const
{
    return QStringLiteral("ModeList");
}

Error ModeListTask::start()
{
    QString remote;
    QString path;
    Error error = taskpaths::checkTarget(target(), true);
    if (error.code() == Error::NoError)
        error = taskpaths::remoteOf(m_folderPath, target(), &remote);
    if (error.code() == Error::NoError)
        error = taskpaths::userPath(username(), remote, &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    const QNetworkRequest request
        = makeRequest(path, { { QStringLiteral("mode"), QStringLiteral("list") } }, true);
    // Limits silence, not total time: progress and touch() restart the count.
    setTimeout(330);
    return getWithToken(request);
}

void ModeListTask::parseData(QByteArray data)
{
    touch();
    m_parser.read(data);
}

void ModeListTask::afterReply()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("MODELIST"));
    const int files = expectedCount(replyHeaders(), QStringLiteral("path_list_total_files"));
    const int folders = expectedCount(replyHeaders(), QStringLiteral("path_list_total_folders"));
    m_parser.setExpected(files, folders);
    const std::shared_ptr<ModeListResult> listed = m_parser.result();
    // afterReply() also runs after failed replies, so an error set earlier is kept as the real
    // cause.
    if (!m_parser.isComplete() && lastError().code() == Error::NoError) {
        setError(Error(Error::UnkownError,
            QStringLiteral("Invalid data: expected: %1 files, %2 folders. got: %3 files, %4 folders")
                .arg(files)
                .arg(folders)
                .arg(listed->files.size())
                .arg(listed->folders.size())));
    } else {
        log.debug(QStringLiteral("OK @ %1 files & %2 folders").arg(files).arg(folders));
    }
}

} // namespace Hftp
