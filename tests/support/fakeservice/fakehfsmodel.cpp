/*
 * Keeps accounts in memory as nested maps: user, device, mountpoint, and then entries under flat
 * keys such as "a/b/c", so the folder tree exists only through the slashes in the keys. The add
 * methods seed data and create whatever level is absent, while the create, delete, move, copy and
 * share operations answer with an Outcome that carries an HTTP-like status. Deleting an entry or
 * mountpoint only marks it, which keeps revisions and allows a restore. m_mutex guards the account
 * data and m_observerMutex the observers. Operations that report a Change release m_mutex before
 * they call notify, so an observer can query the model.
 */
#include "fakehfsmodel.h"

#include <QMutexLocker>

namespace {

// Cuts at the last slash: "a/b/c" gives "a/b". A top-level name such as "a", and also "/a", gives
// an empty string, which stands for the mountpoint itself and ends upward walks.
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}

// The slash is added before comparing so that "ab/c" does not count as below "a". A path is not
// below itself, so callers test equality separately; an empty folder has everything below it.
bool isBelow(const QString &path, const QString &folder)
{
    return folder.isEmpty() || path.startsWith(folder + QLatin1Char('/'));
}

FakeHfsModel::Outcome status(int code, const QString &message)
{
    FakeHfsModel::Outcome out;
    out.status = code;
    out.message = message;
    return out;
}

// Fills only the fields that changes have in common; the caller adds checksum, size, revision or
// target before it passes the result to notify.
FakeHfsModel::Change changeOf(FakeHfsModel::Change::Kind kind, const QString &user, const QString &device,
    const QString &mountpoint, const QString &path)
{
    FakeHfsModel::Change change;
    change.kind = kind;
    change.user = user;
    change.device = device;
    change.mountpoint = mountpoint;
    change.path = path;
    return change;
}

} // namespace

// Adding a known user again replaces both tokens but keeps the devices and shares already stored.
void FakeHfsModel::addUser(const QString &user, const QString &accessToken, const QString &legacyToken)
{
    QMutexLocker lock(&m_mutex);
    Account &account = m_accounts[user];
    account.accessToken = accessToken;
    account.legacyToken = legacyToken;
}

bool FakeHfsModel::hasUser(const QString &user) const
{
    QMutexLocker lock(&m_mutex);
    return m_accounts.contains(user);
}

QString FakeHfsModel::accessToken(const QString &user) const
{
    QMutexLocker lock(&m_mutex);
    return m_accounts.value(user).accessToken;
}

// The callback is a second way to accept a bearer token, next to the fixed token of the account.
// Once one is set, accounts without a token are no longer open to all requests.
void FakeHfsModel::setTokenCheck(std::function<bool(const QString &, const QString &)> check)
{
    QMutexLocker lock(&m_mutex);
    m_tokenCheck = std::move(check);
}

bool FakeHfsModel::acceptsToken(const QString &user, const QString &bearer) const
{
    QMutexLocker lock(&m_mutex);
    const QString token = m_accounts.value(user).accessToken;
    // With neither a token nor a callback there is nothing to compare with, so any bearer passes,
    // even for a user the model does not know.
    if (token.isEmpty() && !m_tokenCheck)
        return true;
    // An empty stored token must not match an empty bearer, hence the first test. The callback is
    // asked only if the fixed token did not match, and it runs with m_mutex held, so it should not
    // call back into the model.
    return (!token.isEmpty() && bearer == token) || (m_tokenCheck && m_tokenCheck(user, bearer));
}

QString FakeHfsModel::legacyToken(const QString &user) const
{
    QMutexLocker lock(&m_mutex);
    return m_accounts.value(user).legacyToken;
}

// Creates the user if needed. A device that already exists gets the new type and keeps its
// mountpoints.
void FakeHfsModel::addDevice(const QString &user, const QString &device, const QString &type)
{
    QMutexLocker lock(&m_mutex);
    m_accounts[user].devices[device].type = type;
}

