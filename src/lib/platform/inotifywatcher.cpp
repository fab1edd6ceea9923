/*
 * Turns the kernel's inotify events into WatchEvent signals for whole folder trees. add() walks a
 * root and puts kernel watches on its folders; m_folders maps a descriptor back to a path and to
 * the numbers of the roots that cover it. When the notifier fires, readEvents() drains the queue
 * into m_batch, pairs rename halves by cookie and keeps the path maps in step with folders that
 * move. settleMoves() then explains the halves left over, and flushBatch() emits the result in
 * order. Entries of m_batch are marked dropped, not erased, because other tables hold indexes into
 * it.
 */
#include "inotifywatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// How long the second half of a rename is waited for once the queue is empty.
constexpr int kRenamePairWaitMs = 20;

// IN_ONLYDIR and IN_DONT_FOLLOW make the kernel refuse a path that is by now a file or a link, and
// IN_EXCL_UNLINK stops events for children that are already unlinked but still open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

QString cleanRoot(const QString &root)
{
    QString path = QDir::cleanPath(root);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

std::atomic<InotifyWatcher::AddWatchCall> g_addWatch { nullptr };

// The slash test keeps siblings apart: "/r/abc" starts with "/r/ab" but has 'c' at index 5, so it
// is not inside. Equality is tested first, so only a longer path reaches at().
bool isInside(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

void InotifyWatcher::setAddWatchCall(AddWatchCall call)
{
    g_addWatch.store(call);
}

InotifyWatcher::InotifyWatcher(QObject *parent)
    : FolderWatcher(parent)
{
    registerMetaType();
    // Non-blocking, because readEvents() reads until nothing is left and would otherwise hang on
    // the empty queue. When this fails m_fd stays negative, no notifier exists, and add() answers
    // with an error.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &InotifyWatcher::readEvents);
    }
}

InotifyWatcher::~InotifyWatcher()
{
    // The notifier goes before the descriptor is closed; as a child object it would otherwise
    // outlive it and listen on a closed number.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderWatcher::AddResult InotifyWatcher::add(const QString &root)
{
    AddResult result;
    if (m_fd < 0) {
        result.error = errno ? errno : EMFILE;
        return result;
    }
    const QString path = cleanRoot(root);
    const auto known = m_roots.constFind(path);
    if (known != m_roots.cend()) {
        result.watch = known.value();
        return result;
    }
    const int watch = m_nextWatch++;
    const int rootError = watchFolder(watch, path);
    if (rootError != 0) {
        result.error = rootError;
        return result;
    }
    m_roots.insert(path, watch);
    result.watch = watch;
    result.error = watchTree(watch, path, true);
    return result;
}

bool InotifyWatcher::remove(const QString &root)
{
    const QString path = cleanRoot(root);
    const auto it = m_roots.find(path);
    if (it == m_roots.end())
        return false;
    const int watch = it.value();
    m_roots.erase(it);
    for (auto folder = m_folders.begin(); folder != m_folders.end();) {
        folder->watches.remove(watch);
        // Nested roots share a kernel watch. With /a as 1 and /a/b as 2, the entry for /a/b holds
        // {1, 2}; removing /a leaves {2}, and the kernel watch stays.
        if (folder->watches.isEmpty()) {
            inotify_rm_watch(m_fd, folder.key());
            m_descriptors.remove(folder->path);
            folder = m_folders.erase(folder);
        } else {
            ++folder;
        }
    }
    return true;
}

// The kernel gives the same descriptor again for a folder it already watches, so a repeated call
// merely adds the watch number to the entry's set. The first call sets the path; later changes to
// it come from rebaseTree().
int InotifyWatcher::watchFolder(int watch, const QString &folder)
{
    const AddWatchCall call = g_addWatch.load();
    const QByteArray encoded = QFile::encodeName(folder);
    const int wd
        = call ? call(m_fd, encoded.constData(), kMask) : inotify_add_watch(m_fd, encoded.constData(), kMask);
    if (wd < 0)
        return errno;
    Folder &entry = m_folders[wd];
    if (entry.path.isEmpty()) {
        entry.path = folder;
        m_descriptors.insert(folder, wd);
    } else if (entry.path != folder && m_batching) {
        // The kernel's watch follows the folder: it moved here before its new
        // parent was watched, and the rename's second half never came.
        m_seenElsewhere.insert(folder, entry.path);
    }
    entry.watches.insert(watch);
    return 0;
}

// Breadth-first walk with a work list. A folder is watched before it is listed, so a subfolder
// made in between shows up in the listing, as an event, or as both. A folder that cannot be
// watched is skipped with everything below it, and the first such error is reported once at the
// end; only ENOSPC stops the walk.
int InotifyWatcher::watchTree(int watch, const QString &folder, bool rootWatched)
{
    int firstError = 0;
    QStringList work { folder };
    while (!work.isEmpty()) {
        const QString current = work.takeFirst();
        // A descriptor known for a new folder's path may be of the folder
        // that had the name before, whose watch has not ended yet.
        if (current != folder || !rootWatched) {
            const int error = watchFolder(watch, current);
            if (error == ENOSPC) {
                // The user's limit: nothing further can be watched now.
                emit incomplete(watch, folder, error);
                return error;
            }
            if (error != 0) {
                if (firstError == 0)
                    firstError = error;
                continue;
            }
        }
        const QStringList children = QDir(current).entryList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::NoSort);
        for (const QString &child : children)
            work.append(current + QLatin1Char('/') + child);
    }
    if (firstError != 0)
        emit incomplete(watch, folder, firstError);
    return firstError;
}

QList<int> InotifyWatcher::descriptorsBelow(const QString &folder) const
{
    QList<int> found;
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        if (isInside(it->path, folder))
            found.append(it.key());
    }
    return found;
}

