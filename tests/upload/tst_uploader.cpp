/*
 * Drives the uploader from end to end against fake services run by the test and compares what they
 * received with the error or result reported back. The uploader is started once for the whole run;
 * each test then gets a fresh temporary tree, root and front end. A test writes a file, wraps it
 * in a record, starts it on the front end and lets the event loop run until a collector holds the
 * report for that id. Failures are set up beforehand, by routing a request to another reply or by
 * telling the shared upload handler to cut a transfer. Because the services, the handler, the
 * token mode and the rate limit outlive a test, the setup and cleanup around each one put them
 * back.
 */
#include "uploadtestsupport.h"

#include "filetimes.h"
#include "frontend/scanuploadbridge.h"
#include "hnetworkaccessmanager.h"
#include "observe/observer.h"
#include "ratecontroller.h"
#include "temptree.h"
#include "transfer/uploadinstance.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QtTest>

using namespace hupl;
using namespace uploadtest;

namespace {

// The space and the apostrophe are deliberate test input: the path has to reach the service
// unchanged, and the middle segment is the device name that uploadsAFile expects in base64.
const QString Remote = QStringLiteral("/hfs/Anna's PC/Docs");

// Travels through the data table as an int and is cast back in faults(). None leaves the outcome
// to the two status columns; the other values change the connection, the timing or the certificate
// instead.
enum class Fault { None, Cut, Stall, StallAllocate, WrongCertificate, UntrustedChain };

} // namespace

class TestUploader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void uploadsAFile();
    void folderWithDuplicatesAndEmptyFiles();
    void faults_data();
    void faults();
    void resumesAfterAReset();
    void allocateOnAClosedConnectionGoesAgain();
    void userAbortIsCancelledAndResumes();
    void changedAfterChecksumIsSentAgain_data();
    void changedAfterChecksumIsSentAgain();
    void growingFileIsNeverStoredInPart();
    void frontEndsGetTheirOwnReports();
    void secondInitializeIsRefused();
    void missingFile();
    void blockingError();
    void abortTag();
    void callsOfOneTurnKeepTheirOrder();
    void tokenFailures();
    void scanWorkerHandOff();
    void scanHandOffRemotePaths_data();
    void scanHandOffRemotePaths();

private:
    // Writes the data below the tree and returns a record for it that is not yet started. Tests
    // that abort by tag pass their own tag, so that the default 5 stays out of their way.
    uploaddata_ptr file(const QString &name, const QByteArray &data, tag_t tag = 5);
    // Starts the record on m_stub and waits up to 20 seconds. A timeout gives a default Report,
    // whose request is unset, so check request before reading through it.
    Report run(const uploaddata_ptr &data);

    // The uploader is given this service's allocate address once, so it has to stay up for the
    // whole run.
    FakeService m_service;
    // Presents a certificate for another host; uploads reach it when an allocate answer names its
    // address.
    FakeService m_rogue;
    FakeService m_foreign; // signed by a CA only Qt is told to trust
    // Created once and kept by the tests as the place to ask what was stored, refused or received;
    // cleanup() resets its state between them.
    std::shared_ptr<FakeUploadHandler> m_handler;
    std::unique_ptr<TempTree> m_tree;
    root_ptr m_root;
    // The front end most tests start uploads on. It is replaced for each test, so a new collector
    // does not share a front end with the test before.
    uploadstub_ptr m_stub;
};

// The order matters: the allocate address passed to the uploader comes from m_service, so that
// service must be listening first. The uploader cannot be pointed elsewhere later, as
// secondInitializeIsRefused() shows.
void TestUploader::initTestCase()
{
    QVERIFY(trustTestCa());
    QVERIFY(m_service.start());
    QVERIFY(m_rogue.start(FakeService::Scheme::Https, FakeCertificates::Identity::WrongHost));
    QVERIFY(m_foreign.start(FakeService::Scheme::Https, FakeCertificates::Identity::UnknownCa));
    m_handler = serveUploads(m_service);
    QCOMPARE(startUploader(allocateUrl(m_service)).code(), Error::NoError);
}

void TestUploader::cleanupTestCase()
{
    uploadstub::shutdown();
}

// Qt Test calls this before each test function and again before each data row, so rows do not see
// each other's files.
void TestUploader::init()
{
    m_tree = std::make_unique<TempTree>();
    m_root = root::create(m_tree->root(), Remote);
    m_stub = uploadstub::create();
    // tokenFailures() leaves the mode at Never; without this line, uploads in the tests after it
    // would wait for a token that does not come.
    tokenMode().storeRelease(int(TokenMode::Answer));
}

