/*
 * Drives Sync through its public calls, with its real worker thread, and checks how it orders,
 * merges and refuses start, stop, move and query requests. Some answers come inside the call and
 * others later through the event loop, so a check without a wait means that the answer must
 * already be there. The service and the scripted event factory last for the whole run, while each
 * test gets a new session and a new Sync. The setup saves the state file and lets go of the
 * database before Sync loads that state.
 */
#include "front/sync.h"

#include "blocks/blockerror.h"
#include "blocks/blockindex.h"
#include "fakeuuid.h"
#include "manager/scriptedevents.h"
#include "push/hnote.h"
#include "push/pushfixture.h"
#include "sessionfixture.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using HSync::Sync;

// Stands in for the problems list: records what the block relay sends.
class BlockModel : public QObject, public HSync::BlockProblems
{
    Q_OBJECT

public:
    void added_block(transforms::blockerror_ptr record) override { added << record; }
    void removed_block(int id) override { removed << id; }

    // Grows with each report and is never emptied, so its size also reveals a problem that was
    // reported twice. The ids in removed match the id of a record in added.
    QList<transforms::blockerror_ptr> added;
    QList<int> removed;
};

// The front end over the real thread wrapper and sync manager, with the
// fake service's API and push endpoint; events are scripted.
class tst_SyncFrontEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startTwiceBeforeTheAnswer();
    void startWithoutConfigurationFails();
    void stopWhileStartingRunsAfterTheStart();
    void stopTwiceSendsOneRequest();
    void stopWhenIdleAnswersAtOnce();
    void queries();
    void duplicateQueriesShareOneAnswer();
    void twoMovesEachGetAnAnswer();
    void moveRefusedWhileStarted();
    void startRefusedWhileMoving();
    void blockRelayFollowsRestarts();
    void stopThreadEndsARunningSession();
    void startWaitsUntilItCanStart_data();
    void startWaitsUntilItCanStart();
    void stopWhileWaitingEndsTheWait();

private:
    bool startSync();
    bool stopSync();

    // Declared first and so destroyed last: a Sync talks to this service until its thread has
    // ended.
    SyncPushFixture m_fixture;
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<Sync> m_sync;
};

void tst_SyncFrontEnd::initTestCase()
{
    QVERIFY(m_fixture.start());
    HSync::SyncEventFactory::install(std::make_shared<ScriptedFactory>());
}

void tst_SyncFrontEnd::cleanupTestCase()
{
    HSync::SyncEventFactory::install({});
}

void tst_SyncFrontEnd::init()
{
    m_session = std::make_unique<SessionFixture>(true, QStringLiteral("anna"));
    QVERIFY(m_session->loaded);
    // The session's own hold on the database must end here, because the engine opens the same file
    // later from its worker thread.
    m_session->context->close();
    m_session->context.reset();
    QVERIFY(m_session->config->save(m_session->config->statePath()));
    m_sync = std::make_unique<Sync>(m_fixture.service->baseUrl().toString(),
        m_fixture.service->baseUrl().toString(), QStringLiteral("web.example"));
    QVERIFY(m_sync->threadRunning());
    QVERIFY(m_sync->loadState(*m_session->config));
}

// The order matters: stop the session, end the thread, destroy the Sync, and only then drop the
// session whose files it was using. isRunning() is also true for a start that is still waiting, so
// such a start is stopped here as well.
void tst_SyncFrontEnd::cleanup()
{
    if (m_sync && m_sync->isRunning())
        stopSync();
    if (m_sync)
        m_sync->stopThread();
    QVERIFY(!m_sync || !m_sync->threadRunning());
    m_sync.reset();
    m_session.reset();
}

// Waits up to ten seconds for the answer. The result begins as an error, so only a real NoError
// answer makes this true.
bool tst_SyncFrontEnd::startSync()
{
    bool done = false;
    Error result(Error::UnkownError, QStringLiteral("no answer"));
    m_sync->start([&](Error err) {
        result = err;
        done = true;
    });
    return QTest::qWaitFor([&] { return done; }, 10000) && result.code() == Error::NoError;
}

// True says only that an answer came in time; the error it carried is not looked at.
bool tst_SyncFrontEnd::stopSync()
{
    bool done = false;
    m_sync->stop([&](Error) { done = true; });
    return QTest::qWaitFor([&] { return done; }, 10000);
}

