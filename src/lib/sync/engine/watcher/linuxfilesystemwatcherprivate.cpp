/*
 * Turns the reports of a platform::FolderWatcher into signals that carry the front end's watch id.
 * addWatch creates the watcher on first use, enters the root in m_roots and wakes the caller
 * waiting on the Watch. From then on platformChanged and rootLost look up the id with idOf and
 * drop reports that match no root. A lost root stays in m_roots without a platform watch, and poll
 * tries to add it again until that works or removeWatch takes it out. m_roots has no lock, so its
 * users have to run on one thread.
 */
#include "watcher/linuxfilesystemwatcherprivate.h"

#include "logger.h"
#include "watcher/watch.h"

#include <QDir>
#include <QTimer>

#include <cerrno>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("WINFSW"));
    return logger;
}

} // namespace

LinuxFilesystemWatcherPrivate::LinuxFilesystemWatcherPrivate(Factory factory, int rearmMs)
    : m_factory(std::move(factory))
    , m_rearmMs(rearmMs)
{
    if (!m_factory)
        m_factory = [] { return platform::createFolderWatcher(); };
}

LinuxFilesystemWatcherPrivate::~LinuxFilesystemWatcherPrivate() = default;

void LinuxFilesystemWatcherPrivate::ensureWatcher()
{
    if (m_watcher)
        return;
    m_watcher = m_factory();
    m_watcher->setReportNewFolderContents(true);
    connect(m_watcher.get(), &platform::FolderWatcher::changed, this,
        &LinuxFilesystemWatcherPrivate::platformChanged);
    connect(
        m_watcher.get(), &platform::FolderWatcher::rootLost, this, &LinuxFilesystemWatcherPrivate::rootLost);
    connect(m_watcher.get(), &platform::FolderWatcher::incomplete, this,
        [this](int platformWatch, const QString &root, int error) {
            const int id = idOf(platformWatch);
            if (id < 0)
                return;
            // Changes below the folders that could not be watched are missed:
            // the owner has to look at the whole tree.
            log().warn(
                QStringLiteral("Not every folder below %1 is watched (errno %2)").arg(root).arg(error));
            emit changed(id, root);
        });
    // A QTimer works only in the thread it belongs to, so it is made here, in the thread that adds
    // watches. It stays idle until rootLost starts it.
    m_rearm = new QTimer(this);
    m_rearm->setInterval(m_rearmMs);
    connect(m_rearm, &QTimer::timeout, this, &LinuxFilesystemWatcherPrivate::loop);
}

void LinuxFilesystemWatcherPrivate::addWatch(Watch *w)
{
    log().trace(QStringLiteral("Adding : %1").arg(w->path()));
    ensureWatcher();
    // The cleaned path, for example /home/a/b for /home/a//b/, is also what m_roots stores, so
    // later calls to remove and add use the same string.
    QString root = QDir::cleanPath(w->path());
    const platform::FolderWatcher::AddResult result = m_watcher->add(root);
    // ENOSPC counts as a failure even when a watch came back, and that partial watch is removed
    // again. Other errors with a valid watch are only logged and the root is kept.
    if (result.watch < 0 || result.error == ENOSPC) {
        if (result.watch >= 0)
            m_watcher->remove(root);
        log().warn(QStringLiteral("Unable to watch %1 : errno %2").arg(w->path()).arg(result.error));
        // The user's limit of watched folders is a capacity, not a fault of the folder.
        w->setError(result.error == ENOSPC
                ? Error(Error::CapacityError,
                    QStringLiteral("Unable to watch every folder: the limit of watches is reached"))
                : Error(Error::UnkownError, QStringLiteral("Unable to create handle for watch")));
    } else {
        if (result.error != 0)
            log().warn(QStringLiteral("Not every folder below %1 is watched (errno %2)")
                           .arg(root)
                           .arg(result.error));
        m_roots.insert(w->id(), { root, result.watch, false });
        log().trace(QStringLiteral("Watching path %1").arg(w->path()));
    }
    // This comes after setError and the insert, so a caller released from waitReady already finds
    // the outcome. It runs on failure too, or the caller would wait out its whole timeout.
    w->wakeReady();
}

void LinuxFilesystemWatcherPrivate::removeWatch(Watch *w)
{
    // A watch whose setup failed has no entry here and is only deleted. A lost root has no
    // platform watch left to remove.
    const auto it = m_roots.find(w->id());
    if (it != m_roots.end()) {
        if (!it->lost && m_watcher)
            m_watcher->remove(it->path);
        m_roots.erase(it);
        log().trace(QStringLiteral("Stopped watching %1").arg(w->path()));
    }
    // The watch lives in the owner's thread: it goes there.
    w->deleteLater();
}

void LinuxFilesystemWatcherPrivate::poll()
{
    if (!m_watcher)
        return;
    bool stillLost = false;
    for (auto it = m_roots.begin(); it != m_roots.end(); ++it) {
        if (!it->lost)
            continue;
        const platform::FolderWatcher::AddResult result = m_watcher->add(it->path);
        if (result.watch < 0) {
            stillLost = true;
            continue;
        }
        it->platformWatch = result.watch;
        it->lost = false;
        log().info(QStringLiteral("Watching %1 again").arg(it->path));
        emit changed(it.key(), it->path);
    }
    // With two lost roots and one of them back, stillLost is true and the timer runs on for the
    // other.
    if (!stillLost)
        m_rearm->stop();
}

void LinuxFilesystemWatcherPrivate::rootLost(int platformWatch, const QString &root)
{
    const int id = idOf(platformWatch);
    if (id < 0)
        return;
    // Once platformWatch is -1, late events with the old number resolve to no id and are dropped.
    m_roots[id].lost = true;
    m_roots[id].platformWatch = -1;
    log().warn(QStringLiteral("Lost the watch of %1").arg(root));
    emit lost(id, root);
    emit changed(id, root);
    if (!m_rearm->isActive())
        m_rearm->start();
}

int LinuxFilesystemWatcherPrivate::idOf(int platformWatch) const
{
    for (auto it = m_roots.cbegin(); it != m_roots.cend(); ++it) {
        if (it->platformWatch == platformWatch)
            return it.key();
    }
    return -1;
}

void LinuxFilesystemWatcherPrivate::platformChanged(const platform::WatchEvent &event)
{
    const int id = idOf(event.watch);
    if (id < 0)
        return;
    switch (event.type) {
    case platform::WatchEvent::Added:
        emit added(id, event.isDir, event.path);
        break;
    case platform::WatchEvent::Updated:
        emit updated(id, event.isDir, event.path);
        break;
    case platform::WatchEvent::Deleted:
        // As on Windows, where a path that is gone cannot be asked what it was.
        emit deleted(id, false, event.path);
        break;
    case platform::WatchEvent::Moved:
        emit moved(id, event.isDir, event.path, event.newPath);
        break;
    case platform::WatchEvent::Overflow:
        log().warn(QStringLiteral("Changes below %1 were lost").arg(event.path));
        emit changed(id, event.path);
        break;
    default:
        break;
    }
}
