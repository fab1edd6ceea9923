/*
 * Keeps a table of backup folders in step with the reports of their manager and turns user
 * requests into signals. Reports enter through added, list, updated, error and deleted; records of
 * another type are dropped, and later reports find their row by path. From there a report ends in
 * mergeRow, which announces the changed columns, or in a layout change that adds or removes a row,
 * and checkIdle then tells listeners whether work is left. Requests such as deleteAt and scanAt
 * change no row themselves: the table moves when a report comes back. Schedules and excludes are
 * kept as copies beside the rows.
 */
#include "mountpointmodel.h"

#include "logger.h"
#include "pathcase.h"
#include "sizeutils.h"

#include <QDebug>
#include <QObject>

namespace {

const hlog::Logger &log()
{
    // The static reference is set on the first call, so the logger is looked up once and not at
    // each message.
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPModel"));
    return logger;
}

// The position in this array is the column number that data() switches on, so a new column needs
// its name at the same place here and a higher ColumnCount.
const char *const headers[MountpointModel::ColumnCount] = { "Name", "Localpath", "Remotepath", "Status",
    "Present", "NetworkDrive", "Ip", "Folders", "Files", "Bytes", "New Files", "New Bytes", "Modified Files",
    "Modified Bytes", "Uploaded New Files", "Uploaded New Bytes", "Uploaded Mod Files", "Uploaded Mod Bytes",
    "Deleting Files", "Deleting Bytes", "Deleted Files", "Deleted Bytes", "Upload Error Files",
    "Upload Error Bytes", "Percent", "Next Schedule" };

// Counter kinds of columns 10 to 23, two columns (files, bytes) each.
const int pairKinds[] = { 1, 2, 3, 4, 6, 7, 9 };

// Says which states checkIdle may ignore. A status not listed here, including one added to
// Mountpoint later, counts as work in progress and keeps the model from reporting idle.
bool isIdleStatus(int status)
{
    return status == Mountpoint::ScheduleWaiting || status == Mountpoint::AllGood
        || status == Mountpoint::ExcludedAboveRoot || status == Mountpoint::ScheduleRunning;
}

} // namespace

MountpointModel::MountpointModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    // Queued signals between threads copy their arguments through the meta-type system. Without
    // these registrations Qt cannot queue a call that carries one of these types and drops it with
    // a warning.
    Mountpoint::registerMetaTypes();
    HExcluder::registerMetaType();
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<QList<HScheduler::HSchedulerPeriod>>("QList<HScheduler::HSchedulerPeriod>");
    // The timer is set up but not started. It starts when a scheduled folder, a schedule list or
    // an exclude comes in, and refreshScheduledRows stops it again.
    m_refresh.setInterval(1000);
    connect(&m_refresh, &QTimer::timeout, this, &MountpointModel::refreshScheduledRows);
}

MountpointModel::~MountpointModel()
{
    qDeleteAll(m_rows);
}

// hasIndex checks against rowCount, which is 1 for an empty model, so row 0 is valid even without
// records. That placeholder index carries a null pointer; other indexes carry their record's
// address, which endLayout uses to find where the record went.
QModelIndex MountpointModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column, row < m_rows.size() ? m_rows.at(row) : nullptr);
}

// The table is flat, so no index has a parent. rowCount and columnCount return 0 below a valid
// index for the same reason.
QModelIndex MountpointModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int MountpointModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Since an empty model counts one row, the first folder leaves the count at 1 and the second
    // makes it 2. Row insert and remove signals would not match that first step, which is why rows
    // change inside beginLayout and endLayout.
    return m_rows.isEmpty() ? 1 : m_rows.size();
}

int MountpointModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString MountpointModel::statusText(const Mountpoint &mp)
{
    // A suspended folder keeps the status it had when its work stopped; it is
    // stopped all the same.
    if (mp.suspended) {
        // Statuses outside this list fall through to the second switch even when suspended: a
        // suspended folder in Deleting still reads "Deleting", while one in Scanning reads
        // "Stopped".
        switch (mp.status) {
        case Mountpoint::QueuedForScan:
        case Mountpoint::Scanning:
        case Mountpoint::Uploading:
        case Mountpoint::AllGood:
        case Mountpoint::ScheduleRunning:
            return QStringLiteral("Stopped");
        default:
            break;
        }
    }
    switch (mp.status) {
    case Mountpoint::Parsed:
        return QStringLiteral("Parsed");
    case Mountpoint::Added:
        return QStringLiteral("Added locally");
    case Mountpoint::AddingRemotely:
        return QStringLiteral("Adding on server");
    case Mountpoint::AddError:
        return QStringLiteral("AddError");
    case Mountpoint::Created:
        return QStringLiteral("Created");
    case Mountpoint::Ready:
        return QStringLiteral("Added remotely");
    case Mountpoint::QueuedForScan:
        return QStringLiteral("QueuedForScan");
    case Mountpoint::Scanning:
        return QStringLiteral("Scanning");
    case Mountpoint::Uploading:
        return QStringLiteral("Uploading");
    case Mountpoint::ScheduleWaiting:
        return QStringLiteral("Scheduled for backup");
    case Mountpoint::Paused:
        return QStringLiteral("Stopped");
    case Mountpoint::Stopping:
        return QStringLiteral("Stopping");
    case Mountpoint::DeleteQueue:
        return QStringLiteral("Preparing to delete");
    case Mountpoint::Deleting:
        return QStringLiteral("Deleting");
    case Mountpoint::DeletingRemotely:
        return QStringLiteral("Deleting remotely");
    case Mountpoint::DeleteError:
        return QStringLiteral("DeleteError");
    case Mountpoint::AllGood: {
        // Files counted as new (kind 1) or modified (kind 2) still wait for upload, so the text
        // stays "Uploading" until both counts are 0. value() yields a default Count for a kind
        // that was never reported.
        const auto counts = mp.counters().counts;
        if (counts.value(1).count > 0 || counts.value(2).count > 0)
            return QStringLiteral("Uploading");
        return QStringLiteral("All Good :)");
    }
    case Mountpoint::ExcludedAboveRoot:
        return QStringLiteral("Excluded above root");
    case Mountpoint::ScheduleRunning:
        return QStringLiteral("Running on schedule");
    default:
        // A status without a text gives an empty cell.
        return QString();
    }
}

// Builds a cell's value from the record at the time of the call; nothing is cached, so a changed
// record shows as soon as a view asks again. The placeholder row has no record and yields empty
// values for each role.
QVariant MountpointModel::data(const QModelIndex &index, int role) const
{
    const Mountpoint *mp = rowRecord(index);
    if (!mp || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    const QHash<int, Count> counts = mp->counters().counts;
    // The tooltip is the same in each column: the exact byte count of kind 5, which column 9 shows
    // in rounded form.
    if (role == Qt::ToolTipRole)
        return QObject::tr("%1 bytes").arg(counts.value(5).bytes);
    const int column = index.column();
    // Two neighbouring columns share one kind, the even one showing files and the odd one bytes.
    // Column 16 gives (16 - 10) / 2 = 3, so pairKinds[3] = 4 and its file count; column 17 also
    // gives 3 and shows the bytes of kind 4.
    if (column >= 10 && column <= 23) {
        const Count count = counts.value(pairKinds[(column - 10) / 2]);
        return (column % 2 == 0) ? QVariant(count.count) : QVariant(formatBytes(count.bytes));
    }
    switch (column) {
    case 0:
        return mp->name;
    case 1:
    case 2:
        return mp->path;
    case 3:
        return statusText(*mp);
    case 4:
        return mp->present;
    case 5:
        return mp->location == 3;
    case 6:
        return mp->ip.toString();
    case 7:
        return counts.value(0).count;
    case 8:
        return counts.value(5).count;
    case 9:
        return formatBytes(counts.value(5).bytes);
    case 24: {
        // No files yet: nothing to be done, rather than a division by zero.
        const int files = counts.value(5).count;
        if (files <= 0)
            return 0.0;
        // The result is a fraction, not a number out of 100: 4 new and 1 modified of 20 files give
        // 0.25. It falls towards 0 as these counts shrink.
        return double(counts.value(1).count + counts.value(2).count) / double(files);
    }
    case 25:
        return mp->nextWindowStart.toString(Qt::TextDate);
    default:
        return QVariant();
    }
}

QVariant MountpointModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole) || section < 0
        || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