// Also runs after a failed check, which is why state shared between tests is put back here and not
// at the end of the tests that change it.
void TestUploader::cleanup()
{
    // Removes the replies a test routed itself. The handler installed in initTestCase() must go on
    // answering afterwards, since no later test installs it again.
    m_service.clearRoutes();
    m_service.clearRequests();
    m_handler->reset();
    m_stub.reset();
    // Undoes the short timings that the two stall rows in faults() set.
    uploadinstance::set_timing({});
    // A rate of 0 lifts the limit. The call is queued, so it takes effect when the controller's
    // event loop gets to it and not on return.
    QMetaObject::invokeMethod(
        RateController::instance(), "changeRate", Qt::QueuedConnection, Q_ARG(qlonglong, 0));
}

uploaddata_ptr TestUploader::file(const QString &name, const QByteArray &data, tag_t tag)
{
    return uploaddata::from_file(m_root, m_tree->write(name, data))->set_tag(tag);
}

Report TestUploader::run(const uploaddata_ptr &data)
{
    // Must exist before start(), so that it is already listening when the report for this upload
    // arrives.
    Collector reports(m_stub);
    const upload_id_t id = m_stub->start(data);
    // Runs the event loop while waiting, which is what lets reports be delivered to this thread.
    if (!QTest::qWaitFor([&] { return reports.has(id); }, 20000))
        return {};
    return reports.of(id);
}

void TestUploader::uploadsAFile()
{
    const QByteArray data = content(300 * 1024);
    const Report report = run(file("a/report.bin", data));
    QVERIFY(report.request);
    QCOMPARE(report.error.code(), Error::NoError);
    QCOMPARE(report.request->data->md5, md5(data));
    QCOMPARE(m_handler->content(Remote + "/a/report.bin"), data);
    QVERIFY2(m_handler->refusals().isEmpty(), qPrintable(m_handler->refusals().join("; ")));

    // Two requests make up a plain upload: the allocation at index 0, then the data at index 1.
    const QList<FakeRequest> requests = m_service.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("X-Hfs-DeviceName-Base64"), QByteArray("Anna's PC").toBase64());
    QCOMPARE(requests.at(0).header("User-Agent"), QByteArray("Harvo/1.0 test"));
    // A first upload sends the whole body, so there is no Range and Content-Length is the full
    // 307200 bytes. Compare resumesAfterAReset(), where both differ.
    QVERIFY(!requests.at(1).hasHeader("Range"));
    QCOMPARE(requests.at(1).header("Content-Length").toLongLong(), qint64(data.size()));
    // Each request carries its own id, even when two belong to the same upload.
    QVERIFY(requests.at(0).header("X-ID") != requests.at(1).header("X-ID"));
}

void TestUploader::folderWithDuplicatesAndEmptyFiles()
{
    // Two observers watch the same uploads, to show at the end that one does not take
    // notifications away from the other.
    auto first = observer::create();
    auto second = observer::create();
    int firstTags = 0;
    int secondTags = 0;
    first->on_tags([&](tag_t, Count, Count) { ++firstTags; });
    second->on_tags([&](tag_t, Count, Count) { ++secondTags; });

    Collector reports(m_stub);
    QHash<QString, QByteArray> expected;
    // Starts 150 uploads without waiting, so many are pending together. The name holds i and is
    // therefore unique, while i % 4 spreads the files over the folders d0 to d3.
    for (int i = 0; i < 150; ++i) {
        QByteArray data;
        // Empty for i = 7, 37, 67, 97 and 127; one shared content for i = 3, 18 and so on up to
        // 138. The two never meet, as 7 % 15 is 7. The rest have sizes of 100 + 37 * i, which
        // differ for each i and never equal 2048, so none of them is an accidental duplicate. That
        // leaves 150 - 5 - 9 = 136 data requests: the first of the ten copies still has to bring
        // the content.
        if (i % 30 == 7)
            data.clear(); // five empty files
        else if (i % 15 == 3)
            data = content(2048, 999); // ten copies of one content
        else
            data = content(100 + i * 37, i);
        const QString name = QStringLiteral("d%1/f%2.txt").arg(i % 4).arg(i);
        expected.insert(Remote + "/" + name, data);
        m_stub->start(file(name, data));
    }
    QTRY_COMPARE_WITH_TIMEOUT(reports.reports.size(), 150, 60000);
    for (const Report &r : qAsConst(reports.reports))
        QVERIFY2(r.error.code() == Error::NoError, qPrintable(r.request->path() + ": " + r.error.message()));
    // A file that needed no data must still appear under its own path, so the handler has to know
    // all 150 paths with the right content.
    QCOMPARE(m_handler->paths().size(), 150);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(m_handler->content(it.key()), it.value());
    // Empty files and the copies of content already held need no data.
    QCOMPARE(m_handler->dataRequestCount(), 150 - 5 - 9);
    QCOMPARE(m_stub->pending_count(), 0);
    // Tag notifications may arrive after the last report, so both checks keep the event loop
    // running until the counts settle.
    QTRY_VERIFY(firstTags > 0);
    QTRY_COMPARE(secondTags, firstTags);
}

