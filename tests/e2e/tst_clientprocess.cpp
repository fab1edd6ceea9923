// The HarvoClient program as a process: one instance per user, what a second
// start does, the end of the session, and the dump a crash leaves.
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QDirIterator>
#include <QScopeGuard>

#include <csignal>

// Runs real client processes against one fake service and judges them from outside, by exit codes,
// output, log lines and files left behind. Each test makes its own home, and startRunning() sets
// it up on first use and waits for a new start line in the log. startInSession() gives a client
// another runtime folder on the same home, which is how a second session is imitated. freeze()
// stops a client so that the tests can compare the home before and after, or kill it at a chosen
// moment. A frozen client must be continued or killed before it can be waited for.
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
    void otherSessionOnTheDataFolder_data();
    void otherSessionOnTheDataFolder();
    void lockOfAKilledClientIsTakenOver();

private:
    // Starts a set-up client that has finished its start, or fails the test.
    bool startRunning(ClientHome &home, QProcess &process, const QString &runtime = QString());
    // Starts the client as another session of the same user does: with a runtime folder of its own.
    static void startInSession(
        const ClientHome &home, QProcess &process, const QString &runtime, const QStringList &args = {});
    // Stops the process where it holds no settings lock, and waits until it has stopped.
    static bool freeze(const ClientHome &home, QProcess &process);
    // Every file of the home but those below skipped: path, size, modification time.
    static QStringList snapshot(const ClientHome &home, const QString &skipped);

    // Shared by all tests and rows, so its counts and devices carry over from one to the next;
    // tests compare them before and after instead of expecting fixed values.
    FakeServiceProcess m_service;
};

void tst_ClientProcess::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
}

// Returns false instead of using QVERIFY, which can only leave a function without a return value;
// callers wrap the call in QVERIFY themselves.
bool tst_ClientProcess::startRunning(ClientHome &home, QProcess &process, const QString &runtime)
{
    // A home whose log already has a start line was set up earlier, so a later call on it goes
    // straight to starting the client.
    if (!home.log().contains("Starting ") && home.setUpUnattended(m_service.host()) != 0)
        return false;
    // Counted after the set-up and before the start, so that older lines are not taken for this
    // one. With one line in the log already, the loop below waits for the second.
    const int before = home.log().count("Starting ");
    if (runtime.isEmpty())
        home.startClient(process);
    else
        startInSession(home, process, runtime);
    if (!process.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (home.log().count("Starting ") == before && clock.elapsed() < 20000)
        QTest::qWait(50);
    // The log is read once more, so a line written just as the time ran out still counts.
    return home.log().count("Starting ") > before;
}

// Exactly two arguments end the second start with 35 and leave the first client undisturbed. With
// none, one or three it ends with 0 and the first client is asked to show itself, so "--autosetup"
// without its record counts as an ordinary start.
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
    // The first client may log the message after the second process has ended, so its arrival is
    // waited for.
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
    // QProcess reports a process ended by a signal as CrashExit, so this passes only if the client
    // handles the signal and exits by itself with 0.
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
        (output.right(8000) + "\n--- log ---\n" + home.log().right(4000)).constData());
    QVERIFY2(!output.contains("Destroyed while thread"), "a thread outlived its object");
    // An object whose timer runs on another thread ended off that thread.
    QVERIFY2(
        !output.contains("Timers cannot be stopped from another thread"), output.right(4000).constData());
    QVERIFY(home.log().contains("Session ends"));

    // The instance is free again: a new start runs instead of asking the old one.
    QProcess again;
    // The log of this home has a start line by now, so the set-up is skipped and only a further
    // start line makes this succeed.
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
    // The client has to write its dump and still end by the signal; a handler that simply exited
    // would be reported as NormalExit.
    QCOMPARE(client.exitStatus(), QProcess::CrashExit);

    QDirIterator dumps(home.logFolder(), { QStringLiteral("minidump_*.dmp") }, QDir::Files);
    QVERIFY(dumps.hasNext());
    const QString path = dumps.next();
    // The name carries the time in seconds since 1970: "minidump_1700000000.dmp" has the base name
    // "minidump_1700000000", and dropping the first 9 characters leaves "1700000000". It must be a
    // whole number within two minutes of now.
    const QString stamp = QFileInfo(path).completeBaseName().mid(int(strlen("minidump_")));
    bool ok = false;
    const qint64 seconds = stamp.toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(qAbs(seconds - QDateTime::currentSecsSinceEpoch()) < 120);
    QFile dump(path);
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray text = dump.readAll();
    // On Linux SIGSEGV is 11, so the text starts with "signal 11"; the line break keeps a longer
    // number from matching.
    QVERIFY(text.startsWith("signal " + QByteArray::number(SIGSEGV) + "\n"));
    QVERIFY(text.contains("backtrace"));
    QVERIFY(text.contains("HarvoClient"));
    QVERIFY(client.readAll().contains("Minidump created"));
}

