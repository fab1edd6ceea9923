/*
 * Takes in scan requests, which may come from another thread, and works them off step by step.
 * Request methods store their input under requestMutex, either as a ScanTask in m_tasks or in the
 * separate stores for results, path queries and folder rescans. Each step of work serves results
 * and path queries, turns pending rescans into tasks, and then runs at most one task through
 * runTask; outcomes leave as signals. onRunStart creates the watcher, timers and uploader for a
 * run, and onRunEnd takes them down again.
 */
#include "scanmanagerworker.h"

#include "filesystem.h"
#include "filesystemwatcherdelayer.h"
#include "scanworkerlog.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// On Linux, 19 is the top of the nice range and gives the weakest claim on CPU time.
constexpr int LowestNice = 19;

using scanworker::log;

std::unique_ptr<ScanTask> fullScanTask(const ScanMountpoint &mountpoint, bool force, bool urgent)
{
    return ScanTask::treeScan(mountpoint.id, mountpoint.path, ScanManagerWorker::FullScan, force, urgent);
}

// The root as the scans see it: without links, so that the rows of the root
// and of the folders listed below it agree.
QString servedRoot(QString path)
{
    // A bare drive gets its slash so that it names the root: "C:" becomes "C:/", while "/srv"
    // stays as it is.
    if (path.size() == 2 && path.at(1) == QLatin1Char(':'))
        path += QLatin1Char('/');
    // canonicalFilePath returns an empty string for a path that does not exist. The path is then
    // only tidied as text, and links in it stay unresolved.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QString root = canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    // Form C gives accented letters one spelling, so a letter stored as base plus accent matches
    // its composed form.
    return root.normalized(QString::NormalizationForm_C);
}

} // namespace

void ScanManagerWorker::registerMetaTypes()
{
    ScanManagerMessage::registerMetaTypes();
    platform::FolderWatcher::registerMetaType();
    qRegisterMetaType<ScanUploadResult>("ScanUploadResult");
}

// m_comparer and m_detached are built from *m_db, so m_db has to be declared before them in the
// class. The callback given to the database lets it ask whether a stop was requested.
ScanManagerWorker::ScanManagerWorker(bool includeHidden, const QString &databasePath,
    UploaderFactory uploaders, WatcherFactory watchers, const Options &options)
    : m_options(options)
    , m_uploaderFactory(std::move(uploaders))
    , m_watcherFactory(std::move(watchers))
    , m_includeHidden(includeHidden)
    , m_listHidden(includeHidden)
    , m_db(std::make_unique<Scan::Database>(databasePath, [this] { return stopRequested(); }))
    , m_comparer(*m_db, m_state, m_counts,
          [this](int mountpoint, const QList<int> &files) { emit cancelActions(mountpoint, files); })
    , m_detached(*m_db)
    , m_prefetch(options.listAhead, options.listAheadEntries)
{
    registerMetaTypes();
    if (!m_watcherFactory)
        m_watcherFactory = [] { return platform::createFolderWatcher(); };
    // The entry under -1 holds the patterns that apply to every mountpoint.
    m_excluders[-1] = std::make_unique<HExcluder>();
}

ScanManagerWorker::~ScanManagerWorker() = default;

