/*
 * Matches one folder's database rows against its listed entries and turns the differences into
 * findings, row updates, active marks in the scan state and count changes. An unchanged digest can
 * end a comparison early; otherwise subfolder rows are matched first, then file rows, then the
 * leftover entries are added, within one transaction. The passes talk through each entry's taken
 * flag, so the adding pass has to run last. Excluded entries have a pass of their own that only
 * removes. When a file and a folder swapped a name, the old row's id is remembered until
 * takeRescanAfterRemoval asks for it.
 */
#include "foldercomparer.h"

#include "scancounts.h"
#include "scanworkerlog.h"
#include "sizeutils.h"
#include "sstate.h"

#include <vector>

namespace {

using scanworker::log;

using Finding = ScanManagerMessage::ScanFinding;

// Fills what the findings here have in common; times and size are set by the callers whose change
// carries them.
std::shared_ptr<Finding> finding(
    int type, int action, const QString &path, int mountpoint, int id, int parent)
{
    auto f = std::make_shared<Finding>(type, action);
    f->path = path;
    f->mountpoint = mountpoint;
    f->id = id;
    f->parent = parent;
    return f;
}

ScanMessageFindingList newList()
{
    return std::make_shared<QList<std::shared_ptr<Finding>>>();
}

// A row in one of these states still waits for its upload: it is not reported as changed again,
// and dropping it means cancelling first.
bool uploadDue(int state)
{
    return state == ScanManagerMessage::Added || state == ScanManagerMessage::Updated;
}

} // namespace

FolderComparer::FolderComparer(Scan::Database &db, SState &state, ScanCounts &counts, CancelActions cancel)
    : m_db(db)
    , m_state(state)
    , m_counts(counts)
    , m_cancel(std::move(cancel))
{
}

int FolderComparer::takeRescanAfterRemoval(int row)
{
    const auto waiting = m_rescanAfterRemoval.constFind(row);
    if (waiting == m_rescanAfterRemoval.cend())
        return -1;
    // Read before the erase, which invalidates the iterator.
    const int folder = waiting.value();
    m_rescanAfterRemoval.erase(waiting);
    return folder;
}

// With fullCount the counts are summed from what is found: matched files are added and missing
// ones need no subtraction. Without it only differences are applied. With 11 file rows of which 10
// match, and 2 new files, a full count adds 10 + 2 = 12, while the other way takes 1 off the
// recorded 11 and adds 2, which is 12 as well.
FolderComparison FolderComparer::compare(const Scan::Database::FoldersTableRecord &folder, bool isRoot,
    const QByteArray &digest, FolderEntries &found, bool force, bool fullCount)
{
    FolderComparison result;
    result.folder = folder.id;
    result.findings = newList();
    m_state.registerFolder(folder.id, folder.parent);

    // An equal digest is not enough to skip: a folder in another state than Persisted is compared
    // even if its listing is the same, and so is a root. The row keeps the digest as hex text,
    // hence toHex.
    if (!isRoot && !force && folder.state == ScanManagerMessage::Persisted
        && folder.checksum == digest.toHex()) {
        if (fullCount)
            countUnchanged(folder.mountpoint, found);
        return result;
    }

    Scan::Database::Transaction batch(m_db);
    if (!isRoot) {
        // Stored with the folder's state once the comparison is done.
        result.digest = digest;
        result.state = ScanManagerMessage::Updated;
    }
    dropMissingFolders(folder, found, fullCount, result);
    compareFiles(folder, found, fullCount, result);
    addNewEntries(folder, found, result);
    if (!batch.commit()) {
        log().error(QStringLiteral("Unable to record the comparison of %1").arg(folder.path));
        // Its digest must not say it was recorded.
        result.state = 0;
        result.digest.clear();
    }
    // The tally goes by findings, so a removal that was merely queued adds nothing to it.
    m_rowsWritten += result.findings->size();
    result.valid = true;
    return result;
}

