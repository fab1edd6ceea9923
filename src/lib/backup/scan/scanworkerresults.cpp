/*
 * Passes on what scans found and records what became of it. pushFound starts uploads for new and
 * changed files and emits the other findings through found(). Upload reports are gathered and
 * written in one transaction, while the results of removals wait under the request lock until
 * processResults takes them. Both feed m_state, which holds back actions on files and folders that
 * are still busy; processResults sends these out once they are released. The two upload maps tie a
 * running upload to its file row and are filled together in pushFound.
 */
#include "scanmanagerworker.h"

#include "filesystem.h"
#include "pathcase.h"
#include "scanworkerlog.h"

#include <QFileInfo>
#include <QMap>
#include <QTimer>

namespace {

using scanworker::log;

using Finding = ScanManagerMessage::ScanFinding;

// True only for paths strictly below the folder. The slash check refuses "/a/Photos 2" for
// "/a/Photos". The folder must come without a trailing slash, as the character right after its
// length is the one compared.
bool isInsideFolder(const QString &path, const QString &folder)
{
    return path.size() > folder.size() && platform::pathStartsWith(path, folder)
        && path.at(folder.size()) == QLatin1Char('/');
}

// A name that would lead the uploads out of the device's folder on the service.
bool isRemoteSegment(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

void ScanManagerWorker::pushFound(int mountpoint, const ScanMessageFindingList &findings)
{
    ScanMountpoint mp;
    if (!loadedMountpoint(mountpoint, &mp)) {
        log().warn(QStringLiteral("No m=%1 for push_found n=%2")
                       .arg(mountpoint)
                       .arg(findings ? findings->size() : 0));
        return;
    }
    // A bad name stops only the uploads; removals in the same list are still handled.
    const bool remoteOk = isRemoteSegment(mp.device) && isRemoteSegment(mp.name);
    const QString remoteRoot = QStringLiteral("/hfs/") + mp.device + QLatin1Char('/') + mp.name;
    ScanMessageFindingList published = std::make_shared<QList<std::shared_ptr<Finding>>>();
    for (const auto &f : *findings) {
        const bool upload = f->type == FolderListing::File
            && (f->action == ScanManagerMessage::Added || f->action == ScanManagerMessage::Updated);
        if (upload) {
            // Stays -1 when the remote name is refused, when there is no uploader and when start()
            // fails, so all three end in the failure branch below.
            qint32 id = -1;
            if (!remoteOk) {
                log().warn(
                    QStringLiteral("Not uploading %1: the folder name %2 or device %3 is no single name")
                        .arg(f->path, mp.name, mp.device));
            } else if (m_uploader) {
                ScanUploadRequest request { mp.path, remoteRoot, f->path, mountpoint, f->id, f->parent,
                    f->size, f->created, f->modified, m_diskPaths.value(f->path) };
                id = m_uploader->start(request);
                if (id < 0)
                    log().warn(QStringLiteral("Invalid data from upload: %1 root: %2").arg(f->path, mp.path));
            }
            if (id < 0) {
                // Recorded as failed: the folder is not complete, a later scan retries.
                m_state.fileDone(f->id, true);
                m_db->setFilePersisted(f->id, QString(), true);
                continue;
            }
            // Replaces the entry of an earlier upload of the same file, while that upload keeps
            // its own entry in m_uploadsById. recordFinishedUpload relies on this to tell the two
            // apart.
            m_uploadsByFile.insert(f->id, id);
            m_uploadsById.insert(id, { f->path, f->id });
            continue;
        }
        // Without a row id there is nothing a later result could be matched to.
        if (f->id <= 0)
            continue;
        if (f->action == ScanManagerMessage::Removed || f->action == ScanManagerMessage::CancelUpload) {
            // With the root gone, everything below it looks removed. Passing that on would delete
            // the backup of a disk that is merely not mounted.
            if (!pathExists(mp.path)) {
                log().debug(
                    QStringLiteral("not delete as root is unmounted: %1 => %2").arg(mp.path, f->path));
                continue;
            }
            log().debug(QStringLiteral("found delete of %1 in [%2] [%3]")
                            .arg(f->path)
                            .arg(f->mountpoint)
                            .arg(mountpoint));
            if (f->type == FolderListing::File) {
                // One row per path: the row's upload is the path's.
                const auto running = m_uploadsByFile.constFind(f->id);
                // The upload is aborted and the removal is left out of this list. processResults
                // publishes removals when m_state releases them.
                if (running != m_uploadsByFile.cend()) {
                    if (m_uploader)
                        m_uploader->abort(running.value());
                    continue;
                }
            } else if (f->type == FolderListing::Folder) {
                bool aborted = false;
                // Uploads are not indexed by folder, so all running ones are compared by path. A
                // single match is enough to hold back the folder's removal.
                for (auto it = m_uploadsById.cbegin(); it != m_uploadsById.cend(); ++it) {
                    if (isInsideFolder(it.value().path, f->path)) {
                        if (m_uploader)
                            m_uploader->abort(it.key());
                        aborted = true;
                    }
                }
                if (aborted)
                    continue;
            }
        }
        published->append(f);
    }
    // Emitted even when the list is empty, for instance when every finding became an upload.
    emit found(mountpoint, published);
}

void ScanManagerWorker::publishFolderFindings(
    int mountpoint, const ScanMessageFindingList &findings, bool noSubfolderScans)
{
    if (findings && !findings->isEmpty()) {
        pushFound(mountpoint, findings);
        // When allowed, each added folder gets a tree scan of its own, queued after the findings
        // were pushed.
        if (!noSubfolderScans) {
            for (const auto &f : *findings) {
                if (f->type != FolderListing::Folder || f->action != ScanManagerMessage::Added)
                    continue;
                queueTask(ScanTask::treeScan(mountpoint, f->path, NewFolderScan));
            }
        }
    }
    // Sent without findings too, so the counts are reported after every call.
    emit mountpointStatus(mountpoint, m_counts.counts(mountpoint), ScanManagerMessage::NoReason);
    if (findings && !findings->isEmpty())
        noteConfirmedChange(mountpoint);
}

void ScanManagerWorker::noteConfirmedChange(int mountpoint)
{
    m_confirmedChanged.insert(mountpoint);
    // A running timer is left alone: restarting it at each change would put off the report for as
    // long as changes keep coming. The set turns many changes of one backup folder into one entry.
    if (m_confirmedTimer && !m_confirmedTimer->isActive())
        m_confirmedTimer->start();
}

void ScanManagerWorker::reportConfirmed()
{
    QSet<int> changed;
    // Emptied before the signals go out, so a change noted meanwhile belongs to the next report.
    // Backup folders no longer loaded drop out here.
    changed.swap(m_confirmedChanged);
    for (int mountpoint : qAsConst(changed)) {
        if (loadedMountpoint(mountpoint))
            emit mountpointStatus(
                mountpoint, m_db->persistedCounts(mountpoint), ScanManagerMessage::Confirmed);
    }
}

void ScanManagerWorker::finishedUpload(const ScanUploadResult &result)
{
    // Reports come one per upload, many in a row while a scan feeds the
    // uploader: those that arrived by the time this thread's events have run
    // are recorded together, in one commit instead of one each.
    if (m_finishedUploads.empty())
        QMetaObject::invokeMethod(
            this, [this] { recordFinishedUploads(); }, Qt::QueuedConnection);
    // A vector that is not empty means the call is already queued: three reports in a row cause
    // one call of recordFinishedUploads.
    m_finishedUploads.push_back(result);
}

void ScanManagerWorker::recordFinishedUploads()
{
    std::vector<ScanUploadResult> results;
    // Takes the whole batch at once; a report that comes in from here on finds an empty vector and
    // queues a new call.
    results.swap(m_finishedUploads);
    if (results.empty())
        return;
    Scan::Database::Transaction batch(*m_db);
    for (const ScanUploadResult &result : results)
        recordFinishedUpload(result);
    if (batch.isActive() && !batch.commit())
        log().error(QStringLiteral("Unable to record %1 finished uploads").arg(results.size()));
}

void ScanManagerWorker::recordFinishedUpload(const ScanUploadResult &result)
{
    // An id that is not in the map is ignored, so a repeated report changes nothing.
    const auto byId = m_uploadsById.find(result.upload);
    if (byId == m_uploadsById.end())
        return;
    // Copied out first, because erasing the entry invalidates the iterator.
    const int fileId = byId.value().fileId;
    m_uploadsById.erase(byId);
    const auto byFile = m_uploadsByFile.find(fileId);
    // A newer upload may have taken over the file's entry. If file 7 was started as upload 3 and
    // then as 9, the report for 3 must leave 7 pointing to 9.
    if (byFile != m_uploadsByFile.end() && byFile.value() == result.upload)
        m_uploadsByFile.erase(byFile);
    const auto row = m_db->fileById(fileId);
    const bool failed = result.error.code() != Error::NoError;
    // Comes before any check of the row, so m_state also hears of a file whose row is gone.
    m_state.fileDone(fileId, failed);
    // An uploader that reports no times leaves the row as scanned.
    if (!failed && row->id != -1 && result.modified != 0
        && (row->size != result.size || row->modified != result.modified || row->created != result.created)) {
        log().warn(QStringLiteral("Size diff %3 != %4 :: (%1) %2 ")
                       .arg(row->id)
                       .arg(row->path)
                       .arg(row->size)
                       .arg(result.size));
        // The file is taken out with its scanned size and put back with the uploaded one: 100
        // bytes scanned and 120 uploaded add 20 to the total and leave the number of files as it
        // was.
        m_counts.removeFile(row->mountpoint, row->size);
        m_counts.addFile(row->mountpoint, result.size);
        emit mountpointStatus(
            row->mountpoint, m_counts.counts(row->mountpoint), ScanManagerMessage::NoReason);
        m_db->updateFileMetadata(fileId, result.size, result.created, result.modified);
    }
    m_db->setFilePersisted(fileId, result.md5, failed);
    // Failed uploads are noted too, since the call above has just rewritten their state.
    if (row->id != -1)
        noteConfirmedChange(row->mountpoint);
}

// Works through the results of removals, then sends out the actions that became possible. Each
// record first updates m_state, then releases what waited for it, and only then changes its own
// row.
void ScanManagerWorker::processResults()
{
    QList<ScanResultRecord> records;
    {
        QMutexLocker lock(&requestMutex());
        // Swapped out so that the lock is not held during the database work below.
        records.swap(m_results);
    }
    // Turns the actions m_state has released into findings and pushes them as one list per backup
    // folder. It runs after each record and once more at the end, so it must cope with having
    // nothing to do.
    auto releaseReady = [this] {
        QMap<int, ScanMessageFindingList> removals;
        auto collect = [&removals](int mountpoint, const std::shared_ptr<Finding> &f) {
            ScanMessageFindingList &list = removals[mountpoint];
            // The map creates a null list for a backup folder it has not seen yet.
            if (!list)
                list = std::make_shared<QList<std::shared_ptr<Finding>>>();
            list->append(f);
        };
        if (m_state.hasReadyFileActions()) {
            const QHash<int, int> ready = m_state.takeReadyFileActions();
            for (auto it = ready.cbegin(); it != ready.cend(); ++it) {
                const auto row = m_db->fileById(it.key());
                if (row->id == -1) {
                    log().warn(
                        QStringLiteral("Invalid file encountered in file_actions_ready %1").arg(it.key()));
                    continue;
                }
                if (it.value() != ScanManagerMessage::Removed) {
                    log().error(QStringLiteral("Unexpected action received for file %2 : %1")
                                    .arg(it.value())
                                    .arg(it.key()));
                    continue;
                }
                // An excluded file may well still be on disk; its removal goes out all the same.
                if (QFileInfo(row->path).isFile() && !isExcluded(row->mountpoint, row->path)) {
                    // Back before its removal went out: it is uploaded again.
                    log().trace(QStringLiteral("Ignoring invalidated defered delete of %1").arg(row->path));
                    m_db->setFilePersisted(row->id, QString(), true);
                    // Lasts only for the insert below and is released before pushFound runs.
                    QMutexLocker lock(&requestMutex());
                    m_pendingRescans[row->mountpoint].insert(row->parent);
                    continue;
                }
                // The file counts as busy again until the result of this removal comes back and
                // reaches fileDone.
                m_state.addActiveFile(row->id, row->parent);
                auto f = std::make_shared<Finding>(FolderListing::File, ScanManagerMessage::Removed);
                f->path = row->path;
                f->id = row->id;
                f->parent = row->parent;
                f->size = row->size;
                f->mountpoint = row->mountpoint;
                log().trace(QStringLiteral("Sending queued delete file (%1) - %2 %3")
                                .arg(row->id)
                                .arg(row->path)
                                .arg(row->parent));
                collect(row->mountpoint, f);
            }
        }
        if (m_state.hasReadyFolderActions()) {
            const QHash<int, int> ready = m_state.takeReadyFolderActions();
            for (auto it = ready.cbegin(); it != ready.cend(); ++it) {
                if (it.key() == -1)
                    continue;
                const auto row = m_db->folderById(it.key());
                if (row->id == -1)
                    continue;
                switch (it.value()) {
                case ScanManagerMessage::Removed: {
                    // Stays active until the removal's result arrives and clearFolder is called.
                    m_state.addActiveFolder(row->id);
                    auto f = std::make_shared<Finding>(FolderListing::Folder, ScanManagerMessage::Removed);
                    f->path = row->path;
                    f->id = row->id;
                    f->parent = row->parent;
                    f->mountpoint = row->mountpoint;
                    log().debug(
                        QStringLiteral("Sending queueud delete dir [%1] - %2").arg(row->id).arg(row->path));
                    collect(row->mountpoint, f);
                    break;
                }
                // Both cases share one call whose second argument means failure. PersistedError
                // sets it directly; for Persisted, one failed file among ten is enough to set it.
                case ScanManagerMessage::Persisted:
                case ScanManagerMessage::PersistedError:
                    // Complete only when every file in it reached the service.
                    m_db->setFolderPersisted(row->id,
                        it.value() == ScanManagerMessage::PersistedError
                            || !m_state.hasNoFailedFiles(row->id));
                    break;
                default:
                    log().error(QStringLiteral("Unexpected action receive for folder %2: [%1]")
                                    .arg(it.value())
                                    .arg(row->id));
                }
            }
        }
        // pushFound applies its own checks again, so a removal can still be held back here by a
        // missing root or a running upload.
        for (auto it = removals.cbegin(); it != removals.cend(); ++it)
            pushFound(it.key(), it.value());
    };

    for (const ScanResultRecord &record : qAsConst(records)) {
        const bool ok = record.error.code() == Error::NoError;
        if (record.folder)
            m_state.clearFolder(record.id);
        else
            m_state.fileDone(record.id, !ok && record.error.code() != Error::DoesNotExist);
        // Runs while the record's own row is still in the database, as the row is removed or
        // restored only below.
        releaseReady();
        bool removed = false;
        if (record.folder) {
            if (!ok) {
                m_db->restoreFolder(record.id);
            } else {
                m_db->removeFolder(record.id);
                removed = true;
            }
        } else if (!ok && record.error.code() != Error::DoesNotExist) {
            log().warn(QStringLiteral("Error on delete return... Error was not 404 %1 %2")
                           .arg(int(record.error.code()))
                           .arg(record.error.message()));
            // The service may still hold the file, so the row is kept and marked as failed.
            m_db->setFilePersisted(record.id, QString(), true);
        } else {
            // The row is read again because its state may have changed while the removal was under
            // way. Only a row in one of the states listed below is deleted; one that has moved on
            // to another state is kept.
            const auto row = m_db->fileById(record.id);
            if (row->id == -1) {
                log().error(
                    QStringLiteral("Received request to delete a file that does not exist in the DB: %1")
                        .arg(record.id));
            } else if (row->state == ScanManagerMessage::Removed
                || row->state == ScanManagerMessage::CancelUpload
                || row->state == ScanManagerMessage::CancelUpdate
                || row->state == ScanManagerMessage::PersistedError) {
                m_db->removeFile(record.id);
                removed = true;
            } else {
                log().error(QStringLiteral("Trying to remove a file that is not ready for deletion: %1")
                                .arg(row->path));
            }
        }
        // The waiting folder is asked for whatever the outcome, with -1 for none, but it is
        // scanned again only if the row was really removed.
        const int waiting = m_comparer.takeRescanAfterRemoval(record.id);
        if (waiting != -1 && removed) {
            QMutexLocker lock(&requestMutex());
            m_pendingRescans[record.mountpoint].insert(waiting);
        }
        const auto root = m_rootFolders.constFind(record.mountpoint);
        if (root != m_rootFolders.cend() && !m_state.isFolderActive(root.value())) {
            log().trace(
                QStringLiteral("Mountpoint %1 (%2) now idle").arg(record.mountpoint).arg(root.value()));
            log().trace(m_state.describe());
        }
    }
    // Folders whose last upload finished since the last step.
    releaseReady();
}

void ScanManagerWorker::resetFileStates(const std::vector<QPair<QString, QString>> &files)
{
    // A set, so that resetting twenty files of one folder leads to one rescan of it per backup
    // folder.
    QSet<QString> folders;
    for (const auto &file : files) {
        const Error error = m_db->resetFile(file.second);
        if (error.code() != Error::NoError) {
            log().warn(QStringLiteral("No file to reset : %1").arg(file.second));
            continue;
        }
        // Drops the last part of the path: "/a/b/c.txt" gives "/a/b".
        const QString folder = file.second.section(QLatin1Char('/'), 0, -2);
        folders.insert(folder);
        log().trace(QStringLiteral("Resetting : [%1] [%2] [%3]").arg(file.first, file.second, folder));
    }
    QList<ScanMountpoint> loaded;
    {
        QMutexLocker lock(&requestMutex());
        // A copy, so the lock is released before queueFolderScan is called.
        loaded = m_loaded.values();
    }
    for (const QString &folder : qAsConst(folders)) {
        for (const ScanMountpoint &mp : qAsConst(loaded)) {
            // The root needs its own test, as isInsideFolder refuses equal paths. With both "/a"
            // and "/a/b" loaded, the folder "/a/b/c" is queued for each of them.
            if (platform::samePath(mp.path, folder) || isInsideFolder(folder, mp.path)) {
                log().trace(QStringLiteral("startFolderScan(id: %1, path: [%2])").arg(mp.id).arg(folder));
                // The comparison is forced because the reset changed only the rows: the folder's
                // listing is the same as before, and an unchanged digest would let the scan skip
                // it.
                queueFolderScan(mp.id, folder, true);
            }
        }
    }
}
