/*
 * Runs a real HSyncManager against a fake service and push server, with a scripted factory
 * supplying the queue, so that a test sees which events the manager queues and decides how each
 * one ends. The push connection, token script and log file serve the whole run, while each test
 * gets a new factory. A typical test calls prepare(), then startAndSubscribe(), finishes the first
 * confirmation because local events are held back while it runs, and clears the added list. It
 * then sends one event or signal and compares what was queued.
 */
#include "manager/hsyncmanager.h"
#include "damageddatabase.h"
#include "scriptedevents.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "fakeuuid.h"
#include "filters/hignorelist.h"
#include "logging.h"
#include "pipeline/quietgate.h"
#include "push/hnote.h"
#include "push/pushfixture.h"
#include "session/hsynccontext.h"
#include "sessionfixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

using HSync::HSyncManager;
using HSync::QuietGate;
using HSync::SyncEvent;

class tst_HSyncManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startRefusals_data();
    void startRefusals();
    void startRebuildsAnUnusableDatabase_data();
    void startRebuildsAnUnusableDatabase();
    void startTwiceIsAlreadyStarted();
    void confirmationChosenFromSubscription_data();
    void confirmationChosenFromSubscription();
    void nullSubscriptionQueuesNothing();
    void stopDuringEventCompletesOnceAfterStateFile();
    void stopWhenIdleCompletesAtOnce();
    void finishedEventIsFreedAfterItsSignal();
    void finishedWorkIsToldOncePerKind();
    void failedConfirmationsBackOff();
    void connectionErrorsDoNotCount();
    void authFailureWaitsForFreshToken();
    void localEvents_data();
    void localEvents();
    void confirmingDropsEventsAndConfirmsOnceAfter();
    void burstQueuesOneLocalConfirmation();
    void folderNeedsAttentionResetsToConfirm();
    void deleteCancelsRunningUploadAndStillQueues();
    void badNameUploadsUnderItsFixedName();
    void reuploadQueuesInPairOrder();
    void blockedRetryWaitsForAnIdleQueue();
    void sharePageOnlyOnTheWebHost_data();
    void sharePageOnlyOnTheWebHost();
    void watcherEventsReachTheQueue();
    void lostRootWatchHoldsSyncUntilChecked();

private:
    // A database that holds the root, closed again so the manager opens it.
    void prepare(bool withRoot = true);
    // Returns the factory's queue, which the test borrows; null when the manager never asked for
    // one.
    ScriptedQueue *startManager(double timeScale = 1.0);
    // Starts and lets the push server's subscription through: the
    // confirmation it queues is then running.
    ScriptedQueue *startAndSubscribe();
    QString logText() const;

    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<FakePushServer> m_push;
    std::shared_ptr<FakeHfsModel> m_model;
    // Tests switch fail on and off and read the request count here while the manager runs.
    std::shared_ptr<FixedTokenSource::Script> m_tokens;
    std::shared_ptr<ScriptedFactory> m_factory;
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<HSyncManager> m_manager;
    QTemporaryDir m_logs;
    // Taken before m_newest, so it stands for a state the server has since moved past.
    QUuid m_older;
    QUuid m_newest;
};

void tst_HSyncManager::initTestCase()
{
    // The service has to be up first: its address goes into HNote::setup() below.
    QVERIFY(startPushService(m_service, m_push, m_model));
    // Files here are written a moment before their events; the wait for a
    // file to stand still has tests of its own.
    QuietGate::Timing noWait;
    noWait.quietMs = 0;
    QuietGate::setDefaultTiming(noWait);
    // The connection announces one subscription for the whole run.
    m_older = FakeUuid::next();
    m_newest = FakeUuid::next();
    // Set before the push client is set up, so that the subscription it receives already names
    // this uuid.
    m_push->setNewestUuid(m_newest);
    m_tokens = std::make_shared<FixedTokenSource::Script>();
    Hftp::set_token_source_factory(tokensFrom(m_tokens));
    HNote::setup(QStringLiteral("Desktop_Harvo 1.0"), m_service->webSocketUrl().toString(), true);
    // The log goes to a file because some tests read it back through logText() to check the reason
    // an event was ignored.
    QVERIFY(setup_logging(
        1, 10485760, m_logs.filePath(QStringLiteral("sync.log")), 64, hlog::RollingFileAppender));
}

void tst_HSyncManager::cleanupTestCase()
{
    // The push client is shut down before the token source is taken away.
    HNote::shutdown();
    Hftp::set_token_source_factory({});
    setup_logging(1, 10485760, m_logs.filePath(QStringLiteral("sync.log")), 255, 0);
}

void tst_HSyncManager::init()
{
    // A new factory means its queue pointer starts as null, so a failed start cannot hand out the
    // queue of an earlier test.
    m_factory = std::make_shared<ScriptedFactory>();
    HSync::SyncEventFactory::install(m_factory);
    // A test that broke off while tokens were refused would otherwise carry the refusal into the
    // next one.
    m_tokens->fail = false;
}