// Drops the device with everything stored under it instead of marking it, and sends no Change.
// Returns false if the user or the device is unknown.
bool FakeHfsModel::removeDevice(const QString &user, const QString &device)
{
    QMutexLocker lock(&m_mutex);
    auto account = m_accounts.find(user);
    return account != m_accounts.end() && account->devices.remove(device) > 0;
}

void FakeHfsModel::addMountpoint(
    const QString &user, const QString &device, const QString &mountpoint, bool deleted)
{
    QMutexLocker lock(&m_mutex);
    m_accounts[user].devices[device].mountpoints[mountpoint].deleted = deleted;
}

// Walks upward from the path: for "a/b/c" it creates or revives "a/b", then "a", and leaves
// "a/b/c" to the caller. Reviving matters because a live entry would otherwise sit below a deleted
// folder. The caller must hold m_mutex.
void FakeHfsModel::makeParents(Mountpoint &mp, const QString &path)
{
    for (QString parent = parentOf(path); !parent.isEmpty(); parent = parentOf(parent)) {
        Entry &entry = mp.entries[parent];
        entry.folder = true;
        entry.deleted = false;
    }
}

void FakeHfsModel::addFolder(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path)
{
    QMutexLocker lock(&m_mutex);
    Mountpoint &mp = m_accounts[user].devices[device].mountpoints[mountpoint];
    makeParents(mp, path);
    Entry &entry = mp.entries[path];
    entry.folder = true;
    entry.deleted = false;
    // Released before notify, because an observer that reads the model takes m_mutex itself. From
    // here on only the arguments and local values are used, not the reference into the map.
    lock.unlock();
    Change change = changeOf(FakeHfsModel::Change::FolderCreated, user, device, mountpoint, path);
    change.folder = true;
    notify(change);
}

// Storing to an existing path appends a revision instead of replacing the old ones, and revives
// the file if it was deleted.
void FakeHfsModel::addFile(const QString &user, const QString &device, const QString &mountpoint,
    const QString &path, const QString &md5, qint64 size, bool complete, const QDateTime &modified)
{
    QMutexLocker lock(&m_mutex);
    Mountpoint &mp = m_accounts[user].devices[device].mountpoints[mountpoint];
    makeParents(mp, path);
    Entry &entry = mp.entries[path];
    entry.folder = false;
    entry.deleted = false;
    // Each store through this method gives the file a new uuid, whereas copyByChecksum keeps one
    // that is already there.
    entry.uuid = nextUuid();
    // Bytes put in place for an earlier revision are not this one's.
    entry.content.clear();
    entry.thumbnail.clear();
    Revision revision;
    // Numbers start at 1 and follow the list position: a file with two revisions gets number 3.
    // reportAgain relies on this when it looks up number n at index n - 1.
    revision.number = entry.revisions.size() + 1;
    revision.md5 = md5;
    revision.size = size;
    revision.complete = complete;
    revision.created = modified;
    revision.modified = modified;
    revision.updated = modified;
    entry.revisions.append(revision);
    lock.unlock();
    Change change = changeOf(FakeHfsModel::Change::FileStored, user, device, mountpoint, path);
    change.md5 = md5;
    change.size = size;
    change.revision = revision.number;
    change.modified = modified;
    notify(change);
}

// Completes what addFile stored: it changes the newest revision and the bytes of the entry, adds
// no revision and sends no Change. One date serves as created, modified and updated;
// setRevisionDates sets them apart.
void FakeHfsModel::setFileDetails(const QString &user, const QString &device, const QString &mountpoint,
    const QString &path, const QString &mime, const QDateTime &modified, const QByteArray &content,
    const QByteArray &thumbnail)
{
    QMutexLocker lock(&m_mutex);
    Entry &entry = m_accounts[user].devices[device].mountpoints[mountpoint].entries[path];
    if (entry.revisions.isEmpty())
        return;
    Revision &current = entry.revisions.last();
    current.mime = mime;
    current.created = modified;
    current.modified = modified;
    current.updated = modified;
    entry.content = content;
    entry.thumbnail = thumbnail;
}