// Finds the record by row and returns null for an invalid index, one that belongs to another model
// such as a proxy, or the placeholder row. Callers must test for null, and must not keep the
// pointer past the removal of its row.
Mountpoint *MountpointModel::rowRecord(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= m_rows.size())
        return nullptr;
    return m_rows.at(index.row());
}

const Mountpoint *MountpointModel::mountpointAt(const QModelIndex &index) const
{
    return rowRecord(index);
}

// Returns copies, so the caller may keep the list while rows change or disappear.
QList<Mountpoint> MountpointModel::mountpoints() const
{
    QList<Mountpoint> result;
    for (const Mountpoint *mp : m_rows)
        result.append(*mp);
    return result;
}

QStringList MountpointModel::localPaths() const
{
    QStringList result;
    for (const Mountpoint *mp : m_rows)
        result.append(mp->path);
    return result;
}

// Asks for the deletion and leaves the row in place; it goes when deleted() arrives without an
// error.
void MountpointModel::deleteAt(const QModelIndex &index)
{
    if (const Mountpoint *mp = rowRecord(index))
        emit del(*mp);
}

// The returned error tells just whether the index names a folder. A result without error means
// that the request was sent, not that the folder has stopped.
Error MountpointModel::suspendAt(const QModelIndex &index)
{
    const Mountpoint *mp = rowRecord(index);
    if (!mp)
        return Error(Error::DoesNotExist, QString());
    emit suspend(*mp);
    return Error();
}

void MountpointModel::scanAt(const QModelIndex &index)
{
    if (const Mountpoint *mp = rowRecord(index)) {
        emit scan(*mp);
        return;
    }
    qDebug() << "Scan requested for invalid index" << index;
}

// Sends the path with an empty name. No row appears until added() reports the folder.
void MountpointModel::drop(QString path)
{
    emit add(path, QString());
}

void MountpointModel::setLockError(const Error &error)
{
    m_lockError = error;
    log().warn(QStringLiteral("set lock error: %1").arg(error.message()));
}

// Returns the first row whose path matches, or -1. Reports are matched by path and not by id, so a
// caller must handle -1 for a folder that has already gone.
int MountpointModel::rowForPath(const QString &path) const
{
    // Letter case counts where the file system's does.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (platform::samePath(m_rows.at(i)->path, path))
            return i;
    }
    return -1;
}

// Must run before m_rows changes: it saves the persistent indexes while their rows still fit the
// list. Each call needs its endLayout, or views stay in the middle of a layout change.
void MountpointModel::beginLayout()
{
    emit layoutAboutToBeChanged();
    m_layoutIndexes = persistentIndexList();
}

// Gives each saved index the row its record has now, or an invalid index if the record left the
// list. With records A, B and C and B removed, an index on C moves from row 2 to row 1 and one on
// B becomes invalid. The record's address is compared here and never read through.
void MountpointModel::endLayout()
{
    QModelIndexList moved;
    for (const QModelIndex &old : qAsConst(m_layoutIndexes)) {
        auto *record = static_cast<Mountpoint *>(old.internalPointer());
        // The placeholder stays only while there is nothing else.
        const int row = record ? m_rows.indexOf(record) : (m_rows.isEmpty() ? 0 : -1);
        moved.append(row < 0 ? QModelIndex() : index(row, old.column()));
    }
    changePersistentIndexList(m_layoutIndexes, moved);
    m_layoutIndexes.clear();
    emit layoutChanged();
}