// A status of 0 leaves that request to the normal handler, so a row changes one stage and keeps
// the other as it is. The last column is the code the report must carry.
void TestUploader::faults_data()
{
    QTest::addColumn<int>("allocateStatus"); // 0: the fake's own answer
    QTest::addColumn<QByteArray>("allocateBody");
    QTest::addColumn<int>("dataStatus");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("code");

    // Rows 480 and 481 share this body, so the status alone decides between the write lock and the
    // read lock error.
    const QByteArray lock = R"({"cause":"EXPIRE_LOCK","code":1,"x-id":"x","message":"locked"})";
    QTest::newRow("allocate 401") << 401 << QByteArray() << 0 << int(Fault::None)
                                  << int(Error::AuthenticationError);
    QTest::newRow("allocate 409") << 409 << QByteArray() << 0 << int(Fault::None)
                                  << int(Error::ConflictError);
    QTest::newRow("allocate 460") << 460 << QByteArray() << 0 << int(Fault::None)
                                  << int(Error::CapacityError);
    QTest::newRow("allocate 507") << 507 << QByteArray() << 0 << int(Fault::None)
                                  << int(Error::CapacityError);
    QTest::newRow("allocate 480") << 480 << lock << 0 << int(Fault::None) << int(Error::WriteExpireLock);
    QTest::newRow("allocate 481") << 481 << lock << 0 << int(Fault::None) << int(Error::ReadExpireLock);
    QTest::newRow("allocate 500") << 500 << QByteArray(R"({"code":17})") << 0 << int(Fault::None)
                                  << int(Error::UnkownError);
    // A success status is not enough: 204 brings no address to send the data to, and neither does
    // the 202 with an empty object in the next row.
    QTest::newRow("allocate 204") << 204 << QByteArray() << 0 << int(Fault::None) << int(Error::UnkownError);
    QTest::newRow("allocate 202 without url")
        << 202 << QByteArray("{}") << 0 << int(Fault::None) << int(Error::UnkownError);
    // The address is complete except that it is not https, which is enough for the answer to be
    // refused.
    QTest::newRow("allocate 202 plain http url")
        << 202 << QByteArray(R"({"upload_url":"http://127.0.0.1:1/x"})") << 0 << int(Fault::None)
        << int(Error::UnkownError);
    // The file in faults() has 512 * 1024 = 524288 bytes, so position 999999 lies beyond its end
    // and cannot be resumed from.
    QTest::newRow("resume past the end")
        << 202 << QByteArray(R"({"upload_url":"/files/v1/upload/1","resume_pos":999999})") << 0
        << int(Fault::None) << int(Error::UnkownError);
    // Another success status must not pass for a finished upload: 201 on the data request is
    // reported as an error.
    QTest::newRow("data 201") << 0 << QByteArray() << 201 << int(Fault::None) << int(Error::UnkownError);
    QTest::newRow("data 507") << 0 << QByteArray() << 507 << int(Fault::None) << int(Error::CapacityError);
    // The data request streams on its own transfer path: the same statuses map as for the allocation.
    QTest::newRow("data 409") << 0 << QByteArray() << 409 << int(Fault::None) << int(Error::ConflictError);
    QTest::newRow("data 460") << 0 << QByteArray() << 460 << int(Fault::None) << int(Error::CapacityError);
    QTest::newRow("data 500") << 0 << QByteArray() << 500 << int(Fault::None) << int(Error::UnkownError);
    // A connection that breaks is reported as HostNotFound, one that stays open but silent as
    // Timeout.
    QTest::newRow("reset mid-body") << 0 << QByteArray() << 0 << int(Fault::Cut) << int(Error::HostNotFound);
    QTest::newRow("stall") << 0 << QByteArray() << 0 << int(Fault::Stall) << int(Error::Timeout);
    QTest::newRow("allocate stalls") << 0 << QByteArray() << 0 << int(Fault::StallAllocate)
                                     << int(Error::Timeout);
    QTest::newRow("wrong certificate")
        << 0 << QByteArray() << 0 << int(Fault::WrongCertificate) << int(Error::SSLError);
    // Qt lets the session through; the program's own chain check ends it.
    QTest::newRow("chain refused by the program")
        << 0 << QByteArray() << 0 << int(Fault::UntrustedChain) << int(Error::SSLError);
}

void TestUploader::faults()
{
    QFETCH(int, allocateStatus);
    QFETCH(QByteArray, allocateBody);
    QFETCH(int, dataStatus);
    QFETCH(int, fault);
    QFETCH(int, code);

    // Holds the default configuration from before the change, not the lenient one. It stays null
    // unless the UntrustedChain case runs, and the guard uses that to tell whether there is
    // anything to restore. The guard also covers failing checks, which return from the function
    // early.
    QSslConfiguration trustInQtOnly;
    const auto restoreTrust = qScopeGuard([&] {
        if (!trustInQtOnly.isNull())
            QSslConfiguration::setDefaultConfiguration(trustInQtOnly);
    });
    if (allocateStatus)
        m_service.route("POST", "/files/v1/allocate", FakeReply::json(allocateBody, allocateStatus));
    if (dataStatus)
        m_service.route("POST", "/files/v1/upload/*", FakeReply::json("{}", dataStatus));
    switch (Fault(fault)) {
    case Fault::None:
        break;
    case Fault::Cut:
        // Cuts after 65536 of the 524288 bytes, so the break falls inside the body.
        m_handler->cutNextData(64 * 1024);
        break;
    case Fault::Stall:
        // Shortens the waits so that the timeout is reported well within the 20 seconds that run()
        // allows.
        uploadinstance::set_timing({ 50, 500 });
        m_service.route("POST", "/files/v1/upload/*", FakeReply::stalled());
        break;
    case Fault::StallAllocate:
        uploadinstance::set_timing({ 50, 500 });
        m_service.route("POST", "/files/v1/allocate", FakeReply::stalled());
        break;
    case Fault::UntrustedChain:
        trustInQtOnly = QSslConfiguration::defaultConfiguration();
        {
            // A copy with one more CA added. The existing ones stay, because the allocate request
            // to m_service must still succeed before the data request can meet the foreign chain.
            QSslConfiguration lenient = trustInQtOnly;
            lenient.setCaCertificates(lenient.caCertificates() << FakeCertificates::rogueCaCertificate());
            QSslConfiguration::setDefaultConfiguration(lenient);
        }
        // Both certificate cases need the same redirected allocate answer; they differ in which
        // service it names.
        Q_FALLTHROUGH();
    case Fault::WrongCertificate: {
        // The allocation itself goes to the trusted service, whose answer sends the data to a
        // different one. The bad certificate is thus met on the data connection.
        QUrl elsewhere = Fault(fault) == Fault::UntrustedChain ? m_foreign.baseUrl() : m_rogue.baseUrl();
        elsewhere.setPath("/files/v1/upload/1");
        QJsonObject answer { { "upload_url", elsewhere.toString() } };
        m_service.route("POST", "/files/v1/allocate", FakeReply::json(QJsonDocument(answer).toJson(), 202));
        break;
    }
    }
    const Report report = run(file("x.bin", content(512 * 1024, 3)));
    QVERIFY(report.request);
    QVERIFY2(int(report.error.code()) == code,
        qPrintable(report.error.message() + " " + m_handler->refusals().join("; ")));
    // Whatever went wrong, the service must not list the file as stored.
    QVERIFY(!m_handler->holds(Remote + "/x.bin"));
    if (Fault(fault) == Fault::WrongCertificate)
        QCOMPARE(m_rogue.requestCount(), 0); // the token never left over the bad session
    if (Fault(fault) == Fault::UntrustedChain) {
        // Tells the program's own chain check apart from a failure in Qt, which would give the
        // same SSLError. The request count of 0 shows that the session ended before any HTTP
        // request was handled.
        QVERIFY(HNetworkAccessManager::untrusted_chain_seen());
        QCOMPARE(m_foreign.requestCount(), 0);
    }
}

void TestUploader::resumesAfterAReset()
{
    const QByteArray data = content(2 * 1024 * 1024, 11);
    const auto record = file("big.bin", data);
    // Counted in body bytes: the service keeps the first 700000 of 2097152 and then the connection
    // breaks.
    m_handler->cutNextData(700000);
    QCOMPARE(run(record).error.code(), Error::HostNotFound);
    QCOMPARE(m_handler->dataBytesReceived(), qint64(700000));

    // A new record for the same unchanged file, as after a fresh scan. Resuming therefore rests on
    // what the service answers and not on state in the old record.
    const Report again = run(uploaddata::from_file(m_root, record->local)->set_tag(5));
    QCOMPARE(again.error.code(), Error::NoError);
    QCOMPARE(m_handler->content(Remote + "/big.bin"), data);
    // Nothing the service held was sent again.
    QCOMPARE(m_handler->dataBytesReceived(), qint64(data.size()));
    const FakeRequest last = m_service.lastRequest();
    // The range end is inclusive, hence size - 1: bytes=700000-2097151, which is 1397152 bytes.
    // With the 700000 already held this makes the full 2097152.
    QCOMPARE(last.header("Range"), QByteArray("bytes=700000-") + QByteArray::number(data.size() - 1));
    QCOMPARE(last.header("Content-Length").toLongLong(), qint64(data.size() - 700000));
}

void TestUploader::allocateOnAClosedConnectionGoesAgain()
{
    // The first upload leaves its connection open for the next request.
    QCOMPARE(run(file("first.bin", content(4096, 21))).error.code(), Error::NoError);
    // The service closes that connection as the next allocate arrives, answering nothing.
    int allocates = 0;
    const std::shared_ptr<FakeUploadHandler> handler = m_handler;
    // Set after the first upload, so the counter sees allocations for second.bin alone. The first
    // is dropped with nothing sent; later ones pass to the normal handler, which overwrites the
    // placeholder 500.
    m_service.route("POST", "/files/v1/allocate", [&allocates, handler](const FakeRequest &request) {
        FakeReply reply = FakeReply::withStatus(500);
        if (++allocates == 1)
            return reply.droppedAfter(0);
        handler->handle(request, &reply);
        return reply;
    });
    const QByteArray data = content(8192, 22);
    const Report report = run(file("second.bin", data));
    QCOMPARE(report.error.code(), Error::NoError);
    QCOMPARE(m_handler->content(Remote + "/second.bin"), data);
    // Sent again at once on a new connection, the same body.
    QCOMPARE(allocates, 2);
    QVERIFY2(m_handler->refusals().isEmpty(), qPrintable(m_handler->refusals().join("; ")));
}

void TestUploader::userAbortIsCancelledAndResumes()
{
    const QByteArray data = content(1024 * 1024, 12);
    const auto record = file("slow.bin", data);
    // At 256 KiB per second, 1 MiB takes about four seconds, which leaves time to abort in the
    // middle of the body.
    QMetaObject::invokeMethod(
        RateController::instance(), "changeRate", Qt::QueuedConnection, Q_ARG(qlonglong, 256 * 1024));
    auto watch = observer::create();
    bool sending = false;
    watch->on_updated([&](upload_id_t, Action action, qint64 done, qint64) {
        // Stays true once set, so a later update with another action cannot hide that sending had
        // begun.
        sending = sending || (action == Transferring && done > 0);
    });
    Collector reports(m_stub);
    const upload_id_t id = m_stub->start(record);
    QTRY_VERIFY_WITH_TIMEOUT(sending, 20000);
    m_stub->abort(id);
    QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 20000);
    QCOMPARE(reports.of(id).error.code(), Error::Cancelled);
    // The service may count the bytes it was sent a little after the abort has been reported, so
    // wait for them to show up.
    QTRY_VERIFY(m_handler->dataBytesReceived() > 0);
    const qint64 before = m_handler->dataBytesReceived();
    QVERIFY(before < data.size());

    QMetaObject::invokeMethod(
        RateController::instance(), "changeRate", Qt::QueuedConnection, Q_ARG(qlonglong, 0));
    QCOMPARE(run(uploaddata::from_file(m_root, record->local)->set_tag(5)).error.code(), Error::NoError);
    QCOMPARE(m_handler->content(Remote + "/slow.bin"), data);
    // The total over both attempts equals the file size, so the second attempt continued after the
    // bytes the aborted one had delivered.
    QCOMPARE(m_handler->dataBytesReceived(), qint64(data.size()));
}