void tst_HSyncManager::cleanup()
{
    // Covers tests that leave the manager running; one that never got a session, or is already
    // stopping, is not asked again.
    if (m_manager && !m_manager->isStopping() && m_manager->sessionContext())
        (void)m_manager->stop({}); // not stopping yet: not refused
    // The manager goes before the session fixture, whose folder and configuration it was started
    // with.
    m_manager.reset();
    m_session.reset();
    HSync::SyncEventFactory::install({});
}

void tst_HSyncManager::prepare(bool withRoot)
{
    m_session = std::make_unique<SessionFixture>(withRoot);
    QVERIFY(m_session->loaded);
    // The fixture's own connection is closed and dropped here, while its config stays for start()
    // to use.
    m_session->context->close();
    m_session->context.reset();
}

ScriptedQueue *tst_HSyncManager::startManager(double timeScale)
{
    m_manager
        = std::make_unique<HSyncManager>(m_service->baseUrl().toString(), QString(), QStringLiteral("web"));
    // Has to precede start(), so that waits begun during the start are scaled too.
    m_manager->setTimeScale(timeScale);
    const Error err = m_manager->start(m_session->config);
    // A refused start only leaves a warning in the output; the caller notices it by the null
    // queue.
    if (err.code() != Error::NoError)
        qWarning() << "start failed" << err;
    return m_factory->queue;
}

ScriptedQueue *tst_HSyncManager::startAndSubscribe()
{
    // Waits shrink to a thousandth, so a retry due in 20 seconds comes after about 20 ms.
    ScriptedQueue *queue = startManager(0.001);
    if (!queue)
        return nullptr;
    // The subscription arrives through the event loop. The queue is idle at this point, so the
    // confirmation added for it becomes the current event at once.
    if (!QTest::qWaitFor([queue] { return queue->current() != nullptr; }, 10000))
        return nullptr;
    return queue;
}

QString tst_HSyncManager::logText() const
{
    QFile file(m_logs.filePath(QStringLiteral("sync.log")));
    // Reads the whole file anew on each call; an unreadable file gives an empty text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_HSyncManager::startRefusals_data()
{
    // A folder below the session's base that is deleted before the start; empty deletes nothing.
    QTest::addColumn<QString>("remove");
    QTest::addColumn<bool>("withRoot");
    QTest::addColumn<bool>("withFactory");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("no data folder") << "data" << true << true << int(Error::DoesNotExist)
                                    << "The application data directory does not exist. Sync cannot start";
    QTest::newRow("no sync root") << "Sync" << true << true << int(Error::DoesNotExist)
                                  << "The sync root does not exist. Sync cannot start";
    QTest::newRow("no sync events") << "" << true << false << int(Error::NotSetup)
                                    << "Sync events are not available. Sync cannot start";
}

void tst_HSyncManager::startRefusals()
{
    QFETCH(QString, remove);
    QFETCH(bool, withRoot);
    QFETCH(bool, withFactory);
    QFETCH(int, code);
    QFETCH(QString, text);
    prepare(withRoot);
    if (!remove.isEmpty())
        QVERIFY(QDir(m_session->base() + QLatin1Char('/') + remove).removeRecursively());
    // Taken away only now, since init() installs a factory before each test.
    if (!withFactory)
        HSync::SyncEventFactory::install({});
    // A local manager rather than m_manager, so cleanup() has nothing to stop.
    HSyncManager manager(m_service->baseUrl().toString(), QString(), QStringLiteral("web"));
    const Error err = manager.start(m_session->config);
    QCOMPARE(int(err.code()), code);
    QCOMPARE(err.message(), text);
    // A missing folder must be noticed before any session exists. Without a factory a session may
    // have been made, but it must not hold a database.
    if (code == Error::DoesNotExist)
        QVERIFY(!manager.sessionContext());
    else if (manager.sessionContext())
        QVERIFY(!manager.sessionContext()->database);
    // Asking for a path's state after a refused start must still give an answer.
    QCOMPARE(manager.pathSyncState(m_session->root()), 0);
}

void tst_HSyncManager::startRebuildsAnUnusableDatabase_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("keptAside");
    // Not a kind of damage that damageDatabase() knows, so the file stays whole; the root is
    // missing because prepare() is told to leave it out.
    QTest::newRow("no root folder row") << "noroot" << false;
    // An emptied or deleted file has no content left to keep, so no copy is expected beside it.
    QTest::newRow("emptied") << "truncate" << false;
    QTest::newRow("deleted") << "delete" << false;
    QTest::newRow("not a database") << "overwrite" << true;
    // Opens, with its header whole, and reads as a tree without its root.
    QTest::newRow("damaged inside") << "noise" << true;
}