// Appends a row for a new backup folder. An id that is already known is ignored, so a repeated
// report neither doubles the row nor changes it; changes come through updated(). A failed add
// makes no row and its id is not recorded, which lets a later attempt with the same id succeed.
void MountpointModel::added(Mountpoint mp, Error err)
{
    if (mp.type != Mountpoint::BackupFolder || m_ids.contains(mp.id))
        return;
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Error adding mountpoint %1 : %2").arg(mp.name, err.message()));
        emit add_error(err);
    } else {
        m_ids.insert(mp.id);
        beginLayout();
        m_rows.append(new Mountpoint(mp));
        endLayout();
    }
    checkIdle();
    if (!mp.unscheduled && !m_refresh.isActive())
        m_refresh.start();
}

// Passes each folder through added(), so a list that overlaps the present rows adds just the
// missing ones.
void MountpointModel::list(QList<Mountpoint> mpl)
{
    for (const Mountpoint &mp : qAsConst(mpl))
        added(mp, Error());
}

// A report for a path without a row is ignored; updated() never creates one.
void MountpointModel::updated(Mountpoint mp)
{
    if (mp.type != Mountpoint::BackupFolder)
        return;
    const int row = rowForPath(mp.path);
    if (row < 0)
        return;
    mergeRow(row, mp);
}

// Copies the differing fields into the row's record and emits one dataChanged for the span from
// the first to the last changed column. If status (3) and ip (6) differ, columns 3 to 6 are
// announced, unchanged ones in between included.
void MountpointModel::mergeRow(int row, const Mountpoint &mp)
{
    Mountpoint *record = m_rows.at(row);
    int first = -1;
    int last = -1;
    // Overwrites last without comparing, so the calls below must go in rising column order. A call
    // for a lower column after a higher one would shrink the span and leave cells stale.
    const auto touch = [&](int column) {
        last = column;
        if (first == -1)
            first = column;
    };
    bool suspendedChanged = false;
    if (record->suspended != mp.suspended) {
        record->suspended = mp.suspended;
        first = 0;
        suspendedChanged = true;
    }
    if (record->name != mp.name) {
        record->name = mp.name;
        first = 0;
    }
    // With a new name or suspended state the span starts as column 0 alone; otherwise both ends
    // stay at -1.
    last = first;
    // The status text shows the pause.
    if (suspendedChanged)
        touch(3);
    if (record->status != mp.status) {
        record->status = mp.status;
        touch(3);
    }
    if (record->present != mp.present) {
        record->present = mp.present;
        touch(4);
    }
    // Addresses are compared by their text, which is what column 6 shows.
    if (record->ip.toString() != mp.ip.toString()) {
        record->ip = mp.ip;
        touch(6);
    }
    bool countsChanged = false;
    const QHash<int, Count> incoming = mp.counters().counts;
    const QHash<int, Count> current = record->counters().counts;
    // Counters are merged one kind at a time: a kind missing from the report keeps its old value
    // and is not reset to 0.
    for (auto it = incoming.constBegin(); it != incoming.constEnd(); ++it) {
        if (!current.contains(it.key()) || current.value(it.key()) != it.value()) {
            record->setCounter(it.key(), it.value());
            countsChanged = true;
        }
    }
    // The counters feed the percentage too.
    if (countsChanged) {
        // Counter columns run from 7 to 23, and the percentage is column 24. The span is widened
        // to all of them instead of working out which kinds changed.
        last = PercentColumn;
        if (first == -1)
            first = 7;
    }
    if (record->nextWindowStart != mp.nextWindowStart) {
        record->nextWindowStart = mp.nextWindowStart;
        record->nextWindowEnd = mp.nextWindowEnd;
        record->windowActive = mp.windowActive;
        touch(NextScheduleColumn);
    }
    record->unscheduled = mp.unscheduled;
    if (first == -1)
        return;
    checkIdle();
    emit dataChanged(index(row, first), index(row, last), {});
    if (!mp.unscheduled && !m_refresh.isActive())
        m_refresh.start();
}