// Sums the sizes in the listing, since the file rows of an unchanged folder are not read. Files of
// 100 and 250 bytes go in with one call as 2 files and 350 bytes; subfolders and excluded files
// add nothing.
void FolderComparer::countUnchanged(int mountpoint, const FolderEntries &found)
{
    ScanCounts::Counts files;
    for (const FolderEntries::Entry &entry : found.entries()) {
        if (!entry.excluded && entry.type == FolderListing::File) {
            ++files.files;
            files.bytes += entry.size;
        }
    }
    m_counts.addTotals(mountpoint, files);
}

// A subfolder row survives when its path is still listed as a folder and is not excluded, as
// found() hides excluded entries. Any other row is marked removed in the database first, and its
// removal is then either reported at once or queued in the scan state.
void FolderComparer::dropMissingFolders(const Scan::Database::FoldersTableRecord &folder,
    FolderEntries &found, bool fullCount, FolderComparison &result)
{
    const int mp = folder.mountpoint;
    const auto subfolders = m_db.folders(folder.id, false);
    for (const auto &sub : subfolders) {
        FolderEntries::Entry *entry = found.found(sub->path);
        // Taken even if the entry is no folder any more, or addNewEntries would add the file while
        // the folder's removal is still to be done.
        if (entry)
            entry->taken = true;
        if (entry && entry->type == FolderListing::Folder)
            continue;
        const Scan::Database::FolderRemoval removal = m_db.markFolderRemoved(sub->id);
        // A row the database did not mark gets no count change, no finding and no queued action.
        if (!removal.ok)
            continue;
        if (!fullCount)
            m_counts.removeTotals(mp, { removal.totalCount.count, removal.totalCount.bytes });
        // The state learns the subfolder's parent before it is asked about the folder or told that
        // it is active.
        m_state.registerFolder(sub->id, folder.id);
        // Work on the folder is still open, so the removal waits in the state's queue and no
        // finding goes out. Pending uploads below it are handed to the callback to be stopped.
        if (m_state.isFolderActive(sub->id)) {
            m_state.queueFolderAction(sub->id, ScanManagerMessage::Removed);
            log().trace(QStringLiteral("Queueing DELETE of %1 - %2").arg(sub->id).arg(sub->path));
            // The callback may be empty; the removal is queued all the same.
            if (m_cancel)
                m_cancel(mp, removal.pending);
        } else {
            result.findings->append(finding(
                FolderListing::Folder, ScanManagerMessage::Removed, sub->path, mp, sub->id, folder.id));
            log().trace(QStringLiteral("Directly deleting folder: %1").arg(sub->path));
            // The removal just reported is itself open work on the folder.
            m_state.addActiveFolder(sub->id);
        }
        log().trace(QStringLiteral("Files affected      : Total[%1 %2] Cancelled[%3 %4]")
                        .arg(removal.totalCount.count)
                        .arg(formatBytes(removal.totalCount.bytes))
                        .arg(removal.pendingCount.count)
                        .arg(formatBytes(removal.pendingCount.bytes)));
        if (entry) {
            // A file took the folder's name: it is added once the folder is
            // gone from the service, or the removal could take it along.
            m_rescanAfterRemoval.insert(sub->id, folder.id);
        }
    }
}

