/*
 * Checks three GET tasks of the internal host against a local fake service: the backup confirm
 * list, the maintenance task list and the list of checksums to upload again. One helper starts a
 * task by its kind and pairs it with a closure that flattens the result to text, so the same tests
 * can run over all three. They compare the request on the wire, the parsed answer and the error
 * code for each fault. A last test lets the confirm list move to a database file while the reply
 * is still being read. Server roots and token mode are global and are reset before every test.
 */
#include "apitestsupport.h"
#include "getbackupconfirminfotask.h"
#include "getmaintanancetasktask.h"
#include "getreuploadlisttask.h"
#include "hnetworkaccessmanager.h"
#include "taskfactory.h"
#include "temptree.h"

#include <QRegularExpression>
#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// One task of the internal task host and its result as one text.
struct Run
{
    // Owns the task. The closure below holds a raw pointer to the same object, so it may be called
    // only while this Run is alive.
    std::unique_ptr<NetworkRequest> task;
    std::function<QString()> result;
};

// Device, folder and database path are used by the "confirm" kind alone, and a kind that is
// neither "confirm" nor "tasks" starts the checksum list. The default names contain characters
// that must be percent-encoded in a path.
Run startTask(const QString &kind, HNetworkAccessManager *access,
    const QString &device = QStringLiteral("Lap top&x=1"), const QString &folder = QStringLiteral("Docs?#"),
    const QString &dbPath = QString())
{
    if (kind == QLatin1String("confirm")) {
        auto data = std::make_shared<BackupConfirmData>();
        data->deviceName = device;
        data->mountpointName = folder;
        // The predicate is asked whether to move the list to the database; here it never agrees.
        auto *t = start_task<GetBackupConfirmInfoTask>(data, access, dbPath, [](int) { return false; });
        return { std::unique_ptr<NetworkRequest>(t), [t] {
                    // An entry becomes path|checksum|size|deleted, for example
                    // /Docs/a.txt|aa|10|1.
                    QStringList out;
                    for (const auto &e : t->result()->pending())
                        out << QStringLiteral("%1|%2|%3|%4")
                                   .arg(e->path, e->checksum)
                                   .arg(e->size)
                                   .arg(e->deleted);
                    return out.join(QLatin1Char(','));
                } };
    }
    if (kind == QLatin1String("tasks")) {
        auto *t = start_task<GetMaintananceTaskTask>(access);
        return { std::unique_ptr<NetworkRequest>(t), [t] { return t->tasks().join(QLatin1Char(',')); } };
    }
    auto *t = start_task<GetReuploadListTask>(access);
    return { std::unique_ptr<NetworkRequest>(t), [t] {
                QStringList out;
                for (const QString &c : t->checksums())
                    out << c;
                return out.join(QLatin1Char(','));
            } };
}

// The confirm route ends in a wildcard because device and folder vary; requestAndReply compares
// the exact target itself.
QString pathOf(const QString &kind)
{
    if (kind == QLatin1String("confirm"))
        return QStringLiteral("/opin/devicecheck/alice/getMountPointFileList/*");
    if (kind == QLatin1String("tasks"))
        return QStringLiteral("/opin/tasks/alice/getTasks");
    return QStringLiteral("/opin/tasks/alice/UPLOAD_CHECKSUMS/getInfo");
}

// The second file has neither a size nor a deleted attribute, which must read as -1 and 0:
// /Docs/b.txt|bb|-1|0.
const QByteArray confirmBody
    = "<fileList>\n<File deleted=\"1\"><size>10</size><md5>aa</md5><path>/Docs/a.txt</path>"
      "</File>\n<File><md5>bb</md5><path>/Docs/b.txt</path></File>\n</fileList>";
