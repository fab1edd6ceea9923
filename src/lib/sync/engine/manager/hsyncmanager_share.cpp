#include "manager/hsyncmanager.h"

#include "config/syncdata.h"
#include "createsharedfoldertask.h"
#include "eventapi/sharedfolders.h"
#include "eventapi/shareregistry.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "taskfactory.h"

#include <QDebug>
#include <QUrlQuery>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

const char *const NoSuchPath = "com.harvo.backup.errors.NoSuchPathException";
} // namespace

void HSyncManager::startSharedFolders()
{
    context->shared_folders = SharedFolders::make(context);
    // The share notifications' view of the same registry.
    context->share_registry = std::dynamic_pointer_cast<ShareRegistry>(context->shared_folders);
    SharedFolders *shares = context->shared_folders.get();
    if (!shares) {
        log.warn(
            QStringLiteral("No shared-folder manager installed. Shared folders sync as ordinary folders"));
        return;
    }
    // Direct: a held delete re-enters the local chain on the sync thread.
    connect(shares, &SharedFolders::DelayedEvent, this, &HSyncManager::local_filesystem_event);
    connect(shares, &SharedFolders::SharesUpdated, this, &HSyncManager::SharesUpdated);
    // Loaded before the first local event: a delete of a shared folder seen
    // before the registry knows it would otherwise go to the service as a delete.
    shares->loadShares();
}

// Share pages open in the user's browser: https on the brand's web host
// only, whatever the host setting holds besides a host name.
QUrl HSyncManager::sharePage(const QString &path, const QString &shareId) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(web_host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.host() != web_host.toLower() || shareId.isEmpty())
        return QUrl();
    url.setPath(path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uuid"), shareId);
    url.setQuery(query);
    return url;
}

void HSyncManager::GotViewShareCommand(HSync::SharedFolder folder)
{
    const QUrl url = sharePage(QStringLiteral("/share/edit"), folder.shareId());
    if (!url.isValid() || url.isEmpty()) {
        log.warn(QStringLiteral("No share page for %1").arg(folder.shareId()));
        return;
    }
    log.trace(QStringLiteral("OPEN SHARE URL: %1").arg(url.toString()));
    emit openUrl(url);
}

void HSyncManager::SharePathsRequest(QString localpath)
{
    QString path = localpath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString remote = context ? context->remotePathFor(path) : QString();
    qDebug() << "void __thiscall HSync::HSyncManager::SharePathsRequest(class QString)" << path << "=>"
             << remote;
    const QString title = tr("Unable to share folder");
    SharedFolders *shares = context ? context->shared_folders.get() : nullptr;
    if (!shares || remote.isEmpty() || remote == context->syncdata->remote) {
        // Outside the sync folder, or the sync folder itself: nothing to share.
        log.warn(QStringLiteral("Cannot share %1").arg(path));
        emit sync_error(title, tr("Only folders inside the sync folder can be shared."));
        return;
    }
    QString around;
    if (shares->findShareAroundPath(path, &around)) {
        const QString detail = path.size() > around.size()
            ? tr("The folder you attempted to share is inside the shared folder '%1'.").arg(around)
            : tr("The folder you attempted to share already contains the shared folder '%1'.").arg(around);
        emit sync_error(title, detail + QStringLiteral("\n\n") + tr("Nested sharing is not possible"));
        return;
    }
    if (shares->isSharedFolder(path)) {
        log.trace(QStringLiteral("Getting %1").arg(path));
        GotViewShareCommand(shares->shareInfo(path));
        return;
    }
    log.trace(QStringLiteral("Share initiated for %1").arg(path));
    if (!share_access)
        share_access = std::make_unique<HNetworkAccessManager>();
    // The API's share request: the program's certificate check, the
    // service's older token as it wants it, the path encoded as a form value.
    auto data = std::make_shared<Hftp::CreateShareRequestData>();
    data->path = remote;
    Hftp::CreateSharedFolderTask *task
        = Hftp::start_task<Hftp::CreateSharedFolderTask>(data, share_access.get());
    share_tasks.append(task);
    connect(task, &Hftp::NetworkRequest::finished, this, [this, task, data, path, remote](int) {
        share_tasks.removeAll(task);
        task->deleteLater();
        const Error &error = data->result;
        if (error.code() != Error::NoError || !data->createdShare || data->createdShare->uuid.isEmpty()) {
            const QString message
                = error.code() != Error::NoError ? error.message() : tr("No share was created");
            log.error(QStringLiteral("Unable to complete share request %1").arg(message));
            if (message.contains(QLatin1String(NoSuchPath)))
                emit sync_error(tr("Unable to share folder"),
                    tr("The folder could not be shared. It has not yet been synchronized to the "
                       "server.\n\nPlease try again later"));
            else
                emit sync_error(tr("Unable to share folder"), message);
            return;
        }
        const SharedFolder share(data->createdShare->uuid, path, remote,
            context && context->syncdata ? context->syncdata->username : QString(), QStringList());
        SharedFolders *shares = context ? context->shared_folders.get() : nullptr;
        if (shares && shares->isSharedFolder(path)) {
            if (verbose_log)
                log.trace(QStringLiteral("Add share folder request returned slower the hnote confirm!"));
        } else if (!shares || !shares->addSharedFolder(share)) {
            log.error(QStringLiteral("Unable to add locally shared folder to state etc.."));
        } else {
            log.trace(QStringLiteral("Added share after completed share request! %2 - %1").arg(remote, path));
        }
        const QUrl url = sharePage(QStringLiteral("/share/newFolderShare"), share.shareId());
        if (url.isEmpty())
            return;
        log.trace(QStringLiteral("OPEN SHARE URL: %1").arg(url.toString()));
        emit openUrl(url);
    });
}

void HSyncManager::GotShareCommand(QStringList paths)
{
    if (!paths.isEmpty())
        SharePathsRequest(paths.first());
}

void HSyncManager::GotViewOnlineCommand(QStringList paths)
{
    QStringList remotes;
    for (QString path : paths) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        remotes.append(context ? context->remotePathFor(path) : QString());
    }
    if (!remotes.isEmpty())
        log.trace(
            QStringLiteral("User wants to view the following file/folder online %1").arg(remotes.first()));
}

} // namespace HSync