void TestUploader::changedAfterChecksumIsSentAgain_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("service asks for the data") << false;
    // Answered 200 at once: the old content must not count for the new file.
    QTest::newRow("service holds the old content") << true;
}

void TestUploader::changedAfterChecksumIsSentAgain()
{
    QFETCH(bool, held);
    const QByteArray before = content(200 * 1024, held ? 23 : 21);
    const QByteArray after = content(200 * 1024, held ? 24 : 22); // same size
    // Puts the old content on the service under another name, so that the allocation for edit.doc
    // finds it already held.
    if (held)
        QCOMPARE(run(file("copy.doc", before)).error.code(), Error::NoError);
    const auto record = file("edit.doc", before);
    const QString path = record->local;
    const qint64 stamp = platform::modificationTime(path);
    auto handler = m_handler;
    bool edited = false;
    // The allocate request is the point where the checksum has been taken but no data sent, so the
    // file is changed here. The flag keeps the retry's allocation from changing it again.
    m_service.route("POST", "/files/v1/allocate", [&, handler](const FakeRequest &request) {
        if (!edited) {
            edited = true;
            m_tree->write("edit.doc", after);
            // The size is the same before and after, so the time has to show the change. Moving it
            // by 5 makes sure it differs even if both writes happen within one second.
            platform::setModificationTime(path, stamp + 5);
        }
        FakeReply reply;
        handler->handle(request, &reply);
        return reply;
    });
    Collector reports(m_stub);
    const upload_id_t id = m_stub->start(record);
    QTRY_VERIFY_WITH_TIMEOUT(edited, 20000);
    // The retry waits ten seconds on the uploader's clock.
    QTest::qWait(300);
    // The change is not a final error: the upload stays pending until the retry.
    QVERIFY(!reports.has(id));
    // Moves the uploader's clock on by 11000 ms, just past the ten second wait, instead of
    // sleeping through it.
    clockOffset().fetchAndAddOrdered(11000);
    QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 20000);
    QCOMPARE(reports.of(id).error.code(), Error::NoError);
    QCOMPARE(reports.of(id).request->data->md5, md5(after));
    QCOMPARE(m_handler->content(Remote + "/edit.doc"), after);
    QVERIFY(m_handler->refusals().isEmpty());
}