// Handles a failure in one of two ways: a folder that was still being created loses its row, and
// another keeps it with the reported state. The id must be known, so a failure for a folder that
// never got a row is just logged.
void MountpointModel::error(Mountpoint mp, Error err)
{
    log().error(QStringLiteral("Error %1 : %2").arg(mp.name, err.message()));
    log().error(QStringLiteral("State %1 mp").arg(mountpointStatusName(mp.status)));
    if (mp.type != Mountpoint::BackupFolder || !m_ids.contains(mp.id))
        return;
    const int row = rowForPath(mp.path);
    if (row < 0)
        return;
    // The row's own status is read, not the reported one, because it tells how far the folder had
    // come before the failure. The range test depends on the order of the Mountpoint status values
    // from Added to Created.
    const int status = m_rows.at(row)->status;
    const bool creating = status >= Mountpoint::Added && status <= Mountpoint::Created;
    // Only a folder whose creation failed is gone from the manager; any other
    // error leaves the folder in place, so its row shows the new state.
    if (creating || mp.status == Mountpoint::AddError) {
        if (creating) {
            emit add_error(err);
            log().trace(QStringLiteral("WAS CREATING! ?"));
        }
        log().error(QStringLiteral("Deleting instead %1 mp").arg(mountpointStatusName(status)));
        // An empty error makes deleted() take its success path, which removes the row and checks
        // for idle.
        deleted(mp, Error());
        return;
    }
    mergeRow(row, mp);
}

// A failed deletion keeps the row and merges the reported state into it, so the folder stays
// visible with its new status.
void MountpointModel::deleted(Mountpoint mp, Error err)
{
    if (mp.type != Mountpoint::BackupFolder)
        return;
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Delete failed %1").arg(mp.toString()));
        updated(mp);
        return;
    }
    const int row = rowForPath(mp.path);
    if (row < 0) {
        log().warn(QStringLiteral("Invalid deleted %1").arg(mp.toString()));
        return;
    }
    removeRowRecord(row);
    checkIdle();
}

// The record leaves the list before endLayout, so indexes on it become invalid there. Its id is
// forgotten too, otherwise added() would ignore the folder if it came back under the same id.
void MountpointModel::removeRowRecord(int row)
{
    beginLayout();
    Mountpoint *record = m_rows.takeAt(row);
    m_ids.remove(record->id);
    endLayout();
    delete record;
}

// Emits idle(false) at the first folder that is at work, otherwise idle(true). Suspended and
// absent folders do not count, so a model that holds nothing else, or no rows, is idle. The signal
// is sent on each call, even if the answer is the same as before.
void MountpointModel::checkIdle()
{
    for (const Mountpoint *mp : qAsConst(m_rows)) {
        if (mp->suspended || !mp->present)
            continue;
        if (!isIdleStatus(mp->status)) {
            emit idle(false);
            return;
        }
    }
    log().trace(QStringLiteral("Idle"));
    emit idle(true);
}

// Runs on each timer tick and stops the timer once no row is scheduled. added() and mergeRow()
// start it again when a scheduled folder turns up.
void MountpointModel::refreshScheduledRows()
{
    bool any = false;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row)->unscheduled)
            continue;
        any = true;
        emit dataChanged(index(row, 0), index(row, 0), {});
    }
    if (!any)
        m_refresh.stop();
}

// Repaints the whole table whichever way the pause went. The placeholder row has nothing to
// repaint.
void MountpointModel::pause_toggled(bool paused)
{
    Q_UNUSED(paused)
    if (m_rows.isEmpty())
        return;
    emit dataChanged(index(0, 0), index(m_rows.size() - 1, ColumnCount - 1), {});
}

// Keeps the list it replaces so that gotschedules can go back to it. If A is held and B is set, a
// reply with an error restores A, and a reply without one stores the list it carries.
void MountpointModel::setScheduleList(const QList<HScheduler::HSchedulerPeriod> &list)
{
    m_previousSchedules = m_schedules;
    m_schedules = list;
    if (list.isEmpty()) {
        log().trace(QStringLiteral("clearing schedules"));
        m_refresh.stop();
    } else {
        m_refresh.start();
        log().trace(QStringLiteral("setting schedules"));
    }
    emit set_schedules(m_schedules);
}

