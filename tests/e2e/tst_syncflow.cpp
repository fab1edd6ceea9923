// Two-way sync with the real programs: the fake service program with its
// push channel and the real client, set up unattended with a sync folder.
// Changes made in the folder reach the service; changes made on the service
// by another device of the account reach the folder; both sides end with the
// same tree, compared file by file (names, sizes, MD5). The table
// keepsEveryVersion runs each order of events that once lost or wiped data
// in a home of its own (syncflow/), one CTest test per row.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "syncflow/scenarios.h"
#include "syncharness.h"
#include "tablerow.h"

#include <QSettings>
#include <QUrlQuery>

namespace {

// Builds the path and query of a request to the fake service for one file or folder of the shared
// account. User, device and mountpoint are fixed and match those in held(), so what is changed
// through here shows up in the tree read there.
QString query(const QString &action, const QString &path, const QString &extra = QString())
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("user"), QStringLiteral("demo"));
    q.addQueryItem(QStringLiteral("device"), QStringLiteral("Harvo"));
    q.addQueryItem(QStringLiteral("mountpoint"), QStringLiteral("Sync"));
    q.addQueryItem(QStringLiteral("path"), path);
    QString text = QStringLiteral("/_fake/") + action + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
    // Added as it stands, after the encoding, so the caller must pass a finished key=value pair:
    // the move of /Notes/new.txt passes to=/Inbox/new.txt and the text ends in &to=/Inbox/new.txt.
    if (!extra.isEmpty())
        text += QLatin1Char('&') + extra;
    return text;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the first four build on one another:
// serviceChangesReachTheFolder() moves the /Notes/new.txt that localChangesReachTheService() made
// by a rename, and killedMidSyncConverges() deletes the /Inbox/from-tablet.txt that came in before
// it. Keep their order. The rows of keepsEveryVersion() use none of the members below.
class tst_SyncFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void localChangesReachTheService();
    void serviceChangesReachTheFolder();
    void editsOnBothSidesKeepBothVersions();
    void killedMidSyncConverges();
    void keepsEveryVersion_data();
    void keepsEveryVersion();
    void cleanupTestCase();

private:
    // The account the first four functions share, set up once on first use.
    void shared();
    bool m_shared = false;
    QMap<QString, QString> held();
    void startClient();
    void killClient();
    // Both sides hold the same files, within the deadline.
    void converge(int ms = 180000);

    // Members are destroyed in reverse order, so the client process goes before the home and the
    // service it works with.
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    // Empty until shared() has run; the paths in the first four functions are built on it.
    QString m_sync;
};

void tst_SyncFlow::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so a missing setting shows as one
    // clear message and not as a row of timeouts.
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QStringList rows;
    for (const syncscenarios::Scenario &scenario : syncscenarios::all())
        rows << QLatin1String(scenario.tag);
    failUnknownRow(QStringLiteral("keepsEveryVersion"), rows);
}

// A failed check in here returns from this function only, not from the test that called it. That
// is why each caller asks currentTestFailed() right after.
void tst_SyncFlow::shared()
{
    if (m_shared)
        return;
    // Set before the work starts, so the set-up is tried once per run of the program.
    m_shared = true;
    QVERIFY(m_service.start());
    QDir().mkpath(m_home.path(QStringLiteral("Documents")));
    m_sync = m_home.path(QStringLiteral("Sync"));
    const int code = m_home.setUpUnattended(m_service.host(), QStringLiteral("e2e-pc"), m_sync);
    QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
        qPrintable(QStringLiteral("the unattended set-up did not complete (exit %1)\n%2")
                       .arg(code)
                       .arg(QString::fromUtf8(m_home.log().right(6000)))));
    QCOMPARE(ini.value(QStringLiteral("sync/local/location")).toString(), m_sync);
    // Something on each side before the first start.
    writeFile(m_sync + QStringLiteral("/local/first.txt"), "made here before the first start\n");
    QVERIFY(m_service.post(query(QStringLiteral("put"), QStringLiteral("/remote/first.txt")),
        "made on another computer before the first start\n"));
    startClient();
    // The first confirmation ends the client's start of sync.
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().contains("UP TO DATE as per")
            || m_home.log().contains("Completed confirm event") || m_home.log().contains("sync is not setup"),
        120000);
    // The wait above also ends on this message, so a client that refuses to sync fails here at
    // once and not after 120 s.
    QVERIFY2(!m_home.log().contains("sync is not setup"), "the client did not start sync of its sync folder");
    converge();
}