void TestUploader::growingFileIsNeverStoredInPart()
{
    // A log or a download being written: the part sent so far matches the
    // checksum taken before, so a finished body would be a revision.
    const QByteArray first = content(2 * 1024 * 1024, 31);
    const QByteArray more = content(512 * 1024, 32);
    const auto record = file("growing.log", first);
    // Collects the checksum of each body the service stores, so a partial revision would show up
    // even if a later one replaced it.
    auto stored = std::make_shared<QStringList>();
    m_handler->onStored([stored](const QString &, const QString &md5, qint64) { stored->append(md5); });
    const auto unhook = qScopeGuard([this] { m_handler->onStored({}); });
    QMetaObject::invokeMethod(
        RateController::instance(), "changeRate", Qt::QueuedConnection, Q_ARG(qlonglong, 1024 * 1024));
    // Held from the first byte, so that most of the body is still unread when the file grows.
    QTRY_COMPARE(RateController::instance()->rate(), qint64(1024 * 1024));
    auto watch = observer::create();
    bool sending = false;
    watch->on_updated([&](upload_id_t, Action action, qint64 done, qint64) {
        sending = sending || (action == Transferring && done > 0);
    });
    Collector reports(m_stub);
    const upload_id_t id = m_stub->start(record);
    QTRY_VERIFY_WITH_TIMEOUT(sending, 20000);
    {
        // The inner block matters: leaving it closes the file, which writes out buffered data
        // before the test goes on.
        QFile grow(record->local);
        QVERIFY(grow.open(QIODevice::Append));
        QCOMPARE(grow.write(more), qint64(more.size()));
    }
    // The first body ends unfinished; the retry waits ten seconds on the uploader's clock.
    QTRY_VERIFY_WITH_TIMEOUT(m_handler->dataRequestCount() >= 1, 20000);
    QTest::qWait(300);
    QVERIFY(!reports.has(id));
    // The bytes sent so far may match the old checksum, yet nothing may be stored, neither as a
    // revision nor under the path.
    QVERIFY2(stored->isEmpty(), qPrintable(stored->join(QLatin1Char(' '))));
    QVERIFY(!m_handler->holds(Remote + "/growing.log"));

    QMetaObject::invokeMethod(
        RateController::instance(), "changeRate", Qt::QueuedConnection, Q_ARG(qlonglong, 0));
    clockOffset().fetchAndAddOrdered(11000);
    QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 20000);
    QCOMPARE(reports.of(id).error.code(), Error::NoError);
    QCOMPARE(m_handler->content(Remote + "/growing.log"), first + more);
    // Exactly one revision in the whole test, and it is the grown file of 2.5 MiB.
    QCOMPARE(*stored, QStringList { md5(first + more) });
}