// A database that knows nothing (or cannot be read) is made anew, and the
// first subscription compares everything, as for a new sync folder.
void tst_HSyncManager::startRebuildsAnUnusableDatabase()
{
    QFETCH(QString, damage);
    QFETCH(bool, keptAside);
    prepare(damage != QLatin1String("noroot"));
    const QString path = m_session->config->databasepath;
    QVERIFY(damageDatabase(path, damage));
    // With a readable database this value would lead to a mere local confirmation. The full one
    // expected below shows that the rebuild no longer relied on it.
    m_session->config->last_confirmed = m_newest;
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    QCOMPARE(queue->added.value(0), QStringLiteral("confirm ") + m_newest.toString());
    // One entry, the root: nothing was carried over from the old tree.
    QCOMPARE(m_manager->sessionContext()->folder_cache->size(), 1);
    // The file itself, with its journals beside it where it had any.
    QStringList aside
        = QFileInfo(path).dir().entryList({ QFileInfo(path).fileName() + QStringLiteral(".broken-*") });
    aside.erase(std::remove_if(aside.begin(), aside.end(),
                    [](const QString &name) {
                        return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"))
                            || name.endsWith(QLatin1String("-journal"));
                    }),
        aside.end());
    // The journals were filtered out above, so this counts copies of the database itself.
    QCOMPARE(aside.size(), keptAside ? 1 : 0);
}

void tst_HSyncManager::startTwiceIsAlreadyStarted()
{
    prepare();
    // No wait for the subscription here: the second call must be refused as soon as the first has
    // returned.
    QVERIFY(startManager());
    const Error again = m_manager->start(m_session->config);
    QCOMPARE(again.code(), Error::AlreadyStarted);
    QVERIFY(again == Error(Error::AlreadyStarted, QString()));
}

void tst_HSyncManager::confirmationChosenFromSubscription_data()
{
    QTest::addColumn<QString>("lastConfirmed");
    QTest::addColumn<QString>("expected");
    // The session's last_confirmed is left as the fixture made it, so there is no earlier state to
    // build on.
    QTest::newRow("creating state") << "none"
                                    << "confirm";
    // Nothing changed on the server since the last confirmation, so only the disk needs comparing.
    QTest::newRow("same as confirmed") << "same"
                                       << "localconfirm";
    QTest::newRow("newer than confirmed") << "older"
                                          << "confirm";
}

void tst_HSyncManager::confirmationChosenFromSubscription()
{
    QFETCH(QString, lastConfirmed);
    QFETCH(QString, expected);
    prepare();
    const QUuid older = m_older;
    const QUuid newest = m_newest;
    if (lastConfirmed == QLatin1String("same"))
        m_session->config->last_confirmed = newest;
    else if (lastConfirmed == QLatin1String("older"))
        m_session->config->last_confirmed = older;
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // The uuid is the announced one in every row; for the older row that means the target state,
    // not the one last confirmed.
    QCOMPARE(queue->added.value(0), expected + QLatin1Char(' ') + newest.toString());
}

void tst_HSyncManager::nullSubscriptionQueuesNothing()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // Forgets the confirmation queued at the start, which is still running, so that only the next
    // call can fill the list.
    queue->added.clear();
    // Carries no uuid. It is passed to the manager directly, because the fake server announces a
    // real one.
    auto sub = std::make_shared<HNote::subscription>();
    m_manager->subscribed_ok(sub);
    QVERIFY(queue->added.isEmpty());
}

void tst_HSyncManager::stopDuringEventCompletesOnceAfterStateFile()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // Makes the queue's abort() return false, so stop() has to wait for the running event.
    queue->current()->abortable = false;
    const QString stateFile = m_session->root() + QStringLiteral("/.harvoboxsyncstate");
    // Removed beforehand so that finding the file later proves this stop wrote it.
    QFile::remove(stateFile);
    int completions = 0;
    bool stateWritten = false;
    // NoError means the stop was accepted, not that it is done: the callback has not run yet.
    QCOMPARE(m_manager
                 ->stop([&] {
                     ++completions;
                     // Checked inside the callback, because the order matters: the state file must
                     // be on disk before anyone hears that sync has stopped.
                     stateWritten = QFile::exists(stateFile);
                 })
                 .code(),
        Error::NoError);
    QCOMPARE(completions, 0);
    QVERIFY(m_manager->isStopping());
    // The refused call has its own callback, which would raise the same counter; the count of 1
    // below shows that it was dropped.
    const Error again = m_manager->stop([&] { ++completions; });
    QCOMPARE(again.message(), QStringLiteral("Already stopped/stopping"));

    queue->finish();
    QCOMPARE(completions, 1);
    QVERIFY(stateWritten);
    QVERIFY(!m_manager->isStopping());
    // Carries out pending deleteLater() calls, to show that freeing the event does not complete
    // the stop again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(completions, 1);
}

void tst_HSyncManager::stopWhenIdleCompletesAtOnce()
{
    prepare();
    // A confirmation is still running here, but events are abortable by default, so the queue can
    // drop it without waiting.
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    int completions = 0;
    QCOMPARE(m_manager->stop([&] { ++completions; }).code(), Error::NoError);
    // Checked without turning the event loop: the callback ran inside stop().
    QCOMPARE(completions, 1);
    QVERIFY(QFile::exists(m_session->root() + QStringLiteral("/.harvoboxsyncstate")));
}

