/*
 * Checks backupwrapper alone, with a FakeCoordinator in place of the engine and no second thread.
 * The wrapper passes start and stop on to the coordinator and turns its started and stopped
 * signals into calls of the callbacks it was given. The fake answers from the event loop, so a
 * test can look at the state between a call and its answer. Other tests cover calls the wrapper
 * answers on its own, a stop that gets no answer, and the plain relaying of signals and calls in
 * both directions.
 */
#include "folders/backupwrapper.h"

#include <QtTest>

// Stands in for the backup coordinator: records the calls it receives and
// answers them when told to.
class FakeCoordinator : public QObject
{
    Q_OBJECT

public:
    // Calls in the order they arrived, those with a path followed by it, so one comparison shows
    // what reached the coordinator and in which order.
    QStringList calls;
    // When false, a stop is recorded but never answered, which lets the wrapper's deadline run
    // out.
    bool answerStop = true;

public slots:
    void start()
    {
        calls << "start";
        // The answer is posted, so it comes after this slot has returned. The result is copied at
        // the time of the call, so a test has to set startResult before the start.
        QMetaObject::invokeMethod(
            this, [this, result = startResult] { emit started(result); }, Qt::QueuedConnection);
    }
    void stop()
    {
        calls << "stop";
        if (answerStop)
            QMetaObject::invokeMethod(
                this, [this] { emit stopped(Error()); }, Qt::QueuedConnection);
    }
    void retry_errors() { calls << "retry_errors"; }
    void set_sync_root(QString path) { calls << "set_sync_root " + path; }
    void abort_sync_downloads() { calls << "abort_sync_downloads"; }
    void sync_path_query_response(QString path, shellext::net::PathState)
    {
        calls << "sync_path_query_response " + path;
    }
    void attach_sync_downloads(QObject *) { calls << "attach_sync_downloads"; }

signals:
    void started(Error err);
    void stopped(Error err);
    void sync_path_query(QString path);
    void please_reupload(std::vector<QPair<QString, QString>> files);
    void share_file_path(QString path);

public:
    Error startResult;
};

class tst_BackupWrapper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void startAndStop();
    void secondStartIsRefusedAtOnce();
    void stopWhileIdleIsAnsweredAtOnce();
    void everyStopCallerHearsBack();
    void stopRightAfterStartKeepsOrder();
    void engineStoppingOnItsOwn();
    void failedStartReturnsToIdle();
    void unansweredStopTimesOut();
    void relays();

private:
    // The wrapper works on a pointer to the coordinator. Declared in this order, the members are
    // destroyed wrapper first.
    std::unique_ptr<FakeCoordinator> m_coordinator;
    std::unique_ptr<backupwrapper> m_wrapper;
};

void tst_BackupWrapper::init()
{
    // Replacing the coordinator first would delete it while the wrapper of the test before still
    // uses it.
    m_wrapper.reset();
    m_coordinator = std::make_unique<FakeCoordinator>();
    m_wrapper = std::make_unique<backupwrapper>(m_coordinator.get());
}

void tst_BackupWrapper::startAndStop()
{
    QList<Error> answers;
    QVERIFY(!backupwrapper::engineActive());
    m_wrapper->start([&answers](Error err) { answers << err; });
    // The wrapper counts as running as soon as start() returns, before the coordinator has
    // answered.
    QVERIFY(m_wrapper->isRunning());
    QVERIFY(backupwrapper::engineActive());
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.first().code(), Error::NoError);

    m_wrapper->stop([&answers](Error err) { answers << err; });
    QVERIFY(!m_wrapper->isRunning());
    QVERIFY(m_wrapper->isStopping());
    // While a stop is pending the wrapper is no longer running, but the engine still counts as
    // active. That ends only with the coordinator's answer.
    QVERIFY(backupwrapper::engineActive());
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers.last().code(), Error::NoError);
    QVERIFY(!m_wrapper->isStopping());
    QVERIFY(!backupwrapper::engineActive());
    QCOMPARE(m_coordinator->calls, QStringList({ "start", "stop" }));
}

void tst_BackupWrapper::secondStartIsRefusedAtOnce()
{
    int started = 0;
    Error refused;
    m_wrapper->start([&started](Error) { ++started; });
    m_wrapper->start([&refused](Error err) { refused = err; });
    // The refusal is delivered inside the second start(), so no wait is needed. The first caller
    // still gets its one answer later.
    QCOMPARE(refused.code(), Error::AlreadyStarted);
    QCOMPARE(refused.message(), QStringLiteral("Backup was already started"));
    QTRY_COMPARE(started, 1);
    QTest::qWait(20);
    QCOMPARE(started, 1);
    // A second start without a callback is refused the same way, quietly.
    m_wrapper->start(backupwrapper::Callback());
    QVERIFY(m_wrapper->isRunning());
    QCOMPARE(m_coordinator->calls, QStringList({ "start" }));
}

void tst_BackupWrapper::stopWhileIdleIsAnsweredAtOnce()
{
    QList<Error> answers;
    m_wrapper->stop([&answers](Error err) { answers << err; });
    // Answered before stop() returns and without a call to the coordinator, which would have
    // nothing to stop.
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().code(), Error::InvalidState);
    QVERIFY(m_coordinator->calls.isEmpty());
}

