// The upload pipeline against the fake service over TLS: what arrives, at
// most three at a time, failures and aborts, and the private copies.
#include "crash/cachedatabase.h"
#include "crash/reporter.h"
#include "fakecrashreporthandler.h"
#include "fakeservice.h"
#include "hnetworkaccessmanager.h"
#include "maintenancetestsupport.h"
#include "whitelabel.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Crashreporter::CacheItem;
using Crashreporter::FullReport;
using Crashreporter::Reporter;

// Runs a Reporter against a fake HTTPS service and checks the requests that arrived, the signals
// that were emitted and the rows left in the cache database. The service, its upload handler and
// the network manager are made once and shared, so init() wipes what the previous test left in
// them. An upload test writes files into its own data folder, gets a reporter from reporter(),
// attaches its spies, hands the result of load_cache() to collect_logs() and waits in
// finishedError(). The spies have to be in place before collect_logs(), or early signals would be
// missed.
class tst_CrashReporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void uploadsTheReportOverTls();
    void addresses_data();
    void addresses();
    void atMostThreeAtOnce();
    void aFailedUploadIsReported();
    void abortWithUploadsInFlight();
    void abortBeforeAnyUpload();
    void twoFilesOfOneName();
    void anUntrustedServiceGetsNothing();

private:
    std::unique_ptr<Reporter> reporter(const QString &dataFolder, FakeService &service);
    static Error finishedError(QSignalSpy &spy);
    QList<CacheItem> cacheRows(const QString &dataFolder);

    FakeService m_service;
    // Shared with the service, which passes it the uploads, while the tests read back what it
    // recorded.
    std::shared_ptr<FakeCrashReportHandler> m_handler;
    // The reporters get this as a bare pointer, so it has to outlive them; they are locals of the
    // tests, which end before this object does.
    std::unique_ptr<HNetworkAccessManager> m_network;
};

void tst_CrashReporter::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("CrashReporter");
    QCoreApplication::setApplicationVersion("3.2.90.974");
    // Without this trust the uploads would end like those in anUntrustedServiceGetsNothing().
    QVERIFY(mainttest::trustTestCa());
    QVERIFY(m_service.start());
    m_network = std::make_unique<HNetworkAccessManager>();
    m_handler = std::make_shared<FakeCrashReportHandler>(WhiteLabel::instance()->crashLoggerApiKey());
    m_service.addHandler(m_handler);
}

void tst_CrashReporter::init()
{
    // A route that stalls or answers 500 would otherwise carry over into the next test, and
    // atMostThreeAtOnce() needs a request count that starts at zero.
    m_service.clearRoutes();
    m_service.clearRequests();
    m_handler->reset();
}

std::unique_ptr<Reporter> tst_CrashReporter::reporter(const QString &dataFolder, FakeService &service)
{
    auto r = std::make_unique<Reporter>(m_network.get(), "alice", dataFolder, "Desktop_Test 1.0");
    // The port comes from the service passed in, which lets the same helper aim a reporter at the
    // rogue service too.
    r->setServer(service.port(), "alice", "localhost");
    return r;
}

Error tst_CrashReporter::finishedError(QSignalSpy &spy)
{
    // The signal may already have come, and wait() would then wait for a second one, so the spy is
    // looked at first. A run that does not finish in 20 seconds yields a Timeout error, which
    // shows up in the caller's comparison.
    if (spy.isEmpty() && !spy.wait(20000))
        return Error(Error::Timeout, "no finished");
    return spy.first().first().value<Error>();
}

QList<CacheItem> tst_CrashReporter::cacheRows(const QString &dataFolder)
{
    Crashreporter::CacheDatabase cache(dataFolder);
    // A cache that cannot be opened looks the same as an empty one, so a caller that loops over
    // the rows must check separately that it saw the row it cares about.
    if (cache.open().code() != Error::NoError)
        return {};
    Error err;
    return cache.all(&err);
}