void tst_HSyncManager::finishedEventIsFreedAfterItsSignal()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // Becomes null by itself when the event is destroyed, which lets the test watch it without
    // owning it.
    QPointer<ScriptedEvent> ev = queue->current();
    bool aliveAfterManager = false;
    // Connected after the manager, so it runs once the manager has handled it.
    connect(queue, &HSync::SyncEventQueue::eventFinished, this,
        [&](SyncEvent *) { aliveAfterManager = !ev.isNull(); });
    queue->finish();
    QVERIFY(aliveAfterManager);
    // The deletion is left to the event loop, so it takes a wait to see it.
    QTRY_VERIFY_WITH_TIMEOUT(ev.isNull(), 5000);
}

// Once the queue is idle, the work of the finished events is told: one
// notice per kind (uploads, downloads, remote deletes) with all its files.
void tst_HSyncManager::finishedWorkIsToldOncePerKind()
{
    QList<QPair<int, qint64>> told;
    HSyncManager::setActivityNotifier([&told](const SyncActivity &activity) {
        told.append({ activity.kind, activity.count });
    });
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    QPointer<ScriptedEvent> ev = queue->current();
    QVERIFY(ev);
    // Three single records of kind 2 must come out as one notice with count 3.
    for (int i = 0; i < 3; ++i)
        ev->m_activities.append(SyncActivity(2, 1, OriginRecord()));
    ev->m_activities.append(SyncActivity(0, 4, OriginRecord()));
    // Kind 4 is not one of those told, so it is missing from the expected list.
    ev->m_activities.append(SyncActivity(4, 1, OriginRecord()));
    ev->m_activities.append(SyncActivity(6, 1, OriginRecord()));
    queue->finish();
    // The notices follow after finish() has returned, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 3, 10000);
    const QList<QPair<int, qint64>> expected { { 2, 3 }, { 0, 4 }, { 6, 1 } };
    QCOMPARE(told, expected);
}

void tst_HSyncManager::failedConfirmationsBackOff()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // Before any failure the interval is at its minimum.
    QCOMPARE(m_manager->restartIntervalMs(), HSyncManager::RestartMinMs);
    QList<int> intervals;
    for (int failure = 1; failure <= 8; ++failure) {
        // The outcome must be set before finish(), because the manager reads it while handling the
        // signal.
        queue->current()->fail();
        queue->finish();
        QCOMPARE(m_manager->confirmFailures(), failure);
        QVERIFY(m_manager->restartArmed());
        intervals << m_manager->restartIntervalMs();
        // Waits for the retry timer to queue a new confirmation. Even the longest interval of
        // 600000 ms lasts only about 600 ms at this time scale.
        QTRY_VERIFY_WITH_TIMEOUT(
            queue->current() && queue->current()->type() == SyncEvent::ConfirmState, 10000);
        QVERIFY(!m_manager->restartArmed());
    }
    // Doubles with each failure: 320000 would become 640000, which is over the limit, so it stays
    // at 600000 from the sixth failure on. The values are the unscaled ones.
    QCOMPARE(intervals, QList<int>({ 20000, 40000, 80000, 160000, 320000, 600000, 600000, 600000 }));
    // The confirmation started by the last retry ends without fail(), and one success clears the
    // count and the interval.
    queue->finish();
    QCOMPARE(m_manager->confirmFailures(), 0);
    QCOMPARE(m_manager->restartIntervalMs(), HSyncManager::RestartMinMs);
    QVERIFY(logText().contains(QStringLiteral("3 failed confirms.. scheduling restart int 10s")));
}

void tst_HSyncManager::connectionErrorsDoNotCount()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // Being offline says nothing about the state itself, so the retry is armed but the failure
    // count stays at zero.
    queue->current()->fail(Error(Error::ConnectionError, QStringLiteral("offline")));
    queue->finish();
    QCOMPARE(m_manager->confirmFailures(), 0);
    QVERIFY(m_manager->restartArmed());
    QTRY_VERIFY_WITH_TIMEOUT(queue->current() != nullptr, 10000);
}

void tst_HSyncManager::authFailureWaitsForFreshToken()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // The first confirmation ends well, so the failure below belongs to the upload alone.
    queue->finish();
    // Switched before the upload fails, so that the token the manager then asks for is refused as
    // well.
    m_tokens->fail = true;
    const int before = m_tokens->requests;
    queue->addEvent(m_factory->upload(m_session->local(QStringLiteral("a.txt")), false));
    queue->current()->fail(Error(Error::AuthenticationError, QStringLiteral("401")), true);
    queue->finish();
    QVERIFY(m_manager->authFailed());

    QVERIFY(m_session->write(QStringLiteral("b.txt")));
    queue->added.clear();
    // While authentication is broken the event is not queued, but the manager remembers that it
    // missed something.
    m_manager->local_filesystem_event(
        make_event(Event::Added, m_session->local(QStringLiteral("b.txt")), false));
    QVERIFY(m_manager->localEventsMissed());
    QVERIFY(queue->added.isEmpty());
    // Refused tokens are asked for again, not given up on.
    QTRY_VERIFY_WITH_TIMEOUT(m_tokens->requests >= before + 2, 10000);
    m_tokens->fail = false;
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->authFailed(), 10000);
    QVERIFY(!m_manager->localEventsMissed());
    // The missed upload is not replayed. One comparison with the disk replaces it, and its null
    // uuid shows that it comes from no server state.
    QCOMPARE(queue->added, QStringList({ QStringLiteral("localconfirm ") + HUuid().toString() }));
}

