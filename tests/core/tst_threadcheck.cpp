// In a thread-checker build, the checker must see through Qt's queued calls
// both ways: a value handed over by a queued signal is no race, and a plain
// race inside a queued slot is still reported. Each case runs in a child
// process, whose report (exit code 66) the parent reads.
#include <QProcess>
#include <QThread>
#include <QtTest>
#include <cstdlib>

namespace {

const char *const CaseVariable = "HARVO_TST_THREADCHECK_CASE";

int shared = 0; // what the cases hand over, or race on

class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void take(int expected)
    {
        if (shared != expected)
            qFatal("handed-over value not seen");
        shared = expected + 1;
        emit done();
    }
signals:
    void done();
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void handOver(int value);
};

// "handover": write, queue, wait for the answer, read: ordered all the way.
// "race": the same, but the sender writes again without waiting.
int runCase(const QByteArray &which, int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Nothing is torn down: only the hand-over under test may cross threads.
    auto *thread = new QThread;
    auto *receiver = new Receiver;
    auto *sender = new Sender;
    receiver->moveToThread(thread);
    QObject::connect(sender, &Sender::handOver, receiver, &Receiver::take);
    QObject::connect(receiver, &Receiver::done, &app, &QCoreApplication::quit);
    thread->start();
    shared = 41;
    emit sender->handOver(41);
    if (which == "race")
        shared = 7;
    const int rc = app.exec();
    const bool seen = shared == 42;
    std::_Exit(which == "handover" && !seen ? 3 : rc);
}

} // namespace

class TestThreadCheck : public QObject
{
    Q_OBJECT

private slots:
    void queuedCallsAreSeenThrough_data();
    void queuedCallsAreSeenThrough();
};

void TestThreadCheck::queuedCallsAreSeenThrough_data()
{
    QTest::addColumn<QByteArray>("which");
    QTest::addColumn<bool>("reported");
    QTest::newRow("value handed over") << QByteArray("handover") << false;
    QTest::newRow("race inside the slot") << QByteArray("race") << true;
}

void TestThreadCheck::queuedCallsAreSeenThrough()
{
#if !defined(__SANITIZE_THREAD__)
    QSKIP("only a thread-checker build checks this");
#endif
    QFETCH(QByteArray, which);
    QFETCH(bool, reported);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CaseVariable), QString::fromLatin1(which));
    // The report this child is meant to make is read here, not gathered as
    // a failure of the suite.
    env.insert(QStringLiteral("TSAN_OPTIONS"),
        env.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":log_path=stderr"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QCOMPARE(output.contains("WARNING: ThreadSanitizer: data race"), reported);
    if (reported)
        QVERIFY2(output.contains("(anonymous namespace)::shared"), output.constData());
    else
        QVERIFY2(child.exitCode() == 0, output.constData());
}

int main(int argc, char **argv)
{
    const QByteArray which = qgetenv(CaseVariable);
    if (!which.isEmpty())
        return runCase(which, argc, argv);
    QCoreApplication app(argc, argv);
    TestThreadCheck test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threadcheck.moc"