void tst_CrashReporter::uploadsTheReportOverTls()
{
    QTemporaryDir data;
    // The dump is 70020 bytes with line breaks at the front, and the body that arrives is compared
    // with it byte for byte.
    const QByteArray dump = "signal 11\nbacktrace\n" + QByteArray(70000, 'd');
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_1700000000.dmp", dump));
    QVERIFY(mainttest::writeFile(data.path() + "/log/harvo.log", "a log line\n"));
    QVERIFY(mainttest::writeFile(data.path() + "/db/mm.db", "not really sqlite"));
    auto r = reporter(data.path(), m_service);
    // Both tests that upload databases switch this on before load_cache().
    r->setCollectExtra(true);
    const FullReport report = r->load_cache(15);
    QCOMPARE(report.items.size(), 3);
    QSignalSpy finished(r.get(), &Reporter::finished);
    QSignalSpy completed(r.get(), &Reporter::completed);
    r->collect_logs(report);
    QCOMPARE(finishedError(finished).code(), Error::NoError);
    QCOMPARE(completed.size(), 4); // three files and the session record
    QCOMPARE(finished.size(), 1);

    QVERIFY2(m_handler->refusals().isEmpty(), qPrintable(m_handler->refusals().join("; ")));
    QCOMPARE(m_handler->upload("crash", "minidump_1700000000.dmp").body, dump);
    QCOMPARE(m_handler->upload("logfile", "harvo.log").body, QByteArray("a log line\n"));
    QCOMPARE(m_handler->upload("database", "mm.db").body, QByteArray("not really sqlite"));
    const FakeCrashReportHandler::Upload session = m_handler->upload("info", "sessiondata.xml");
    QVERIFY(session.body.contains("<version_when_detected>3.2.90.974</version_when_detected>"));
    for (const FakeCrashReportHandler::Upload &upload : m_handler->uploads()) {
        QCOMPARE(upload.user, QStringLiteral("alice"));
        // One session key ties the uploads of a run together, the session record included.
        QCOMPARE(upload.sessionKey, r->sessionKey());
        QCOMPARE(upload.userAgent, QByteArray("Desktop_Test 1.0"));
    }
    QCOMPARE(m_handler->uploads().size(), 4);

    // Recorded as sent: the next report leaves the same versions out.
    for (const CacheItem &row : cacheRows(data.path())) {
        // A file sent at the first try ends as known with one attempt; compare the failed dump in
        // aFailedUploadIsReported(), which ends with two.
        QVERIFY2(row.known, qPrintable(row.describe()));
        QCOMPARE(row.attempts, 1);
    }
    // A second reporter on the same folder shows that the record lasts beyond the first object and
    // lives in the cache database.
    QVERIFY(reporter(data.path(), m_service)->load_cache(15).items.isEmpty());

    // The copies were private and are gone; the dump itself stays.
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(Reporter::copiesFolder()).constData(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: 040700 for a
    // folder becomes 0700, access for the owner alone.
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QVERIFY(QDir(Reporter::copiesFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(QFileInfo::exists(data.path() + "/log/minidump_1700000000.dmp"));
}

void tst_CrashReporter::addresses_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("url");
    // 443 is the default port of https and is left out of the address; 80 and 8080 must stay
    // visible.
    QTest::newRow("443") << 443 << "alice"
                         << "minidump_1.dmp"
                         << "https://reports.example/diagnostics/upload/alice/crash/minidump_1.dmp";
    // Plain http is never used, whatever the port.
    QTest::newRow("80") << 80 << "alice"
                        << "a.dmp"
                        << "https://reports.example:80/diagnostics/upload/alice/crash/a.dmp";
    QTest::newRow("8080") << 8080 << "alice"
                          << "a.dmp"
                          << "https://reports.example:8080/diagnostics/upload/alice/crash/a.dmp";
    // Left as they are, "/" would add a path segment, "?" would start a query and "#" a fragment.
    // They have to arrive as %2F, %3F and %23.
    QTest::newRow("odd names") << 443 << "a/b"
                               << "x?y#z.dmp"
                               << "https://reports.example/diagnostics/upload/a%2Fb/crash/x%3Fy%23z.dmp";
}

void tst_CrashReporter::addresses()
{
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, file);
    QFETCH(QString, url);
    // No request is made, so a null network manager and a folder that need not exist are enough.
    Reporter r(nullptr, user, "/nowhere", "ua");
    r.setServer(port, user, "reports.example");
    // FullyEncoded keeps the percent signs in the text; a decoded form could hide a missing
    // escape.
    QCOMPARE(r.uploadUrl("crash", file).toString(QUrl::FullyEncoded), url);
}

void tst_CrashReporter::atMostThreeAtOnce()
{
    QTemporaryDir data;
    // Seven logs and the session record make the 8 requests counted at the end.
    for (int i = 0; i < 7; ++i)
        QVERIFY(mainttest::writeFile(
            data.path() + QStringLiteral("/log/part%1.log").arg(i), QByteArray(100, 'x')));
    // The delay makes the uploads overlap. With instant replies one could end before the next
    // began, and the limit might not be reached.
    m_service.route("POST", "/diagnostics/upload/*", FakeReply::ok().delayed(300));
    auto r = reporter(data.path(), m_service);
    int running = 0;
    int most = 0;
    // The peak is taken after the increment: three starts give 3, one completion brings the count
    // down to 2 and the next start brings it back to 3.
    connect(r.get(), &Reporter::started, this, [&] { most = qMax(most, ++running); });
    connect(r.get(), &Reporter::completed, this, [&] { --running; });
    QSignalSpy finished(r.get(), &Reporter::finished);
    r->collect_logs(r->load_cache(2));
    QCOMPARE(finishedError(finished).code(), Error::NoError);
    // Equality fails both when the limit is exceeded and when the uploads run with less overlap
    // than allowed.
    QCOMPARE(most, Reporter::MaxUploads);
    QCOMPARE(m_service.requestCount(), 8);
}

void tst_CrashReporter::aFailedUploadIsReported()
{
    QTemporaryDir data;
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_5.dmp", "dump"));
    QVERIFY(mainttest::writeFile(data.path() + "/log/good.log", "fine"));
    // Just the crash path fails; the log and the session record must still get through.
    m_service.route("POST", "/diagnostics/upload/alice/crash/*", FakeReply::withStatus(500));
    auto r = reporter(data.path(), m_service);
    QSignalSpy finished(r.get(), &Reporter::finished);
    QSignalSpy completed(r.get(), &Reporter::completed);
    r->collect_logs(r->load_cache(3));
    const Error err = finishedError(finished);
    QCOMPARE(err.code(), Error::Incomplete);
    QCOMPARE(completed.size(), 3); // a failure still completes its file
    QCOMPARE(m_handler->upload("logfile", "good.log").body, QByteArray("fine"));
    // Guards against an empty row list, with which the checks inside the loop would be skipped and
    // the test would pass.
    bool seen = false;
    for (const CacheItem &row : cacheRows(data.path())) {
        if (row.kind == Crashreporter::CrashDump) {
            seen = true;
            QVERIFY(!row.known);
            // The failed run leaves the count at 2, and the next load_cache() must hand that
            // number on so that attempts add up across reports.
            QCOMPARE(row.attempts, 2);
        }
    }
    QVERIFY(seen);
    // Not sent yet: the next report offers the dump again, with its attempts.
    const FullReport again = reporter(data.path(), m_service)->load_cache(1);
    QVERIFY(again.hasCrash());
    QCOMPARE(again.items.first().attempts, 2);
}

void tst_CrashReporter::abortWithUploadsInFlight()
{
    QTemporaryDir data;
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_7.dmp", "dump"));
    QVERIFY(mainttest::writeFile(data.path() + "/log/a.log", "a"));
    // Replies that do not come keep the uploads open until abort() is called.
    m_service.route("POST", "/diagnostics/upload/*", FakeReply::stalled());
    auto r = reporter(data.path(), m_service);
    QSignalSpy started(r.get(), &Reporter::started);
    QSignalSpy finished(r.get(), &Reporter::finished);
    r->collect_logs(r->load_cache(3));
    // The dump, the log and the session record are three uploads, just within MaxUploads, so they
    // can be in flight together.
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 3, 10000);
    r->abort();
    const Error err = finishedError(finished);
    QCOMPARE(err.code(), Error::Cancelled);
    QCOMPARE(err.message(), QStringLiteral("Aborted"));
    QVERIFY(!QFileInfo::exists(data.path() + "/log/minidump_7.dmp")); // an aborted dump is dropped
    for (const CacheItem &row : cacheRows(data.path())) {
        QVERIFY(!row.known);
        // An abort leaves the count at 1, unlike the 2 after a refused upload.
        QCOMPARE(row.attempts, 1);
    }
    // Gives a late reply the chance to trigger a second finished signal before the count is
    // checked.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

void tst_CrashReporter::abortBeforeAnyUpload()
{
    QTemporaryDir data;
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_8.dmp", "dump"));
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_9.dmp", "dump"));
    auto r = reporter(data.path(), m_service);
    QSignalSpy finished(r.get(), &Reporter::finished);
    r->collect_logs(r->load_cache(1));
    // Follows collect_logs() with no turn of the event loop in between, so no upload can have
    // reached the service.
    r->abort();
    QCOMPARE(finishedError(finished).code(), Error::Cancelled);
    // Lets a checksum that was still running deliver its result, which must neither start an
    // upload nor emit finished again.
    QTest::qWait(100);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_handler->uploads().size(), 0);
    // The dump still waiting is dropped; the one being checksummed is kept.
    const int left = int(QFileInfo::exists(data.path() + "/log/minidump_8.dmp"))
        + int(QFileInfo::exists(data.path() + "/log/minidump_9.dmp"));
    // Which of the two dumps was taken first is left open, so the test counts the survivors
    // instead of naming one.
    QCOMPARE(left, 1);
}

