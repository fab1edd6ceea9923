// The HarvoClient program as a process: one instance per user, what a second
// start does, the end of the session, and the dump a crash leaves.
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QDirIterator>

#include <csignal>

class tst_ClientProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStart_data();
    void secondStart();
    void sessionEndLeavesCleanly_data();
    void sessionEndLeavesCleanly();
    void crashLeavesADump();

private:
    // Starts a set-up client that has finished its start, or fails the test.
    bool startRunning(ClientHome &home, QProcess &process);

    FakeServiceProcess m_service;
};

void tst_ClientProcess::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
}

bool tst_ClientProcess::startRunning(ClientHome &home, QProcess &process)
{
    if (!home.log().contains("Starting ") && home.setUpUnattended(m_service.host()) != 0)
        return false;
    const int before = home.log().count("Starting ");
    home.startClient(process);
    if (!process.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (home.log().count("Starting ") == before && clock.elapsed() < 20000)
        QTest::qWait(50);
    return home.log().count("Starting ") > before;
}

void tst_ClientProcess::secondStart_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("asksToShow");
    QTest::newRow("no arguments") << QStringList() << 0 << true;
    QTest::newRow("two arguments") << QStringList { "a", "b" } << 35 << false;
    QTest::newRow("set-up with its record") << QStringList { "--autosetup", "e30=" } << 35 << false;
    QTest::newRow("one argument") << QStringList { "--autosetup" } << 0 << true;
    QTest::newRow("three arguments") << QStringList { "a", "b", "c" } << 0 << true;
}

void tst_ClientProcess::secondStart()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, asksToShow);
    ClientHome home;
    QProcess first;
    QVERIFY(startRunning(home, first));

    QProcess second;
    home.startClient(second, args);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    if (asksToShow)
        QTRY_VERIFY_WITH_TIMEOUT(home.log().contains("Message from other: Show yourself!"), 10000);
    else
        QVERIFY(!home.log().contains("Message from other"));
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    QVERIFY(first.waitForFinished(20000));
}

void tst_ClientProcess::sessionEndLeavesCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_ClientProcess::sessionEndLeavesCleanly()
{
    QFETCH(int, signal);
    ClientHome home;
    QProcess client;
    QVERIFY(startRunning(home, client));
    QVERIFY(::kill(pid_t(client.processId()), signal) == 0);
    QVERIFY(client.waitForFinished(20000));
    // A thread left running would abort the program on its way out.
    const QByteArray output = client.readAll();
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
        (output.right(8000) + "\n--- log ---\n" + home.log().right(4000)).constData());
    QVERIFY2(!output.contains("Destroyed while thread"), "a thread outlived its object");
    // An object whose timer runs on another thread ended off that thread.
    QVERIFY2(
        !output.contains("Timers cannot be stopped from another thread"), output.right(4000).constData());
    QVERIFY(home.log().contains("Session ends"));

    // The instance is free again: a new start runs instead of asking the old one.
    QProcess again;
    QVERIFY(startRunning(home, again));
    again.terminate();
    QVERIFY(again.waitForFinished(20000));
}

void tst_ClientProcess::crashLeavesADump()
{
    ClientHome home;
    QProcess client;
    QVERIFY(startRunning(home, client));
    QVERIFY(::kill(pid_t(client.processId()), SIGSEGV) == 0);
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitStatus(), QProcess::CrashExit);

    QDirIterator dumps(home.logFolder(), { QStringLiteral("minidump_*.dmp") }, QDir::Files);
    QVERIFY(dumps.hasNext());
    const QString path = dumps.next();
    const QString stamp = QFileInfo(path).completeBaseName().mid(int(strlen("minidump_")));
    bool ok = false;
    const qint64 seconds = stamp.toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(qAbs(seconds - QDateTime::currentSecsSinceEpoch()) < 120);
    QFile dump(path);
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray text = dump.readAll();
    QVERIFY(text.startsWith("signal " + QByteArray::number(SIGSEGV) + "\n"));
    QVERIFY(text.contains("backtrace"));
    QVERIFY(text.contains("HarvoClient"));
    QVERIFY(client.readAll().contains("Minidump created"));
}

QTEST_GUILESS_MAIN(tst_ClientProcess)
#include "tst_clientprocess.moc"