void TestUploader::frontEndsGetTheirOwnReports()
{
    auto other = uploadstub::create();
    auto all = uploadstub::create();
    // This front end starts nothing itself but receives the reports of the others. Those must not
    // enter its own pending count, which stays 0.
    all->receive_all = true;
    Collector mine(m_stub);
    Collector theirs(other);
    Collector everyone(all);
    const upload_id_t a = m_stub->start(file("one.txt", "one"));
    const upload_id_t b = other->start(file("two.txt", "two"));
    QTRY_VERIFY_WITH_TIMEOUT(everyone.has(a) && everyone.has(b), 20000);
    QTRY_VERIFY(mine.has(a) && theirs.has(b));
    QCOMPARE(mine.reports.size(), 1);
    QCOMPARE(theirs.reports.size(), 1);
    QCOMPARE(all->pending_count(), 0);

    // A record from a root that does not hold the file comes back through the loop.
    const auto outside
        = uploaddata::from_file(root::create(m_tree->root() + "/elsewhere", "/r"), m_tree->write("z", "z"));
    const upload_id_t bad = m_stub->start(outside);
    // The refusal must not arrive from inside start(), where the caller does not yet have the id.
    // Until the event loop delivers it, the upload counts as pending.
    QVERIFY(!mine.has(bad));
    QCOMPARE(m_stub->pending_count(), 1);
    QTRY_VERIFY(mine.has(bad));
    QCOMPARE(mine.of(bad).error.code(), Error::InvalidRequest);
    QCOMPARE(m_stub->pending_count(), 0);
}

void TestUploader::secondInitializeIsRefused()
{
    QCOMPARE(uploadstub::initialize(QStringLiteral("https://localhost:1/files/v1/allocate")).code(),
        Error::AlreadyStarted);
    // The refused call named another address; this upload shows that the first one is still in
    // use.
    QCOMPARE(run(file("still.txt", "works")).error.code(), Error::NoError);
}

void TestUploader::missingFile()
{
    // The record is made while the file exists and the file is removed before the start, so the
    // upload itself has to notice the loss. No request may mention the name.
    const auto record = file("gone.txt", "soon gone");
    QVERIFY(QFile::remove(record->local));
    QCOMPARE(run(record).error.code(), Error::DoesNotExist);
    for (const FakeRequest &r : m_service.requests())
        QVERIFY(!r.body.contains("gone.txt"));
}

