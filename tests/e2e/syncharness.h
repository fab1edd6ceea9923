#pragma once

#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QSettings>
#include <QUrlQuery>

// One account with a sync folder, run by the real programs: the fake service
// program with its push channel and a HarvoClient in a home of its own.
// Changes "on the service" are made as another device of the account makes
// them (/_fake/put, move, remove, mkdir), which the service pushes to the
// client. The checks fail the current test; a caller returns when
// QTest::currentTestFailed() says so.
class SyncHarness
{
public:
    ~SyncHarness() { end(); }

    // Starts the service and sets the home up unattended with its sync folder
    // at syncRoot (default: "Sync" in the home). Nothing runs afterwards.
    void setUp(const QString &syncRoot = QString())
    {
        if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN") || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
            QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
        QVERIFY(service.start());
        QDir().mkpath(home.path(QStringLiteral("Documents")));
        root = syncRoot.isEmpty() ? home.path(QStringLiteral("Sync")) : syncRoot;
        const int code = home.setUpUnattended(service.host(), QStringLiteral("e2e-pc"), root);
        QSettings ini(home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
            qPrintable(QStringLiteral("the unattended set-up did not complete (exit %1)\n%2")
                           .arg(code)
                           .arg(QString::fromUtf8(home.log().right(6000)))));
        QCOMPARE(ini.value(QStringLiteral("sync/local/location")).toString(), root);
    }

    // The tree most cases start from, synced on both sides:
    // A/a1 A/a2 B/b1 B/b2 C/c1 C/c2, each file's bytes naming it.
    void setUpStandardTree(const QString &syncRoot = QString())
    {
        setUp(syncRoot);
        if (QTest::currentTestFailed())
            return;
        for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
            write(QLatin1String(name), QByteArray("the first version of ") + name + '\n');
        start();
        if (QTest::currentTestFailed())
            return;
        waitForFirstConfirmation();
        converge();
    }

    void start()
    {
        const int before = home.log().count("Starting ");
        home.startClient(client);
        QVERIFY(client.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(home.log().count("Starting ") > before, 20000);
    }

    void waitForFirstConfirmation(int ms = 120000)
    {
        QTRY_VERIFY_WITH_TIMEOUT(home.log().contains("UP TO DATE as per")
                || home.log().contains("Completed confirm event") || home.log().contains("sync is not setup"),
            ms);
        QVERIFY2(!home.log().contains("sync is not setup"), "the client did not start sync of its sync folder");
    }

    // As the end of a session stops it: the client leaves at once, and
    // cleanly (a crash in its teardown fails the case).
    void stop()
    {
        if (client.state() == QProcess::NotRunning)
            return;
        if (end())
            QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
                qPrintable(QStringLiteral("the client did not leave cleanly (%1, exit code %2)\n%3")
                               .arg(QLatin1String(client.exitStatus() == QProcess::CrashExit ? "crashed" : "ended"))
                               .arg(client.exitCode())
                               .arg(QString::fromUtf8(home.log().right(4000)))));
    }

    // Stops the client as stop() does, without judging how it left; false
    // when it had to be killed.
    bool end()
    {
        if (client.state() == QProcess::NotRunning)
            return true;
        client.terminate();
        if (client.waitForFinished(20000))
            return true;
        client.kill();
        client.waitForFinished(5000);
        return false;
    }

    void kill()
    {
        if (client.state() == QProcess::NotRunning)
            return;
        client.kill();
        client.waitForFinished(20000);
    }