bool MountpointModel::commitSchedules()
{
    // Committing sends the list the user set; it never clears the schedules.
    emit set_schedules(m_schedules);
    // True tells that the list was sent, not that it was accepted; that answer arrives in
    // gotschedules.
    return true;
}

void MountpointModel::gotschedules(QList<HScheduler::HSchedulerPeriod> intervals, Error error)
{
    if (!intervals.isEmpty() && !m_refresh.isActive())
        m_refresh.start();
    m_schedules = error.code() != Error::NoError ? m_previousSchedules : intervals;
    // Listeners get the list now in force together with the error, so after a failure they can
    // show the restored schedules.
    emit schedules(m_schedules, error);
}

// A failed request leaves the known excludes untouched instead of emptying them.
void MountpointModel::excludeList(HExcluder::HExcludes exclude_list, Error error)
{
    if (error.code() == Error::NoError)
        m_excludes = exclude_list;
}

// Sends one signal for each path that is new for this folder. A path is recorded before its signal
// goes out, so a path listed twice in one call is sent once.
void MountpointModel::addExclude(int mountpointId, QStringList paths, bool immediate)
{
    for (const QString &path : qAsConst(paths)) {
        if (m_excludes.contains(mountpointId, path))
            continue;
        m_excludes.insert(mountpointId, path);
        emit excludesAdded(mountpointId, QStringList { path }, immediate);
        if (!m_refresh.isActive())
            m_refresh.start();
    }
}

// The reverse of addExclude: paths not recorded for this folder are skipped without a signal.
void MountpointModel::removeExclude(int mountpointId, QStringList paths, bool immediate)
{
    Q_UNUSED(immediate)
    for (const QString &path : qAsConst(paths)) {
        if (!m_excludes.contains(mountpointId, path))
            continue;
        m_excludes.remove(mountpointId, path);
        emit excludesRemoved(mountpointId, QStringList { path });
    }
    if (m_excludes.isEmpty() && m_refresh.isActive())
        m_refresh.stop();
}

// Applies a whole set of changes and sends at most two signals, one for additions and one for
// removals. The pairs may belong to several folders, so the paths go out in one list with -1 in
// place of a folder id. If 1:a and 2:c are new and 1:b is known, a and c are sent.
void MountpointModel::updateExcludes(HExcluder::HExcludes added, HExcluder::HExcludes removed)
{
    log().trace(
        QStringLiteral("updateExcludes: to add [%1], to remove [%2]").arg(added.size()).arg(removed.size()));
    QStringList addedPaths;
    for (auto it = added.constBegin(); it != added.constEnd(); ++it) {
        // A pair recorded already is not sent twice.
        if (m_excludes.contains(it.key(), it.value()))
            continue;
        m_excludes.insert(it.key(), it.value());
        addedPaths.append(it.value());
        log().trace(QStringLiteral("added [%1] to mountpoint %2").arg(it.value()).arg(it.key()));
    }
    if (!addedPaths.isEmpty()) {
        log().trace(QStringLiteral("emitting excludesAdded with %1 entries").arg(addedPaths.size()));
        emit excludesAdded(-1, addedPaths, true);
    }
    QStringList removedPaths;
    for (auto it = removed.constBegin(); it != removed.constEnd(); ++it) {
        // The path is passed on even if its pair is not recorded here, unlike in removeExclude;
        // only the local copy depends on the check below.
        removedPaths.append(it.value());
        if (m_excludes.contains(it.key(), it.value())) {
            m_excludes.remove(it.key(), it.value());
            log().trace(QStringLiteral("removed [%1] from mountpoint %2").arg(it.value()).arg(it.key()));
        }
    }
    if (!removedPaths.isEmpty()) {
        log().trace(QStringLiteral("emitting excludesRemoved with %1 entries").arg(removedPaths.size()));
        emit excludesRemoved(-1, removedPaths);
    }
}
