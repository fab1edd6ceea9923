/*
 * Fetches update manifests from a fake service and checks the Channel record that CheckUpdateTask
 * builds from them. The base address is set once for the class in initTestCase(), and every task
 * appends "/update/" and its channel path to it, so the routes below all start with
 * "/soft/update/". Each test routes a reply or leaves the service untouched, starts a task, waits,
 * and then looks at the error, the record and the recorded request. init() clears routes and
 * requests and makes a fresh access manager for every row.
 */
#include "apitestsupport.h"
#include "checkupdatetask.h"
#include "hnetworkaccessmanager.h"
#include "taskfactory.h"

#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// Holds a bin entry for pc and for mac but no script entry, which readsManifest() uses to check
// that missing entries give empty addresses. The addresses are paths without a host.
const QByteArray kManifest = "<update><version>2.5.1</version><pc>"
                             "<bin><url>/client/setup.exe</url><size>1048576</size><md5>aa11</md5>"
                             "<name>setup.exe</name></bin></pc>"
                             "<mac><bin><url>/mac/app.dmg</url><size>2048</size><md5>dd44</md5>"
                             "<name>app.dmg</name></bin></mac></update>";

} // namespace

class TestCheckUpdateTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readsManifest_data();
    void readsManifest();
    void failuresLeaveTheRecordEmpty_data();
    void failuresLeaveTheRecordEmpty();
    void unsafePathsAreRefused_data();
    void unsafePathsAreRefused();
    void entryAddressesStayOnTheHost_data();
    void entryAddressesStayOnTheHost();

private:
    FakeService m_service;
    std::unique_ptr<HNetworkAccessManager> m_access;
    QString m_base;
};

void TestCheckUpdateTask::initTestCase()
{
    // The service has to be running before its base address is read further down, and a failure
    // here skips all the tests.
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    // This general agent must not show up in the update request: readsManifest() expects the agent
    // handed to the task.
    set_user_agent("Desktop_Harvo 1.0");
    // Real seconds: only a test of a timeout compresses them.
    NetworkRequest::setSecondLength(1000);
    // The slash is stripped before "/soft" is added, or the address would contain "//soft". Having
    // a path in the base also shows that tasks append to it and do not replace it.
    m_base = m_service.baseUrl().toString(QUrl::StripTrailingSlash) + QStringLiteral("/soft");
    // A trailing "/" of the configured value is not doubled.
    CheckUpdateTask::setBaseUrl(m_base + QLatin1Char('/'));
}

void TestCheckUpdateTask::init()
{
    m_service.clearRoutes();
    m_service.clearRequests();
    // Replacing the manager is possible here because each test owns its task in a local pointer,
    // so no task of an earlier row still uses the old one.
    m_access = std::make_unique<HNetworkAccessManager>();
}

void TestCheckUpdateTask::readsManifest_data()
{
    QTest::addColumn<QByteArray>("headerName");
    QTest::addColumn<QByteArray>("headerValue");
    QTest::addColumn<bool>("forced");
    // Neither the letter case of the header's name nor that of its value matters, but the value
    // has to be "true". The "yes" row stays unforced.
    QTest::newRow("forced in other letter case") << QByteArray("X-ForceUpdate") << QByteArray("TRUE") << true;
    QTest::newRow("forced") << QByteArray("x-forceupdate") << QByteArray("true") << true;
    QTest::newRow("other value") << QByteArray("X-ForceUpdate") << QByteArray("yes") << false;
    QTest::newRow("no header") << QByteArray() << QByteArray() << false;
}

void TestCheckUpdateTask::readsManifest()
{
    QFETCH(QByteArray, headerName);
    QFETCH(QByteArray, headerValue);
    QFETCH(bool, forced);
    FakeReply reply = FakeReply::xml(kManifest);
    // The last row has an empty name, which stands for a reply without the header.
    if (!headerName.isEmpty())
        reply.header(headerName, headerValue);
    m_service.route("GET", "/soft/update/HARVO/stable", reply);
    std::unique_ptr<CheckUpdateTask> task(start_task<CheckUpdateTask>(
        QStringLiteral("HARVO/stable"), QByteArray("HarvoUpdater/2.0"), m_access.get()));
    // The timeout is set after start_task has started the request, so the task has to accept it
    // while running.
    task->setTimeout(15);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->description(), QStringLiteral("CheckUpdateTask"));

    const Channel c = task->result();
    QCOMPARE(c.version, QStringLiteral("2.5.1"));
    QCOMPARE(c.force, forced);
    // The manifest's path is put behind the whole base, "/soft" included, giving
    // "/soft/client/setup.exe" on the service's host.
    QCOMPARE(c.pcBin.url, m_base + QStringLiteral("/client/setup.exe"));
    QCOMPARE(c.pcBin.size, qint64(1048576));
    QCOMPARE(c.pcBin.md5, QStringLiteral("aa11"));
    QCOMPARE(c.macBin.url, m_base + QStringLiteral("/mac/app.dmg"));
    // Entries the manifest lacks have no address.
    QVERIFY(c.pcScript.url.isEmpty());
    QVERIFY(c.macScript.url.isEmpty());

    QCOMPARE(m_service.requestCount(), 1);
    const FakeRequest r = m_service.lastRequest();
    // The configured base ended in "/", yet only one slash stands before "update".
    QCOMPARE(r.target, QByteArray("/soft/update/HARVO/stable"));
    QCOMPARE(r.header("User-Agent"), QByteArray("HarvoUpdater/2.0"));
    // The update request must not carry the sign-in token or name the device. A token source is
    // installed in initTestCase(), so the missing header is the task's doing and not a lack of
    // tokens.
    for (const char *name : { "Authorization", "X-ID", "x-hftp-version", "X-Hfs-DeviceName-Base64" })
        QVERIFY2(!r.hasHeader(name), name);
}

