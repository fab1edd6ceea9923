/*
 * Connects the platform part, which runs in its own thread, with the Watch objects that callers
 * listen to. Requests go over as queued calls; raw signals come back queued, carrying only a watch
 * id. The id is resolved through m_paths and then m_watches, and deliver builds the Event and
 * emits it on the Watch found. An id missing from the maps reaches no Watch.
 */
#include "watcher/filesystemwatcher.h"

#include "logger.h"
#include "watcher/filesystemwatcherprivate.h"
#include "watcher/linuxfilesystemwatcherprivate.h"

#include <QFileInfo>
#include <QMetaObject>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("FSW"));
    return logger;
}

} // namespace

FilesystemWatcher::FilesystemWatcher(QObject *parent, PlatformFactory platform)
    : QObject(parent)
{
    qRegisterMetaType<Watch *>("Watch*");
    Event::registerMetaTypes();
    std::unique_ptr<FilesystemWatcherPrivate> part
        = platform ? platform() : std::make_unique<LinuxFilesystemWatcherPrivate>();
    // Ownership passes from the unique_ptr to the deleteLater connection below. The object must
    // have no parent, since Qt does not move an object with a parent to another thread.
    m_platform = part.release();
    m_thread.setObjectName(QStringLiteral("fswatcher"));
    m_thread.start(QThread::InheritPriority);
    m_platform->moveToThread(&m_thread);
    // The platform part and its system watcher go in their own thread, as it ends.
    connect(&m_thread, &QThread::finished, m_platform, &QObject::deleteLater);
    // Sender and receiver live in different threads, so these connections are queued: the slots
    // run in the owner's thread, which is why the maps need no lock.
    connect(m_platform, &FilesystemWatcherPrivate::rescan, this, &FilesystemWatcher::rescan);
    connect(m_platform, &FilesystemWatcherPrivate::added, this, &FilesystemWatcher::added);
    connect(m_platform, &FilesystemWatcherPrivate::updated, this, &FilesystemWatcher::updated);
    connect(m_platform, &FilesystemWatcherPrivate::deleted, this, &FilesystemWatcher::deleted);
    connect(m_platform, &FilesystemWatcherPrivate::moved, this, &FilesystemWatcher::moved);
    connect(m_platform, &FilesystemWatcherPrivate::changed, this, &FilesystemWatcher::changed);
    connect(m_platform, &FilesystemWatcherPrivate::lost, this, &FilesystemWatcher::lost);
}

FilesystemWatcher::~FilesystemWatcher()
{
    // Destroying a QThread that still runs aborts the program, so the destructor waits for the
    // thread to end.
    m_thread.quit();
    m_thread.wait();
}

// Used by add and remove alike, so "D:" and "D:/" name the same entry; "/home/a" comes back
// unchanged.
QString FilesystemWatcher::rootOf(const QString &path)
{
    // A bare drive is watched at its root.
    if (path.size() == 2 && path.at(1) == QLatin1Char(':'))
        return path + QLatin1Char('/');
    return path;
}

std::pair<Watch *, Error> FilesystemWatcher::add(const QString &rootPath, qint32 mode)
{
    const QString root = rootOf(rootPath);
    if (m_watches.contains(root))
        return { nullptr, Error(Error::AlreadyExists, QString()) };
    // The id is used up even if the set-up fails. Ids are not handed out again, so a late signal
    // for an earlier watch cannot reach a newer one.
    auto *watch = new Watch(m_nextId++, root, mode, this);
    QMetaObject::invokeMethod(
        m_platform, [platform = m_platform, watch] { platform->add(watch); }, Qt::QueuedConnection);
    // Blocks the calling thread for up to 10000 ms. Without an answer the watch is kept, unless an
    // error has been set by then.
    if (!watch->waitReady(ReadyTimeoutMs))
        log().warn(QStringLiteral("No answer from the watcher thread for %1, watching it anyway").arg(root));
    const Error error = watch->error();
    if (error.code() != Error::NoError) {
        delete watch;
        return { nullptr, error };
    }
    // Signals sent during the set-up wait in this thread's event queue, so both maps hold the
    // watch before they are handled.
    m_paths.insert(watch->id(), root);
    m_watches.insert(root, watch);
    log().info(QStringLiteral("Watching [%1]").arg(root));
    return { watch, Error() };
}

Error FilesystemWatcher::remove(const QString &rootPath)
{
    const QString root = rootOf(rootPath);
    // The maps forget the watch before the platform part is asked to delete it, so watchFor cannot
    // hand out a pointer to a watch being deleted.
    Watch *watch = m_watches.take(root);
    if (!watch)
        return Error(Error::DoesNotExist, QString());
    m_paths.remove(watch->id());
    QMetaObject::invokeMethod(
        m_platform, [platform = m_platform, watch] { platform->remove(watch); }, Qt::QueuedConnection);
    return Error();
}

Watch *FilesystemWatcher::watchFor(int id) const
{
    const auto path = m_paths.constFind(id);
    return path == m_paths.cend() ? nullptr : m_watches.value(path.value());
}

void FilesystemWatcher::deliver(
    int id, qint32 type, bool is_dir, const QString &path, const QString &new_path)
{
    Watch *watch = watchFor(id);
    if (!watch)
        return;
    // For a mode other than 1 with root "/s", an event for "/s" passes and one for "/s/a" is
    // dropped. A move is judged by its source path alone.
    if (watch->mode() != 1 && path != watch->path())
        return;
    Event e;
    e.is_dir = is_dir;
    e.watch_id = id;
    e.type = type;
    e.path = path;
    e.new_path = new_path;
    e.passes = 0;
    emit watch->changed(e);
}

void FilesystemWatcher::rescan(int id)
{
    log().trace(QStringLiteral("RESCAN REQUESTED %1").arg(id));
}

void FilesystemWatcher::added(int id, bool is_dir, QString path)
{
    deliver(id, Event::Added, is_dir, path);
}

void FilesystemWatcher::updated(int id, bool is_dir, QString path)
{
    deliver(id, Event::Updated, is_dir, path);
}

void FilesystemWatcher::deleted(int id, bool is_dir, QString path)
{
    deliver(id, Event::Deleted, is_dir, path);
}

void FilesystemWatcher::moved(int id, bool is_dir, QString from, QString to)
{
    deliver(id, Event::Moved, is_dir, from, to);
}

void FilesystemWatcher::lost(int id, QString path)
{
    Watch *watch = watchFor(id);
    if (!watch)
        return;
    log().warn(QStringLiteral("The watch of [%1] was lost").arg(path));
    // Sent whatever the mode is, as it bypasses deliver. The watch stays in both maps until remove
    // is called, so its root cannot be added again before that.
    emit watch->lost();
}

void FilesystemWatcher::changed(int id, QString path)
{
    // Checked ahead of deliver so that an unknown id is logged and the disk is not asked about its
    // path.
    if (!watchFor(id)) {
        log().warn(QStringLiteral("Invalid changed %1 %2").arg(id).arg(path));
        return;
    }
    // The folder test runs at delivery, not when the change happened: a path that is gone by now
    // is reported with is_dir false.
    deliver(id, Event::FolderChanged, QFileInfo(path).isDir(), path);
}