void tst_BackupWrapper::everyStopCallerHearsBack()
{
    m_wrapper->start({});
    // The call reaches the coordinator through the event loop, so the test waits for it before it
    // asks for the stop.
    QTRY_COMPARE(m_coordinator->calls.size(), 1);
    QStringList heard;
    m_wrapper->stop([&heard](Error) { heard << "first"; });
    // Joins the stop already under way: both callbacks are called, in the order they were given,
    // but the coordinator sees a single stop.
    m_wrapper->stop([&heard](Error) { heard << "second"; });
    QTRY_COMPARE(heard.size(), 2);
    QCOMPARE(heard, QStringList({ "first", "second" }));
    QTest::qWait(20);
    QCOMPARE(heard.size(), 2);
    QCOMPARE(m_coordinator->calls, QStringList({ "start", "stop" }));
}

void tst_BackupWrapper::stopRightAfterStartKeepsOrder()
{
    QStringList heard;
    m_wrapper->start([&heard](Error) { heard << "started"; });
    // The event loop has not turned since start(), so the start is still unanswered. The stop must
    // neither overtake it nor cost its caller the answer.
    m_wrapper->stop([&heard](Error) { heard << "stopped"; });
    QTRY_COMPARE(heard, QStringList({ "started", "stopped" }));
    QCOMPARE(m_coordinator->calls, QStringList({ "start", "stop" }));
    QVERIFY(!m_wrapper->isRunning());
}

void tst_BackupWrapper::engineStoppingOnItsOwn()
{
    m_wrapper->start({});
    QTRY_VERIFY(m_coordinator->calls.size() == 1);
    // No stop was asked for. Both objects live in this thread, so the wrapper has handled the
    // signal by the time emit returns and the checks need no wait.
    emit m_coordinator->stopped(Error());
    QVERIFY(!m_wrapper->isRunning());
    QVERIFY(!backupwrapper::engineActive());

    // Starts with an error because a default Error has the code NoError, and the wait below would
    // then pass before the callback ran.
    Error answer(QStringLiteral("none yet"));
    m_wrapper->start([&answer](Error err) { answer = err; });
    QTRY_COMPARE(answer.code(), Error::NoError);
    QVERIFY(m_wrapper->isRunning());
}

void tst_BackupWrapper::failedStartReturnsToIdle()
{
    m_coordinator->startResult = Error(Error::DatabaseError, QStringLiteral("broken"));
    Error answer;
    m_wrapper->start([&answer](Error err) { answer = err; });
    QTRY_COMPARE(answer.code(), Error::DatabaseError);
    QVERIFY(!m_wrapper->isRunning());
    QVERIFY(!backupwrapper::engineActive());
}

void tst_BackupWrapper::unansweredStopTimesOut()
{
    m_coordinator->answerStop = false;
    // Short enough to run out within the five seconds a QTRY_COMPARE waits by default.
    m_wrapper->setStopDeadline(100);
    m_wrapper->start({});
    QTRY_COMPARE(m_coordinator->calls.size(), 1);
    QList<Error> answers;
    m_wrapper->stop([&answers](Error err) { answers << err; });
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.first().code(), Error::Timeout);
    // The engine may still run: a later stop is tried again.
    QVERIFY(m_wrapper->isRunning());
    m_coordinator->answerStop = true;
    m_wrapper->stop([&answers](Error err) { answers << err; });
    // The second stop was sent to the coordinator again rather than joined to the one that timed
    // out, and this time its answer brings the wrapper back to idle.
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers.last().code(), Error::NoError);
    QVERIFY(!m_wrapper->isRunning());
}

void tst_BackupWrapper::relays()
{
    // The engine is not started in this test: relaying works in both directions while the wrapper
    // is idle.
    QSignalSpy shares(m_wrapper.get(), &backupwrapper::share_file_path);
    QSignalSpy queries(m_wrapper.get(), &backupwrapper::sync_path_query);
    QSignalSpy reuploads(m_wrapper.get(), &backupwrapper::please_reupload);
    emit m_coordinator->share_file_path("/s/a");
    emit m_coordinator->sync_path_query("/s/b");
    emit m_coordinator->please_reupload({ { "/a", "md5" } });
    QCOMPARE(shares.count(), 1);
    QCOMPARE(shares.first().first().toString(), QStringLiteral("/s/a"));
    QCOMPARE(queries.first().first().toString(), QStringLiteral("/s/b"));
    QCOMPARE(reuploads.count(), 1);

    // A signal on the wrapper's side, while the calls after it are methods. The comparison at the
    // end expects them to reach the coordinator in one common order.
    emit m_wrapper->abort_sync_downloads();
    m_wrapper->retry_errors();
    m_wrapper->set_sync_root("/home/a/Sync");
    m_wrapper->sync_path_query_response("/s/b", shellext::net::Updated);
    QObject sync;
    m_wrapper->attach_sync_downloads(&sync);
    QTRY_COMPARE(m_coordinator->calls,
        QStringList({ "abort_sync_downloads", "retry_errors", "set_sync_root /home/a/Sync",
            "sync_path_query_response /s/b", "attach_sync_downloads" }));
}

QTEST_GUILESS_MAIN(tst_BackupWrapper)
#include "tst_backupwrapper.moc"
