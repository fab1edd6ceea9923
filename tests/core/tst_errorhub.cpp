/*
 * Checks that Errorhub announces the first report of a code through new_error and later ones
 * through repeat_error, and that its count stays exact when several threads report at once. The
 * hub from instance() is shared by all tests here and remembers codes between them. Error::Locked
 * therefore belongs to the thread test, and a table row using it would upset the expected counts.
 */
#include "errorhub.h"

#include <QThread>
#include <QtTest>

#include <vector>

class TestErrorhub : public QObject
{
    Q_OBJECT

private slots:
    void announcesNewThenRepeats_data();
    void announcesNewThenRepeats();
    void reportsFromThreadsCountExactly();
};

void TestErrorhub::announcesNewThenRepeats_data()
{
    // Each row uses codes no other row reports: the hub lives for the run.
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("announced"); // n = new_error, r = repeat_error
    QTest::newRow("one code three times")
        << QList<int> { Error::ConnectionError, Error::ConnectionError, Error::ConnectionError } << "nrr";
    // Repeats are tracked per code, not against the previous report: the third report, Timeout,
    // follows HostNotFound and is still "r".
    QTest::newRow("two codes interleaved")
        << QList<int> { Error::Timeout, Error::HostNotFound, Error::Timeout, Error::HostNotFound } << "nnrr";
    QTest::newRow("no error is a code too") << QList<int> { Error::NoError, Error::NoError } << "nr";
}

void TestErrorhub::announcesNewThenRepeats()
{
    QFETCH(QList<int>, codes);
    QFETCH(QString, announced);
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    QCOMPARE(Errorhub::instance().get(), hub.get());
    QString seen;
    QList<Error> errors;
    QStringList contexts;
    // Builds one slot per signal. The kind is captured by value because the parameter is gone once
    // record() returns, while the three lists are captured by reference.
    auto record = [&](QChar kind) {
        return [&, kind](const Error &err, const QString &context) {
            seen += kind;
            errors.append(err);
            contexts.append(context);
        };
    };
    const auto a = connect(hub.get(), &Errorhub::new_error, this, record('n'));
    const auto b = connect(hub.get(), &Errorhub::repeat_error, this, record('r'));
    for (int i = 0; i < codes.size(); ++i) {
        // A different text still counts as the same error and keeps its text.
        const Error err(static_cast<Error::ErrorType>(codes.at(i)), QStringLiteral("text %1").arg(i));
        // Odd indexes use the overload with the context first, so both argument orders must give
        // the same result.
        if (i % 2)
            hub->reportError(QStringLiteral("ctx %1").arg(i), err);
        else
            hub->reportError(err, QStringLiteral("ctx %1").arg(i));
    }
    // The receiver and the hub outlive this call, so a connection left open would write into dead
    // local variables on the next row.
    disconnect(a);
    disconnect(b);
    QCOMPARE(seen, announced);
    for (int i = 0; i < codes.size(); ++i) {
        QCOMPARE(int(errors.at(i).code()), codes.at(i));
        QCOMPARE(errors.at(i).message(), QStringLiteral("text %1").arg(i));
        QCOMPARE(contexts.at(i), QStringLiteral("ctx %1").arg(i));
    }
    hub->logError(QStringLiteral("sync.unhandled.return"), QByteArray());
}

void TestErrorhub::reportsFromThreadsCountExactly()
{
    constexpr int threadCount = 4;
    constexpr int perThread = 100;
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    // Plain ints are enough, because the queued lambdas run in this test's thread and not in the
    // reporting ones.
    int fresh = 0;
    int repeats = 0;
    // Queued into this thread, as the application receives them.
    connect(
        hub.get(), &Errorhub::new_error, this, [&] { ++fresh; }, Qt::QueuedConnection);
    connect(
        hub.get(), &Errorhub::repeat_error, this, [&] { ++repeats; }, Qt::QueuedConnection);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Capturing hub by value gives each thread its own shared reference.
        threads.emplace_back(QThread::create([hub] {
            for (int i = 0; i < perThread; ++i)
                hub->reportError(Error(Error::Locked, QString()), QStringLiteral("sync-upload"));
        }));
        threads.back()->start();
    }
    // The wait blocks this thread's event loop, so the queued calls pile up and are delivered only
    // by the QTRY_COMPARE below. A QThread must also have finished before its destructor runs.
    for (auto &thread : threads)
        thread->wait();
    QTRY_COMPARE(fresh + repeats, threadCount * perThread);
    // Of 4 * 100 = 400 reports exactly one may be new, which leaves 399 repeats; two threads
    // racing on the first report would show up here.
    QCOMPARE(fresh, 1);
    QCOMPARE(hub->reportCount(Error::Locked), threadCount * perThread);
}

QTEST_GUILESS_MAIN(TestErrorhub)
#include "tst_errorhub.moc"