void FakeHfsModel::setRevisionDates(const QString &user, const QString &device, const QString &mountpoint,
    const QString &path, const QString &mime, const QDateTime &created, const QDateTime &modified,
    const QDateTime &updated)
{
    QMutexLocker lock(&m_mutex);
    Entry &entry = m_accounts[user].devices[device].mountpoints[mountpoint].entries[path];
    if (entry.revisions.isEmpty())
        return;
    Revision &current = entry.revisions.last();
    current.mime = mime;
    current.created = created;
    current.modified = modified;
    current.updated = updated;
}

// Sends the FileStored change of an existing revision a second time without touching the model, as
// a repeated event. A file marked deleted can still be reported, since find returns it too.
bool FakeHfsModel::reportAgain(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path, int revision)
{
    const Found found = find(user, device, mountpoint, path);
    // Revision numbers count from 1, so with three revisions 1 to 3 are valid, while 0 and 4
    // return false.
    if (found.status != 200 || found.entry.folder || revision < 1 || revision > found.entry.revisions.size())
        return false;
    const Revision &stored = found.entry.revisions.at(revision - 1);
    Change change = changeOf(FakeHfsModel::Change::FileStored, user, device, mountpoint, path);
    change.md5 = stored.md5;
    change.size = stored.size;
    change.revision = stored.number;
    change.modified = stored.modified;
    notify(change);
    return true;
}

// Returns a copy, so the result stays valid after the lock is gone. A deleted entry is still found
// and callers must look at its deleted flag; a deleted mountpoint gives 404.
FakeHfsModel::Found FakeHfsModel::find(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    Found found;
    // Binding the reference to a member of the temporary device copy keeps that copy alive until
    // the function ends. Using value() instead of operator[] means a lookup never creates users or
    // devices.
    const auto &mps = m_accounts.value(user).devices.value(device).mountpoints;
    const auto mp = mps.constFind(mountpoint);
    if (mp == mps.constEnd() || mp->deleted || (!path.isEmpty() && !mp->entries.contains(path))) {
        found.status = 404;
        return found;
    }
    found.device = device;
    found.mountpoint = mountpoint;
    found.path = path;
    // The mountpoint has no entry of its own, so an empty path is answered with a made-up folder
    // entry.
    if (path.isEmpty())
        found.entry.folder = true;
    else
        found.entry = mp->entries.value(path);
    return found;
}

FakeHfsModel::Found FakeHfsModel::enableShare(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path)
{
    QMutexLocker lock(&m_mutex);
    Found found;
    // Set first so that each early return below already carries the failure; only the end of the
    // method changes it to 200.
    found.status = 404;
    // Checked before operator[] is used below, which would create the unknown user or device.
    if (!m_accounts.contains(user) || !m_accounts.value(user).devices.contains(device))
        return found;
    auto &mps = m_accounts[user].devices[device].mountpoints;
    const auto mp = mps.find(mountpoint);
    if (mp == mps.end() || mp->deleted)
        return found;
    const auto entry = mp->entries.find(path);
    if (entry == mp->entries.end() || entry->folder || entry->deleted)
        return found;
    // A file keeps its public path once it has one, so repeated calls return the same value. The
    // counter is padded to six digits: 7 gives "/s/000007".
    if (entry->publicSharePath.isEmpty())
        entry->publicSharePath = QStringLiteral("/s/%1").arg(++m_publicShares, 6, 10, QLatin1Char('0'));
    found.status = 200;
    found.device = device;
    found.mountpoint = mountpoint;
    found.path = path;
    found.entry = *entry;
    return found;
}

QList<FakeHfsModel::Found> FakeHfsModel::search(const QString &user, const QString &text) const
{
    QMutexLocker lock(&m_mutex);
    QList<Found> results;
    const auto &devices = m_accounts.value(user).devices;
    for (auto d = devices.constBegin(); d != devices.constEnd(); ++d) {
        for (auto mp = d->mountpoints.constBegin(); mp != d->mountpoints.constEnd(); ++mp) {
            for (auto e = mp->entries.constBegin(); e != mp->entries.constEnd(); ++e) {
                // Only the last path segment is compared: "trip" finds "Photos/Trip.jpg", but
                // "photos" does not. An empty text matches each file that is not deleted.
                if (e->folder || e->deleted
                    || !e.key().section(QLatin1Char('/'), -1).contains(text, Qt::CaseInsensitive))
                    continue;
                Found found;
                found.device = d.key();
                found.mountpoint = mp.key();
                found.path = e.key();
                found.entry = *e;
                results.append(found);
            }
        }
    }
    return results;
}

