/*
 * Tests the task manager and the checksum lookup it runs, using two small SQLite databases and a
 * fake service for the closing report. Some tests call reuploadtask directly; the others go
 * through the bus, where Peer sends what other managers would send and records what the task
 * manager publishes. A run takes its checksums from a pushed list or asks for them, looks them up,
 * hands over what it found and then posts its statistics. Pause and report timeout are static
 * settings shared by all tasks, so cleanup() puts them back after tests that change them.
 */
#include "uploadtestsupport.h"

#include "folders/mountpointmessage.h"
#include "message.h"
#include "publishsubscribe.h"
#include "requestsettings.h"
#include "scan/scanworkrequest.h"
#include "serverops/networkmanagermessage.h"
#include "tasks/reuploadtask.h"
#include "tasks/taskmanager.h"
#include "tasks/taskmanagermessage.h"
#include "temptree.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace uploadtest;

namespace {

const QString StatsPath = QStringLiteral("/opin/tasks/alice/UPLOAD_CHECKSUMS/storeTaskStats");

// The other managers of the bus, as far as the task manager speaks with them.
class Peer : public PublishSubscribe
{
public:
    QList<int> requests;
    QList<int> folders;
    std::vector<QPair<QString, QString>> reupload;

    // publish() hands the message back after delivery and it is deleted here, which is why
    // handleMessages() deletes nothing.
    void send(Message::Type type, MessageContent *content) { delete publish(new Message(type, content)); }

protected:
    void handleMessages() override
    {
        while (Message *m = takeMessage()) {
            const auto *c = dynamic_cast<const TaskManagerMessage *>(m->content);
            if (m->type != Message::TaskManager || !c)
                continue;
            requests << c->request;
            folders << c->folderId;
            // As the scan manager reads it: through the scan engine's work interface.
            const auto *work = dynamic_cast<const ScanWorkRequest *>(m->content);
            // The list is copied, because the sender may delete the message once it has been
            // delivered. Content without the work interface leaves an empty list, which the test
            // would notice.
            if (c->request == TaskManagerMessage::Reupload)
                reupload = work ? work->filesToReupload() : std::vector<QPair<QString, QString>>();
        }
    }
};

// Every row needs two values, in the column order of the insert statement. After a failure the
// remaining rows are no longer executed and the result stays false.
bool makeTable(
    const QString &path, const QString &create, const QString &insert, const QList<QStringList> &rows)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
        db.setDatabaseName(path);
        ok = db.open() && QSqlQuery(db).exec(create);
        for (const QStringList &row : rows) {
            QSqlQuery q(db);
            q.prepare(insert);
            q.addBindValue(row.at(0));
            q.addBindValue(row.at(1));
            ok = ok && q.exec();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("fixture");
    return ok;
}

} // namespace

class TestTaskManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statisticsBody();
    void checkFindsScanFirstThenSync();
    void emptyListFinishesAtOnce();
    void folderCommandsAreAnnounced();
    void taskRunThroughTheBus_data();
    void taskRunThroughTheBus();
    void pushedChecksumsNeedNoFetch();
    void handOverDoesNotWaitForACheck();
    void hardStopEndsACheck();
    void reportThatNeverAnswersHoldsNothing();

private:
    // The manager is given just the root folder, so the databases must lie under exactly these
    // names for its own runs to find them.
    QString scanDb() const { return m_tree->root() + "/db/sm.db"; }
    QString syncDb() const { return m_tree->root() + "/db/dlsq.db"; }

    FakeService m_service;
    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<Taskmanager> m_manager;
    std::unique_ptr<Peer> m_peer;
};

void TestTaskManager::initTestCase()
{
    QVERIFY(trustTestCa());
    QVERIFY(m_service.start());
    Hftp::set_token_source_factory([] { return std::make_unique<ScriptedTokenSource>(); });
    Hftp::set_server_roots({ { "tasks", { { "tasks", m_service.baseUrl().toString() } } } });
    reuploadtask::set_pause_ms(1);
}

void TestTaskManager::init()
{
    m_tree = std::make_unique<TempTree>();
    m_tree->mkdir("db");
    // The rows cover the cases of a lookup: "aaaa" is in both databases, "bbbb" in the scan
    // database alone and "cccc" in the sync database alone. The two tables have their columns in
    // opposite order, and so have the rows.
    QVERIFY(makeTable(scanDb(), "CREATE TABLE files (path TEXT, checksum TEXT)",
        "INSERT INTO files (path, checksum) VALUES (?, ?)",
        { { "/b/both.txt", "aaaa" }, { "/b/scan.txt", "bbbb" } }));
    QVERIFY(makeTable(syncDb(), "CREATE TABLE hct_files (hcc_checksum TEXT, hcc_localpath TEXT)",
        "INSERT INTO hct_files (hcc_checksum, hcc_localpath) VALUES (?, ?)",
        { { "aaaa", "/s/both.txt" }, { "cccc", "/s/sync.txt" } }));
    m_service.route("POST", StatsPath, FakeReply::ok());
    m_manager = std::make_unique<Taskmanager>(m_tree->root());
    m_manager->worker()->setTickInterval(20);
    m_peer = std::make_unique<Peer>();
    // subscribe() names the receiver, so both calls are needed: the first lets the peer hear the
    // manager, the second lets the manager hear the peer.
    m_manager->subscribe(m_peer.get());
    m_peer->subscribe(m_manager.get());
    m_manager->start();
}