void tst_CrashReporter::twoFilesOfOneName()
{
    QTemporaryDir data;
    QVERIFY(mainttest::writeFile(data.path() + "/db/x.db", "in db"));
    QVERIFY(mainttest::writeFile(data.path() + "/x.db", "in data"));
    // Both files go to this same address, and the delay keeps the two uploads open together. If
    // their private copies shared a name, one body would turn up twice.
    m_service.route("POST", "/diagnostics/upload/alice/database/x.db", FakeReply::ok().delayed(200));
    auto r = reporter(data.path(), m_service);
    r->setCollectExtra(true);
    QSignalSpy completed(r.get(), &Reporter::completed);
    QSignalSpy finished(r.get(), &Reporter::finished);
    r->collect_logs(r->load_cache(4));
    QCOMPARE(finishedError(finished).code(), Error::NoError);
    // The two databases and the session record.
    QCOMPARE(completed.size(), 3);
    QStringList bodies;
    for (const FakeRequest &request : m_service.requests()) {
        if (request.path.endsWith("/x.db"))
            bodies.append(QString::fromLatin1(request.body));
    }
    // The order of arrival is not fixed; sorted, "in data" comes before "in db".
    bodies.sort();
    QCOMPARE(bodies, QStringList({ "in data", "in db" }));
}

void tst_CrashReporter::anUntrustedServiceGetsNothing()
{
    FakeService rogue;
    // The certificate comes from a CA that initTestCase() did not add to the trusted ones.
    QVERIFY(rogue.start(FakeService::Scheme::Https, FakeCertificates::Identity::UnknownCa));
    auto handler = std::make_shared<FakeCrashReportHandler>(WhiteLabel::instance()->crashLoggerApiKey());
    rogue.addHandler(handler);
    QTemporaryDir data;
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_3.dmp", "dump"));
    auto r = reporter(data.path(), rogue);
    QSignalSpy finished(r.get(), &Reporter::finished);
    r->collect_logs(r->load_cache(1));
    // A refused connection gives the same code as a failed upload, so the empty upload list is
    // what shows that nothing was handed over.
    QCOMPARE(finishedError(finished).code(), Error::Incomplete);
    QVERIFY(handler->uploads().isEmpty());
}

QTEST_GUILESS_MAIN(tst_CrashReporter)
#include "tst_crashreporter.moc"