// Stores the share as given, without checking its path or owner. The owner may be another user,
// which is how an account gets a share that it can leave but not unshare.
void FakeHfsModel::addShare(const Share &share, const QString &user)
{
    QMutexLocker lock(&m_mutex);
    m_accounts[user].shares.append(share);
}

QStringList FakeHfsModel::devices(const QString &user) const
{
    QMutexLocker lock(&m_mutex);
    return m_accounts.value(user).devices.keys();
}

FakeHfsModel::Device FakeHfsModel::device(const QString &user, const QString &device) const
{
    QMutexLocker lock(&m_mutex);
    return m_accounts.value(user).devices.value(device);
}

// Tells "missing" from "deleted", which find and list both answer with 404.
QString FakeHfsModel::mountpointState(
    const QString &user, const QString &device, const QString &mountpoint) const
{
    QMutexLocker lock(&m_mutex);
    const auto &mps = m_accounts.value(user).devices.value(device).mountpoints;
    if (!mps.contains(mountpoint))
        return QStringLiteral("missing");
    return mps.value(mountpoint).deleted ? QStringLiteral("deleted") : QStringLiteral("live");
}

// Gives one line per entry, such as "D a" or "F a/b.txt <md5>", with " deleted" at the end where
// it applies. The checksum is that of the newest revision. An unknown mountpoint gives an empty
// list, while a deleted one is still listed.
QStringList FakeHfsModel::tree(
    const QString &user, const QString &device, const QString &mountpoint, bool withDeleted) const
{
    QMutexLocker lock(&m_mutex);
    QStringList lines;
    const Mountpoint mp = m_accounts.value(user).devices.value(device).mountpoints.value(mountpoint);
    for (auto it = mp.entries.constBegin(); it != mp.entries.constEnd(); ++it) {
        if (it->deleted && !withDeleted)
            continue;
        QString line = (it->folder ? QStringLiteral("D ") : QStringLiteral("F ")) + it.key();
        if (!it->folder)
            line += QLatin1Char(' ') + (it->revisions.isEmpty() ? QString() : it->revisions.last().md5);
        if (it->deleted)
            line += QStringLiteral(" deleted");
        lines << line;
    }
    // Sorting whole lines gives a fixed order to compare with, in which folders ("D") come before
    // files ("F").
    lines.sort();
    return lines;
}

QStringList FakeHfsModel::revisions(
    const QString &user, const QString &device, const QString &mountpoint) const
{
    QMutexLocker lock(&m_mutex);
    QStringList lines;
    const Mountpoint mp = m_accounts.value(user).devices.value(device).mountpoints.value(mountpoint);
    // Revision 2 of "a.txt" with 10 bytes that is not complete becomes "R a.txt 2 10 <md5>
    // incomplete".
    const auto line = [](const QString &path, const Revision &r) {
        return QStringLiteral("R %1 %2 %3 %4%5")
            .arg(path)
            .arg(r.number)
            .arg(r.size)
            .arg(r.md5, r.complete ? QString() : QStringLiteral(" incomplete"));
    };
    for (auto it = mp.entries.constBegin(); it != mp.entries.constEnd(); ++it) {
        for (const Revision &r : it->revisions)
            lines << line(it.key(), r);
    }
    // Revisions whose entry was overwritten by a move are listed under the path they had, so a
    // number can appear twice for one path.
    for (auto it = mp.replaced.constBegin(); it != mp.replaced.constEnd(); ++it)
        lines << line(it.key(), *it);
    lines.sort();
    return lines;
}

QList<FakeHfsModel::Share> FakeHfsModel::shares(const QString &user) const
{
    QMutexLocker lock(&m_mutex);
    return m_accounts.value(user).shares;
}

