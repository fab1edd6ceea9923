#include "scenarios.h"

#include "syncharness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace syncscenarios {

namespace {

// One change-arrival time, with room for a busy machine; a full state
// confirmation (minutes later) must not be what brings the sides together.
constexpr int ArrivalMs = 60000;

QByteArray firstVersion(const char *name)
{
    return QByteArray("the first version of ") + name + '\n';
}

// The standard tree with one file renamed and holding other bytes.
QMap<QString, QString> standardTreeWith(const QString &from, const QString &to, const QByteArray &bytes)
{
    QMap<QString, QString> tree;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        tree.insert(QLatin1Char('/') + QLatin1String(name), md5(firstVersion(name)));
    if (!from.isEmpty()) {
        tree.remove(from);
        tree.insert(to, md5(bytes));
    }
    return tree;
}

// Both sides hold exactly the expected tree within one change-arrival time.
void expectBoth(SyncHarness &sync, const QMap<QString, QString> &expected)
{
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.folder() == expected && sync.held() == expected, qPrintable(sync.report()), ArrivalMs);
}

// The user's hands on the tray menu: the driver (tests/support/restoredriver)
// loaded into the client answers one JSON line per command.
class TrayDriver
{
public:
    TrayDriver() { m_server.listen(QHostAddress::LocalHost, 0); }

    // Starts the client of the harness with the driver inside it.
    void startClient(SyncHarness &sync)
    {
        QProcessEnvironment env = sync.home.environment();
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(HARVO_RESTORE_DRIVER_PLUGIN_PATH));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
            QStringLiteral("harvorestoredriver:port=%1").arg(m_server.serverPort()));
        const int before = sync.home.log().count("Starting ");
        sync.client.setProcessEnvironment(env);
        sync.client.setProcessChannelMode(QProcess::MergedChannels);
        sync.client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
        QVERIFY(sync.client.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(sync.home.log().count("Starting ") > before, 20000);
    }

    // Triggers the tray menu's entry of that text once the menu offers it.
    bool trigger(const QString &entry, int ms = 30000)
    {
        QElapsedTimer waited;
        waited.start();
        // The driver may have called while the test waited for something else.
        if (!m_socket && (m_server.hasPendingConnections() || m_server.waitForNewConnection(ms)))
            m_socket = m_server.nextPendingConnection();
        while (m_socket && waited.elapsed() < ms) {
            const QJsonObject cmd { { "id", ++m_serial }, { "cmd", "tray" }, { "name", entry } };
            m_socket->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
            m_socket->flush();
            while (!m_socket->canReadLine() && m_socket->waitForReadyRead(5000)) { }
            if (!m_socket->canReadLine())
                return false;
            const QJsonObject reply = QJsonDocument::fromJson(m_socket->readLine()).object();
            if (reply.value(QLatin1String("ok")).toBool())
                return true;
            QTest::qWait(250);
        }
        return false;
    }

private:
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    int m_serial = 0;
};

bool pausedSetting(SyncHarness &sync)
{
    return QSettings(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat)
        .value(QStringLiteral("ispaused"))
        .toBool();
}

} // namespace

// The client renames a file while another device edits it: whichever change
// is applied first, the edit's bytes must end under the new name on both
// sides, and nothing may stay at the old one.
void renameAgainstRemoteEdit(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *file;
        bool renameFirst; // else the edit is stored first
    };
    const QVector<Case> cases { { "A/a1", true }, { "C/c1", false } };
    QMap<QString, QString> expected = standardTreeWith(QString(), QString(), QByteArray());
    QList<QByteArray> versions;
    QList<QByteArray> first;
    for (const Case &c : cases) {
        const QString file = QLatin1String(c.file);
        const QString renamed = file + QLatin1Char('m');
        const QByteArray edit = QByteArray("edited on the tablet while the laptop renamed it")
            + (c.renameFirst ? " after the rename\n" : " before the rename\n");
        if (c.renameFirst)
            QVERIFY(QFile::rename(sync.local(file), sync.local(renamed)));
        QVERIFY(sync.put(QLatin1Char('/') + file, edit));
        if (!c.renameFirst)
            QVERIFY(QFile::rename(sync.local(file), sync.local(renamed)));
        expected.remove(QLatin1Char('/') + file);
        expected.insert(QLatin1Char('/') + renamed, md5(edit));
        versions << edit;
        first << firstVersion(c.file);
        expectBoth(sync, expected);
        if (QTest::currentTestFailed())
            return;
    }
    // And they stay so once the client has done all it meant to.
    sync.settle();
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    const QStringList lost = sync.lost(first, true) + sync.lost(versions);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
}