void TestUploader::blockingError()
{
    uploadstub::set_blocking_error(Error(Error::WriteExpireLock, QString()));
    QCOMPARE(run(file("held.txt", "held")).error.code(), Error::WriteExpireLock);
    // The error is held for the uploader as a whole and cleanup() does not clear it, so it is
    // cleared here. The next upload shows that work goes on.
    uploadstub::set_blocking_error(Error());
    QCOMPARE(run(file("free.txt", "free")).error.code(), Error::NoError);
}

void TestUploader::abortTag()
{
    m_service.route("POST", "/files/v1/upload/*", FakeReply::stalled());
    Collector reports(m_stub);
    // Different seeds give the five files different content, so none is finished early as a
    // duplicate. All that get as far as the data request stall there.
    QList<upload_id_t> ids;
    for (int i = 0; i < 4; ++i)
        ids << m_stub->start(file(QStringLiteral("t%1").arg(i), content(1000, 40 + i), 9));
    const upload_id_t other = m_stub->start(file("keep", content(1000, 50), 10));
    // An upload makes two requests, so four requests may come from fewer than four uploads. The
    // abort therefore has to reach uploads at whatever stage they are.
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requests().size() >= 4, 20000);
    m_stub->aborttag(9);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(ids.begin(), ids.end(), [&](upload_id_t id) { return reports.has(id); }), 20000);
    for (const upload_id_t id : qAsConst(ids))
        QCOMPARE(reports.of(id).error.code(), Error::Cancelled);
    // It has tag 10, so the abort of tag 9 must leave it running. It is then aborted by id,
    // because its stalled data request would not finish.
    QVERIFY(!reports.has(other));
    m_stub->abort(other);
    QTRY_VERIFY(reports.has(other));
}

void TestUploader::callsOfOneTurnKeepTheirOrder()
{
    m_service.route("POST", "/files/v1/upload/*", FakeReply::stalled());
    Collector reports(m_stub);
    // Starts made in one turn of the event loop cross together; an abort
    // between them still comes after the first and before the second.
    const upload_id_t before = m_stub->start(file("o1", content(1000, 60), 11));
    m_stub->aborttag(11);
    const upload_id_t after = m_stub->start(file("o2", content(1000, 61), 11));
    QTRY_VERIFY_WITH_TIMEOUT(reports.has(before), 20000);
    QCOMPARE(reports.of(before).error.code(), Error::Cancelled);
    // The allocate body holds the remote path, so a request that mentions /o2 proves that the
    // second upload got past the abort.
    const auto allocated = [this] {
        const QList<FakeRequest> requests = m_service.requests();
        return std::any_of(
            requests.begin(), requests.end(), [](const FakeRequest &r) { return r.body.contains("/o2"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allocated(), 20000);
    QVERIFY(!reports.has(after));
    m_stub->abort(after);
    QTRY_VERIFY_WITH_TIMEOUT(reports.has(after), 20000);
}

void TestUploader::tokenFailures()
{
    tokenMode().storeRelease(int(TokenMode::Fail));
    const Report failed = run(file("t1", "x"));
    QCOMPARE(failed.error.code(), Error::UnkownError);
    // The text from the token source has to reach the report unchanged, not just the error code.
    QCOMPARE(failed.error.message(), QString("refresh refused"));

    // A token that never comes does not hold an abort.
    tokenMode().storeRelease(int(TokenMode::Never));
    Collector reports(m_stub);
    // The counter runs on across tests, so the wait below compares with its value before the start
    // and not with zero.
    const int asked = tokenRequests().loadAcquire();
    const upload_id_t id = m_stub->start(file("t2", "y"));
    // Aborted while it waits for the token.
    QTRY_VERIFY_WITH_TIMEOUT(tokenRequests().loadAcquire() > asked, 10000);
    m_stub->abort(id);
    QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 10000);
    QCOMPARE(reports.of(id).error.code(), Error::Cancelled);
    // Earlier tests' aborted transfers may still land; none of these two went out.
    for (const FakeRequest &r : m_service.requests())
        QVERIFY(!r.body.contains("/t1") && !r.body.contains("/t2"));
}

void TestUploader::scanWorkerHandOff()
{
    const auto bridge = ScanUploadBridge::make();
    QList<ScanUploadResult> results;
    connect(bridge.get(), &ScanUploader::finished, this, [&](const ScanUploadResult &r) { results << r; });
    const QByteArray data = content(5000, 77);
    const QString path = m_tree->write("scan/f.bin", data);
    // What the scan's listing read of the file comes along.
    const qint32 id = bridge->start({ m_tree->root() + "/", Remote + "/", path, 5, 11, 3, data.size(),
        uint(platform::creationTime(path)), uint(platform::modificationTime(path)), QString() });
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
    QCOMPARE(results.first().upload, id);
    QCOMPARE(results.first().error.code(), Error::NoError);
    QCOMPARE(results.first().md5, md5(data));
    QCOMPARE(results.first().size, qint64(data.size()));
    // The report returns the modification time, so the caller can tell which state of the file was
    // uploaded.
    QCOMPARE(qint64(results.first().modified), platform::modificationTime(path));
    QCOMPARE(m_handler->content(Remote + "/scan/f.bin"), data);

    m_service.route("POST", "/files/v1/upload/*", FakeReply::stalled());
    const QString stalled = m_tree->write("scan/g.bin", content(5000, 78));
    bridge->start({ m_tree->root(), Remote, stalled, 8, 12, 3, 5000, uint(platform::creationTime(stalled)),
        uint(platform::modificationTime(stalled)), QString() });
    // Two requests belong to the finished first upload, so the fourth is the data request of the
    // second, which is now stalled and can be aborted.
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requests().size() >= 4, 20000);
    bridge->abortTag(8);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 20000);
    QCOMPARE(results.last().error.code(), Error::Cancelled);
}