// Unlike addDevice, this needs an existing account. For a known device it acts as an update: an
// empty type keeps the old one, but display name and client id are overwritten even by empty
// values.
FakeHfsModel::Outcome FakeHfsModel::createDevice(const QString &user, const QString &device,
    const QString &type, const QString &displayName, const QString &clientId)
{
    QMutexLocker lock(&m_mutex);
    if (!m_accounts.contains(user))
        return status(404, QStringLiteral("No such user"));
    Device &d = m_accounts[user].devices[device];
    if (!type.isEmpty())
        d.type = type;
    d.displayName = displayName;
    d.clientId = clientId;
    Outcome out;
    out.device = device;
    return out;
}

// Looks up with find at each level, so nothing is created on the way, and returns null if a level
// is absent or the mountpoint is deleted. The pointer leads into m_accounts, so it may be used
// only while the caller holds m_mutex.
FakeHfsModel::Mountpoint *FakeHfsModel::liveMountpoint(
    const QString &user, const QString &device, const QString &mountpoint)
{
    auto account = m_accounts.find(user);
    if (account == m_accounts.end())
        return nullptr;
    auto d = account->devices.find(device);
    if (d == account->devices.end())
        return nullptr;
    auto mp = d->mountpoints.find(mountpoint);
    if (mp == d->mountpoints.end() || mp->deleted)
        return nullptr;
    return &*mp;
}

FakeHfsModel::Outcome FakeHfsModel::createMountpoint(
    const QString &user, const QString &device, const QString &mountpoint)
{
    QMutexLocker lock(&m_mutex);
    if (!m_accounts.contains(user) || !m_accounts[user].devices.contains(device))
        return status(404, QStringLiteral("No such device"));
    Device &d = m_accounts[user].devices[device];
    // A deleted backup folder stays deleted until it is restored.
    const bool existed = d.mountpoints.contains(mountpoint);
    Mountpoint &mp = d.mountpoints[mountpoint];
    Outcome out;
    out.device = device;
    out.mountpoint = mountpoint;
    // Tells the caller that the name is taken by a mountpoint that still has to be restored.
    out.deleted = existed && mp.deleted;
    return out;
}

FakeHfsModel::Outcome FakeHfsModel::deleteMountpoint(
    const QString &user, const QString &device, const QString &mountpoint)
{
    return markMountpoint(user, device, mountpoint, true);
}

FakeHfsModel::Outcome FakeHfsModel::restoreMountpoint(
    const QString &user, const QString &device, const QString &mountpoint)
{
    return markMountpoint(user, device, mountpoint, false);
}

// Changes only the flag of the mountpoint. Its entries keep their own deleted marks, so a restore
// brings back the tree exactly as it was. Repeating the call gives the same outcome, and no Change
// is sent.
FakeHfsModel::Outcome FakeHfsModel::markMountpoint(
    const QString &user, const QString &device, const QString &mountpoint, bool deleted)
{
    QMutexLocker lock(&m_mutex);
    auto &mps = m_accounts[user].devices[device].mountpoints;
    if (!mps.contains(mountpoint))
        return status(404, QStringLiteral("No such mountpoint"));
    mps[mountpoint].deleted = deleted;
    Outcome out;
    out.device = device;
    out.mountpoint = mountpoint;
    out.deleted = deleted;
    return out;
}

FakeHfsModel::Outcome FakeHfsModel::createFolder(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path)
{
    QMutexLocker lock(&m_mutex);
    Mountpoint *mp = liveMountpoint(user, device, mountpoint);
    if (!mp)
        return status(404, QStringLiteral("No such mountpoint"));
    Outcome out;
    out.device = device;
    out.mountpoint = mountpoint;
    out.path = path;
    // The mountpoint itself already exists as a folder, so this succeeds without a change or a
    // notification.
    if (path.isEmpty()) {
        out.entry.folder = true;
        return out;
    }
    // Only a live file blocks the name. A deleted file is turned into a folder below, and an
    // existing folder is accepted and reported again.
    if (mp->entries.contains(path) && !mp->entries[path].folder && !mp->entries[path].deleted)
        return status(409, QStringLiteral("A file has that name"));
    // The service makes one folder: its parent must already be there.
    const QString parent = parentOf(path);
    if (!parent.isEmpty()) {
        const auto found = mp->entries.constFind(parent);
        if (found == mp->entries.constEnd() || !found->folder || found->deleted)
            return status(404, QStringLiteral("No such folder"));
    }
    Entry &entry = mp->entries[path];
    entry.folder = true;
    entry.deleted = false;
    out.entry = entry;
    lock.unlock();
    Change change = changeOf(FakeHfsModel::Change::FolderCreated, user, device, mountpoint, path);
    change.folder = true;
    notify(change);
    return out;
}