void tst_HSyncManager::localEvents_data()
{
    // Names the situation localEvents() builds before the event; empty means an idle queue with
    // nothing registered.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("newPath");
    // What the queue was given (relative paths), or the logged reason.
    QTest::addColumn<QString>("queued");
    QTest::addColumn<QString>("reason");

    QTest::newRow("new file") << "" << int(Event::Added) << false << "a.txt"
                              << ""
                              << "upload a.txt"
                              << "";
    QTest::newRow("changed file") << "" << int(Event::Updated) << false << "a.txt"
                                  << ""
                                  << "upload a.txt"
                                  << "";
    QTest::newRow("new folder") << "" << int(Event::Added) << true << "dir"
                                << ""
                                << "folder dir"
                                << "";
    QTest::newRow("deleted file") << "" << int(Event::Deleted) << false << "gone.txt"
                                  << ""
                                  << "delete gone.txt"
                                  << "";
    QTest::newRow("deleted folder") << "" << int(Event::Deleted) << true << "gonedir"
                                    << ""
                                    << "delete gonedir"
                                    << "";
    QTest::newRow("moved file") << "" << int(Event::Moved) << false << "a.txt"
                                << "b.txt"
                                << "move a.txt b.txt"
                                << "";
    QTest::newRow("moved folder") << "" << int(Event::Moved) << true << "dir"
                                  << "dir2"
                                  << "move dir dir2 dir"
                                  << "";
    // The old name was ignored and so never uploaded, which makes the move a new file.
    QTest::newRow("out of blacklisted") << "" << int(Event::Moved) << false << "~$a.txt"
                                        << "a.txt"
                                        << "upload a.txt"
                                        << "";
    // The reverse case: under its new name the file is no longer synced, so the old path is
    // deleted.
    QTest::newRow("into blacklisted") << "" << int(Event::Moved) << false << "a.txt"
                                      << "~$a.txt"
                                      << "delete a.txt"
                                      << "";
    // The ignore rules take a changed folder, the root too, before the factory.
    QTest::newRow("root changed") << "" << int(Event::Updated) << true << ""
                                  << ""
                                  << ""
                                  << "added is dir";
    QTest::newRow("folder changed") << "" << int(Event::Updated) << true << "dir"
                                    << ""
                                    << ""
                                    << "added is dir";
    // The test writes a.txt and dir, so this path is reported but is not on the disk.
    QTest::newRow("missing file") << "" << int(Event::Added) << false << "missing.txt"
                                  << ""
                                  << ""
                                  << "don't exist";
    QTest::newRow("our own write") << "busy" << int(Event::Updated) << false << "a.txt"
                                   << ""
                                   << ""
                                   << "own write";
    // The path alone is no echo: what the file holds now is the user's.
    QTest::newRow("edited after our own write") << "busythenedit" << int(Event::Updated) << false << "a.txt"
                                                << ""
                                                << "upload a.txt"
                                                << "";
    // Both ends of the move were registered together, which marks the report as an echo.
    QTest::newRow("our own rename") << "busyrename" << int(Event::Moved) << false << "a.txt"
                                    << "b.txt"
                                    << ""
                                    << "checkShouldIgnoreAndReleaseRename";
    // A folder we made: only its added report is our echo; a move of it is the user's.
    QTest::newRow("our own folder") << "madefolder" << int(Event::Added) << true << "made"
                                    << ""
                                    << ""
                                    << "own folder";
    QTest::newRow("our own folder moved by the user") << "madefolder" << int(Event::Moved) << true << "made"
                                                      << "made2"
                                                      << "move made made2 dir"
                                                      << "";
    // Our delete's echo is due only while the path is gone: once it was
    // there again, a delete of it is the user's.
    QTest::newRow("deleted again after our delete")
        << "deletedback" << int(Event::Deleted) << false << "back.txt"
        << ""
        << "delete back.txt"
        << "";
    QTest::newRow("download finishing") << "" << int(Event::Moved) << false << "a.txt.harvoboxdownload"
                                        << "a.txt"
                                        << ""
                                        << "rename is harvoboxdownload";
    // Lost changes are found by a comparison with the disk, never dropped.
    QTest::newRow("watcher overflow") << "" << int(Event::FolderChanged) << true << ""
                                      << ""
                                      << "localconfirm {00000000-0000-0000-0000-000000000000}"
                                      << "";
    // The new name is unknown, so neither a move nor a delete can be queued with confidence.
    QTest::newRow("rename split over reads") << "" << int(Event::MightHaveMoved) << false << "a.txt"
                                             << ""
                                             << "localconfirm {00000000-0000-0000-0000-000000000000}"
                                             << "";
    // The waiting comparison will find this change as well, so a second one is not queued.
    QTest::newRow("lost while a local confirmation waits")
        << "queuedconfirm" << int(Event::FolderChanged) << true << "dir"
        << ""
        << ""
        << "";
    QTest::newRow("recent delete") << "deleting" << int(Event::Deleted) << false << "gone.txt"
                                   << ""
                                   << ""
                                   << "is deleting";
    // Nothing new is queued: the running upload of another file takes the path in, which the
    // holder check at the end confirms.
    QTest::newRow("uploading") << "uploading" << int(Event::Updated) << false << "a.txt"
                               << ""
                               << ""
                               << "";
    QTest::newRow("joins queued upload") << "queuedupload" << int(Event::Added) << false << "a.txt"
                                         << ""
                                         << ""
                                         << "";
    // The same move is already running, so the watcher's report of it adds nothing.
    QTest::newRow("running move") << "runningmove" << int(Event::Moved) << true << "dir"
                                  << "dir2"
                                  << ""
                                  << "";
}