void TestUploader::scanHandOffRemotePaths_data()
{
    // Below the tree: the local root, the remote root, the file's name on disk,
    // its name in form C (as the rows hold it) and the remote path it must get
    // (empty: refused as outside the root).
    QTest::addColumn<QString>("localRoot");
    QTest::addColumn<QString>("remoteRoot");
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<QString>("composed");
    QTest::addColumn<QString>("expected");
    // The same visible name in two encodings: form C has 4 code units, form D has 5 because the
    // accent is separate. Plain comparison or cutting by length would therefore go wrong between
    // them.
    const QString cafeC = QStringLiteral("caf\u00e9");
    const QString cafeD = QStringLiteral("cafe\u0301");
    QTest::newRow("ascii, roots with slashes") << "/" << Remote + "//"
                                               << "s/a.bin"
                                               << "s/a.bin" << Remote + "/s/a.bin";
    QTest::newRow("composed name") << "" << Remote << "s/" + cafeC << "s/" + cafeC << Remote + "/s/" + cafeC;
    QTest::newRow("decomposed name on disk")
        << "" << Remote << "s/" + cafeD << "s/" + cafeC << Remote + "/s/" + cafeC;
    QTest::newRow("decomposed, short name")
        << "" << Remote << QStringLiteral("s/ae\u0301") << QStringLiteral("s/a\u00e9")
        << Remote + QStringLiteral("/s/a\u00e9");
    QTest::newRow("decomposed remote root") << ""
                                            << "/hfs/PC/" + cafeD << "s/b.txt"
                                            << "s/b.txt"
                                            << "/hfs/PC/" + cafeC + "/s/b.txt";
    // The root is in form D but the path arrives in form C, so the path does not start with the
    // root as a plain string. It must still be found inside, leaving /c.txt.
    QTest::newRow("decomposed local root")
        << "/" + cafeD << Remote << cafeD + "/c.txt" << cafeC + "/c.txt" << Remote + "/c.txt";
    // The path begins with the text of the root, yet sx is a different folder from s. The match
    // has to end at a separator.
    QTest::newRow("sibling of the root") << "/s" << Remote << "sx/d.txt"
                                         << "sx/d.txt" << QString();
    // The root names the file itself, so nothing is left to form a remote path below it, and the
    // upload is refused.
    QTest::newRow("the root itself") << "/e.txt" << Remote << "e.txt"
                                     << "e.txt" << QString();
}

void TestUploader::scanHandOffRemotePaths()
{
    QFETCH(QString, localRoot);
    QFETCH(QString, remoteRoot);
    QFETCH(QString, onDisk);
    QFETCH(QString, composed);
    QFETCH(QString, expected);
    const auto bridge = ScanUploadBridge::make();
    QList<ScanUploadResult> results;
    connect(bridge.get(), &ScanUploader::finished, this, [&](const ScanUploadResult &r) { results << r; });
    const QByteArray data = content(700, 5);
    // The file is created under its name on disk, while the path passed on uses form C, as a row
    // would hold it. The times are read through the disk name, since the composed one need not
    // open the file on every file system.
    const QString disk = m_tree->write(onDisk, data);
    const QString path = m_tree->root() + "/" + composed;
    const qint32 id = bridge->start({ m_tree->root() + localRoot, remoteRoot, path, 5, 11, 3, data.size(),
        uint(platform::creationTime(disk)), uint(platform::modificationTime(disk)),
        disk == path ? QString() : disk });
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
    QCOMPARE(results.first().upload, id);
    if (expected.isEmpty()) {
        QCOMPARE(results.first().error.code(), Error::InvalidRequest);
        // A refused path must not reach the service at all. The list can be expected empty because
        // cleanup() clears it before each row.
        QVERIFY(m_service.requests().isEmpty());
        return;
    }
    QCOMPARE(results.first().error.code(), Error::NoError);
    QCOMPARE(m_handler->content(expected), data);
}

// Creates an application without a GUI; its event loop is what the waits in these tests depend on.
QTEST_GUILESS_MAIN(TestUploader)
#include "tst_uploader.moc"