    // Local files, relative to the sync root.
    QString local(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    void write(const QString &relative, const QByteArray &bytes) { writeFile(local(relative), bytes); }

    // Changes another device makes on the service; true when it took them.
    bool put(const QString &path, const QByteArray &bytes) { return service.post(query("put", path), bytes); }
    // With the file's modification time, seconds since 1970.
    bool put(const QString &path, const QByteArray &bytes, qint64 modified)
    {
        return service.post(query("put", path, QStringLiteral("modified=%1").arg(modified)), bytes);
    }
    bool mkdir(const QString &path) { return service.post(query("mkdir", path)); }
    // The service's report of an earlier revision, sent again late.
    bool reportAgain(const QString &path, int revision)
    {
        return service.post(query("report", path, QStringLiteral("revision=%1").arg(revision)));
    }
    bool move(const QString &from, const QString &to, bool folder = false)
    {
        return service.post(query("move", from,
            QStringLiteral("to=") + QString::fromLatin1(QUrl::toPercentEncoding(to))
                + (folder ? QStringLiteral("&folder=1") : QString())));
    }
    bool remove(const QString &path, bool folder = false)
    {
        return service.post(query("remove", path, folder ? QStringLiteral("folder=1") : QString()));
    }

    // "/path -> md5" of the live files on the service and in the folder.
    QMap<QString, QString> held()
    {
        return treeFiles(service.view(QStringLiteral("/_fake/tree?user=demo&device=Harvo&mountpoint=Sync")));
    }
    QMap<QString, QString> folder() const { return folderFiles(root); }
    // "D /a" and "F /a/b md5" lines of the live service tree, folders too.
    QStringList heldTree()
    {
        return service.view(QStringLiteral("/_fake/tree?user=demo&device=Harvo&mountpoint=Sync"));
    }
    // "R /path number size md5" of every revision the service ever stored.
    QStringList revisions()
    {
        return service.view(QStringLiteral("/_fake/revisions?user=demo&device=Harvo&mountpoint=Sync"));
    }

    // The MD5s of versions that exist nowhere: not in the folder, not live on
    // the service and, with inRevisions, in no revision the service keeps.
    QStringList lost(const QList<QByteArray> &versions, bool inRevisions = false)
    {
        QSet<QString> found;
        for (const QString &md5 : folder())
            found.insert(md5);
        for (const QString &md5 : held())
            found.insert(md5);
        if (inRevisions) {
            for (const QString &line : revisions())
                found.insert(line.section(QLatin1Char(' '), -1) == QLatin1String("incomplete")
                        ? QString()
                        : line.section(QLatin1Char(' '), -1));
        }
        QStringList missing;
        for (const QByteArray &bytes : versions) {
            const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
            if (!found.contains(md5))
                missing << QStringLiteral("%1 (%2)").arg(md5, QString::fromUtf8(bytes.left(40)));
        }
        return missing;
    }

    // Stops the client, starts it again and waits for the full confirmation
    // that its start runs.
    void restartConfirmed()
    {
        const auto ended = [this] {
            const QByteArray text = home.log();
            return text.count("UP TO DATE as per") + text.count("Completed confirm event");
        };
        const int before = ended();
        stop();
        start();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(ended() > before, qPrintable(report()), 120000);
        settle();
    }

    // Both sides hold the same files, within the deadline.
    void converge(int ms = 180000)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(!folder().isEmpty() && folder() == held(), qPrintable(report()), ms);
    }

    // Waits until the client has logged nothing for quietMs (at most maxMs),
    // for checks that something did not happen.
    void settle(int quietMs = 4000, int maxMs = 90000)
    {
        QElapsedTimer total;
        total.start();
        qint64 size = -1;
        QElapsedTimer still;
        still.start();
        while (total.elapsed() < maxMs) {
            const qint64 now = home.log().size();
            if (now != size) {
                size = now;
                still.restart();
            } else if (still.elapsed() >= quietMs) {
                return;
            }
            QTest::qWait(250);
        }
    }

    // The two trees and the end of the client's log, for a failure message.
    QString report()
    {
        QStringList local;
        const QMap<QString, QString> files = folder();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            local << it.key() + QLatin1Char(' ') + it.value();
        return QStringLiteral("folder:\n%1\nservice:\n%2\nlog:\n%3")
            .arg(local.join(QLatin1Char('\n')), heldTree().join(QLatin1Char('\n')),
                QString::fromUtf8(home.log().right(6000)));
    }

    FakeServiceProcess service;
    ClientHome home;
    QProcess client;
    QString root;

private:
    static QString query(const char *action, const QString &path, const QString &extra = QString())
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("user"), QStringLiteral("demo"));
        q.addQueryItem(QStringLiteral("device"), QStringLiteral("Harvo"));
        q.addQueryItem(QStringLiteral("mountpoint"), QStringLiteral("Sync"));
        q.addQueryItem(QStringLiteral("path"), path);
        QString text = QStringLiteral("/_fake/") + QLatin1String(action) + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
        if (!extra.isEmpty())
            text += QLatin1Char('&') + extra;
        return text;
    }
};