// Names are upper-cased, unknown ones dropped and repeats kept, so these four give
// UPLOAD_CHECKSUMS,DEVICE_CHECK,DEVICE_CHECK.
const QByteArray tasksBody
    = "<tasks><clientTask>upload_checksums</clientTask><clientTask>OTHER</clientTask>"
      "<clientTask>DEVICE_CHECK</clientTask><clientTask>DEVICE_CHECK</clientTask></tasks>";
// The empty element is skipped and the repeat kept: c1,c2,c1.
const QByteArray checksumsBody
    = "<list><checksum>c1</checksum><checksum/><checksum>c2</checksum><checksum>c1</checksum></list>";

} // namespace

class TestInternalTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requestAndReply_data();
    void requestAndReply();
    void failures_data();
    void failures();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();
    void unconfiguredHostIsReported();
    void confirmListSpillsDuringTheReply();

private:
    FakeService m_service;
    std::unique_ptr<HNetworkAccessManager> m_access;
    // Provides the path of the database file used by the spill test.
    TempTree m_tree;
};

// The agent and device name set here are the values requestAndReply expects in the headers. This
// device name is the sender's own and is separate from the device named in the confirm path.
void TestInternalTasks::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    set_user_agent("Desktop_Harvo 1.0");
    set_device_name("Home PC");
    // Real seconds: only a test of a timeout compresses them.
    NetworkRequest::setSecondLength(1000);
}

void TestInternalTasks::init()
{
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
    // Repeated for every test because unconfiguredHostIsReported replaces the roots.
    apitest::pointRootsAt(m_service.baseUrl());
    m_service.clearRoutes();
    m_service.clearRequests();
    m_access = std::make_unique<HNetworkAccessManager>();
}

// In the target a blank becomes %20, & becomes %26, = becomes %3D, ? becomes %3F and # becomes
// %23. A drive root is the exception: C:/ keeps its colon and slash.
void TestInternalTasks::requestAndReply_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");
    QTest::newRow("confirm list")
        << "confirm"
        << "Docs?#"
        << QByteArray("/opin/devicecheck/alice/getMountPointFileList/Lap%20top%26x%3D1/Docs%3F%23")
        << confirmBody << "GetBackupConfirmInfoTask"
        << "/Docs/a.txt|aa|10|1,/Docs/b.txt|bb|-1|0";
    QTest::newRow("confirm list of a drive")
        << "confirm"
        << "C:/" << QByteArray("/opin/devicecheck/alice/getMountPointFileList/Lap%20top%26x%3D1/C:/")
        << confirmBody << "GetBackupConfirmInfoTask"
        << "/Docs/a.txt|aa|10|1,/Docs/b.txt|bb|-1|0";
    QTest::newRow("maintenance tasks") << "tasks" << QString() << QByteArray("/opin/tasks/alice/getTasks")
                                       << tasksBody << "GetMaintanceTodoListTask"
                                       << "UPLOAD_CHECKSUMS,DEVICE_CHECK,DEVICE_CHECK";
    // An empty body is a valid answer with no tasks, not an XML error.
    QTest::newRow("no tasks") << "tasks" << QString() << QByteArray("/opin/tasks/alice/getTasks")
                              << QByteArray() << "GetMaintanceTodoListTask" << QString();
    QTest::newRow("checksums") << "checksums" << QString()
                               << QByteArray("/opin/tasks/alice/UPLOAD_CHECKSUMS/getInfo") << checksumsBody
                               << "GRULT"
                               << "c1,c2,c1";
    QTest::newRow("no checksums") << "checksums" << QString()
                                  << QByteArray("/opin/tasks/alice/UPLOAD_CHECKSUMS/getInfo")
                                  << QByteArray("<list/>") << "GRULT" << QString();
}