// Entries may have gone since the list was made, for example by an IN_IGNORED later in the same
// read, so each is looked up again. The path is unmapped only while it still belongs to this
// descriptor, as a new folder may have taken the name.
void InotifyWatcher::forgetDescriptors(const QList<int> &descriptors)
{
    for (int wd : descriptors) {
        const auto it = m_folders.find(wd);
        if (it == m_folders.end())
            continue;
        inotify_rm_watch(m_fd, wd);
        if (m_descriptors.value(it->path) == wd)
            m_descriptors.remove(it->path);
        m_folders.erase(it);
    }
}

QList<int> InotifyWatcher::watchesOf(const QString &path) const
{
    QList<int> watches;
    for (auto it = m_roots.cbegin(); it != m_roots.cend(); ++it) {
        if (isInside(path, it.key()))
            watches.append(it.value());
    }
    return watches;
}

// Swaps the old prefix for the new one: from /r/a to /r/b, the entry /r/a/x keeps "/x" and becomes
// /r/b/x. The covering roots are worked out afresh for the new place, so a folder moved from root
// 1 to a separate root 2 loses 1 and gains 2.
void InotifyWatcher::rebaseTree(const QString &from, const QString &to)
{
    QList<int> moved;
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        if (isInside(it->path, from))
            moved.append(it.key());
    }
    for (int wd : qAsConst(moved))
        m_descriptors.remove(m_folders.value(wd).path);
    const QList<int> watches = watchesOf(to);
    for (int wd : qAsConst(moved)) {
        Folder &folder = m_folders[wd];
        folder.path = to + folder.path.mid(from.size());
        folder.watches = QSet<int>(watches.cbegin(), watches.cend());
        m_descriptors.insert(folder.path, wd);
    }
}