// A second start before the first is answered joins it: both callbacks are served by one start, in
// the order of the calls. The 0 in each text is the number of NoError.
void tst_SyncFrontEnd::startTwiceBeforeTheAnswer()
{
    QStringList answers;
    m_sync->start([&](Error err) { answers << QStringLiteral("first %1").arg(err.code()); });
    m_sync->start([&](Error err) { answers << QStringLiteral("second %1").arg(err.code()); });
    QVERIFY(answers.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(answers, (QStringList { "first 0", "second 0" }), 10000);
    // A query travels behind any second start answer: none came.
    bool answered = false;
    m_sync->query(m_session->root(), [&](Error, QString, qint32) { answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    QVERIFY(m_sync->isStarted());
}

// The failed loadState also ends the use of the configuration that init() had loaded, so the start
// answers InvalidState instead of running with old data.
void tst_SyncFrontEnd::startWithoutConfigurationFails()
{
    QVERIFY(QFile::remove(m_session->config->statePath()));
    QVERIFY(!m_sync->loadState(*m_session->config));
    Error result;
    bool done = false;
    m_sync->start([&](Error err) {
        result = err;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QCOMPARE(result.code(), Error::InvalidState);
    QVERIFY(!m_sync->isRunning());
}

// A stop sent during a start that can succeed does not cancel it. The start is answered first with
// success, then the stop runs, and the downloads are aborted once.
void tst_SyncFrontEnd::stopWhileStartingRunsAfterTheStart()
{
    QSignalSpy aborts(m_sync.get(), &Sync::abort_sync_downloads);
    QStringList answers;
    m_sync->start([&](Error err) { answers << QStringLiteral("start %1").arg(err.code()); });
    m_sync->stop([&](Error err) { answers << QStringLiteral("stop %1").arg(err.code()); });
    QVERIFY(answers.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(answers, (QStringList { "start 0", "stop 0" }), 10000);
    QVERIFY(!m_sync->isRunning());
    QCOMPARE(aborts.count(), 1);
}

void tst_SyncFrontEnd::stopTwiceSendsOneRequest()
{
    QVERIFY(startSync());
    // Created after the start, so it counts only what the two stops cause: both get an answer, but
    // the abort goes out once.
    QSignalSpy aborts(m_sync.get(), &Sync::abort_sync_downloads);
    QStringList answers;
    m_sync->stop([&](Error err) { answers << QStringLiteral("a %1").arg(err.code()); });
    m_sync->stop([&](Error err) { answers << QStringLiteral("b %1").arg(err.code()); });
    QTRY_COMPARE_WITH_TIMEOUT(answers, (QStringList { "a 0", "b 0" }), 10000);
    QCOMPARE(aborts.count(), 1);
    QVERIFY(!m_sync->isRunning());
    // The next session builds everything again.
    QVERIFY(startSync());
}

// No event loop runs between the call and the check, so the callback must have been called inside
// stop().
void tst_SyncFrontEnd::stopWhenIdleAnswersAtOnce()
{
    bool done = false;
    m_sync->stop([&](Error err) {
        QCOMPARE(err.code(), Error::NoError);
        done = true;
    });
    QVERIFY(done);
}

void tst_SyncFrontEnd::queries()
{
    // Stopped: at once, with the engine not open.
    Error error;
    // -1 stands for no answer yet. It is set again before the second query, because the wait below
    // ends as soon as the value changes.
    qint32 state = -1;
    m_sync->query(m_session->root(), [&](Error err, QString, qint32 s) {
        error = err;
        state = s;
    });
    QCOMPARE(error.code(), Error::NotOpen);
    QCOMPARE(state, qint32(HSync::PathState::Working));

    QVERIFY(startSync());
    state = -1;
    m_sync->query(m_session->root(), [&](Error err, QString path, qint32 s) {
        error = err;
        QCOMPARE(path, m_session->root());
        state = s;
    });
    QTRY_VERIFY_WITH_TIMEOUT(state != -1, 10000);
    QCOMPARE(error.code(), Error::NoError);
}

// The three queries are sent before the event loop runs, so all are pending together. Each
// callback must still be called once, and the last line requires all three states to be equal.
void tst_SyncFrontEnd::duplicateQueriesShareOneAnswer()
{
    QVERIFY(startSync());
    QList<qint32> states;
    const QString path = m_session->local(QStringLiteral("a.txt"));
    for (int i = 0; i < 3; ++i)
        m_sync->query(path, [&](Error err, QString, qint32 s) {
            QCOMPARE(err.code(), Error::NoError);
            states << s;
        });
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 3, 10000);
    QCOMPARE(states.count(states.first()), 3);
}

// The second move is refused inside its own call, as the check without a wait shows, and the first
// goes on undisturbed.
void tst_SyncFrontEnd::twoMovesEachGetAnAnswer()
{
    const QString first = m_session->base() + QStringLiteral("/First");
    const QString second = m_session->base() + QStringLiteral("/Second");
    Error firstError(Error::UnkownError, QStringLiteral("no answer"));
    std::shared_ptr<HSync::syncdata> moved;
    Error secondError;
    m_sync->move(first, [&](Error err, std::shared_ptr<HSync::syncdata> data) {
        firstError = err;
        moved = data;
    });
    m_sync->move(second, [&](Error err, std::shared_ptr<HSync::syncdata>) { secondError = err; });
    QCOMPARE(secondError.code(), Error::InvalidState);
    // The pointer is filled only by the first move's callback, so waiting for it is waiting for
    // that answer.
    QTRY_VERIFY_WITH_TIMEOUT(moved, 10000);
    QCOMPARE(firstError.code(), Error::NoError);
    QCOMPARE(moved->local, first + QStringLiteral("/Sync"));
    // The moved configuration becomes the current one by itself, which is why the start below
    // needs no new loadState().
    QCOMPARE(m_sync->currentConfiguration()->local, moved->local);
    QVERIFY(QFileInfo(moved->statePath()).isFile());
    QVERIFY(!QFileInfo::exists(second + QStringLiteral("/Sync")));
    // Sync starts in the moved folder.
    QVERIFY(startSync());
}

// The refusal comes inside the call, and its callback gets an empty configuration object, not a
// null pointer.
void tst_SyncFrontEnd::moveRefusedWhileStarted()
{
    QVERIFY(startSync());
    Error error;
    std::shared_ptr<HSync::syncdata> data;
    m_sync->move(
        m_session->base() + QStringLiteral("/Elsewhere"), [&](Error err, std::shared_ptr<HSync::syncdata> d) {
            error = err;
            data = d;
        });
    QCOMPARE(error.code(), Error::InvalidState);
    QVERIFY(data && data->local.isEmpty());
    QVERIFY(QFileInfo(m_session->root()).isDir());
}

void tst_SyncFrontEnd::startRefusedWhileMoving()
{
    bool moved = false;
    m_sync->move(m_session->base() + QStringLiteral("/Elsewhere"),
        [&](Error, std::shared_ptr<HSync::syncdata>) { moved = true; });
    Error error;
    m_sync->start([&](Error err) { error = err; });
    QCOMPARE(error.code(), Error::InvalidState);
    QCOMPARE(error.message(), QStringLiteral("sync is moving. cannot start yet"));
    // The move is still under way after the refusal. Waiting keeps the local variable alive for
    // its callback and keeps cleanup() from running in the middle of the move.
    QTRY_VERIFY_WITH_TIMEOUT(moved, 10000);
}

// The relay is connected once, before any session exists, and must deliver from the block index of
// each later session.
void tst_SyncFrontEnd::blockRelayFollowsRestarts()
{
    // Qt needs the type registered to carry it in a queued signal from the worker thread to this
    // one.
    qRegisterMetaType<transforms::blockerror_ptr>("transforms::blockerror_ptr");
    BlockModel model;
    m_sync->connectBlockIndex(&model);
    for (const QString name : { "one.txt", "two.txt" }) {
        QVERIFY(startSync());
        // Handed over by the start's answer, so read safely here.
        HSync::BlockIndex *index = HSync::BlockIndex::instance();
        QVERIFY(index);
        const QString path = m_session->local(name);
        // Runs the lambda in the thread that the index lives in. It may run after this statement
        // has finished, so the path is captured by value.
        QMetaObject::invokeMethod(
            index, [path] { HSync::BlockIndex::addBlock(HSync::Block(HSync::BlockedUploadFile, path)); });
        QTRY_VERIFY_WITH_TIMEOUT(!model.added.isEmpty() && model.added.last()->path == path, 10000);
        QVERIFY(stopSync());
    }
    // One record for each round: the second session does not report the first one's block again.
    // The differing ids keep a later removal from matching the wrong record.
    QCOMPARE(model.added.size(), 2);
    QVERIFY(model.added.at(0)->id != model.added.at(1)->id);
}

// No stop() comes first, so stopThread() has to bring the running session to an end by itself.
void tst_SyncFrontEnd::stopThreadEndsARunningSession()
{
    QVERIFY(startSync());
    m_sync->stopThread();
    QVERIFY(!m_sync->threadRunning());
}

namespace {

// Another connection holds the database's write lock: reading it answers "busy".
struct DatabaseLock
{
    QString name = QStringLiteral("tst-syncfrontend-lock");
    // The steps are chained, so held is true only if the database opened and all three statements
    // ran. The new table is a write inside the open transaction, and release() rolls it back.
    explicit DatabaseLock(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // In exclusive locking mode even a write-ahead-logged file is closed to others.
        held = db.open() && QSqlQuery(db).exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"))
            && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"))
            && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS lock_holder (x)"));
    }
    ~DatabaseLock() { release(); }
    // May be called twice: after an explicit release the destructor finds the connection name gone
    // and returns.
    void release()
    {
        if (!QSqlDatabase::contains(name))
            return;
        {
            // This handle must go out of scope before removeDatabase(), which expects that nothing
            // still uses the connection. The inner block sees to that.
            QSqlDatabase db = QSqlDatabase::database(name);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    bool held = false;
};

} // namespace

// Each row names an obstacle and the type of problem the start must report for it.
void tst_SyncFrontEnd::startWaitsUntilItCanStart_data()
{
    QTest::addColumn<bool>("folderGone");
    QTest::addColumn<int>("blockType");
    QTest::newRow("sync folder renamed away") << true << int(HSync::BlockMissingDRoot);
    QTest::newRow("database locked by another program") << false << int(HSync::BlockSyncDatabase);
}

// A start that finds its folder or its database unusable does not end: the
// user sees a sync problem, and the start is tried again until it succeeds.
void tst_SyncFrontEnd::startWaitsUntilItCanStart()
{
    QFETCH(bool, folderGone);
    QFETCH(int, blockType);
    qRegisterMetaType<transforms::blockerror_ptr>("transforms::blockerror_ptr");
    BlockModel model;
    m_sync->connectBlockIndex(&model);
    // Shortens the pauses between tries to a hundredth, so a pause of 10 s would take 0.1 s and
    // several tries fit into the wait below.
    m_sync->setStartRetryScale(0.01);
    const QString root = m_session->root();
    const QString aside = root + QStringLiteral("-aside");
    std::unique_ptr<DatabaseLock> lock;
    if (folderGone) {
        QVERIFY(QDir().rename(root, aside));
    } else {
        lock = std::make_unique<DatabaseLock>(m_session->config->databasepath);
        QVERIFY(lock->held);
    }

    QList<int> answers;
    m_sync->start([&](Error err) { answers << err.code(); });
    QTRY_VERIFY_WITH_TIMEOUT(!model.added.isEmpty(), 20000);
    QCOMPARE(model.added.first()->type, blockType);
    QCOMPARE(model.added.first()->path, folderGone ? root : m_session->config->databasepath);
    QVERIFY(!model.added.first()->detail.isEmpty());
    // Still waiting, not failed, after several more tries.
    QTest::qWait(1500);
    QVERIFY(answers.isEmpty());
    // The two differ while a start is waiting: isRunning() is already true, isStarted() only once
    // the start has succeeded.
    QVERIFY(m_sync->isRunning() && !m_sync->isStarted());
    // The further tries met the same obstacle, yet the problem was reported only once.
    QCOMPARE(model.added.size(), 1);

    if (folderGone)
        QVERIFY(QDir().rename(aside, root));
    else
        lock->release();
    // Exactly one answer, however many tries it took. After it the reported problem must be
    // withdrawn under the same id.
    QTRY_COMPARE_WITH_TIMEOUT(answers, QList<int> { 0 }, 30000);
    QVERIFY(m_sync->isStarted());
    QTRY_COMPARE_WITH_TIMEOUT(model.removed, QList<int> { model.added.first()->id }, 10000);
}

// Unlike a start that is about to succeed, a waiting one is ended by the stop: it is answered
// first, with the error that kept it waiting, and then the stop succeeds. The reported problem is
// withdrawn too.
void tst_SyncFrontEnd::stopWhileWaitingEndsTheWait()
{
    BlockModel model;
    m_sync->connectBlockIndex(&model);
    m_sync->setStartRetryScale(0.01);
    const QString root = m_session->root();
    QVERIFY(QDir().rename(root, root + QStringLiteral("-aside")));
    QStringList answers;
    m_sync->start([&](Error err) { answers << QStringLiteral("start %1").arg(err.code()); });
    QTRY_VERIFY_WITH_TIMEOUT(!model.added.isEmpty(), 20000);
    m_sync->stop([&](Error err) { answers << QStringLiteral("stop %1").arg(err.code()); });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
    QCOMPARE(answers.at(0), QStringLiteral("start %1").arg(int(Error::DoesNotExist)));
    QCOMPARE(answers.at(1), QStringLiteral("stop 0"));
    QVERIFY(!m_sync->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(model.removed.size(), 1, 10000);
    // No start is tried behind the stop's back.
    QVERIFY(QDir().rename(root + QStringLiteral("-aside"), root));
    // The folder is back in place, so a try still scheduled would now succeed and show up as
    // running. With the shortened pauses half a second gives it time to happen.
    QTest::qWait(500);
    QVERIFY(!m_sync->isRunning());
}

QTEST_GUILESS_MAIN(tst_SyncFrontEnd)
#include "tst_syncfrontend.moc"