void TestInternalTasks::requestAndReply()
{
    QFETCH(QString, kind);
    QFETCH(QString, folder);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, description);
    QFETCH(QString, expected);
    m_service.route("GET", pathOf(kind), FakeReply::xml(body));
    const Run run = startTask(kind, m_access.get(), QStringLiteral("Lap top&x=1"), folder);
    // Result and error are read after the task has finished, since the reply is parsed as part of
    // its run.
    QVERIFY(waitFinished(run.task.get()));
    QCOMPARE(run.task->lastError().code(), Error::NoError);
    QCOMPARE(run.task->description(), description);
    QCOMPARE(run.result(), expected);

    QCOMPARE(m_service.requestCount(), 1);
    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.method, QByteArray("GET"));
    // The target is compared in its encoded form; a decoded path would hide a wrong escape.
    QCOMPARE(r.target, target);
    QCOMPARE(r.header("Accept"), QByteArray("application/xml"));
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toUtf8());
    QCOMPARE(r.header("User-Agent"), QByteArray("Desktop_Harvo 1.0"));
    QCOMPARE(r.header("x-hftp-version"), QByteArray("2.4"));
    QCOMPARE(r.header("X-Hfs-DeviceName-Base64"), QByteArray("Home PC").toBase64());
    // The id differs between requests, so its form is checked and not its value: exactly twelve
    // decimal digits.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{12}$"))
                .match(QString::fromLatin1(r.header("X-ID")))
                .hasMatch());
}

// Crosses three kinds with seven faults, 21 rows in all. A lost token is reported as UnkownError,
// while a damaged body is an XmlError even though the HTTP status is good.
void TestInternalTasks::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    for (const char *kind : { "confirm", "tasks", "checksums" }) {
        const QByteArray k(kind);
        QTest::newRow(k + " 404") << kind << "404" << int(Error::DoesNotExist);
        QTest::newRow(k + " 401") << kind << "401" << int(Error::AuthenticationError);
        QTest::newRow(k + " read lock") << kind << "481" << int(Error::ReadExpireLock);
        QTest::newRow(k + " service error") << kind << "500" << int(Error::HfsError);
        QTest::newRow(k + " malformed") << kind << "malformed" << int(Error::XmlError);
        QTest::newRow(k + " cut short") << kind << "cut" << int(Error::XmlError);
        QTest::newRow(k + " no token") << kind << "token" << int(Error::UnkownError);
    }
}

void TestInternalTasks::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    QFETCH(int, code);
    // Starts from the good body of the kind, so that a cut reply differs from a working one just
    // by its missing end.
    const QByteArray good = kind == "confirm" ? confirmBody : kind == "tasks" ? tasksBody : checksumsBody;
    FakeReply reply = FakeReply::xml(good);
    if (fault == "404" || fault == "401")
        reply = FakeReply::withStatus(fault.toInt());
    else if (fault == "481")
        reply = FakeReply::xml("<error><code>481</code><cause>EXPIRE_LOCK</cause></error>", 481);
    else if (fault == "500")
        reply = FakeReply::xml("<error><code>77</code><message>busy</message></error>", 500);
    else if (fault == "malformed")
        reply.malformed();
    else if (fault == "cut")
        reply = FakeReply::xml(good.left(good.size() - 10));
    else if (fault == "token")
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Fail));
    m_service.route("GET", pathOf(kind), reply);

    const Run run = startTask(kind, m_access.get());
    QVERIFY(waitFinished(run.task.get()));
    QCOMPARE(int(run.task->lastError().code()), code);
    // Without a token the task fails before it sends anything; every other fault needs exactly one
    // request, which also shows that nothing is retried.
    QCOMPARE(m_service.requestCount(), fault == "token" ? 0 : 1);
    // Cutting ten bytes damages the end but leaves earlier entries whole. The tasks body, for
    // instance, loses </tasks> and the last two characters of the closing tag before it, so
    // UPLOAD_CHECKSUMS has already been read. Such entries stay in the result beside the error.
    if (fault == "cut")
        QVERIFY(!run.result().isEmpty());
}