void InotifyWatcher::emitEvent(
    int watch, int type, const QString &path, bool isDir, const QString &newPath, bool listed)
{
    if (m_batching) {
        Queued queued;
        queued.watches = { watch };
        queued.type = type;
        queued.path = path;
        queued.newPath = newPath;
        queued.isDir = isDir;
        queued.listed = listed;
        if (listed)
            m_listedAt.insert(path, m_batch.size());
        m_batch.append(queued);
        return;
    }
    WatchEvent event;
    event.watch = watch;
    event.type = type;
    event.path = path;
    event.newPath = newPath;
    event.isDir = isDir;
    emit changed(event);
}

void InotifyWatcher::announceContents(const QList<int> &watches, const QString &folder)
{
    // The folder is watched already, so what is made from now on has its own
    // events; what came before is found here. Each folder is announced
    // before its contents; links are announced, never followed.
    QStringList work { folder };
    while (!work.isEmpty()) {
        const QString current = work.takeFirst();
        const QFileInfoList entries = QDir(current).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            // isDir() follows links, so a link to a folder has to be ruled out here or the walk
            // would enter it.
            const bool isFolder = entry.isDir() && !entry.isSymLink();
            const QString path = current + QLatin1Char('/') + entry.fileName();
            for (int watch : watches)
                emitEvent(watch, WatchEvent::Added, path, isFolder, QString(), true);
            if (isFolder)
                work.append(path);
        }
    }
}

void InotifyWatcher::loseRoot(QString root)
{
    const int watch = m_roots.value(root, -1);
    // remove() runs before the signal, so a slot that hears of the loss can add the root again.
    // Queued events already carry the watch number and do not need the entry.
    if (watch < 0 || !remove(root))
        return;
    // What happened before the root went is told first.
    flushBatch();
    emit rootLost(watch, root);
}