// Asks the service anew on each call. The result has the same form as folderFiles(), path to MD5,
// so the two maps can be compared directly.
QMap<QString, QString> tst_SyncFlow::held()
{
    return treeFiles(m_service.view(QStringLiteral("/_fake/tree?user=demo&device=Harvo&mountpoint=Sync")));
}

void tst_SyncFlow::startClient()
{
    // The log keeps the lines of earlier runs, so a restart is seen by a higher count, not by the
    // text being there. The count must be taken before the start, or a quick client could log its
    // line first.
    const int before = m_home.log().count("Starting ");
    m_home.startClient(m_client);
    QVERIFY(m_client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().count("Starting ") > before, 20000);
}

void tst_SyncFlow::killClient()
{
    // The client gets no chance to finish or save anything. The wait matters too: startClient()
    // uses the same QProcess again, which cannot start while the old run is alive.
    m_client.kill();
    QVERIFY(m_client.waitForFinished(20000));
}

void tst_SyncFlow::converge(int ms)
{
    // Two empty trees do not count as equal, so the folder must hold at least one file. The
    // message lists names only: two equal lists mean that the contents differ or that the sides
    // met just after the deadline.
    QTRY_VERIFY2_WITH_TIMEOUT(!folderFiles(m_sync).isEmpty() && folderFiles(m_sync) == held(),
        qPrintable(QStringLiteral("folder:\n%1\nservice:\n%2\nlog:\n%3")
                       .arg(QStringList(folderFiles(m_sync).keys()).join(QLatin1Char('\n')),
                           QStringList(held().keys()).join(QLatin1Char('\n')),
                           QString::fromUtf8(m_home.log().right(4000)))),
        ms);
}

void tst_SyncFlow::localChangesReachTheService()
{
    shared();
    if (QTest::currentTestFailed())
        return;
    writeFile(m_sync + QStringLiteral("/Notes/todo.txt"), "buy milk\n");
    writeFile(m_sync + QStringLiteral("/Notes/old.txt"), "to be renamed\n");
    writeFile(m_sync + QStringLiteral("/Photos/Ærø – blåbær.raw"), QByteArray(300000, 'p'));
    writeFile(m_sync + QStringLiteral("/Photos/Trip/day1.txt"), "day one\n");
    writeFile(m_sync + QStringLiteral("/Trash/gone.txt"), "deleted soon\n");
    // The service must hold the files first; otherwise the edit, rename, move and removal below
    // could reach it as plain new files or not at all.
    converge();
    writeFile(m_sync + QStringLiteral("/Notes/todo.txt"), "buy milk and bread\n");
    QVERIFY(
        QFile::rename(m_sync + QStringLiteral("/Notes/old.txt"), m_sync + QStringLiteral("/Notes/new.txt")));
    QVERIFY(QDir().rename(m_sync + QStringLiteral("/Photos/Trip"), m_sync + QStringLiteral("/Notes/Trip")));
    QVERIFY(QDir(m_sync + QStringLiteral("/Trash")).removeRecursively());
    converge();
    QVERIFY(!held().contains(QStringLiteral("/Trash/gone.txt")));
    QVERIFY(held().contains(QStringLiteral("/Notes/Trip/day1.txt")));
}

void tst_SyncFlow::serviceChangesReachTheFolder()
{
    shared();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(
        m_service.post(query(QStringLiteral("put"), QStringLiteral("/Inbox/from-tablet.txt")), "hello\n"));
    QVERIFY(m_service.post(query(QStringLiteral("mkdir"), QStringLiteral("/Inbox/Empty"))));
    QVERIFY(m_service.post(
        query(QStringLiteral("put"), QStringLiteral("/Notes/todo.txt")), "edited on the tablet\n"));
    QVERIFY(m_service.post(query(
        QStringLiteral("move"), QStringLiteral("/Notes/new.txt"), QStringLiteral("to=/Inbox/new.txt"))));
    QVERIFY(m_service.post(query(QStringLiteral("remove"), QStringLiteral("/remote/first.txt"))));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_sync + QStringLiteral("/Inbox/from-tablet.txt")), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_sync + QStringLiteral("/Inbox/Empty")).isDir(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_sync + QStringLiteral("/Inbox/new.txt")), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_sync + QStringLiteral("/remote/first.txt")), 120000);
    converge();
    QCOMPARE(md5Of(m_sync + QStringLiteral("/Notes/todo.txt")),
        QString::fromLatin1(
            QCryptographicHash::hash("edited on the tablet\n", QCryptographicHash::Md5).toHex()));
}