void ScanManagerWorker::onRunStart()
{
    if (!m_db->initialize()) {
        log().error(QStringLiteral("Unable to initialize database"));
        emit workerFailure(InitializationFailed);
    }
    // Unlike the watcher, the uploader has no default: without a factory the worker runs with
    // none.
    if (!m_uploader && m_uploaderFactory) {
        log().trace(QStringLiteral("Initializing scanner upl obj"));
        m_uploader = m_uploaderFactory();
        if (m_uploader)
            connect(m_uploader.get(), &ScanUploader::finished, this, &ScanManagerWorker::finishedUpload);
    }
    m_watcher = m_watcherFactory();
    // The delayer keeps company with a bare pointer to the watcher, which is why onRunEnd deletes
    // the delayer before it resets m_watcher.
    m_delayer = new platform::FilesystemWatcherDelayer(
        m_watcher.get(), { m_options.watchDelayMs, m_options.watchCheckMs }, this);
    connect(m_delayer, &platform::FilesystemWatcherDelayer::changed, this, &ScanManagerWorker::changed);
    if (m_watcher) {
        connect(m_watcher.get(), &platform::FolderWatcher::incomplete, this,
            [this](int watch, const QString &, int error) { watchIncomplete(watch, error); });
    }
    m_unwatchedTimer = new QTimer(this);
    m_unwatchedTimer->setInterval(m_options.unwatchedScanMs);
    connect(m_unwatchedTimer, &QTimer::timeout, this, &ScanManagerWorker::scanUnwatched);
    m_detachedTimer = new QTimer(this);
    m_detachedTimer->setInterval(m_options.detachedCheckMs);
    connect(m_detachedTimer, &QTimer::timeout, this, &ScanManagerWorker::checkDetached);
    if (!m_detached.isEmpty())
        m_detachedTimer->start();
    m_confirmedTimer = new QTimer(this);
    m_confirmedTimer->setSingleShot(true);
    m_confirmedTimer->setInterval(m_options.confirmedReportMs);
    connect(m_confirmedTimer, &QTimer::timeout, this, &ScanManagerWorker::reportConfirmed);
    // Changes may have been noted before this timer existed, so it is started for those.
    if (!m_confirmedChanged.isEmpty())
        m_confirmedTimer->start();
    // Linux keeps the nice value per thread. With the id from gettid, the call lowers this thread
    // alone and leaves the rest of the process as it was.
    if (m_options.lowPriority)
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), LowestNice);
}

void ScanManagerWorker::onRunEnd()
{
    // Comes first, while the uploader and the database are still usable.
    recordFinishedUploads();
    delete m_unwatchedTimer;
    m_unwatchedTimer = nullptr;
    delete m_detachedTimer;
    m_detachedTimer = nullptr;
    delete m_confirmedTimer;
    m_confirmedTimer = nullptr;
    delete m_delayer;
    m_delayer = nullptr;
    m_watcher.reset();
    m_watches.clear();
    m_uploader.reset();
    m_prefetch.stop();
    m_db->invalidate();
}

HExcluder &ScanManagerWorker::excluder(int id)
{
    // Indexing inserts an empty pointer for a new id. Filling it at once keeps the rule that
    // isExcluded relies on: an entry that is found can be dereferenced.
    std::unique_ptr<HExcluder> &slot = m_excluders[id];
    if (!slot)
        slot = std::make_unique<HExcluder>();
    return *slot;
}

bool ScanManagerWorker::isExcluded(int mountpoint, const QString &path, int nameStart) const
{
    // Uses find, because a const lookup must not create entries as excluder does. The general
    // patterns are asked first, and for mountpoint -1 they are not asked a second time.
    const auto global = m_excluders.find(-1);
    if (global != m_excluders.end() && global->second->isExcluded(path, nameStart))
        return true;
    const auto own = m_excluders.find(mountpoint);
    return mountpoint != -1 && own != m_excluders.end() && own->second->isExcluded(path, nameStart);
}

void ScanManagerWorker::queueTask(std::unique_ptr<ScanTask> task)
{
    QMutexLocker lock(&requestMutex());
    m_tasks.add(std::move(task));
}

void ScanManagerWorker::loadMountpoint(const ScanMountpoint &requested)
{
    ScanMountpoint mountpoint = requested;
    mountpoint.path = servedRoot(requested.path);
    bool known = false;
    bool force = false;
    {
        // Tasks are added directly here, since queueTask would lock the same mutex again. One lock
        // also keeps the watch and the first scan together, with no other request between them.
        QMutexLocker lock(&requestMutex());
        known = m_loaded.contains(mountpoint.id);
        if (!known) {
            m_loaded.insert(mountpoint.id, mountpoint);
            // A folder that is loaded again must leave m_unloading, or work would drop the two
            // tasks queued below.
            m_unloading.remove(mountpoint.id);
            log().debug(QStringLiteral("Loaded [%1] %2").arg(mountpoint.id).arg(mountpoint.path));
            // The scan is forced when the id is not yet in m_countedFolders. The first load of
            // folder 7 gives force = true and stores 7; a later load with 7 still in the set gives
            // false.
            force = !m_countedFolders.contains(mountpoint.id);
            m_countedFolders.insert(mountpoint.id);
            m_tasks.add(ScanTask::make(ScanTask::StartWatch, mountpoint.id, mountpoint.path, true));
            m_tasks.add(fullScanTask(mountpoint, force, false));
        } else {
            // For a folder already loaded, the stored entry is used rather than the requested
            // path, and no second watch is queued.
            m_tasks.add(fullScanTask(m_loaded.value(mountpoint.id), false, true));
        }
    }
    // Sent after the lock is released, and for a repeated load as well.
    emit available(mountpoint.id);
}

