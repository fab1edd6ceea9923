/*
 * Turns database rows into folder records, copies those records between threads and answers which
 * folder a path belongs to. A record starts from the empty constructor, takes its values from a
 * row or another record, and then changes status through setStatus(), which tells the callback.
 * Assigning the public status field directly skips that callback. Statuses are stored as text, so
 * the two name functions must stay each other's inverse over one table.
 */
#include "mountpoint.h"

#include "filesystem.h"

#include <QSqlRecord>
#include <QVariant>

namespace {

// The index is the enum value, "Ready" at 6 for instance, so a new status needs its name at the
// same position in both lists.
const char *const kStatusNames[]
    = { "InvalidStatus", "Parsed", "Added", "AddingRemotely", "AddError", "Created", "Ready", "QueuedForScan",
          "Scanning", "Uploading", "ScheduleWaiting", "Paused", "Stopping", "DeleteQueue", "Deleting",
          "DeletingRemotely", "DeleteError", "AllGood", "ExcludedAboveRoot", "ScheduleRunning" };
constexpr int kStatusCount = int(sizeof(kStatusNames) / sizeof(kStatusNames[0]));

void noStatusCallback(int, Mountpoint::StatusName, Mountpoint::StatusName) { }

QVariant column(const QSqlRecord &row, const char *name)
{
    const int index = row.indexOf(QLatin1String(name));
    return index < 0 ? QVariant() : row.value(index);
}

} // namespace

Mountpoint::Mountpoint()
    : m_statusCallback(noStatusCallback)
{
}

// No constructor looks at the disk: a root on a dead network mount would hold
// up the thread that makes the record. Presence and the location of a mounted
// path come from the backup-folder worker's probe.
Mountpoint::Mountpoint(const QString &name, const QString &path, int type)
    : type(type)
    , name(name)
    , path(path)
    , present(false)
    , status(Added)
    , location(path.startsWith(QLatin1String("//")) ? MountpointRemote : MountpointLocal)
    , m_statusCallback(noStatusCallback)
{
}

// Starting from the empty record gives a missing column its default.
Mountpoint::Mountpoint(const QSqlRecord &row)
    : Mountpoint()
{
    QVariant value;
    if ((value = column(row, "hcc_id")).isValid())
        id = value.toInt();
    if ((value = column(row, "hcc_name")).isValid())
        name = value.toString();
    if ((value = column(row, "hcc_path")).isValid())
        path = value.toString();
    if ((value = column(row, "hcc_status")).isValid())
        status = mountpointStatusFromName(value.toString());
    if ((value = column(row, "hcc_type")).isValid())
        type = value.toInt();
    if ((value = column(row, "hcc_location")).isValid())
        location = mountpointTypeFromName(value.toString());
    if ((value = column(row, "hcc_ip")).isValid())
        ip = Network::IPAddress(value.toString());
    if ((value = column(row, "hcc_description")).isValid())
        description = value.toString();
    if ((value = column(row, "hcc_device")).isValid())
        device = value.toString();
    // Only the length of the text counts: "suspended" reads as true, a single "1" as false.
    if ((value = column(row, "hcc_suspended")).isValid())
        suspended = value.toString().size() >= 2;
    // Must come after the id is read, since the counters carry it as their owner.
    m_counters.owner = id;
}

Mountpoint::Mountpoint(const Mountpoint &other)
    : Mountpoint()
{
    copyFields(other);
}

Mountpoint &Mountpoint::operator=(const Mountpoint &other)
{
    if (this != &other)
        copyFields(other);
    return *this;
}

// A new field has to be added here by hand, or copies silently lose it. The callback is left out
// on purpose of both copying and assignment.
void Mountpoint::copyFields(const Mountpoint &other)
{
    type = other.type;
    suspended = other.suspended;
    id = other.id;
    spare = other.spare;
    name = other.name;
    path = other.path;
    description = other.description;
    present = other.present;
    status = other.status;
    location = other.location;
    ip = other.ip;
    device = other.device;
    unscheduled = other.unscheduled;
    nextWindowStart = other.nextWindowStart;
    nextWindowEnd = other.nextWindowEnd;
    windowActive = other.windowActive;
    m_counters = other.m_counters;
    // A copy owns its counters: the manager's records change theirs in place
    // on its thread once no copy shares them, and Qt's test for sharing does
    // not order that with another thread's last read of a shared copy.
    m_counters.counts.detach();
}

// The record already holds the new status when the callback runs, and the callback runs even if
// old and new are equal.
void Mountpoint::setStatus(StatusName newStatus)
{
    const StatusName old = status;
    status = newStatus;
    m_statusCallback(id, old, newStatus);
}

void Mountpoint::setStatusCallback(StatusCallback callback)
{
    // Calling an empty std::function throws, so an empty one is swapped for the function that does
    // nothing.
    m_statusCallback = callback ? std::move(callback) : StatusCallback(noStatusCallback);
}

QString Mountpoint::toString() const
{
    if (status == InvalidStatus)
        return QStringLiteral("Invalid mountpoint");
    // The three texts go in with one arg() call, so a "%3" inside a folder name is not taken for a
    // placeholder.
    return QStringLiteral("%1 - %2 - %3 - '%4'").arg(id).arg(name, path, mountpointStatusName(status));
}

bool Mountpoint::isSettled() const
{
    return status == ScheduleWaiting || status == Paused || status == AllGood || status == ScheduleRunning;
}

void Mountpoint::registerMetaTypes()
{
    qRegisterMetaType<Mountpoint>("Mountpoint");
    qRegisterMetaType<QList<Mountpoint>>("QList<Mountpoint>");
}

QString mountpointStatusName(int status)
{
    if (status < 0 || status >= kStatusCount)
        return QStringLiteral("Invalid");
    return QLatin1String(kStatusNames[status]);
}

Mountpoint::StatusName mountpointStatusFromName(const QString &name)
{
    for (int status = Mountpoint::Parsed; status < kStatusCount; ++status) {
        if (name == QLatin1String(kStatusNames[status]))
            return Mountpoint::StatusName(status);
    }
    return Mountpoint::InvalidStatus;
}

// With root "/home/a", the path "/home/ab" passes the prefix test but has "b" at index 7 and is
// refused, while "/home/a/x" has "/" there. Equal sizes are tested first, which keeps at() within
// the path.
bool pathIsInside(const QString &path, const QString &root)
{
    if (root.isEmpty() || !path.startsWith(root))
        return false;
    return path.size() == root.size() || root.endsWith(QLatin1Char('/'))
        || path.at(root.size()) == QLatin1Char('/');
}

int mountpointIdForPath(const QMap<int, Mountpoint *> &mountpoints, const QString &path)
{
    const Mountpoint *sync = nullptr;
    for (const Mountpoint *mp : mountpoints) {
        if (mp && mp->type == Mountpoint::SyncFolder)
            sync = mp;
    }
    if (sync && pathIsInside(path, sync->path))
        return sync->id;
    // Among nested backup folders the lowest id wins, not the deepest root.
    for (auto it = mountpoints.cbegin(); it != mountpoints.cend(); ++it) {
        if (it.value() && it.value()->type != Mountpoint::SyncFolder && pathIsInside(path, it.value()->path))
            return it.key();
    }
    return -1;
}