void TestTaskManager::cleanup()
{
    m_manager->stop(1); // a task waiting for its checksums would hold a soft stop
    m_manager.reset();
    m_peer.reset();
    m_service.clearRoutes();
    m_service.clearRequests();
    reuploadtask::set_pause_ms(1);
    reuploadtask::set_report_timeout_ms(60000);
}

void TestTaskManager::statisticsBody()
{
    // The arguments are found, looked for and duration, while the body lists its keys
    // alphabetically: 2 and 5 come after 1234.
    QCOMPARE(reuploadtask::statsBody(2, 5, 1234),
        QByteArray("stats={\n    \"duration_ms\": 1234,\n    \"found\": 2,\n    \"looked_for\": 5\n}\n"));
}

void TestTaskManager::checkFindsScanFirstThenSync()
{
    m_service.route("POST", StatsPath, FakeReply::withStatus(500)); // finishes all the same
    reuploadtask task(scanDb(), syncDb());
    bool finished = false;
    task.finished = [&](Error) { finished = true; };
    // "aaaa" is in both databases and the scan entry wins; "cccc" is found in the sync database;
    // "dddd" is in neither and yields no result. The three results keep the order of the list,
    // with "bbbb" last, and the report says 3 found of 4.
    task.check({ "aaaa", "cccc", "dddd", "bbbb" });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
    const auto results = task.results();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results.at(0).kind, QString("scan"));
    QCOMPARE(results.at(0).path, QString("/b/both.txt"));
    QCOMPARE(results.at(1).kind, QString("sync"));
    QCOMPARE(results.at(1).path, QString("/s/sync.txt"));
    QCOMPARE(results.at(2).checksum, QString("bbbb"));
    const FakeRequest stats = m_service.lastRequest();
    QCOMPARE(stats.path, StatsPath);
    QCOMPARE(stats.header("Authorization"), "Bearer " + token().toUtf8());
    QCOMPARE(stats.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(stats.body.startsWith("stats={\n"));
    QVERIFY(stats.body.contains("\"found\": 3,\n    \"looked_for\": 4\n}"));
}

void TestTaskManager::emptyListFinishesAtOnce()
{
    reuploadtask task(scanDb(), syncDb());
    // The starting value differs from the expected error, so a callback that never ran would fail
    // the comparison.
    Error seen(Error::UnkownError, "unset");
    task.set_error(Error(Error::HostNotFound, "list failed"));
    task.finished = [&](Error e) { seen = e; };
    // An empty list calls finished inside check(), before any event loop runs. It passes on the
    // error set beforehand and sends no report.
    task.check({});
    QCOMPARE(seen.code(), Error::HostNotFound);
    QTest::qWait(50);
    QCOMPARE(m_service.requestCount(), 0);
}

void TestTaskManager::folderCommandsAreAnnounced()
{
    m_peer->send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Start, 4));
    m_peer->send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Stop, 4));
    m_peer->send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Settled, -1));
    // The announcements are compared without waiting, since they are published before send()
    // returns. Start and Stop keep their folder id, and Settled turns into a request for the task
    // list.
    QCOMPARE(m_peer->requests,
        QList<int>({ TaskManagerMessage::FolderStarted, TaskManagerMessage::FolderStopped,
            TaskManagerMessage::FetchTasks }));
    QCOMPARE(m_peer->folders, QList<int>({ 4, 4, -1 }));
}

void TestTaskManager::taskRunThroughTheBus_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("runs");
    // The known name has to be found at any position in the list, with unknown names beside it.
    QTest::newRow("first") << QStringList({ "UPLOAD_CHECKSUMS", "DEVICE_CHECK" }) << true;
    QTest::newRow("second") << QStringList({ "DEVICE_CHECK", "UPLOAD_CHECKSUMS" }) << true;
    QTest::newRow("unknown only") << QStringList({ "DEVICE_CHECK" }) << false;
    QTest::newRow("empty") << QStringList() << false;
}