void tst_HSyncManager::localEvents()
{
    QFETCH(QString, setting);
    QFETCH(int, type);
    QFETCH(bool, isDir);
    QFETCH(QString, path);
    QFETCH(QString, newPath);
    QFETCH(QString, queued);
    QFETCH(QString, reason);
    prepare();
    QVERIFY(m_session->write(QStringLiteral("a.txt")));
    QVERIFY(m_session->mkdir(QStringLiteral("dir")));
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    // Events that arrive during a confirmation are not queued one by one, so it has to be over
    // first.
    queue->finish();
    QVERIFY(!queue->isBusy());

    // An empty path stands for the root itself, which needs no slash after it.
    const auto abs = [this](const QString &relative) {
        return relative.isEmpty() ? m_session->root() : m_session->local(relative);
    };
    // Strips the root wherever it occurs, so both paths of a move become relative.
    const auto rel
        = [this](QString text) { return text.replace(m_session->root() + QLatin1Char('/'), QString()); };
    auto context = m_manager->sessionContext();
    ScriptedEvent *holder = nullptr;
    if (setting == QLatin1String("busy"))
        context->ignore_list->addOwnWrite(abs(path));
    else if (setting == QLatin1String("busythenedit")) {
        // The order matters: the write is registered first, then the content changes, so the file
        // no longer matches what was noted.
        context->ignore_list->addOwnWrite(abs(path));
        QVERIFY(m_session->write(path, "the user's edit, made right after our own write\n"));
    } else if (setting == QLatin1String("busyrename"))
        context->ignore_list->addBusyPaths(abs(path), abs(newPath));
    else if (setting == QLatin1String("madefolder")) {
        // The folder is on disk after this call as well; the rename below depends on it.
        QVERIFY(context->folder_cache->createFolder(abs(path)) > 0);
        if (type == Event::Moved)
            QVERIFY(QDir().rename(abs(path), abs(newPath)));
    } else if (setting == QLatin1String("deletedback")) {
        // Plays the whole story: our delete is registered, the file comes back and is reported,
        // and then it is removed again before the event under test.
        context->ignore_list->addBusyPath(abs(path), HSync::BusyLocalDelete);
        QVERIFY(m_session->write(path));
        m_manager->local_filesystem_event(make_event(Event::Added, abs(path), false));
        QVERIFY(QFile::remove(abs(path)));
    } else if (setting == QLatin1String("deleting"))
        queue->recentDeletes << abs(path);
    else if (setting == QLatin1String("uploading")) {
        // The queue was idle, so this upload is the running event and current() returns it.
        queue->addEvent(m_factory->upload(abs(QStringLiteral("other.txt")), false));
        holder = queue->current();
    } else if (setting == QLatin1String("runningmove")) {
        queue->addEvent(m_factory->localMove(abs(path), abs(newPath), true));
    } else if (setting == QLatin1String("queuedconfirm")) {
        // A placeholder that takes the running slot, so that the confirmation after it stays in
        // the waiting list.
        queue->addEvent(m_factory->localDelete(abs(QStringLiteral("x"))));
        queue->addEvent(m_factory->confirmLocalState(HUuid()));
    } else if (setting == QLatin1String("queuedupload")) {
        queue->addEvent(m_factory->localDelete(abs(QStringLiteral("x"))));
        queue->addEvent(m_factory->upload(abs(QStringLiteral("other.txt")), false));
        // The delete is running, so the upload is the first waiting event.
        holder = queue->queued().value(0);
    }
    // Drops the texts of the setup, leaving only what the event under test adds.
    queue->added.clear();

    // Only text logged after this point is searched; an earlier row may have logged the same
    // reason.
    const int logMark = logText().size();
    m_manager->local_filesystem_event(
        make_event(type, abs(path), isDir, newPath.isEmpty() ? QString() : abs(newPath)));

    QStringList got;
    for (const QString &text : queue->added)
        got << rel(text);
    // Joined into one text, so an additional event or a different order fails too.
    QCOMPARE(got.join(QLatin1Char('|')), queued);
    // Polled, since the line need not have reached the file when the call returns.
    if (!reason.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(
            logText().mid(logMark).contains(QStringLiteral("Ignoring %1 >").arg(reason)), 5000);
    // An event that joined an upload leaves no trace in the added list, so the upload itself is
    // asked.
    if (holder)
        QVERIFY(holder->holdsPath(abs(path)));
}

void tst_HSyncManager::confirmingDropsEventsAndConfirmsOnceAfter()
{
    prepare();
    QVERIFY(m_session->write(QStringLiteral("a.txt")));
    QVERIFY(m_session->write(QStringLiteral("b.txt")));
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    QCOMPARE(queue->current()->type(), int(SyncEvent::ConfirmState));
    queue->added.clear();
    // Three reports for two files, none of which may be queued while the state is being compared.
    for (const char *name : { "a.txt", "b.txt", "a.txt" })
        m_manager->local_filesystem_event(
            make_event(Event::Updated, m_session->local(QString::fromLatin1(name)), false));
    QVERIFY(queue->added.isEmpty());
    // Read before finish(), after which the event no longer belongs to the queue and will be
    // freed.
    const HUuid uuid = queue->current()->uuid();
    queue->finish();
    // The follow-up carries the uuid just confirmed, not a null one, and appears once for all
    // three events.
    QCOMPARE(queue->added, QStringList({ QStringLiteral("localconfirm ") + uuid.toString() }));
}

void tst_HSyncManager::burstQueuesOneLocalConfirmation()
{
    prepare();
    QVERIFY(m_session->write(QStringLiteral("a.txt")));
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->finish();
    // A running upload takes the burst into itself; the meter still counts it.
    queue->addEvent(m_factory->upload(m_session->local(QStringLiteral("other.txt")), false));
    queue->added.clear();
    const QString path = m_session->local(QStringLiteral("a.txt"));
    // 200 events within one second, unless the second turns over; then again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // If the second changes during the loop, the burst may be split over two and stay under
        // the limit, so it is sent again, up to three times.
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < 200; ++i)
            m_manager->local_filesystem_event(make_event(Event::Updated, path, false));
        if (QDateTime::currentSecsSinceEpoch() == second)
            break;
    }
    // Stays at one even after repeated bursts, because a local confirmation that already waits is
    // not doubled.
    QCOMPARE(queue->added.count(QStringLiteral("localconfirm ") + HUuid().toString()), 1);
}

