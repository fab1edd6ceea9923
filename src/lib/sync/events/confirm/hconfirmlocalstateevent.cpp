/*
 * Compares the sync database's folders and files with what a walk of the disk finds, and keeps the
 * verdict in one flag. The start queues the comparison, which then runs in one piece: it checks
 * the root, fills a folder set and a file set from the database and the same two from the disk,
 * and compares them pairwise. The paths that give up early end in the same delayed completion as a
 * finished comparison, with the verdict set before it. Refused names are dropped on both sides,
 * since dropping them on one alone would show as a difference.
 */
#include "confirm/hconfirmlocalstateevent.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "confirm/syncrootcheck.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "db/syncpaths.h"
#include "filters/hpathblacklist.h"
#include "filters/refusednames.h"
#include "logger.h"
#include "session/hsynccontext.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCONFLCL"));
    return logger;
}

} // namespace

HConfirmLocalStateEvent::HConfirmLocalStateEvent(const HUuid &uuid)
    : HAbstractEvent(QStringLiteral("HConfirmLocalStateEvent"))
    , notificationUuid(uuid)
{
}

int HConfirmLocalStateEvent::type() const
{
    return ConfirmLocalStateEventType;
}

QString HConfirmLocalStateEvent::describe() const
{
    return QStringLiteral("LCE %2 - %1").arg(localRoot(), notificationUuid.toString());
}

bool HConfirmLocalStateEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    // Queued, so the caller has its answer before the comparison begins.
    QMetaObject::invokeMethod(this, &HConfirmLocalStateEvent::startComparing, Qt::QueuedConnection);
    return true;
}

bool HConfirmLocalStateEvent::abortEvent()
{
    qDebug().noquote() << "HConfirmLocalStateEvent::abortEvent" << describe();
    mAborted = true;
    return true;
}

void HConfirmLocalStateEvent::startComparing()
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    if (!mContext || !mContext->syncdata || !mContext->database) {
        compared = false;
        completeLater();
        return;
    }
    // Checked before either side is read: a missing or swapped root would otherwise be walked as
    // if it were the synced folder.
    const Error root = SyncRootCheck::checkSession(*mContext);
    if (root.code() != Error::NoError) {
        log().error(root.message());
        compared = false;
        completeLater();
        return;
    }
    loadDatabaseData();
    loadFilesystemData();
    // From here a mismatch can only clear the flag, and the file sets are compared even when the
    // folders differ, so the log shows both results.
    compared = true;
    // The sets must hold the same entries, not merely as many: one renamed folder among ten logs a
    // difference with Fs:10 Db:10.
    if (diskFolderSet == dbFolderSet) {
        log().trace(QStringLiteral("No folder diff %1 folders").arg(dbFolderSet.size()));
    } else {
        log().error(
            QStringLiteral("Folder diff.... Fs:%1 Db:%2").arg(diskFolderSet.size()).arg(dbFolderSet.size()));
        compared = false;
    }
    if (dbFileSet == diskFileSet) {
        log().trace(QStringLiteral("No file diff %1 files").arg(dbFileSet.size()));
    } else {
        log().error(
            QStringLiteral("File diff.... Fs:%1 Db:%2").arg(diskFileSet.size()).arg(dbFileSet.size()));
        compared = false;
    }
    log().trace(QStringLiteral("Completed local confirm in %1 ms").arg(stopwatch.elapsed()));
    completeLater();
}

void HConfirmLocalStateEvent::loadDatabaseData()
{
    // Names this client refuses are left out on both sides, as the full
    // confirmation leaves them: rows an older run made for them agree.
    RefusedNames refused(mContext->blacklist.get(), localRoot());
    for (const HSyncFile &row : mContext->database->getFilesByState()) {
        if (!refused.refuses(row.localPath()))
            dbFileSet.insert(ConfirmLocalEntry::fromRow(row));
    }
    // Without the cache the database's folder set stays empty while the disk's holds at least the
    // root, so the verdict is then no agreement.
    if (mContext->folder_cache) {
        for (const QString &folder : mContext->folder_cache->localPaths()) {
            if (!refused.refuses(folder))
                dbFolderSet.insert(folder);
        }
    }
}

void HConfirmLocalStateEvent::loadFilesystemData()
{
    diskFolderSet.insert(localRoot());
    walk(localRoot());
}

void HConfirmLocalStateEvent::walk(const QString &folder)
{
    // Uniting sets makes it harmless that folders side by side bring the same parents again.
    diskFolderSet.unite(pathAndParents(folder, localRoot()));
    HPathBlackList *blacklist = mContext->blacklist.get();
    const RefusedNames refused(blacklist, localRoot());
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // Links are neither compared nor entered, so one that points to a folder above it cannot
        // make the recursion endless.
        if (entry.isSymLink())
            continue;
        const QString path = entry.absoluteFilePath();
        // A folder so named is not entered: what lies in it is refused too.
        if (refused.refusesName(path))
            continue;
        if (entry.isDir()) {
            if (!blacklist || !blacklist->isExplicitlyBlacklisted(path))
                walk(path);
        } else if (!blacklist || !blacklist->isBlacklisted(path)) {
            diskFileSet.insert(ConfirmLocalEntry::fromDisk(entry));
        }
    }
}

} // namespace HSync