void InotifyWatcher::readEvents()
{
    m_batching = true;
    QHash<uint32_t, int> moves; // cookie to the index of its first half in m_batch
    QSet<uint32_t> settled; // renames told before their second half came
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool waited = false;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            // The kernel may queue a rename's second half a moment after its
            // first: give it that moment before calling the first a move out.
            if (!waited && !moves.isEmpty()) {
                // One wait per call at most, which bounds it to 20 ms however many halves stay
                // alone.
                waited = true;
                struct pollfd ready = { m_fd, POLLIN, 0 };
                if (::poll(&ready, 1, kRenamePairWaitMs) > 0)
                    continue;
            }
            break;
        }
        for (ssize_t offset = 0; offset + ssize_t(sizeof(struct inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            // Moved on before the event is handled, so each continue below goes to the next one.
            // The header is 16 bytes, so an event with a 16-byte name field takes 32.
            offset += ssize_t(sizeof(struct inotify_event)) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                // Folders made meanwhile may be unwatched: the walk picks them up.
                const QHash<QString, int> roots = m_roots;
                // Walks a copy, because watchTree() emits incomplete() at once and a slot may add
                // or remove roots.
                for (auto it = roots.cbegin(); it != roots.cend(); ++it) {
                    watchTree(it.value(), it.key(), true);
                    emitEvent(it.value(), WatchEvent::Overflow, it.key(), true);
                }
                continue;
            }
            const auto folder = m_folders.find(event->wd);
            if (folder == m_folders.end())
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // A folder below a root is reported by its parent; a root has none
                // that is watched, and its watch ends here.
                if (m_roots.contains(folder->path) && m_descriptors.value(folder->path) == event->wd) {
                    // The pending halves must be settled before loseRoot() flushes m_batch, since
                    // their indexes point into it. Cleared afterwards, they cannot be applied to
                    // the batch that follows.
                    settleMoves(moves);
                    moves.clear();
                    loseRoot(folder->path);
                    continue;
                }
                if (!(event->mask & IN_IGNORED))
                    continue;
            }
            if (event->mask & IN_IGNORED) {
                // A new folder may have taken the path since, with a descriptor of its own; that
                // mapping must stay.
                if (m_descriptors.value(folder->path) == event->wd)
                    m_descriptors.remove(folder->path);
                m_folders.erase(folder);
                continue;
            }
            if (event->len == 0)
                continue; // an event of the folder itself; its parent reports it
            const QString path = folder->path + QLatin1Char('/')
                + QFile::decodeName(QByteArray(event->name, int(strnlen(event->name, event->len))));
            // Copied, because watchTree() below can insert into m_folders and the iterator may not
            // survive that.
            const QList<int> watches = folder->watches.values();
            const bool isFolder = event->mask & IN_ISDIR;
            if (event->mask & IN_MOVED_FROM) {
                // Told where it happened: as a move when its second half comes,
                // else as a delete.
                Queued first;
                first.watches = watchesOf(path);
                first.type = WatchEvent::Deleted;
                first.path = path;
                first.isDir = isFolder;
                // Taken now, while the paths below still mean this folder; one made later under
                // the same name would be caught by the same search.
                if (isFolder)
                    first.descriptors = descriptorsBelow(path);
                if (isFolder && settleFolderMove(first)) {
                    // Later events below it already name its new place.
                    settled.insert(event->cookie);
                    m_batch.append(first);
                    continue;
                }
                moves.insert(event->cookie, m_batch.size());
                m_batch.append(first);
                continue;
            }
            int type = 0;
            QString from;
            if (event->mask & IN_MOVED_TO) {
                if (settled.remove(event->cookie))
                    continue;
                const auto pending = moves.find(event->cookie);
                if (pending != moves.end()) {
                    Queued &first = m_batch[pending.value()];
                    first.dropped = true;
                    from = first.path;
                    moves.erase(pending);
                    // The paths have to be rewritten before watchTree() runs below. Otherwise
                    // watchFolder() would find the folder under its old path and note it in
                    // m_seenElsewhere as an unexplained move.
                    if (isFolder)
                        rebaseTree(from, path);
                    // Moved in after the new folder was watched, before it was listed.
                    dropListedAt(path, isFolder);
                    type = WatchEvent::Moved;
                } else {
                    type = WatchEvent::Added;
                }
            } else if (event->mask & IN_CREATE) {
                type = WatchEvent::Added;
            } else if (event->mask & IN_DELETE) {
                type = WatchEvent::Deleted;
            } else if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
                type = WatchEvent::Updated;
            }
            if (type == 0)
                continue;
            if (isFolder && (type == WatchEvent::Added || type == WatchEvent::Moved)) {
                for (int watch : watches)
                    watchTree(watch, path);
            }
            // Contents that arrived with a move stay where the move put them.
            const bool listContents = isFolder && type == WatchEvent::Added && reportsNewFolderContents();
            if (type == WatchEvent::Moved) {
                // A move between roots is told to both sides. With /a as 1 and /b as 2, /a/x going
                // to /b/x gives one Moved for watch 1 and one for watch 2.
                QList<int> all = watchesOf(from);
                for (int watch : watches) {
                    if (!all.contains(watch))
                        all.append(watch);
                }
                for (int watch : qAsConst(all))
                    emitEvent(watch, type, from, isFolder, path);
            } else {
                for (int watch : watches)
                    emitEvent(watch, type, path, isFolder);
            }
            if (listContents)
                announceContents(watches, path);
        }
    }
    settleMoves(moves);
    flushBatch();
    m_batching = false;
    m_seenElsewhere.clear();
}

