/*
 * Runs the built service program as a child process and judges it from outside, by exit code,
 * standard error, log text, pid file and the answer to a greeting. Further short runs of the same
 * program control the running service. The tests share the log, the pid file and their folder at
 * fixed paths, so a service left running or a link left in place would upset the next test; scope
 * guards undo both even when a check fails. Qt Test runs the slots in the order they are declared.
 */
#include "freeports.h"
#include "serviceshell.h"
#include "temptree.h"
#include "vsslogger.h"
#include "vsspeer.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives an empty array when the log cannot be opened, so polling checks simply try again while the
// file is missing.
QByteArray logText()
{
    QFile file(Logger::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the program once with a single option and returns its exit code. A run that has not
// finished within ten seconds gives -1, which differs from the 0 that callers expect.
int control(const QString &option)
{
    QProcess process;
    process.start(QStringLiteral(HARVO_VSS_PROGRAM), { option });
    return process.waitForFinished(10000) ? process.exitCode() : -1;
}

// Permission bits of the path itself: lstat does not follow a link, and the mask drops the file
// type, so a plain folder with rwxr-xr-x gives 0755. A missing path gives -1.
int mode(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestVssProgram : public QObject
{
    Q_OBJECT

    HVss::ChannelKeys keys;

    // Starts the service in the foreground on the port; the log from here
    // on is what the service wrote since.
    bool startService(QProcess &process, int port, const QString &program = QStringLiteral(HARVO_VSS_PROGRAM))
    {
        // The same -p has two meanings: after -e it takes a port, while alone, as control() sends
        // it, it pauses the running service. A true result means the process was started, not that
        // it listens yet.
        process.start(program, { "-e", "-p", QString::number(port) });
        return process.waitForStarted(10000);
    }

    // Runs the service until it answers a greeting on a free port.
    bool startAndGreet(QProcess &service, const QString &program = QStringLiteral(HARVO_VSS_PROGRAM))
    {
        const int port = freeLoopbackPorts(1);
        if (!port || !startService(service, port, program))
            return false;
        VssPeer peer(port, keys);
        // Frame 0 of an answer is empty and frame 1 holds the text. value(1) gives an empty array
        // when no answer came, so a timeout compares as false instead of reading past the end.
        return peer.greet(10000).value(1) == HVss::protocol::greetingAnswer;
    }

    // A service that must not start: its exit code and what it said.
    static QPair<int, QByteArray> refusedStart()
    {
        QProcess process;
        process.start(
            QStringLiteral(HARVO_VSS_PROGRAM), { "-e", "-p", QString::number(freeLoopbackPorts(1)) });
        // A service that wrongly keeps running is killed here, so it cannot hold the pid file
        // against later tests. The pair then fails the caller's exit code check, with the reason
        // as its text.
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
            return { -1, "still running" };
        }
        return { process.exitCode(), process.readAllStandardError() };
    }

    // Asks the process to end first, so that it can tidy up after itself, and kills it only after
    // ten seconds. Does nothing for a process that has already ended, which lets scope guards call
    // it after a test's own shutdown.
    static void stopService(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }

    // Runs the service on a free port until it answered a greeting.
    bool runUntilGreeted(QProcess &service, int *port)
    {
        *port = freeLoopbackPorts(1);
        // The port is stored before the start, so callers can look for it in the log afterwards.
        if (!*port || !startService(service, *port))
            return false;
        VssPeer peer(*port, keys);
        const bool answered = peer.greet(10000).value(1) == HVss::protocol::greetingAnswer;
        // Stopped before returning, so the log and standard error that the caller reads are no
        // longer growing.
        stopService(service);
        return answered;
    }

private slots:
    void initTestCase()
    {
        // Loaded once before the other slots; each peer here needs these keys to reach the
        // service.
        keys = HVss::ChannelKeys::load(true);
        QVERIFY(keys.isValid());
    }

    // Wrong arguments exit with 2, a well-formed request that cannot be met with 1, and help with
    // 0.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("port not a number")
            << QStringList { "-e", "-p", "abc" } << 2 << "\"abc\" is not a port";
        // 0 and 65536 lie just outside the valid range of 1 to 65535 on either side.
        QTest::newRow("port 0") << QStringList { "-e", "-p", "0" } << 2 << "\"0\" is not a port";
        QTest::newRow("port too big")
            << QStringList { "-e", "-p", "65536" } << 2 << "\"65536\" is not a port";
        QTest::newRow("no port after -p") << QStringList { "-e", "-p" } << 2 << "-p needs a port";
        QTest::newRow("unknown option") << QStringList { "-x" } << 2 << "unknown option";
        QTest::newRow("install") << QStringList { "-install" } << 1 << "not supported";
        // Holds only while no service is running, so it relies on the other tests stopping theirs.
        QTest::newRow("terminate without a service") << QStringList { "-t" } << 1 << "not running";
        QTest::newRow("help") << QStringList { "-h" } << 0 << "Usage";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QProcess process;
        process.start(QStringLiteral(HARVO_VSS_PROGRAM), arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        // Both output streams are joined, because the rows do not say on which one the text
        // appears.
        QVERIFY2((process.readAllStandardError() + process.readAllStandardOutput()).contains(says.toUtf8()),
            qPrintable(says));
    }

    void pauseResumeAndTerminate()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        QProcess service;
        QVERIFY(startService(service, port));
        // A failed check returns from the slot at once; the guard then stops the service. It is
        // declared after the process, so it runs before the process object is destroyed.
        auto cleanup = qScopeGuard([&] { stopService(service); });

        {
            VssPeer peer(port, keys);
            QCOMPARE(peer.greet(10000).value(1), QByteArray(HVss::protocol::greetingAnswer));
        }
        QVERIFY(logText().contains("Core : Using debug port " + QByteArray::number(port)));
        // An answered greeting does not prove that the pid file is there yet, and the control runs
        // below depend on it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ServiceShell::pidFilePath()), 5000);

        QCOMPARE(control(QStringLiteral("-p")), 0);
        // The control run can end before the service has acted, so its exit code is checked at
        // once and the effect is polled for in the log.
        QTRY_VERIFY_WITH_TIMEOUT(logText().endsWith("Controller : Paused Server\n"), 5000);
        QCOMPARE(control(QStringLiteral("-r")), 0);
        // The log already holds a "Started Server" from the first start. Only one that comes after
        // the last pause proves the resume.
        QTRY_VERIFY_WITH_TIMEOUT(
            logText().lastIndexOf("Controller : Started Server") > logText().lastIndexOf("Paused Server"),
            5000);
        {
            VssPeer peer(port, keys);
            QCOMPARE(peer.greet(10000).value(1), QByteArray(HVss::protocol::greetingAnswer));
        }
        const QByteArray log = logText();
        QVERIFY(log.indexOf("Paused Server") < log.lastIndexOf("Starting Server"));
        QVERIFY(log.lastIndexOf("Starting Server") < log.lastIndexOf("Started Server"));

        QCOMPARE(control(QStringLiteral("-t")), 0);
        // The process must end by itself here: a kill by the guard would skip the clean exit, the
        // last log line and the removal of the pid file checked next.
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QVERIFY(logText().endsWith("Controller : Stopped Server\n"));
        QVERIFY(!QFile::exists(ServiceShell::pidFilePath()));
    }

    void secondInstanceLeavesTheFirstAlone()
    {
        QProcess first;
        auto cleanup = qScopeGuard([&] { stopService(first); });
        QVERIFY(startAndGreet(first));
        // The second start gets a free port of its own, so its refusal has to come from the
        // running instance and not from a port clash.
        const QPair<int, QByteArray> second = refusedStart();
        QCOMPARE(second.first, 1);
        QVERIFY2(second.second.contains("already running (process " + QByteArray::number(first.processId())),
            second.second.constData());
        // The pid file still names the first, so -t stops it.
        QCOMPARE(control(QStringLiteral("-t")), 0);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }

    // An upgrade replaces the binary under the running service.
    void controlFindsTheServiceAfterAnUpgrade()
    {
        TempTree tree;
        const QString installed = tree.path(QStringLiteral("HarvoVSS"));
        // A copy is run, because the test deletes the binary and the built program is still
        // needed.
        QVERIFY(QFile::copy(QStringLiteral(HARVO_VSS_PROGRAM), installed));
        QProcess service;
        auto cleanup = qScopeGuard([&] { stopService(service); });
        QVERIFY(startAndGreet(service, installed));
        // On Linux a running process keeps its deleted binary. The control runs below start from
        // another path, so finding the service must not depend on both paths being equal.
        QVERIFY(QFile::remove(installed));
        QCOMPARE(control(QStringLiteral("-p")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().endsWith("Controller : Paused Server\n"), 5000);
        QCOMPARE(control(QStringLiteral("-t")), 0);
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitCode(), 0);
    }

    void pidFileNeverFollowsALink()
    {
        TempTree tree;
        const QString victim = tree.write(QStringLiteral("victim"), "untouched");
        const int victimMode = mode(victim);
        QVERIFY(QDir().mkpath(Logger::folder()));
        // Creating a link fails if the name is taken, so a leftover pid file has to go first.
        QFile::remove(ServiceShell::pidFilePath());
        QVERIFY(QFile::link(victim, ServiceShell::pidFilePath()));
        auto restore = qScopeGuard([&] { QFile::remove(ServiceShell::pidFilePath()); });
        const QPair<int, QByteArray> started = refusedStart();
        QCOMPARE(started.first, 1);
        QVERIFY2(started.second.contains("is a link"), started.second.constData());
        QCOMPARE(tree.read(QStringLiteral("victim")), QByteArray("untouched"));
        // Unchanged content is not enough: a permission change made through the link would show
        // only in the mode.
        QCOMPARE(mode(victim), victimMode);
    }

    void oversizedLogStartsAnew()
    {
        QDir().mkpath(Logger::folder());
        {
            // The block closes the file, so all 5000001 bytes are on disk before the service opens
            // it.
            QFile log(Logger::filePath());
            QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
            log.write(QByteArray(5000001, 'x'));
        }
        QProcess service;
        int port = 0;
        QVERIFY(runUntilGreeted(service, &port));
        const QByteArray log = logText();
        // With the old bytes kept, the size would be over five million.
        QVERIFY(log.size() < 100000);
        QVERIFY(log.contains("Listening on " + QByteArray::number(port)));
    }

    // A link in place of the service's folder: nothing is written or
    // changed through it.
    void folderNeverFollowsALink()
    {
        TempTree tree;
        const QString victim = tree.mkdir(QStringLiteral("victim"));
        // Set to 0755 explicitly, so that if the service tightened its folder's permissions
        // through the link, the check of the mode below would notice.
        QVERIFY(QFile::setPermissions(victim,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const QString saved = Logger::folder() + QStringLiteral(".saved");
        QVERIFY(QDir().rename(Logger::folder(), saved));
        QVERIFY(QFile::link(victim, Logger::folder()));
        auto restore = qScopeGuard([&] {
            // The link has to go first, as the saved folder cannot be renamed to a name in use.
            // Removing a link leaves its target alone.
            QFile::remove(Logger::folder());
            QDir().rename(saved, Logger::folder());
        });
        const QPair<int, QByteArray> started = refusedStart();
        QCOMPARE(started.first, 1);
        QCOMPARE(mode(victim), 0755);
        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Runs last: it leaves a link where the log belongs while the service starts.
    void logNeverFollowsALink()
    {
        TempTree tree;
        const QString victim = tree.write(QStringLiteral("victim"), "untouched");
        QDir().mkpath(Logger::folder());
        const QString saved = Logger::filePath() + QStringLiteral(".saved");
        // QFile::rename does not overwrite, so a leftover saved log would make the next step fail.
        QFile::remove(saved);
        QFile::rename(Logger::filePath(), saved);
        QVERIFY(QFile::link(victim, Logger::filePath()));
        auto restore = qScopeGuard([&] {
            QFile::remove(Logger::filePath());
            QFile::rename(saved, Logger::filePath());
        });

        QProcess service;
        int port = 0;
        // Unlike a linked pid file or folder, a linked log does not keep the service from
        // starting: it still answers, and reports the log on standard error.
        QVERIFY(runUntilGreeted(service, &port));
        QCOMPARE(tree.read(QStringLiteral("victim")), QByteArray("untouched"));
        QVERIFY(service.readAllStandardError().contains("Cannot open logfile"));
    }
};

QTEST_GUILESS_MAIN(TestVssProgram)
#include "tst_vssprogram.moc"