void tst_HSyncManager::folderNeedsAttentionResetsToConfirm()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->finish();
    // The first delete runs at once and the second waits, so the reset meets one event of each
    // sort.
    queue->addEvent(m_factory->localDelete(m_session->local(QStringLiteral("x"))));
    queue->addEvent(m_factory->localDelete(m_session->local(QStringLiteral("y"))));
    queue->added.clear();
    m_manager->local_filesystem_event(
        make_event(Event::FolderNeedsAttention, m_session->local(QStringLiteral("d")), true));
    // The waiting delete is gone and the confirmation has taken its place; the running delete is
    // not interrupted.
    QCOMPARE(queue->queued().size(), 1);
    QCOMPARE(queue->queued().first()->type(), int(SyncEvent::ConfirmState));
}

void tst_HSyncManager::deleteCancelsRunningUploadAndStillQueues()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->finish();
    const QString path = m_session->local(QStringLiteral("big.bin"));
    queue->addEvent(m_factory->upload(path, false));
    ScriptedEvent *upload = queue->current();
    queue->added.clear();
    m_manager->local_filesystem_event(make_event(Event::Deleted, path, false));
    // The running upload is told to let go of the file, but it is not aborted as a whole.
    QCOMPARE(upload->cancelled, QStringList({ path }));
    // The delete is queued behind the upload, which may already have sent something.
    QCOMPARE(queue->added, QStringList({ QStringLiteral("delete ") + path }));
}

void tst_HSyncManager::badNameUploadsUnderItsFixedName()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->finish();
    queue->added.clear();
    // The name spells é as a plain e followed by a combining accent; the fixed name below uses the
    // single composed character.
    QVERIFY(m_session->write(QString::fromUtf8("cafe\xcc\x81.txt")));
    const QString bad = m_session->local(QString::fromUtf8("cafe\xcc\x81.txt"));
    const QString fixed = m_session->local(QString::fromUtf8("caf\xc3\xa9.txt"));
    m_manager->local_filesystem_event(make_event(Event::Added, bad, false));
    QCOMPARE(queue->added, QStringList({ QStringLiteral("upload ") + fixed }));
    // The file itself was renamed on disk, not just the path in the event.
    QVERIFY(QFile::exists(fixed));
    // Our own rename is registered, so the watcher's report of it is an echo.
    QCOMPARE(m_manager->sessionContext()->ignore_list->size(), 1);
    m_manager->local_filesystem_event(make_event(Event::Moved, bad, false, fixed));
    // Still the one upload from before: the reported rename did not queue a move.
    QCOMPARE(queue->added.size(), 1);
}

void tst_HSyncManager::reuploadQueuesInPairOrder()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->added.clear();
    // The second value of each pair is the path to upload. The running confirmation does not
    // prevent these from being queued.
    m_manager->reupload_please({ { "1", "/p/a" }, { "2", "/p/b" }, { "3", "/p/c" } });
    QCOMPARE(queue->added,
        QStringList({ QStringLiteral("upload /p/a force"), QStringLiteral("upload /p/b force"),
            QStringLiteral("upload /p/c force") }));
}