FakeHfsModel::Outcome FakeHfsModel::deleteEntry(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path, bool folder)
{
    QMutexLocker lock(&m_mutex);
    Mountpoint *mp = liveMountpoint(user, device, mountpoint);
    // The kind must match too: asking to delete a folder by the path of a file gives 404.
    if (!mp || !mp->entries.contains(path) || mp->entries[path].folder != folder)
        return status(404, QStringLiteral("No such entry"));
    for (auto it = mp->entries.begin(); it != mp->entries.end(); ++it) {
        // Deleting folder "a" marks "a" and "a/b" but not "ab". Entries stay in the map with their
        // revisions, and observers get one Change for the whole folder.
        if (it.key() == path || (folder && isBelow(it.key(), path)))
            it->deleted = true;
    }
    Outcome out;
    out.device = device;
    out.mountpoint = mountpoint;
    out.path = path;
    out.entry = mp->entries[path];
    lock.unlock();
    Change change = changeOf(FakeHfsModel::Change::Deleted, user, device, mountpoint, path);
    change.folder = folder;
    notify(change);
    return out;
}

FakeHfsModel::Outcome FakeHfsModel::move(const QString &user, const QString &device,
    const QString &mountpoint, const QString &path, const QString &targetDevice,
    const QString &targetMountpoint, const QString &targetPath, bool folder)
{
    QMutexLocker lock(&m_mutex);
    Mountpoint *from = liveMountpoint(user, device, mountpoint);
    Mountpoint *to = liveMountpoint(user, targetDevice, targetMountpoint);
    if (!from || !to || path.isEmpty() || targetPath.isEmpty() || !from->entries.contains(path)
        || from->entries[path].deleted || from->entries[path].folder != folder)
        return status(404, QStringLiteral("No such entry"));
    // This also refuses a move of an entry onto its own path.
    if (to->entries.contains(targetPath) && !to->entries[targetPath].deleted)
        return status(409, QStringLiteral("The target exists"));
    // Within one mountpoint, moving "a" to "a/b" would take away the folder that is to hold it.
    if (from == to && isBelow(targetPath, path))
        return status(400, QStringLiteral("A folder cannot move into itself"));
    // Deleted entries below a folder move with it, their revisions too.
    QMap<QString, Entry> moved;
    // Entries are first taken out into a separate map because source and target can be the same
    // mountpoint; inserting during this loop could make it meet entries that have already moved.
    for (auto it = from->entries.begin(); it != from->entries.end();) {
        if (it.key() == path || (folder && isBelow(it.key(), path))) {
            // Replaces the leading path: moving "a/b" to "c" turns "a/b/x" into "c/x". For the
            // entry itself the rest is empty, which leaves just the target path.
            moved.insert(targetPath + it.key().mid(path.size()), *it);
            it = from->entries.erase(it);
        } else {
            ++it;
        }
    }
    // Missing target folders are created here, whereas createFolder refuses a path without its
    // parent.
    makeParents(*to, targetPath);
    for (auto it = moved.constBegin(); it != moved.constEnd(); ++it) {
        // Only deleted entries are in the way here: a live target is refused
        // above, and below a deleted folder everything is deleted.
        const auto old = to->entries.constFind(it.key());
        if (old != to->entries.constEnd()) {
            // The insert below overwrites the old entry, so its revisions are set aside first and
            // revisions() can still list them.
            for (const Revision &r : old->revisions)
                to->replaced.insert(it.key(), r);
        }
        to->entries.insert(it.key(), *it);
    }
    Outcome out;
    out.device = targetDevice;
    out.mountpoint = targetMountpoint;
    out.path = targetPath;
    out.entry = to->entries.value(targetPath);
    lock.unlock();
    // The main fields name the old place and the target fields the new one. A moved folder is
    // reported once, not per entry.
    Change change = changeOf(FakeHfsModel::Change::Moved, user, device, mountpoint, path);
    change.folder = folder;
    change.targetDevice = targetDevice;
    change.targetMountpoint = targetMountpoint;
    change.targetPath = targetPath;
    notify(change);
    return out;
}