// Each half still pending is a Deleted in m_batch. A folder is recognised by its kernel watch, a
// file only by a unique name. With /r/a.txt moved into a new /r/new, the listing holds
// /r/new/a.txt; one a.txt left and one was listed, so the Deleted becomes a Moved and the listed
// Added is dropped. Had /r/b/a.txt left unpaired as well, the count would be 2 and both would stay
// Deleted.
void InotifyWatcher::settleMoves(const QHash<uint32_t, int> &moves)
{
    if (moves.isEmpty())
        return;
    QList<int> firsts = moves.values();
    std::sort(firsts.begin(), firsts.end());
    const auto nameOf = [](const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); };
    // A name that left several folders at once cannot be told apart by name.
    QHash<QString, int> leaving;
    for (int index : qAsConst(firsts)) {
        if (!m_batch.at(index).isDir)
            ++leaving[nameOf(m_batch.at(index).path)];
    }
    QHash<QString, QList<int>> listedFiles; // by name
    for (int i = 0; i < m_batch.size(); ++i) {
        if (m_batch.at(i).listed && !m_batch.at(i).isDir)
            listedFiles[nameOf(m_batch.at(i).path)].append(i);
    }
    for (int index : qAsConst(firsts)) {
        const QString source = m_batch.at(index).path;
        const bool isDir = m_batch.at(index).isDir;
        QString target;
        QList<int> targetWatches;
        if (isDir) {
            if (!settleFolderMove(m_batch[index]))
                forgetDescriptors(m_batch.at(index).descriptors); // moved out of every watched tree
            continue;
        } else {
            // A file has no watch of its own: its name must be unique.
            const QString name = nameOf(source);
            const QList<int> found = listedFiles.value(name);
            if (found.size() == 1 && leaving.value(name) == 1 && !m_batch.at(found.first()).dropped) {
                target = m_batch.at(found.first()).path;
                targetWatches = m_batch.at(found.first()).watches;
            }
        }
        if (target.isEmpty())
            continue; // moved out of every watched tree
        Queued &first = m_batch[index];
        for (int watch : qAsConst(targetWatches)) {
            if (!first.watches.contains(watch))
                first.watches.append(watch);
        }
        first.type = WatchEvent::Moved;
        first.newPath = target;
        dropListedAt(target, false);
    }
}

// Example: /r/a is moved into /r/new before /r/new is watched. Handling the creation of /r/new
// walks it, and watchFolder() gets the known descriptor for /r/new/a, so m_seenElsewhere maps
// /r/new/a to /r/a. When the first half for /r/a is handled, that entry gives the target. The
// paths are rebased at once, so later events below the folder get the new path.
bool InotifyWatcher::settleFolderMove(Queued &first)
{
    // Its kernel watch proves it is the same folder: it was met watched
    // already under its old path.
    QString target;
    for (auto it = m_seenElsewhere.cbegin(); it != m_seenElsewhere.cend(); ++it) {
        if (it.value() == first.path) {
            target = it.key();
            break;
        }
    }
    if (target.isEmpty())
        return false;
    for (int watch : watchesOf(target)) {
        if (!first.watches.contains(watch))
            first.watches.append(watch);
    }
    first.type = WatchEvent::Moved;
    first.newPath = target;
    dropListedAt(target, true);
    rebaseTree(first.path, target);
    m_seenElsewhere.remove(target);
    return true;
}

// For a folder the whole batch is scanned, since its contents may have been listed too. A file is
// found through m_listedAt, where a path can have several places, one for each watch it was
// announced to.
void InotifyWatcher::dropListedAt(const QString &path, bool isDir)
{
    if (m_listedAt.isEmpty())
        return;
    if (!isDir) {
        for (auto it = m_listedAt.constFind(path); it != m_listedAt.cend() && it.key() == path; ++it)
            m_batch[it.value()].dropped = true;
        return;
    }
    for (Queued &queued : m_batch) {
        if (queued.listed && isInside(queued.path, path))
            queued.dropped = true;
    }
}

void InotifyWatcher::flushBatch()
{
    // The batch is taken out before any slot runs, and the index table is cleared with it, as its
    // numbers mean nothing without that batch.
    const QVector<Queued> batch = std::exchange(m_batch, {});
    m_listedAt.clear();
    for (const Queued &queued : batch) {
        if (queued.dropped)
            continue;
        for (int watch : queued.watches) {
            WatchEvent event;
            event.watch = watch;
            event.type = queued.type;
            event.path = queued.path;
            event.newPath = queued.newPath;
            event.isDir = queued.isDir;
            emit changed(event);
        }
    }
}

} // namespace platform