void tst_HSyncManager::blockedRetryWaitsForAnIdleQueue()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->added.clear();
    // Offered as the block index offers it.
    HSync::BlockIndex *blocks = HSync::BlockIndex::instance();
    QVERIFY(blocks);
    // The confirmation is still running, so this offer is turned down. It is not kept for later
    // either: the list compared at the end holds one upload, from the second offer.
    emit blocks->TryBlockedUpload(QStringList { QStringLiteral("/r/a") });
    QVERIFY(queue->added.isEmpty());
    queue->finish();
    emit blocks->TryBlockedUpload(QStringList { QStringLiteral("/r/a") });
    QCOMPARE(queue->added, QStringList({ QStringLiteral("blocked upload /r/a") }));
}

void tst_HSyncManager::sharePageOnlyOnTheWebHost_data()
{
    QTest::addColumn<QString>("webHost");
    QTest::addColumn<QString>("shareId");
    QTest::addColumn<QString>("opened");
    QTest::newRow("brand host") << "web.harvo.test"
                                << "s1"
                                << "https://web.harvo.test/share/edit?uuid=s1";
    // The characters & and = are escaped, so an id cannot add parameters of its own to the
    // address.
    QTest::newRow("id is encoded") << "web.harvo.test"
                                   << "a&b=c"
                                   << "https://web.harvo.test/share/edit?uuid=a%26b%3Dc";
    // This row and the ones below hold something other than a plain host name; nothing is opened
    // then, instead of an address that leads elsewhere.
    QTest::newRow("host with a path") << "evil.test/x"
                                      << "s1"
                                      << "";
    QTest::newRow("host with credentials") << "me@evil.test"
                                           << "s1"
                                           << "";
    QTest::newRow("host with a scheme") << "http://evil.test"
                                        << "s1"
                                        << "";
    QTest::newRow("no host") << ""
                             << "s1"
                             << "";
    QTest::newRow("no share id") << "web.harvo.test"
                                 << ""
                                 << "";
}

void tst_HSyncManager::sharePageOnlyOnTheWebHost()
{
    QFETCH(QString, webHost);
    QFETCH(QString, shareId);
    QFETCH(QString, opened);
    // Never started: opening the page needs the web host and the share, not a running session.
    HSyncManager manager(QString(), QString(), webHost);
    QSignalSpy urls(&manager, &HSyncManager::openUrl);
    manager.GotViewShareCommand(HSync::SharedFolder(shareId, "/r/s", "/u/s", "u", {}));
    if (opened.isEmpty()) {
        QCOMPARE(urls.size(), 0);
    } else {
        QCOMPARE(urls.size(), 1);
        // Compared fully encoded, so the escapes in the id stay visible.
        QCOMPARE(urls.at(0).at(0).toUrl().toString(QUrl::FullyEncoded), opened);
    }
}

void tst_HSyncManager::watcherEventsReachTheQueue()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->finish();
    queue->added.clear();
    // A real write to disk: unlike the tests above, no event is passed in by hand, so this covers
    // the way from the watcher to the queue.
    QVERIFY(m_session->write(QStringLiteral("fresh.txt")));
    const QString expected = QStringLiteral("upload ") + m_session->local(QStringLiteral("fresh.txt"));
    // Searches the list instead of comparing it whole, because one write can reach the watcher as
    // several reports.
    QTRY_VERIFY_WITH_TIMEOUT(queue->added.contains(expected), 10000);
}

// The root's watch lost (moved away, its drive pulled): whatever is at its
// path afterwards may be another folder, so nothing from either side is
// applied until the confirmation queued in place of the rest has checked it.
void tst_HSyncManager::lostRootWatchHoldsSyncUntilChecked()
{
    prepare();
    ScriptedQueue *queue = startAndSubscribe();
    QVERIFY(queue);
    queue->finish();
    queue->added.clear();
    const QString root = m_session->root();
    // A sibling of the root, so the rename moves the folder itself and leaves nothing at the old
    // path.
    const QString aside = root + QStringLiteral("-aside");
    QVERIFY(QDir().rename(root, aside));
    QTRY_VERIFY_WITH_TIMEOUT(HSync::BlockIndex::isSyncRootRefused(), 10000);
    QCOMPARE(queue->added.size(), 1);
    // A full confirmation, not a local one, whose text begins with "localconfirm".
    QVERIFY2(queue->added.first().startsWith(QLatin1String("confirm ")), qPrintable(queue->added.first()));
    // The same folder returns to its place, yet sync stays held: being there again is no proof
    // until the confirmation has finished, and this test never finishes it.
    QVERIFY(QDir().rename(aside, root));
    QVERIFY(m_session->write(QStringLiteral("while-held.txt")));
    QTest::qWait(2500); // what the watcher and a drain would have handed on by now
    QCOMPARE(queue->added.size(), 1);
    QVERIFY(HSync::BlockIndex::isSyncRootRefused());
}

QTEST_GUILESS_MAIN(tst_HSyncManager)
#include "tst_hsyncmanager.moc"