void TestCheckUpdateTask::failuresLeaveTheRecordEmpty_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    // A 404 has its own code, while a 500 without a body is only an unknown error. An empty body
    // with status 200 counts as a broken manifest, not as "no update".
    QTest::newRow("404") << "404" << int(Error::DoesNotExist);
    QTest::newRow("timeout") << "stall" << int(Error::Timeout);
    QTest::newRow("service error") << "500" << int(Error::UnkownError);
    QTest::newRow("malformed manifest") << "malformed" << int(Error::XmlError);
    QTest::newRow("empty manifest") << "empty" << int(Error::XmlError);
}

void TestCheckUpdateTask::failuresLeaveTheRecordEmpty()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    // The malformed case starts out from the good manifest, so a version or address read before
    // the damage would be noticed in the checks on the record.
    FakeReply reply = FakeReply::xml(kManifest);
    if (fault == "404" || fault == "500")
        reply = FakeReply::withStatus(fault.toInt());
    else if (fault == "stall")
        reply = FakeReply::stalled();
    else if (fault == "malformed")
        reply.malformed();
    else if (fault == "empty")
        reply = FakeReply::xml(QByteArray());
    // Every faulty reply also asks for a forced update. The final check on c.force shows that a
    // failure drops this header along with the rest.
    m_service.route("GET", "/soft/update/HARVO/beta", reply.header("X-ForceUpdate", "true"));
    // Only the stalled reply has to run into the timeout, so only that row shortens the seconds.
    const apitest::CompressedSeconds fast(fault == "stall");
    std::unique_ptr<CheckUpdateTask> task(
        start_task<CheckUpdateTask>(QStringLiteral("HARVO/beta"), QByteArray("UA"), m_access.get()));
    task->setTimeout(15);
    QVERIFY(waitFinished(task.get(), 20000));
    QCOMPARE(int(task->lastError().code()), code);
    // One request for every fault: the task leaves trying again to its caller.
    QCOMPARE(m_service.requestCount(), 1);
    const Channel c = task->result();
    QVERIFY(c.version.isEmpty());
    QVERIFY(c.pcBin.url.isEmpty());
    QVERIFY(!c.force);
}

void TestCheckUpdateTask::unsafePathsAreRefused_data()
{
    QTest::addColumn<QString>("path");
    // Each of these would either change the path's depth or put a character into it that does not
    // belong in a segment. "HARVO/../../x" would leave "update" altogether.
    QTest::newRow("empty") << "";
    QTest::newRow("parent") << "../admin";
    QTest::newRow("parent inside") << "HARVO/../../x";
    QTest::newRow("empty segment") << "HARVO//stable";
    QTest::newRow("back-slash") << "a\\b";
    QTest::newRow("line feed") << "a\nb";
}

void TestCheckUpdateTask::unsafePathsAreRefused()
{
    QFETCH(QString, path);
    std::unique_ptr<CheckUpdateTask> task(
        start_task<CheckUpdateTask>(path, QByteArray("UA"), m_access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::InvalidRequest);
    // The refusal comes before the network is used, so the service sees nothing.
    QCOMPARE(m_service.requestCount(), 0);
}

void TestCheckUpdateTask::entryAddressesStayOnTheHost_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("kept");
    // Only a path starting with a single slash is kept. "//evil.invalid" reads as a host in a
    // relative reference, and text before "@" directly after a scheme is taken as user info, so
    // both could lead to another host.
    QTest::newRow("path") << "/client/setup.exe" << true;
    QTest::newRow("user info") << "@evil.invalid/setup.exe" << false;
    QTest::newRow("authority") << "//evil.invalid/setup.exe" << false;
    QTest::newRow("full address") << "https://evil.invalid/setup.exe" << false;
    QTest::newRow("no slash") << "setup.exe" << false;
    QTest::newRow("parent") << "/../setup.exe" << false;
    // "%2E%2E" is ".." once decoded, so the check has to look at the decoded form as well.
    QTest::newRow("encoded parent") << "/%2E%2E/setup.exe" << false;
    QTest::newRow("back-slash") << "/client\\setup.exe" << false;
}

void TestCheckUpdateTask::entryAddressesStayOnTheHost()
{
    QFETCH(QString, url);
    QFETCH(bool, kept);
    // Escaping keeps the manifest well-formed if a row is added whose address contains "&" or "<".
    // The present rows pass through it unchanged.
    const QByteArray manifest = "<update><version>2.5.1</version><pc><bin><url>"
        + url.toHtmlEscaped().toUtf8()
        + "</url><size>10</size><md5>aa11</md5><name>setup.exe</name></bin></pc></update>";
    m_service.route("GET", "/soft/update/HARVO/edge", FakeReply::xml(manifest));
    std::unique_ptr<CheckUpdateTask> task(
        start_task<CheckUpdateTask>(QStringLiteral("HARVO/edge"), QByteArray("UA"), m_access.get()));
    QVERIFY(waitFinished(task.get()));
    // A refused address does not fail the task. Only that entry's address is left empty, and the
    // caller has to test for this before downloading.
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->result().pcBin.url, kept ? m_base + url : QString());
    // data() returns the body as received, so the refused address is still in there.
    QCOMPARE(task->data(), manifest);
}

QTEST_GUILESS_MAIN(TestCheckUpdateTask)
#include "tst_checkupdatetask.moc"
