/*
 * Connects the manager to the shared-folder registry and serves the user's share commands. A share
 * request is checked locally, sent to the service, and on success entered in the registry before
 * its web page is opened through openUrl; refusals and failures reach the user through sync_error.
 * An existing share leads to its edit page instead. The service's reply arrives in a callback,
 * possibly after a push notification has already registered the same share.
 */
#include "manager/hsyncmanager.h"

#include "config/syncdata.h"
#include "eventapi/sharedfolders.h"
#include "eventapi/shareregistry.h"
#include "logger.h"
#include "manager/sharerequests.h"
#include "session/hsynccontext.h"

#include <QDebug>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

const char *const NoSuchPath = "com.harvo.backup.errors.NoSuchPathException";
} // namespace

// Needs a context. Both pointers refer to one object; share_registry stays null if that object
// does not implement ShareRegistry, and add_meta_event then refuses share changes.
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

// Without a usable page address nothing is opened and only the log tells of it.
void HSyncManager::GotViewShareCommand(HSync::SharedFolder folder)
{
    const QUrl url = ShareRequests::page(web_host, QStringLiteral("/share/edit"), folder.shareId());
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
    // Backslashes become slashes first, because the remote path and the share lookups work on this
    // form.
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
    // The lengths tell which folder holds the other. For "/s/a/b" and a share at "/s/a", 6 is
    // greater than 4, so the path lies inside the share; for "/s", 2 is less than 4, so it
    // contains the share.
    if (shares->findShareAroundPath(path, &around)) {
        const QString detail = path.size() > around.size()
            ? tr("The folder you attempted to share is inside the shared folder '%1'.").arg(around)
            : tr("The folder you attempted to share already contains the shared folder '%1'.").arg(around);
        emit sync_error(title, detail + QStringLiteral("\n\n") + tr("Nested sharing is not possible"));
        return;
    }
    // A folder that is already shared gets its edit page, not a second request.
    if (shares->isSharedFolder(path)) {
        log.trace(QStringLiteral("Getting %1").arg(path));
        GotViewShareCommand(shares->shareInfo(path));
        return;
    }
    log.trace(QStringLiteral("Share initiated for %1").arg(path));
    if (!share_requests)
        share_requests = std::make_unique<ShareRequests>();
    // The path and remote are captured by value because the reply can come after this method has
    // returned. The context and its share manager are looked up again for the same reason.
    share_requests->create(remote, this, [this, path, remote](const Error &error, const QString &shareId) {
        // A reply without an error but also without a share id counts as a failure, since there
        // would be nothing to register or open.
        if (error.code() != Error::NoError || shareId.isEmpty()) {
            const QString message
                = error.code() != Error::NoError ? error.message() : tr("No share was created");
            log.error(QStringLiteral("Unable to complete share request %1").arg(message));
            // The service's exception name is searched for in the message text, to give the user a
            // clearer reason: the folder has not been uploaded yet.
            if (message.contains(QLatin1String(NoSuchPath)))
                emit sync_error(tr("Unable to share folder"),
                    tr("The folder could not be shared. It has not yet been synchronized to the "
                       "server.\n\nPlease try again later"));
            else
                emit sync_error(tr("Unable to share folder"), message);
            return;
        }
        const SharedFolder share(shareId, path, remote,
            context && context->syncdata ? context->syncdata->username : QString(), QStringList());
        SharedFolders *shares = context ? context->shared_folders.get() : nullptr;
        // The push notification can overtake this reply. The share is then already registered, and
        // adding it again is skipped.
        if (shares && shares->isSharedFolder(path)) {
            if (verbose_log)
                log.trace(QStringLiteral("Add share folder request returned slower the hnote confirm!"));
        } else if (!shares || !shares->addSharedFolder(share)) {
            log.error(QStringLiteral("Unable to add locally shared folder to state etc.."));
        } else {
            log.trace(QStringLiteral("Added share after completed share request! %2 - %1").arg(remote, path));
        }
        // Reached even when the share could not be added to the local registry: the service has
        // created it, so its page can still be opened.
        const QUrl url
            = ShareRequests::page(web_host, QStringLiteral("/share/newFolderShare"), share.shareId());
        if (url.isEmpty())
            return;
        log.trace(QStringLiteral("OPEN SHARE URL: %1").arg(url.toString()));
        emit openUrl(url);
    });
}

// Only the first path of a selection is shared; an empty selection does nothing.
void HSyncManager::GotShareCommand(QStringList paths)
{
    if (!paths.isEmpty())
        SharePathsRequest(paths.first());
}

void HSyncManager::GotViewOnlineCommand(QStringList paths)
{
    QStringList remotes;
    // Each path adds one entry, an empty one when there is no context, so the remote paths keep
    // the order of the selection.
    for (QString path : paths) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        remotes.append(context ? context->remotePathFor(path) : QString());
    }
    if (!remotes.isEmpty())
        log.trace(
            QStringLiteral("User wants to view the following file/folder online %1").arg(remotes.first()));
}

} // namespace HSync