// Only XDG_RUNTIME_DIR differs from the home's usual environment, so settings and data folder are
// the same ones the first client uses. The folder is made accessible to its owner alone, as is
// required of a runtime folder. The output channels are merged because a caller searches the
// output for a message, whichever channel it came on.
void tst_ClientProcess::startInSession(
    const ClientHome &home, QProcess &process, const QString &runtime, const QStringList &args)
{
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), args);
}

// The process must be running: processId() is 0 otherwise, and kill() with 0 would signal the
// test's own process group. On true the process stays stopped and the caller has to continue or
// kill it. After 20 attempts without luck it returns false, with the process continued.
bool tst_ClientProcess::freeze(const ClientHome &home, QProcess &process)
{
    const pid_t pid = pid_t(process.processId());
    const QString settingsLock = home.path(QStringLiteral("config/Harvo/HarvoClient.ini.lock"));
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::kill(pid, SIGSTOP) != 0)
            return false;
        // A stop signal takes effect a moment after kill() returns, thread by thread.
        const bool stopped = QTest::qWaitFor(
            [pid] {
                // Looks at each thread's state under /proc. A thread that ended after the listing
                // cannot be opened, which counts as not yet stopped, and the next poll lists the
                // threads afresh.
                const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
                const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                for (const QString &thread : threads) {
                    QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
                    if (!stat.open(QIODevice::ReadOnly))
                        return false;
                    const QByteArray line = stat.readAll();
                    // The thread's name stands in brackets and may itself contain spaces or
                    // brackets, so the last closing one is sought. In "4711 (a b) T 1" the state
                    // letter is two characters after it, and T means stopped.
                    const int end = line.lastIndexOf(')');
                    if (end < 0 || line.mid(end + 2, 1) != "T")
                        return false;
                }
                // An empty list means the process is gone, which must not pass for stopped.
                return !threads.isEmpty();
            },
            5000);
        // The lock is looked for only once all threads stand still, so none of them can take it
        // after the check.
        if (stopped && !QFile::exists(settingsLock))
            return true;
        // Stopped while writing its settings, it would hold their lock for ever.
        ::kill(pid, SIGCONT);
        (void)QTest::qWaitFor([&settingsLock] { return !QFile::exists(settingsLock); }, 5000);
    }
    return false;
}

QStringList tst_ClientProcess::snapshot(const ClientHome &home, const QString &skipped)
{
    QStringList entries;
    QDirIterator it(home.path(QString()),
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A plain prefix test on the path, so skipped has to be in the form home.path() gives.
        if (path.startsWith(skipped))
            continue;
        const QFileInfo info = it.fileInfo();
        // A folder's size and time change when entries come and go in it, so fixed values stand in
        // for them and only its presence counts. Files are compared by size and modification time,
        // not by content.
        entries << QStringLiteral("%1 %2 %3")
                       .arg(path)
                       .arg(info.isDir() ? -1 : info.size())
                       .arg(info.isDir() ? 0 : info.lastModified().toMSecsSinceEpoch());
    }
    // QDirIterator promises no order, and two snapshots are compared as lists.
    entries.sort();
    return entries;
}

