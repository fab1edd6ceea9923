/*
 * Brings one session up and down: start checks the folders, begins watching, opens the database
 * and then builds the shared context that the cache, path watcher and event queue work on. Local
 * changes and push notes enter through callbacks, and finished work returns through the queue's
 * signals. Stopping runs the other way: the sources of new work go first, then the queue, and only
 * then is the state saved and the context closed. If the queue is still busy, the last step waits
 * for its event.
 */
#include "manager/hsyncmanager.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "db/hsyncdatabase.h"
#include "db/sharedfolder.h"
#include "db/syncfolder.h"
#include "eventapi/sharedfolders.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "filters/uploadedversions.h"
#include "localcopy/folderdecoration.h"
#include "logger.h"
#include "manager/eventratemeter.h"
#include "manager/sessiondatabase.h"
#include "manager/sharerequests.h"
#include "manager/tokenwait.h"
#include "manager/transforminterceptor.h"
#include "pathstate/hsyncpathwatcher.h"
#include "pipeline/fsevents.h"
#include "pipeline/quiethold.h"
#include "push/hnote.h"
#include "push/hnotification.h"
#include "session/hsynccontext.h"
#include "transforms/transform.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaType>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

// Signals and slots that cross threads by queued calls need these types known by name. The
// static's initialiser runs once per process, however many sessions start.
void registerMetaTypesOnce()
{
    static const bool done = [] {
        qRegisterMetaType<HSync::BusyPath>("HSync::BusyPath");
        qRegisterMetaType<SharedFolderSet>("SharedFolderSet");
        qRegisterMetaType<HUuid>("HUuid");
        qRegisterMetaType<HSync::SharedFolder>("HSync::SharedFolder");
        qRegisterMetaType<std::shared_ptr<HSync::BlockState>>("std::shared_ptr<HSync::BlockState>");
        qRegisterMetaType<HSync::SyncEvent *>("HSync::SyncEvent*");
        return true;
    }();
    Q_UNUSED(done);
}

QString stateFilePath(const syncdata &d)
{
    return d.local + QStringLiteral("/.harvoboxsyncstate");
}
} // namespace

HSyncManager::HSyncManager(const QString &service_url, const QString &service_url_2, const QString &web_host)
    : service_url(service_url)
    , service_url_2(service_url_2)
    , web_host(web_host)
    , name_filter(std::make_unique<IllegalPathCheck>())
    , rate_meter(std::make_unique<EventRateMeter>())
{
}

HSyncManager::~HSyncManager()
{
    // Share requests first: their answers reach this manager.
    share_requests.reset();
    qDebug() << "__thiscall HSync::HSyncManager::~HSyncManager(void)";
    // The parts that work with the session are dropped one by one, and the manager's own hold on
    // the context goes last.
    interceptor.reset();
    quiet_hold.reset();
    fs_events.reset();
    queue.reset();
    note_client.reset();
    context.reset();
}