void ScanManagerWorker::deleteMountpoint(const ScanMountpoint &mountpoint)
{
    log().trace(QStringLiteral("Queing delete of [%1] %2").arg(mountpoint.id).arg(mountpoint.path));
    // Delete is one of the two task kinds that work still runs for a mountpoint being unloaded.
    queueTask(ScanTask::make(ScanTask::Delete, mountpoint.id, servedRoot(mountpoint.path), true));
}

void ScanManagerWorker::scanMountpoint(const ScanMountpoint &mountpoint)
{
    ScanMountpoint served = mountpoint;
    served.path = servedRoot(mountpoint.path);
    queueTask(fullScanTask(served, true, false));
}

void ScanManagerWorker::requestExclude(int id, const QStringList &patterns, bool scanAffected)
{
    // The patterns travel as a task, so the excluders change between scans and not in the middle
    // of one.
    auto task = ScanTask::make(ScanTask::Exclude, id, QString(), true);
    task->patterns = patterns;
    task->scanAffected = scanAffected;
    queueTask(std::move(task));
}

void ScanManagerWorker::requestUnexclude(int id, const QStringList &patterns)
{
    auto task = ScanTask::make(ScanTask::Unexclude, id, QString(), true);
    task->patterns = patterns;
    queueTask(std::move(task));
}

void ScanManagerWorker::queryPath(const QString &path)
{
    {
        QMutexLocker lock(&requestMutex());
        m_pathQueries.append(path);
    }
    // The queued call returns at once and runs the tick from this object's event loop, so the
    // query does not wait for something else to trigger one.
    QMetaObject::invokeMethod(this, &AbstractManagerWorker::tick, Qt::QueuedConnection);
}

void ScanManagerWorker::addResults(const QList<ScanResultRecord> &results)
{
    QMutexLocker lock(&requestMutex());
    m_results += results;
}

void ScanManagerWorker::resetFiles(const std::vector<QPair<QString, QString>> &files)
{
    auto task = ScanTask::make(ScanTask::ResetFiles, 0, QString(), true);
    task->files = files;
    queueTask(std::move(task));
}

void ScanManagerWorker::rescanFolders(const QHash<int, QSet<int>> &folders)
{
    QMutexLocker lock(&requestMutex());
    // Sets are merged, so a folder asked for twice is queued once: {10, 11} followed by {11, 12}
    // for the same mountpoint leaves {10, 11, 12}.
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        m_pendingRescans[it.key()] += it.value();
}

void ScanManagerWorker::setIncludeHidden(bool include)
{
    QMutexLocker lock(&requestMutex());
    m_includeHidden = include;
}

void ScanManagerWorker::work()
{
    // A scan lets queued events run between folders, the tick among them; it
    // serves results and path queries itself, and no task may run inside it.
    if (m_inStep)
        return;
    m_inStep = true;
    // Results and queries go before the task, so that they do not wait behind a long scan.
    processResults();
    answerPathQueries();
    std::unique_ptr<ScanTask> task;
    {
        QMutexLocker lock(&requestMutex());
        // m_includeHidden is the requested setting and m_listHidden the one in effect. The change
        // is taken over here, between tasks, and each loaded mountpoint gets a forced full scan to
        // match.
        if (m_includeHidden != m_listHidden) {
            m_listHidden = m_includeHidden;
            for (const ScanMountpoint &mountpoint : qAsConst(m_loaded))
                m_tasks.add(fullScanTask(mountpoint, true, false));
            log().trace(QStringLiteral("Now %1 hidden files")
                            .arg(m_listHidden ? QStringLiteral("Including") : QStringLiteral("Ignoring")));
        }
        // queueRescans takes this mutex itself, so it has to be free during the call.
        lock.unlock();
        queueRescans();
        lock.relock();
        while ((task = m_tasks.next())) {
            // Tasks of a mountpoint being unloaded are discarded, except the two that clean up
            // after it. The loop goes on until it finds a task that may run or the queue is empty.
            if (m_unloading.contains(task->mountpoint) && task->kind != ScanTask::StopWatch
                && task->kind != ScanTask::Delete) {
                // The mutex is not held during the database lookup and the signal. A task without
                // a path, such as an exclude, is reported with folder -1.
                lock.unlock();
                const int folder = task->path.isEmpty() ? -1 : m_db->folderIdByPath(task->path);
                emit ignoredRequest(task->mountpoint, folder);
                lock.relock();
                continue;
            }
            break;
        }
    }
    if (task)
        runTask(*task);
    m_inStep = false;
}