// A file row ends in one of three ways: its file is the same and the entry is merely taken, its
// file differs and the row is updated and reported, or no file has the path any more and dropFile
// deals with the row.
void FolderComparer::compareFiles(const Scan::Database::FoldersTableRecord &folder, FolderEntries &found,
    bool fullCount, FolderComparison &result)
{
    const int mp = folder.mountpoint;
    // The rows first, then what they mean, so that nothing is written while
    // the statement that reads them runs. A row that matches its entry takes
    // its path from it and copies no text.
    struct Row
    {
        Scan::Database::FilesTableRecord record;
        FolderEntries::Entry *entry = nullptr;
        bool changed = false;
    };
    std::vector<Row> rows;
    m_db.readFolderFiles(folder.id, [&found, &rows](const Scan::Database::FileRow &read) {
        Row row;
        // The pointer is kept for the second loop, which is sound as long as nothing is added to
        // the entries in between.
        row.entry = found.found(read.pathData(), read.pathSize());
        Scan::Database::FilesTableRecord &record = row.record;
        record.id = read.id();
        record.parent = read.parent();
        record.size = read.size();
        record.modified = read.modified();
        record.created = read.created();
        record.state = read.state();
        record.mountpoint = read.mountpoint();
        record.path = row.entry ? row.entry->path : read.path();
        const FolderEntries::Entry *entry = row.entry;
        // Differences are ignored while an upload is due, and a PersistedError row is reported
        // even without one. A Persisted row of 100 bytes whose file now has 120 counts as changed;
        // the same row in state Updated does not.
        row.changed = entry && entry->type == FolderListing::File && !uploadDue(record.state)
            && (entry->created != record.created || entry->modified != record.modified
                || entry->size != record.size || record.state == ScanManagerMessage::PersistedError);
        // Written back as it was by the update of a changed file.
        if (row.changed)
            record.checksum = read.checksum();
        rows.push_back(std::move(row));
    });
    for (const Row &item : rows) {
        const Scan::Database::FilesTableRecord &row = item.record;
        FolderEntries::Entry *entry = item.entry;
        if (entry)
            entry->taken = true;
        if (entry && entry->type == FolderListing::File) {
            if (fullCount)
                m_counts.addFile(mp, row.size);
            if (item.changed) {
                auto changed = finding(
                    FolderListing::File, ScanManagerMessage::Updated, row.path, mp, row.id, folder.id);
                changed->created = entry->created;
                changed->modified = entry->modified;
                changed->size = entry->size;
                result.findings->append(changed);
                // The copy keeps the row's id and checksum; the times and the size come from the
                // disk.
                Scan::Database::FilesTableRecord update = row;
                update.created = entry->created;
                update.modified = entry->modified;
                update.size = entry->size;
                m_db.updateFile(update);
                // While the file is active, a removal found by a later scan is queued by dropFile
                // instead of being sent alongside this update.
                m_state.addActiveFile(row.id, folder.id);
                ++result.changed;
                result.bytes += entry->size;
            }
            continue;
        }
        // The counts go down whichever way dropFile handles the row; handleExcluded makes them
        // depend on its result instead.
        if (!fullCount)
            m_counts.removeFile(mp, row.size);
        dropFile(row, folder.id, result.findings);
        if (entry) {
            // A folder took the file's name: added once the file is removed.
            m_rescanAfterRemoval.insert(row.id, folder.id);
        }
    }
}

void FolderComparer::addNewEntries(
    const Scan::Database::FoldersTableRecord &folder, FolderEntries &found, FolderComparison &result)
{
    const int mp = folder.mountpoint;
    // The new files' rows go in first, many to a statement; the findings keep
    // the listing's order.
    std::vector<Scan::Database::FilesTableRecord> newFiles;
    // This filter and order must stay those of the loop below for files, which pairs ids with
    // entries by position alone. If file a, folder b and file c are new, newIds[0] belongs to a
    // and newIds[1] to c. That needs one id per record from insertFiles, with -1 holding the place
    // of a failed one.
    for (const FolderEntries::Entry &entry : found.entries()) {
        if (entry.excluded || entry.taken || entry.type != FolderListing::File)
            continue;
        Scan::Database::FilesTableRecord record;
        record.path = entry.path;
        record.parent = folder.id;
        record.size = entry.size;
        record.created = entry.created;
        record.modified = entry.modified;
        record.mountpoint = mp;
        newFiles.push_back(std::move(record));
    }
    const std::vector<int> newIds = m_db.insertFiles(newFiles);
    size_t nextNew = 0;
    for (FolderEntries::Entry &entry : found.entries()) {
        if (entry.excluded || entry.taken)
            continue;
        entry.taken = true;
        // Id 0 stands until a row's id is known. Entries that are neither file nor folder get no
        // row and are reported with it.
        auto added = finding(entry.type, ScanManagerMessage::Added, entry.path, mp, 0, folder.id);
        added->created = entry.created;
        added->modified = entry.modified;
        added->size = entry.size;
        if (entry.type == FolderListing::File) {
            m_counts.addFile(mp, entry.size);
            const int id = newIds[nextNew++];
            // Without a row there is no id to report or to mark active, so the file gives no
            // finding.
            if (id == -1) {
                log().warn(QStringLiteral("Unable to add path: [%1] ").arg(entry.path));
                continue;
            }
            added->id = id;
            m_state.addActiveFile(id, folder.id);
            ++result.changed;
            result.bytes += entry.size;
        } else if (entry.type == FolderListing::Folder) {
            Scan::Database::FoldersTableRecord record;
            record.path = entry.path;
            record.parent = folder.id;
            record.mountpoint = mp;
            record.checksum = QByteArray("");
            added->id = m_db.insertFolder(record);
            if (added->id == -1)
                continue;
        }
        result.findings->append(added);
    }
}