// Until the context is made, a failure leaves the manager able to start again. After that the
// context stays set, so a second call gets AlreadyStarted even if this one failed.
Error HSyncManager::start(std::shared_ptr<HSync::syncdata> d)
{
    if (context)
        return Error(Error::AlreadyStarted, QString());
    if (!d)
        return Error(Error::InvalidState, QStringLiteral("No sync configuration"));
    log.trace(QStringLiteral("Starting with sync settings => %1").arg(QString::fromUtf8(d->toJson())));

    Error err = checkInitialData(*d);
    if (err.code() != Error::NoError) {
        log.warn(QStringLiteral("Invalid intial data for sync: %1").arg(err.message()));
        return err;
    }
    // Looked up before the watch begins, so a missing factory fails while there is nothing yet to
    // shut down.
    const auto factory = SyncEventFactory::installed();
    if (!factory) {
        log.error(QStringLiteral("No sync events installed. Sync cannot start"));
        return Error(Error::NotSetup, QStringLiteral("Sync events are not available. Sync cannot start"));
    }
    err = watchFilesystem(*d);
    if (err.code() != Error::NoError) {
        log.warn(QStringLiteral("Unable to watch filesystem for events: %1").arg(err.message()));
        return err;
    }
    (void)registerRemoteEvents(*d); // always no error

    std::shared_ptr<HDao::HSyncDatabase> database;
    SessionDatabase::Rebuild rebuilt = SessionDatabase::Rebuild::None;
    // The database call also reports whether it had to rebuild, which decides below how the
    // session begins.
    err = SessionDatabase::open(d, &database, &rebuilt);
    if (err.code() != Error::NoError)
        return err;

    context = std::make_shared<hsynccontext>(d);
    context->service_url = service_url;
    context_instance::publish(context);
    context->blacklist = std::make_shared<HPathBlackList>();
    context->ignore_list = std::make_shared<HIgnoreList>();
    context->uploaded_versions = std::make_shared<UploadedVersions>();
    context->database = database;
    context->folder_cache = std::make_shared<HSyncFolderCache>(context);
    context->folder_cache->initialize();
    // An empty cache means that not even the root folder is known, so it is created from the local
    // and remote roots. The session can't run without it.
    if (context->folder_cache->size() == 0) {
        if (!context->folder_cache->initializeRoot(SyncFolder(QFileInfo(d->local), d, d->remote))) {
            // The context stays set (no second start), but its cycles are broken.
            context->close();
            return Error(Error::DatabaseError, QStringLiteral("Missing root folder in cache. Cannot start"));
        }
        // A database that opened normally but held no folders counts as missing or empty. A
        // rebuild reason already reported by the open is kept.
        if (rebuilt == SessionDatabase::Rebuild::None)
            rebuilt = SessionDatabase::Rebuild::MissingOrEmpty;
    }
    SessionDatabase::startAnew(*d, rebuilt);
    context->path_watcher = std::make_shared<HSyncPathWatcher>(context);
    context->manager = this;
    startSharedFolders();

    // The queue is made after the context has its cache, path watcher and shared folders, because
    // events run against that context.
    queue = factory->makeQueue(context, 1);
    if (!queue) {
        context->close();
        return Error(Error::NotSetup, QStringLiteral("Sync events are not available. Sync cannot start"));
    }
    connect(queue.get(), &SyncEventQueue::eventFinished, this, &HSyncManager::eventCompleted);
    connect(queue.get(), &SyncEventQueue::working, this, &HSyncManager::setWorking);

    // The index is reached through static calls and must be started before its instance is
    // connected. Qt::UniqueConnection keeps a slot from running twice for one signal if the same
    // pair is already connected.
    BlockIndex::start(context);
    BlockIndex *blocks = BlockIndex::instance();
    connect(
        blocks, &BlockIndex::TryBlockedUpload, this, &HSyncManager::TryBlockedUpload, Qt::UniqueConnection);
    connect(blocks, &BlockIndex::TryBlockedDownload, this, &HSyncManager::TryBlockedDownload,
        Qt::UniqueConnection);
    connect(blocks, &BlockIndex::StateChanged, this, &HSyncManager::errors, Qt::UniqueConnection);
    connect(blocks, &BlockIndex::SyncRootBack, this, &HSyncManager::rewatchRoot, Qt::UniqueConnection);

    transforms::set_root_path(d->local);
    setWorking(true);
    return Error();
}

// Both directories must exist before anything is touched; only then are the root path set, the
// folder decorated and the types registered.
Error HSyncManager::checkInitialData(const HSync::syncdata &d)
{
    if (!pathExists(d.appdata)) {
        log.trace(QStringLiteral("Application data directory does not exist"));
        return Error(Error::DoesNotExist,
            QStringLiteral("The application data directory does not exist. Sync cannot start"));
    }
    if (!pathExists(d.local)) {
        log.trace(QStringLiteral("Sync root does not exist"));
        return Error(Error::DoesNotExist, QStringLiteral("The sync root does not exist. Sync cannot start"));
    }
    setSyncRootPath(d.local);
    decorateSyncFolder(d.local);
    registerMetaTypesOnce();
    return Error();
}

// Runs at start and again from rewatchRoot, so each call replaces the interceptor and the watcher.
// The callbacks hold a QPointer, which turns null when the manager is destroyed, so a late call
// does nothing.
Error HSyncManager::watchFilesystem(const HSync::syncdata &d)
{
    interceptor = std::make_shared<TransformInterceptor>();
    QPointer<HSyncManager> self(this);
    // The watcher's report of a rename made by a transform is our own echo.
    interceptor->setRenameCallback([self](const QString &oldPath, const QString &newPath) {
        if (self && self->context && self->context->ignore_list)
            self->context->ignore_list->addBusyPaths(oldPath, newPath);
    });
    fs_events = std::make_shared<FSEvents>();
    return fs_events->start(
        d.local,
        [self](std::shared_ptr<Event> e) {
            if (self)
                self->local_filesystem_event(std::move(e));
        },
        [self] {
            if (self)
                self->rootWatchLost();
        });
}

void HSyncManager::rootWatchLost()
{
    // Before the queue exists, or while the session is stopping, there is no work to hold back.
    if (!context || !context->syncdata || stopping || !queue)
        return;
    // Whatever is at the root's path from now on (the folder back, another
    // drive mounted there) is taken for the synced folder only once the
    // root check passes: until then nothing is applied either way, and
    // queued work is dropped for the full confirmation that runs the check.
    const QString root = context->syncdata->local;
    BlockIndex::syncRootRefused(root,
        QStringLiteral("The watch of the sync folder %1 was lost. Nothing is synced until it is checked")
            .arg(root));
    // Restarting from the last confirmed id makes the comparison cover what changed while the root
    // was unwatched.
    queue->resetToConfirm(lastConfirmed());
}