void ScanManagerWorker::runTask(ScanTask &task)
{
    switch (task.kind) {
    case ScanTask::TreeScan:
        scanTree(task.mountpoint, task.scanType, task.path, task.forceCompare);
        break;
    case ScanTask::FolderScan:
        // The folder may have left the database since the task was queued; then there is nothing
        // to scan.
        if (m_db->folderIdByPath(task.path) != -1)
            scanFolder(task.mountpoint, task.path, task.forceCompare);
        break;
    case ScanTask::StartWatch:
        watchMountpoint(task.mountpoint, task.path);
        break;
    case ScanTask::StopWatch:
        unwatchMountpoint(task.mountpoint, task.path, task.keepStates);
        break;
    case ScanTask::Exclude:
        addExcludes(task.mountpoint, task.patterns, task.scanAffected);
        break;
    case ScanTask::Unexclude:
        unExcludePaths(task.mountpoint, task.patterns);
        break;
    case ScanTask::Delete:
        removeMountpointData(task.mountpoint, task.path);
        break;
    case ScanTask::ResetFiles:
        resetFileStates(task.files);
        break;
    case ScanTask::NoKind:
        break;
    }
}

void ScanManagerWorker::answerPathQueries()
{
    QMutexLocker lock(&requestMutex());
    while (!m_pathQueries.isEmpty()) {
        const QString path = m_pathQueries.takeFirst();
        const bool directory = isDirectory(path);
        // A file is looked up through its parent folder: "/a/b/c.txt" gives "/a/b". A path that no
        // longer exists is not a directory either, so it takes the same way.
        const QString folder = directory ? path : path.section(QLatin1Char('/'), 0, -2);
        const int id = m_db->folderIdByPath(folder);
        const bool active = m_state.isFolderActive(id);
        int state = Updated;
        if (m_detached.holds(path)) {
            // Not on the file system it was backed up from: its backup is kept,
            // and it is not being backed up.
            state = InError;
        } else if (id == -1) {
            // An unknown folder counts as Working while tasks are still coming in, since one of
            // them may yet add it. With none left it is an error.
            state = m_tasks.incomingCount() == 0 ? InError : Working;
        } else if (directory) {
            state = active ? Working : Updated;
        } else if (active) {
            // The file's own row is consulted only when its folder is active; in a quiet folder
            // the answer stays Updated.
            const int row = m_db->fileByPath(path, id).state;
            state = row == ScanManagerMessage::Persisted    ? Updated
                : row == ScanManagerMessage::PersistedError ? InError
                                                            : Working;
        }
        emit pathQueried(path, state);
    }
}

void ScanManagerWorker::queueRescans()
{
    QHash<int, QSet<int>> rescans;
    {
        QMutexLocker lock(&requestMutex());
        // Swapping empties the shared store in one move, so the path lookups below run without the
        // lock and new requests collect for the next step.
        rescans.swap(m_pendingRescans);
    }
    for (auto it = rescans.cbegin(); it != rescans.cend(); ++it) {
        for (int folder : it.value())
            queueFolderScan(it.key(), m_db->folderPathById(folder), true);
    }
}

// Locks requestMutex through queueTask, so it must not be called with that mutex held.
void ScanManagerWorker::queueFolderScan(int mountpoint, const QString &folder, bool force)
{
    auto task = ScanTask::make(ScanTask::FolderScan, mountpoint, folder);
    task->scanType = FolderScan;
    task->forceCompare = force;
    queueTask(std::move(task));
}