// Deals with rows whose path is now an excluded entry and leaves the others alone. No digest or
// new state comes out of it, and the counts are adjusted by subtraction, as there is no full count
// here.
ScanMessageFindingList FolderComparer::handleExcluded(
    const Scan::Database::FoldersTableRecord &folder, FolderEntries &entries)
{
    ScanMessageFindingList findings = newList();
    const int mp = folder.mountpoint;
    m_state.registerFolder(folder.id, folder.parent);
    Scan::Database::Transaction batch(m_db);
    for (const auto &sub : m_db.folders(folder.id, false)) {
        FolderEntries::Entry *excluded = entries.excluded(sub->path);
        if (!excluded)
            continue;
        const Scan::Database::FolderRemoval removal = m_db.markFolderRemoved(sub->id);
        if (removal.ok) {
            m_counts.removeTotals(mp, { removal.totalCount.count, removal.totalCount.bytes });
            findings->append(finding(
                FolderListing::Folder, ScanManagerMessage::Removed, sub->path, mp, sub->id, folder.id));
            m_state.registerFolder(sub->id, folder.id);
            m_state.addActiveFolder(sub->id);
        }
        // One entry answers for one row: once taken, excluded() does not return it again.
        excluded->taken = true;
    }
    for (const Scan::Database::FilesTableRecord &row : m_db.folderFiles(folder.id)) {
        FolderEntries::Entry *excluded = entries.excluded(row.path);
        if (!excluded)
            continue;
        // The counts go down only when the removal is reported now; for a cancelled or queued one
        // they stay as they are here.
        if (dropFile(row, folder.id, findings))
            m_counts.removeFile(mp, row.size);
        excluded->taken = true;
    }
    batch.commit();
    return findings;
}

// The row's state decides first, then whether the file is active. A due upload is cancelled and
// the removal queued behind it; an active file gets just the queued removal, with its row left as
// it is; an idle file is reported, marked removed and made active.
bool FolderComparer::dropFile(
    const Scan::Database::FilesTableRecord &row, int folder, const ScanMessageFindingList &findings)
{
    const int mp = row.mountpoint;
    if (uploadDue(row.state)) {
        // Its upload is still due: cancelled, and removed once the upload has ended.
        findings->append(
            finding(FolderListing::File, ScanManagerMessage::CancelUpload, row.path, mp, row.id, folder));
        m_state.addActiveFile(row.id, folder);
        m_state.queueFileAction(row.id, ScanManagerMessage::Removed);
        Scan::Database::FilesTableRecord cancel = row;
        // The finding says CancelUpload in both cases; the stored state keeps them apart: an Added
        // row becomes CancelUpload, an Updated one CancelUpdate.
        cancel.state = row.state == ScanManagerMessage::Added ? ScanManagerMessage::CancelUpload
                                                              : ScanManagerMessage::CancelUpdate;
        m_db.updateFileState(cancel);
        return false;
    }
    if (m_state.isFileActive(row.id)) {
        log().trace(QStringLiteral("Queued delete of file %1 - %2").arg(row.id).arg(row.path));
        m_state.queueFileAction(row.id, ScanManagerMessage::Removed);
        return false;
    }
    auto removed = finding(FolderListing::File, ScanManagerMessage::Removed, row.path, mp, row.id, folder);
    removed->size = row.size;
    findings->append(removed);
    m_db.markFileRemoved(row.id);
    m_state.addActiveFile(row.id, folder);
    return true;
}