// Stores a file without receiving its bytes, by reusing a revision with the same checksum from any
// device of the account. If there is none, the 404 tells the caller that the content is not known.
FakeHfsModel::Outcome FakeHfsModel::copyByChecksum(const QString &user, const QString &device,
    const QString &mountpoint, const QString &path, const QString &md5, const QDateTime &created,
    const QDateTime &modified)
{
    QMutexLocker lock(&m_mutex);
    Mountpoint *mp = liveMountpoint(user, device, mountpoint);
    if (!mp || path.isEmpty())
        return status(404, QStringLiteral("No such mountpoint"));
    const Revision *source = nullptr;
    for (const Device &d : qAsConst(m_accounts[user].devices)) {
        for (const Mountpoint &m : d.mountpoints) {
            for (const Entry &e : m.entries) {
                // Only the newest revision of a file counts, and only if complete. Deleted files
                // and mountpoints are searched as well; with several matches the last one visited
                // is used.
                if (!e.folder && !e.revisions.isEmpty() && e.revisions.last().complete
                    && e.revisions.last().md5 == md5)
                    source = &e.revisions.last();
            }
        }
    }
    if (!source)
        return status(404, QStringLiteral("No content with that checksum"));
    // Copied before the map is changed, since the source may lie in the very list that is appended
    // to below, which could leave the pointer dangling.
    Revision revision = *source;
    revision.created = created;
    revision.modified = modified;
    makeParents(*mp, path);
    Entry &entry = mp->entries[path];
    if (entry.folder)
        return status(409, QStringLiteral("A folder has that name"));
    entry.deleted = false;
    // A further revision of an existing file keeps its uuid; only a new file gets one.
    if (entry.uuid.isEmpty())
        entry.uuid = nextUuid();
    // Replaces the number copied from the source: content taken from a revision 3 becomes revision
    // 1 at a new path.
    revision.number = entry.revisions.size() + 1;
    entry.revisions.append(revision);
    Outcome out;
    out.device = device;
    out.mountpoint = mountpoint;
    out.path = path;
    out.entry = entry;
    lock.unlock();
    Change change = changeOf(FakeHfsModel::Change::FileStored, user, device, mountpoint, path);
    change.md5 = revision.md5;
    change.size = revision.size;
    change.revision = revision.number;
    notify(change);
    return out;
}

FakeHfsModel::Listing FakeHfsModel::list(
    const QString &user, const QString &device, const QString &mountpoint, const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    Listing listing;
    const auto &mps = m_accounts.value(user).devices.value(device).mountpoints;
    const auto mp = mps.constFind(mountpoint);
    if (mp == mps.constEnd() || mp->deleted
        || (!path.isEmpty() && (!mp->entries.contains(path) || !mp->entries[path].folder))) {
        listing.status = 404;
        return listing;
    }
    for (auto it = mp->entries.constBegin(); it != mp->entries.constEnd(); ++it) {
        // Keeps direct children only: listing "a" returns "a/b" but not "a/b/c", and an empty path
        // returns the top level. Deleted children are included with their flag set.
        if (parentOf(it.key()) == path)
            listing.entries.append({ it.key(), *it });
    }
    return listing;
}