// Each row has one bad name and one good one, so the refusal can be traced to a single rule. C:/
// alone is accepted in requestAndReply, but a folder below it is not.
void TestInternalTasks::unsafeNamesAreRefused_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("folder");
    QTest::newRow("device ..") << ".."
                               << "Docs";
    QTest::newRow("device with /") << "a/../b"
                                   << "Docs";
    QTest::newRow("empty folder") << "PC"
                                  << "";
    QTest::newRow("folder with \\") << "PC"
                                    << "a\\b";
    QTest::newRow("folder with a line feed") << "PC"
                                             << "a\nb";
    QTest::newRow("folder below a drive") << "PC"
                                          << "C:/x";
}

void TestInternalTasks::unsafeNamesAreRefused()
{
    QFETCH(QString, device);
    QFETCH(QString, folder);
    const Run run = startTask(QStringLiteral("confirm"), m_access.get(), device, folder);
    // A refused name still ends through the normal finish, so callers need no separate path for
    // it; the request count shows that the check comes before sending.
    QVERIFY(waitFinished(run.task.get()));
    QCOMPARE(run.task->lastError().code(), Error::InvalidRequest);
    QCOMPARE(m_service.requestCount(), 0);
}

void TestInternalTasks::unconfiguredHostIsReported()
{
    // The default root points at the running service, so a task that fell back to it would show up
    // in the request count. It must report NotSetup instead.
    set_server_roots({ { "default", { { "default", m_service.baseUrl().toString() } } } });
    for (const char *kind : { "confirm", "tasks", "checksums" }) {
        const Run run = startTask(QString::fromLatin1(kind), m_access.get());
        QVERIFY(waitFinished(run.task.get()));
        QCOMPARE(run.task->lastError().code(), Error::NotSetup);
    }
    QCOMPARE(m_service.requestCount(), 0);
}

void TestInternalTasks::confirmListSpillsDuringTheReply()
{
    QByteArray body = "<fileList>";
    // The number replaces all three markers: entry 7 has size 7, checksum m7 and path /Docs/f7.
    // This lets an entry be matched to its checksum later.
    for (int i = 0; i < 500; ++i)
        body += QStringLiteral("<File><size>%1</size><md5>m%1</md5><path>/Docs/f%1</path></File>")
                    .arg(i)
                    .toUtf8();
    body += "</fileList>";
    m_service.route("GET", pathOf("confirm"), FakeReply::xml(body).chunked(1000));
    auto data = std::make_shared<BackupConfirmData>();
    data->deviceName = QStringLiteral("PC");
    data->mountpointName = QStringLiteral("Docs");
    // The predicate is true for a count of exactly 50 and false afterwards, so the list has to
    // stay in the database once it has moved. The remaining entries then arrive while it is
    // already there.
    std::unique_ptr<GetBackupConfirmInfoTask> task(start_task<GetBackupConfirmInfoTask>(data, m_access.get(),
        m_tree.path(QStringLiteral("confirm.db")), [](int count) { return count == 50; }));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    // Shares ownership of the store, which must stay usable after the task is destroyed on the
    // next line.
    std::shared_ptr<ConfirmfileStore> store = task->result();
    task.reset();
    QVERIFY(store->inDatabase());
    QCOMPARE(store->count(), 500);
    // Samples both ends, the middle and the two entries around the move, where one could be lost
    // or stored twice.
    for (int i : { 0, 49, 50, 250, 499 })
        QCOMPARE(
            store->findByChecksum(QStringLiteral("m%1").arg(i))->path, QStringLiteral("/Docs/f%1").arg(i));
    // The name must be taken before the store goes. Releasing this last reference destroys the
    // store, which removes its file.
    const QString file = store->databaseFile();
    store.reset();
    QVERIFY(!QFile::exists(file));
}

// No display is needed; the core application's event loop is enough for the network and the
// timers.
QTEST_GUILESS_MAIN(TestInternalTasks)
#include "tst_internaltasks.moc"