void TestTaskManager::taskRunThroughTheBus()
{
    QFETCH(QStringList, names);
    QFETCH(bool, runs);
    QSignalSpy sync(m_manager.get(), &Taskmanager::please_reupload);
    auto *list = new NetworkManagerMessage(NetworkManagerMessage::MaintenanceTasks, Error());
    for (const QString &n : names)
        list->texts.push_back(n);
    m_peer->send(Message::NetworkManager, list);
    if (!runs) {
        QTest::qWait(200);
        QVERIFY(m_peer->requests.isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requests, QList<int>({ TaskManagerMessage::FetchReuploadList }), 10000);
    auto *checksums = new NetworkManagerMessage(NetworkManagerMessage::ReuploadList, Error());
    checksums->texts = { "aaaa", "cccc", "zzzz" };
    // The results part ways here: "aaaa", found by the scan database, goes out as a Reupload
    // message on the bus, and "cccc" from the sync database as the please_reupload signal. "aaaa"
    // is in the sync database too but must not appear in both, and "zzzz" appears in neither.
    m_peer->send(Message::NetworkManager, checksums);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requests.size(), 2, 10000);
    QCOMPARE(m_peer->requests.last(), int(TaskManagerMessage::Reupload));
    QCOMPARE(m_peer->reupload, (std::vector<QPair<QString, QString>> { { "aaaa", "/b/both.txt" } }));
    QTRY_COMPARE(sync.count(), 1);
    const auto files = sync.at(0).at(0).value<std::vector<QPair<QString, QString>>>();
    QCOMPARE(files, (std::vector<QPair<QString, QString>> { { "cccc", "/s/sync.txt" } }));
}

void TestTaskManager::pushedChecksumsNeedNoFetch()
{
    QSignalSpy sync(m_manager.get(), &Taskmanager::please_reupload);
    // A list handed over this way is checked directly, so the peer sees no FetchReuploadList.
    m_manager->start_get_checksum({ "cccc" });
    QTRY_COMPARE_WITH_TIMEOUT(sync.count(), 1, 10000);
    QVERIFY(m_peer->requests.isEmpty());
    // The next run has nothing pending and asks the service.
    m_manager->start_get_checksumlist();
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requests, QList<int>({ TaskManagerMessage::FetchReuploadList }), 10000);
}

void TestTaskManager::handOverDoesNotWaitForACheck()
{
    reuploadtask::set_pause_ms(100);
    std::vector<QString> many(40, QStringLiteral("zzzz"));
    // The counter is static and keeps the checks of earlier tests, so the test waits for it to
    // rise above its present value.
    const int begun = reuploadtask::checks_begun();
    m_manager->start_get_checksum(many);
    // The check of 40 x 100 ms is under way.
    QTRY_VERIFY_WITH_TIMEOUT(reuploadtask::checks_begun() > begun, 10000);
    QCOMPARE(m_service.requestCount(), 0);
    m_manager->start_get_checksumlist(); // takes the worker's request mutex
    auto *answer = new NetworkManagerMessage(NetworkManagerMessage::ReuploadList, Error());
    m_peer->send(Message::NetworkManager, answer);
    // The report is posted when a check ends, so a count of 0 proves that the check of about four
    // seconds was still running when both calls had returned.
    QCOMPARE(m_service.requestCount(), 0); // returned while the check still runs
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(), 1, 20000);
}

// A check runs inside one work step; a hard stop ends it there instead of
// waiting for the rest of the list.
void TestTaskManager::hardStopEndsACheck()
{
    reuploadtask::set_pause_ms(100);
    const int begun = reuploadtask::checks_begun();
    // At 100 ms for each checksum the full list would take about 60 seconds. The worker must have
    // ended by the time stop(1) returns; cleanup() then calls stop(1) once more.
    m_manager->start_get_checksum(std::vector<QString>(600, QStringLiteral("zzzz")));
    QTRY_VERIFY_WITH_TIMEOUT(reuploadtask::checks_begun() > begun, 10000);
    m_manager->stop(1);
    QVERIFY(!m_manager->worker()->isRunning());
}

void TestTaskManager::reportThatNeverAnswersHoldsNothing()
{
    m_service.route("POST", StatsPath, FakeReply::stalled());
    // With the usual 60000 ms the first task would still be waiting for its report when the
    // 10-second wait for the second run expires.
    reuploadtask::set_report_timeout_ms(500);
    QSignalSpy sync(m_manager.get(), &Taskmanager::please_reupload);
    m_manager->start_get_checksum({ "cccc" });
    // What was found goes out while the service still holds the report.
    QTRY_COMPARE_WITH_TIMEOUT(sync.count(), 1, 10000);
    // The results go out before the report, which may still be on its way.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(), 1, 10000);
    // The report gives up, the task ends, and the next one runs.
    m_manager->start_get_checksum({ "cccc" });
    QTRY_COMPARE_WITH_TIMEOUT(sync.count(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(), 2, 10000);
}

QTEST_GUILESS_MAIN(TestTaskManager)
#include "tst_taskmanager.moc"