FakeHfsModel::Listing FakeHfsModel::incompleteFiles(
    const QString &user, const QString &device, const QString &mountpoint) const
{
    QMutexLocker lock(&m_mutex);
    Listing listing;
    const auto &mps = m_accounts.value(user).devices.value(device).mountpoints;
    const auto mp = mps.constFind(mountpoint);
    if (mp == mps.constEnd() || mp->deleted) {
        listing.status = 404;
        return listing;
    }
    for (auto it = mp->entries.constBegin(); it != mp->entries.constEnd(); ++it) {
        // Judged by the newest revision, so a file drops out once a complete revision follows an
        // incomplete one.
        if (!it->folder && !it->deleted && !it->revisions.isEmpty() && !it->revisions.last().complete)
            listing.entries.append({ it.key(), *it });
    }
    return listing;
}

FakeHfsModel::Outcome FakeHfsModel::createShare(const QString &user, const QString &path)
{
    QMutexLocker lock(&m_mutex);
    // The closing slash makes sure that "/bobby/x" is not taken for a path of "bob". Only this
    // prefix is checked; the path is not looked up in the tree.
    if (!path.startsWith(QLatin1Char('/') + user + QLatin1Char('/')))
        return status(400, QStringLiteral("Not a path of the account"));
    Share share;
    share.uuid = nextUuid();
    share.path = path;
    share.title = path.section(QLatin1Char('/'), -1);
    share.owner = user;
    m_accounts[user].shares.append(share);
    Outcome out;
    out.share = share;
    return out;
}

// Serves two actions: the owner ends a share with unshare set, and another participant leaves it
// with unshare clear. Only the list of the given user is changed.
FakeHfsModel::Outcome FakeHfsModel::removeShare(const QString &user, const QString &uuid, bool unshare)
{
    QMutexLocker lock(&m_mutex);
    QList<Share> &shares = m_accounts[user].shares;
    for (int i = 0; i < shares.size(); ++i) {
        if (shares[i].uuid != uuid)
            continue;
        const bool owner = shares[i].owner == user;
        // Refuses both wrong pairings at once: unsharing by someone who is not the owner, and
        // leaving by the owner.
        if (unshare != owner)
            return status(403,
                unshare ? QStringLiteral("Only the owner unshares")
                        : QStringLiteral("The owner cannot leave"));
        Outcome out;
        out.share = shares.takeAt(i);
        return out;
    }
    return status(404, QStringLiteral("No such share"));
}

// Files and shares draw from the same counter, so their ids do not collide and a repeated run
// yields the same ones. A serial of 7 ends in "000000000007". Callers hold m_mutex, which guards
// the counter.
QString FakeHfsModel::nextUuid()
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(++m_serial, 12, 10, QLatin1Char('0'));
}

// The id is needed for removeObserver. Ids only grow, so a late removal cannot hit a newer
// observer, and observers are called in the order they were added.
int FakeHfsModel::addObserver(Observer observer)
{
    QMutexLocker lock(&m_observerMutex);
    const int id = m_nextObserver++;
    m_observers.insert(id, std::move(observer));
    return id;
}

// Waits while another thread is inside notify, so whatever the observer refers to may be destroyed
// after this returns. An unknown id is ignored.
void FakeHfsModel::removeObserver(int id)
{
    QMutexLocker lock(&m_observerMutex);
    m_observers.remove(id);
}

// Call it without m_mutex. Another thread may alter the model between the unlock and this call, so
// the values in the Change describe the event more reliably than a fresh lookup.
void FakeHfsModel::notify(const Change &change)
{
    // Held while calling, so a removed observer is never called afterwards.
    QMutexLocker lock(&m_observerMutex);
    // Looping over a copy keeps the iteration valid if the list of observers changes during a
    // call.
    const QMap<int, Observer> observers = m_observers;
    for (const Observer &observer : observers)
        observer(change);
}

void FakeHfsModel::setContentSource(ContentSource source)
{
    QMutexLocker lock(&m_mutex);
    m_contentSource = std::move(source);
}

QByteArray FakeHfsModel::contentOf(const QString &user, const QString &device, const QString &mountpoint,
    const QString &path, const QString &md5) const
{
    // The function is copied under the lock and called outside it, so a slow source does not block
    // the model and the source may query the model itself. Without a source the result is empty.
    ContentSource source;
    {
        QMutexLocker lock(&m_mutex);
        source = m_contentSource;
    }
    return source ? source(user, device, mountpoint, path, md5) : QByteArray();
}
