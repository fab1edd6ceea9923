#include "inotifywatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

QString cleanRoot(const QString &root)
{
    QString path = QDir::cleanPath(root);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isInside(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

InotifyWatcher::InotifyWatcher(QObject *parent)
    : FolderWatcher(parent)
{
    registerMetaType();
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &InotifyWatcher::readEvents);
    }
}

InotifyWatcher::~InotifyWatcher()
{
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
    result.error = watchTree(watch, path);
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

int InotifyWatcher::watchFolder(int watch, const QString &folder)
{
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kMask);
    if (wd < 0)
        return errno;
    Folder &entry = m_folders[wd];
    if (entry.path.isEmpty()) {
        entry.path = folder;
        m_descriptors.insert(folder, wd);
    }
    entry.watches.insert(watch);
    return 0;
}

int InotifyWatcher::watchTree(int watch, const QString &folder)
{
    int firstError = 0;
    QStringList work { folder };
    while (!work.isEmpty()) {
        const QString current = work.takeFirst();
        if (current != folder || !m_descriptors.contains(current)) {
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

void InotifyWatcher::forgetTree(const QString &folder, int watch)
{
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (isInside(it->path, folder) && (watch < 0 || it->watches.contains(watch))) {
            inotify_rm_watch(m_fd, it.key());
            m_descriptors.remove(it->path);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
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

void InotifyWatcher::emitEvent(int watch, int type, const QString &path, bool isDir, const QString &newPath)
{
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
            const bool isFolder = entry.isDir() && !entry.isSymLink();
            const QString path = current + QLatin1Char('/') + entry.fileName();
            for (int watch : watches)
                emitEvent(watch, WatchEvent::Added, path, isFolder);
            if (isFolder)
                work.append(path);
        }
    }
}

void InotifyWatcher::loseRoot(QString root)
{
    const int watch = m_roots.value(root, -1);
    if (watch < 0 || !remove(root))
        return;
    emit rootLost(watch, root);
}

void InotifyWatcher::readEvents()
{
    struct PendingMove
    {
        QString path;
        bool folder = false;
    };
    QHash<uint32_t, PendingMove> moves;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(struct inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event)) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                // Folders made meanwhile may be unwatched: the walk picks them up.
                const QHash<QString, int> roots = m_roots;
                for (auto it = roots.cbegin(); it != roots.cend(); ++it) {
                    watchTree(it.value(), it.key());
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
                    loseRoot(folder->path);
                    continue;
                }
                if (!(event->mask & IN_IGNORED))
                    continue;
            }
            if (event->mask & IN_IGNORED) {
                m_descriptors.remove(folder->path);
                m_folders.erase(folder);
                continue;
            }
            if (event->len == 0)
                continue; // an event of the folder itself; its parent reports it
            const QString path = folder->path + QLatin1Char('/')
                + QFile::decodeName(QByteArray(event->name, int(strnlen(event->name, event->len))));
            const QList<int> watches = folder->watches.values();
            const bool isFolder = event->mask & IN_ISDIR;
            if (event->mask & IN_MOVED_FROM) {
                moves.insert(event->cookie, { path, isFolder });
                continue;
            }
            int type = 0;
            QString from;
            if (event->mask & IN_MOVED_TO) {
                const auto pending = moves.find(event->cookie);
                if (pending != moves.end()) {
                    from = pending->path;
                    moves.erase(pending);
                    if (isFolder)
                        forgetTree(from);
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
    // Moved out of every watched tree.
    for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
        if (it->folder)
            forgetTree(it->path);
        for (int watch : watchesOf(it->path))
            emitEvent(watch, WatchEvent::Deleted, it->path, it->folder);
    }
}

} // namespace platform