void HSyncManager::rewatchRoot()
{
    if (!context || !context->syncdata || stopping || !fs_events)
        return;
    log.info(QStringLiteral("Watching the sync root again: %1").arg(context->syncdata->local));
    // The old watcher is stopped and released before the new one starts, so two never report the
    // same root. If the new watch fails, that is logged and the session goes on.
    fs_events->stop();
    fs_events.reset();
    const Error err = watchFilesystem(*context->syncdata);
    if (err.code() != Error::NoError)
        log.warn(QStringLiteral("Unable to watch filesystem for events: %1").arg(err.message()));
}

Error HSyncManager::registerRemoteEvents(const HSync::syncdata &)
{
    note_client = HNote::create();
    // Push is optional: without a client the session starts all the same.
    if (!note_client)
        return Error();
    QPointer<HSyncManager> self(this);
    // Path notes describe file changes and go to add_remote_event, Meta notes go to
    // add_meta_event, and notes of another kind are dropped. The second callback passes on the
    // subscription once it is made.
    note_client->start(
        [self](std::shared_ptr<HNote::HNotification> note) {
            if (!self || !note)
                return;
            if (note->dataKind() == HNote::HNotification::Path)
                self->add_remote_event(*note);
            else if (note->dataKind() == HNote::HNotification::Meta)
                self->add_meta_event(*note);
        },
        [self](std::shared_ptr<HNote::subscription> sub) {
            if (self)
                self->subscribed_ok(std::move(sub));
        });
    return Error();
}

// Sources of new work are shut first, so nothing fresh reaches the queue while it is being
// aborted. The order matters most for the watcher and the push client, whose callbacks lead back
// into this manager.
Error HSyncManager::stop(std::function<void()> done)
{
    if (!context || stopping)
        return Error(Error::AlreadyStarted, QStringLiteral("Already stopped/stopping"));
    log.trace(QStringLiteral("stopping"));
    if (fs_events) {
        fs_events->stop();
        fs_events.reset();
    }
    // What waited to stand still is found by the next start's comparison.
    quiet_hold.reset();
    note_client.reset();
    BlockIndex::stop();
    // The value -1 means no timer is armed. A timer left running could fire into a session that is
    // shutting down.
    if (restart_timer != -1) {
        killTimer(restart_timer);
        restart_timer = -1;
    }
    if (token_wait)
        token_wait->cancel();
    // When abort returns false an event is still running: the callback is kept, stopping is set,
    // and the save and close are put off. Closing the context now would take it from under that
    // event. Without a queue there is nothing to wait for, and the stop finishes at once.
    if (queue && !queue->abort()) {
        log.debug(QStringLiteral("sync is busy. Will stop shortly"));
        stopping = true;
        stop_callback = std::move(done);
        return Error();
    }
    log.trace(QStringLiteral("stopped"));
    finishStop(done);
    return Error();
}

// The callback runs last, after the state is saved and the context closed, so whoever is told can
// rely on both being done. An empty callback is allowed.
void HSyncManager::finishStop(const std::function<void()> &done)
{
    // A state file that could not be written is logged there; the stop goes on.
    (void)saveStateOnClose();
    if (done)
        done();
}

// The state is written before the context is closed, while its sync data is still in use. The
// block index instance goes last; stop has already halted it.
Error HSyncManager::saveStateOnClose()
{
    if (context && context->syncdata) {
        if (!context->syncdata->save(stateFilePath(*context->syncdata)))
            log.warn(QStringLiteral("Unable to save syncstate on close"));
    }
    if (context)
        context->close();
    BlockIndex::destroyInstance();
    return Error();
}

qint32 HSyncManager::pathSyncState(const QString &path) const
{
    if (!queue || !context || !context->path_watcher)
        return 0;
    // The watcher numbers states differently from the shell: its 1 and 2 change places, 3 becomes
    // 4, and other values give 0, as does a session that isn't ready.
    switch (context->path_watcher->pathSyncState(path)) {
    case 1:
        return 2;
    case 2:
        return 1;
    case 3:
        return 4;
    default:
        return 0;
    }
}

// Gives a default HUuid when there is no session data, so callers needn't check the context first.
HUuid HSyncManager::lastConfirmed() const
{
    return context && context->syncdata ? context->syncdata->last_confirmed : HUuid();
}

// Changes the sync data held by the context, which is what saveStateOnClose writes to the state
// file. Without a session the value is dropped.
void HSyncManager::setLastConfirmed(const HUuid &uuid)
{
    if (context && context->syncdata)
        context->syncdata->last_confirmed = uuid;
}

// With a scale of 0.01, 10000 ms become 100. With 0.00001 the product is cut to 0 and raised to 1,
// since a zero interval would fire on every pass of the event loop.
int HSyncManager::scaled(int ms) const
{
    return qMax(1, int(ms * time_scale));
}

} // namespace HSync