void tst_ClientProcess::otherSessionOnTheDataFolder_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no arguments") << QStringList() << 0;
    QTest::newRow("two arguments") << QStringList { "a", "b" } << 35;
    QTest::newRow("set-up with its record") << QStringList { "--autosetup", "e30=" } << 35;
}

void tst_ClientProcess::otherSessionOnTheDataFolder()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    ClientHome home;
    QProcess first;
    QVERIFY(startRunning(home, first));
    // Frozen, the first client changes nothing: what changes is the second's doing.
    QVERIFY(freeze(home, first));
    const pid_t firstPid = pid_t(first.processId());
    // A failed check below returns at once, and a stopped client would not act on SIGTERM. The
    // guard is declared after the process object, so it continues the client before that object is
    // destroyed. The number is kept because processId() gives 0 once the process has ended.
    const auto resume = qScopeGuard([firstPid] { ::kill(firstPid, SIGCONT); });
    const QString runtime = home.path(QStringLiteral("other-session"));
    // The runtime folder is left out because the second start creates it inside the home.
    const QStringList files = snapshot(home, runtime);
    const QStringList uploads = m_service.view(QStringLiteral("/_fake/uploadstats"));
    const QStringList devices = m_service.view(QStringLiteral("/_fake/devices?user=demo"));
    // Two empty answers would compare equal later and prove nothing.
    QVERIFY(!uploads.isEmpty() && !devices.isEmpty());

    QProcess second;
    startInSession(home, second, runtime, args);
    const bool ended = second.waitForFinished(20000);
    // A second client that keeps running is killed first, so that its output can be read and shown
    // by the check below.
    if (!ended) {
        second.kill();
        second.waitForFinished(10000);
    }
    const QByteArray output = second.readAll();
    QVERIFY2(ended, ("a second client ran on the data folder: " + output.right(3000)).constData());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    QVERIFY2(output.contains("running on the data folder "
                 + home.path(QStringLiteral("data/Harvo/HarvoClient")).toUtf8()),
        output.constData());
    const QStringList after = snapshot(home, runtime);
    // The names of what changed, when anything did.
    QSet<QString> changed(after.begin(), after.end());
    changed.subtract(QSet<QString>(files.begin(), files.end()));
    // The message names new or altered entries; a file that vanished is caught by comparing the
    // lists.
    QVERIFY2(after == files, qPrintable(QStringList(changed.values()).join('\n')));
    QCOMPARE(m_service.view(QStringLiteral("/_fake/uploadstats")), uploads);
    QCOMPARE(m_service.view(QStringLiteral("/_fake/devices?user=demo")), devices);

    ::kill(firstPid, SIGCONT);
    QCOMPARE(first.state(), QProcess::Running);
    const int starts = home.log().count("Starting ");
    first.terminate();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(home.log().count("Starting "), starts);
}

void tst_ClientProcess::lockOfAKilledClientIsTakenOver()
{
    ClientHome home;
    QProcess first;
    QVERIFY(startRunning(home, first));
    // Killed where it holds no lock of Qt's own (the settings'), so that only ours is left.
    QVERIFY(freeze(home, first));
    // SIGKILL ends a stopped process without a SIGCONT, so the client gets no chance to run on and
    // remove its lock.
    QVERIFY(::kill(pid_t(first.processId()), SIGKILL) == 0);
    QVERIFY(first.waitForFinished(20000));
    QVERIFY(QFile::exists(home.path(QStringLiteral("data/Harvo/HarvoClient/instance.lock"))));

    // In another session too, and in this one, the left lock stops nobody.
    QProcess elsewhere;
    // The home has a start line in its log, so no set-up runs in between and this client itself
    // meets the left lock. It must end before the next one starts, as both use the same data
    // folder.
    QVERIFY(startRunning(home, elsewhere, home.path(QStringLiteral("other-session"))));
    elsewhere.terminate();
    QVERIFY(elsewhere.waitForFinished(20000));
    QCOMPARE(elsewhere.exitCode(), 0);
    QProcess here;
    QVERIFY(startRunning(home, here));
    here.terminate();
    QVERIFY(here.waitForFinished(20000));
}

QTEST_GUILESS_MAIN(tst_ClientProcess)
#include "tst_clientprocess.moc"