// The mirror: the client edits a file while another device renames it.
// The gap decides where the rename meets the edit: before the edit leaves
// the local pipeline, while it goes up, or after. The edit must end under
// the new name on both sides.
void editAgainstRemoteRename(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *file;
        int delayMs; // between the local save and the other device's rename
    };
    const QVector<Case> cases { { "B/b1", 0 }, { "C/c1", 900 }, { "A/a2", 1800 }, { "B/b2", 3000 } };
    QMap<QString, QString> expected = standardTreeWith(QString(), QString(), QByteArray());
    QList<QByteArray> versions;
    for (const Case &c : cases) {
        const QString file = QLatin1String(c.file);
        const QByteArray edit = QByteArray("edited on the laptop while the tablet renamed it, ")
            + QByteArray::number(c.delayMs) + " ms ahead\n";
        sync.write(file, edit);
        // The gap is the case itself, not a wait for anything.
        QTest::qWait(c.delayMs);
        QVERIFY(sync.move(QLatin1Char('/') + file, QLatin1Char('/') + file + QLatin1Char('m')));
        expected.remove(QLatin1Char('/') + file);
        expected.insert(QLatin1Char('/') + file + QLatin1Char('m'), md5(edit));
        versions << edit;
        expectBoth(sync, expected);
        if (QTest::currentTestFailed())
            return;
    }
    sync.settle();
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    QList<QByteArray> first;
    for (const Case &c : cases)
        first << firstVersion(c.file);
    const QStringList lost = sync.lost(first, true) + sync.lost(versions);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
}

// A file edited on both sides while the client does not sync, then sync
// again: the service's version must come back at once as the conflict copy,
// dated as the service dates it, and the local edit stays at the name.
void conflictWhilePaused(SyncHarness &sync)
{
    sync.setUp();
    if (QTest::currentTestFailed())
        return;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        sync.write(QLatin1String(name), firstVersion(name));
    const QByteArray first = "the first version of C/c2.txt\n";
    sync.write(QStringLiteral("C/c2.txt"), first);
    TrayDriver tray;
    tray.startClient(sync);
    if (QTest::currentTestFailed())
        return;
    sync.waitForFirstConfirmation();
    if (QTest::currentTestFailed())
        return;
    sync.converge(ArrivalMs);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(tray.trigger(QStringLiteral("Pause")));
    QTRY_VERIFY_WITH_TIMEOUT(pausedSetting(sync), 30000);
    const QByteArray mine = "edited on the laptop while sync was paused\n";
    const QByteArray theirs = "edited on the tablet while the laptop paused\n";
    sync.write(QStringLiteral("C/c2.txt"), mine);
    const QDateTime beforePut = QDateTime::currentDateTimeUtc().addSecs(-2);
    QVERIFY(sync.put(QStringLiteral("/C/c2.txt"), theirs));
    QVERIFY(tray.trigger(QStringLiteral("Resume")));
    // At once, not by the retry of a failed fetch (half a minute later).
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(sync.local(QStringLiteral("C/c2(Conflicted).txt"))),
        qPrintable(sync.report()), 20000);
    QMap<QString, QString> expected = standardTreeWith(QString(), QString(), QByteArray());
    expected.insert(QStringLiteral("/C/c2.txt"), md5(mine));
    expected.insert(QStringLiteral("/C/c2(Conflicted).txt"), md5(theirs));
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    // Dated as the tablet's version is, not at the epoch nor now.
    const QDateTime copied = QFileInfo(sync.local(QStringLiteral("C/c2(Conflicted).txt"))).lastModified();
    QVERIFY2(copied >= beforePut && copied <= QDateTime::currentDateTimeUtc().addSecs(2),
        qPrintable(copied.toUTC().toString(Qt::ISODate) + QLatin1Char('\n') + sync.report()));
    sync.settle();
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    const QStringList lost = sync.lost({ mine, theirs }) + sync.lost({ first }, true);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
}

} // namespace syncscenarios