void tst_SyncFlow::editsOnBothSidesKeepBothVersions()
{
    shared();
    if (QTest::currentTestFailed())
        return;
    writeFile(m_sync + QStringLiteral("/both.txt"), "the first version\n");
    converge();
    // With the client down, both edits start from the same synced version, and the client meets
    // them together at its next start.
    killClient();
    writeFile(m_sync + QStringLiteral("/both.txt"), "edited on this computer\n");
    QVERIFY(
        m_service.post(query(QStringLiteral("put"), QStringLiteral("/both.txt")), "edited on the tablet!\n"));
    startClient();
    converge();
    const QMap<QString, QString> files = folderFiles(m_sync);
    const QString mine = md5Of(m_sync + QStringLiteral("/both.txt"));
    QStringList versions;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("/both")))
            versions.append(it.value());
    }
    // The map is ordered by file name, and which edit keeps the name both.txt is left open, so
    // both lists are sorted before comparing. Exactly two files may start with /both: a lost edit
    // or a leftover first version fails.
    versions.sort();
    QStringList expected {
        QString::fromLatin1(
            QCryptographicHash::hash("edited on this computer\n", QCryptographicHash::Md5).toHex()),
        QString::fromLatin1(
            QCryptographicHash::hash("edited on the tablet!\n", QCryptographicHash::Md5).toHex())
    };
    expected.sort();
    QCOMPARE(versions, expected);
    QVERIFY(!mine.isEmpty());
}

void tst_SyncFlow::killedMidSyncConverges()
{
    shared();
    if (QTest::currentTestFailed())
        return;
    // Sizes differ by one byte each, so no two files are alike: number 57 is /Bulk/7/file-57.bin
    // with 20057 bytes of 'f'.
    for (int i = 0; i < 200; ++i)
        writeFile(m_sync + QStringLiteral("/Bulk/%1/file-%2.bin").arg(i % 10).arg(i),
            QByteArray(20000 + i, char('a' + i % 26)));
    // Taking off the 200 new files leaves the count from before. With 10 older files, the kill
    // comes once the service holds more than 15, so some new files have arrived.
    QTRY_VERIFY_WITH_TIMEOUT(held().size() > folderFiles(m_sync).size() - 200 + 5, 120000);
    killClient();
    QVERIFY(m_service.post(query(QStringLiteral("put"), QStringLiteral("/Bulk/while-down.txt")),
        "made while the client was down\n"));
    // A file synced long before: one whose upload the kill cut short may
    // rightly come back from the service, which loses nothing.
    QVERIFY(QFile::remove(m_sync + QStringLiteral("/Inbox/from-tablet.txt")));
    startClient();
    converge(300000);
    QVERIFY(QFile::exists(m_sync + QStringLiteral("/Bulk/while-down.txt")));
    // A deletion made while the client was down must reach the service, not be undone by a fresh
    // download.
    QVERIFY(!held().contains(QStringLiteral("/Inbox/from-tablet.txt")));
    QVERIFY(m_home.log().contains("Completed confirm event") || m_home.log().contains("UP TO DATE as per"));
}

void tst_SyncFlow::keepsEveryVersion_data()
{
    // A row carries just the scenario's index; its tag is the row name, the same text
    // initTestCase() collects.
    QTest::addColumn<int>("scenario");
    for (int i = 0; i < syncscenarios::all().size(); ++i)
        QTest::newRow(syncscenarios::all().at(i).tag) << i;
}

void tst_SyncFlow::keepsEveryVersion()
{
    // Each row is a test of its own (tst_syncflow_<tag>), run in parallel;
    // a run of the whole program leaves them to those.
    if (rowRunsApart(QStringLiteral("keepsEveryVersion")))
        return;
    QFETCH(int, scenario);
    // Made anew for each row and gone when the function returns, so no row sees what another left.
    SyncHarness sync;
    syncscenarios::all().at(scenario).run(sync);
}

void tst_SyncFlow::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        // Asked to end first, and killed only if still running after 20 s.
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
    }
}

// Needs no display, yet has the event loop that the QTRY waits keep turning.
QTEST_GUILESS_MAIN(tst_SyncFlow)
#include "tst_syncflow.moc"
