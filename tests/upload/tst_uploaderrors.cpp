/*
 * Checks the two decisions taken about a failed upload: which Error a reply turns into, and
 * whether that error is waited out or given back to the caller. Both are driven by tables, one row
 * per case. The delay handler reads its time from a lambda over a local variable, so waits of
 * minutes pass without sleeping. A request it accepts stays inside until take_due returns it,
 * either because its time has come or because it was dropped.
 */
#include "errors/delayerrorhandler.h"
#include "errors/errormapping.h"
#include "records/root.h"
#include "records/uploadrecord.h"
#include "records/uploadrequest.h"

#include <QtTest>

using namespace hupl;

namespace {

// Each call makes a separate request with an id of its own. The attempt number is set by hand
// because the length of the wait depends on it.
uploadrequest_ptr request(int attempts, tag_t tag = 5)
{
    auto data = uploaddata::create(root::create("/a", "/r"), QFileInfo("/a/x"))->set_tag(tag);
    auto req = std::make_shared<uploadrequest>(data);
    req->attempts = attempts;
    return req;
}

} // namespace

class TestUploadErrors : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data();
    void mapping();
    void delays_data();
    void delays();
    void dueOnlyAfterTheWait();
    void dropHandsBackCancelled();
    void dropTag();
};

void TestUploadErrors::mapping_data()
{
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<int>("network");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    // An empty text means that the message is not compared, only the code.
    QTest::addColumn<QString>("text");

    const QByteArray expire = R"({"cause":"EXPIRE_LOCK","code":3,"x-id":"x","message":"m"})";
    // The user's abort decides first, so this is Cancelled and not a network failure to be
    // reported.
    QTest::newRow("user abort") << true << int(QNetworkReply::OperationCanceledError) << 0 << QByteArray()
                                << int(Error::Cancelled) << "";
    // The network error wins over the status: 500 alone would give an unknown error, as the later
    // rows show.
    QTest::newRow("refused") << false << int(QNetworkReply::ConnectionRefusedError) << 500 << QByteArray()
                             << int(Error::HostNotFound) << "Connection refused";
    QTest::newRow("reset") << false << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray()
                           << int(Error::HostNotFound) << "Connection reset";
    // Reported like a reset, since the request body could not be sent a second time after the
    // connection was lost.
    QTest::newRow("reset, body not resent") << false << int(QNetworkReply::ContentReSendError) << 0
                                            << QByteArray() << int(Error::HostNotFound) << "Connection reset";
    QTest::newRow("no host") << false << int(QNetworkReply::HostNotFoundError) << 0 << QByteArray()
                             << int(Error::HostNotFound) << "Host not found";
    // The text is the network layer's own, which the test sets to "handshake" for each row.
    QTest::newRow("tls") << false << int(QNetworkReply::SslHandshakeFailedError) << 0 << QByteArray()
                         << int(Error::SSLError) << "handshake";
    QTest::newRow("401") << false << int(QNetworkReply::AuthenticationRequiredError) << 401 << QByteArray()
                         << int(Error::AuthenticationError) << "";
    QTest::newRow("409") << false << 0 << 409 << QByteArray() << int(Error::ConflictError)
                         << "Constraint violation";
    QTest::newRow("420") << false << 0 << 420 << QByteArray() << int(Error::DataChanged)
                         << "Incomplete upload. Assume data changed";
    // 460 and 507 share one code, so callers need not tell the two apart.
    QTest::newRow("460") << false << 0 << 460 << QByteArray() << int(Error::CapacityError) << "";
    QTest::newRow("507") << false << 0 << 507 << QByteArray() << int(Error::CapacityError) << "";
    // For 480 the status only says that writing is locked; the cause in the body picks which lock
    // it is.
    QTest::newRow("480 payment") << false << 0 << 480 << QByteArray(R"({"cause":"PAYMENT_LOCK"})")
                                 << int(Error::WritePaymentLock) << "";
    QTest::newRow("480 expire") << false << 0 << 480 << expire << int(Error::WriteExpireLock) << "";
    QTest::newRow("480 business") << false << 0 << 480 << QByteArray(R"({"cause":"BUSINESS_LOCK"})")
                                  << int(Error::WriteBusinessLock) << "";
    QTest::newRow("480 breach") << false << 0 << 480 << QByteArray(R"({"cause":"BREACH_LOCK"})")
                                << int(Error::WriteBreachLock) << "";
    // The same body as for 480, but 481 turns it into the read lock.
    QTest::newRow("481 expire") << false << 0 << 481 << expire << int(Error::ReadExpireLock) << "";
    QTest::newRow("481 breach") << false << 0 << 481 << QByteArray(R"({"cause":"BREACH_LOCK"})")
                                << int(Error::ReadBrechLock) << "";
    // Causes are compared with regard to case. An unmatched one falls through to the unknown
    // error, whose text is put together from the code, x-id and message fields.
    QTest::newRow("lower-case cause")
        << false << 0 << 480 << QByteArray(R"({"cause":"expire_lock","code":3,"x-id":"q","message":"m"})")
        << int(Error::UnkownError) << "code:3 xid:q message:m";
    QTest::newRow("500 with body") << false << 0 << 500
                                   << QByteArray(R"({"code":17,"x-id":"abc","message":"boom"})")
                                   << int(Error::UnkownError) << "code:17 xid:abc message:boom";
    // Without the service's error document the text names the status and the step.
    QTest::newRow("not json") << false << 0 << 502 << QByteArray("<html>") << int(Error::UnkownError)
                              << "The service answered HTTP 502 to the data request";
    QTest::newRow("503, empty") << false << 0 << 503 << QByteArray() << int(Error::UnkownError)
                                << "The service answered HTTP 503 to the data request";
    QTest::newRow("302") << false << 0 << 302 << QByteArray() << int(Error::UnkownError)
                         << "The service answered HTTP 302 to the data request";
    // A body cut off in the middle does not parse, so the code 17 in it is not used and the text
    // is the one for a missing document.
    QTest::newRow("cut json") << false << 0 << 500 << QByteArray(R"({"code":17,"x-)")
                              << int(Error::UnkownError)
                              << "The service answered HTTP 500 to the data request";
    // With neither a status nor a known network error, the text names the step and appends the
    // network layer's words.
    QTest::newRow("no status") << false << int(QNetworkReply::UnknownNetworkError) << 0 << QByteArray()
                               << int(Error::UnkownError)
                               << "The data request failed without an answer: handshake";
}

void TestUploadErrors::mapping()
{
    QFETCH(bool, aborted);
    QFETCH(int, network);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, text);
    failed_reply reply;
    reply.aborted = aborted;
    reply.network = QNetworkReply::NetworkError(network);
    reply.networkText = QStringLiteral("handshake");
    reply.status = status;
    reply.body = body;
    reply.step = QStringLiteral("data");
    const Error error = map_upload_error(reply);
    QCOMPARE(int(error.code()), code);
    // Rows without a text pass whatever the message says.
    if (!text.isEmpty())
        QCOMPARE(error.message(), text);
}

void TestUploadErrors::delays_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<qint64>("wait");
    QTest::addColumn<int>("tag");

    const int backup = 5;
    // A time-out waits 5 s per attempt: 3 * 5000 = 15000.
    QTest::newRow("timeout, third attempt") << 3 << int(Error::Timeout) << true << qint64(15000) << backup;
    QTest::newRow("changed, first attempt")
        << 1 << int(Error::DataChanged) << true << qint64(10000) << backup;
    // Changed data waits 10 s per attempt: 50 * 10000 = 500000. Attempt 50 is the last one
    // accepted, as the next row shows.
    QTest::newRow("changed, attempt 50") << 50 << int(Error::DataChanged) << true << qint64(500000) << backup;
    QTest::newRow("changed, attempt 51") << 51 << int(Error::DataChanged) << false << qint64(0) << backup;
    // Waiting does not free space, so a capacity error is handed back on the first attempt.
    QTest::newRow("capacity") << 1 << int(Error::CapacityError) << false << qint64(0) << backup;
    QTest::newRow("cancelled") << 1 << int(Error::Cancelled) << false << qint64(0) << backup;
    // The sync sends a changed file again once it stands still; a time-out it leaves here.
    QTest::newRow("changed, sync upload")
        << 1 << int(Error::DataChanged) << false << qint64(0) << int(SyncTag);
    QTest::newRow("timeout, sync upload") << 1 << int(Error::Timeout) << true << qint64(5000) << int(SyncTag);
}

void TestUploadErrors::delays()
{
    QFETCH(int, attempts);
    QFETCH(int, code);
    QFETCH(bool, claimed);
    QFETCH(qint64, wait);
    QFETCH(int, tag);
    // Starts away from zero, so that a due time computed without the current time would be
    // noticed.
    qint64 now = 1000000;
    delay_error_handler handler([&now] { return now; });
    // The result holds whether the handler took the request and, if it did, the state the request
    // is now in.
    const auto result
        = handler.handle(request(attempts, tag_t(tag)), Error(Error::ErrorType(code), QString()));
    QCOMPARE(result.first, claimed);
    // A refused request must leave nothing behind, or it would come back from take_due although
    // its caller has already dealt with it.
    if (!claimed) {
        QCOMPARE(handler.waiting_count(), 0);
        return;
    }
    QCOMPARE(result.second, Waiting);
    now += wait;
    QVERIFY(handler.take_due().isEmpty()); // due exactly now is not yet due
    now += 1;
    const auto due = handler.take_due();
    QCOMPARE(due.size(), 1);
    // A request returned because its time has come is marked ok, which tells it from a dropped
    // one.
    QVERIFY(due.first()->ok);
}

void TestUploadErrors::dueOnlyAfterTheWait()
{
    qint64 now = 0;
    delay_error_handler handler([&now] { return now; });
    handler.handle(request(1), Error(Error::Timeout, QString()));
    // Both are handed in at time 0, so the first attempt is due after 5000 and the second after
    // 10000.
    handler.handle(request(2), Error(Error::Timeout, QString()));
    // One past the first due time: the first request leaves and the second must stay.
    now = 5001;
    QCOMPARE(handler.take_due().size(), 1);
    QCOMPARE(handler.waiting_count(), 1);
    now = 10001;
    QCOMPARE(handler.take_due().size(), 1);
    QCOMPARE(handler.waiting_count(), 0);
}

void TestUploadErrors::dropHandsBackCancelled()
{
    qint64 now = 0;
    delay_error_handler handler([&now] { return now; });
    const auto kept = request(1);
    handler.handle(kept, Error(Error::DataChanged, QString()));
    handler.handle(request(1), Error(Error::DataChanged, QString()));
    // No request has this id. The call returns false and leaves both waiting ones alone.
    QVERIFY(!handler.drop(kept->id + 1000));
    QVERIFY(handler.drop(kept->id));
    // The clock still stands at 0, so the dropped request comes out ahead of its 10 s wait.
    // Dropping does not delete it: the caller gets the same request back and can finish it as
    // cancelled.
    const auto back = handler.take_due();
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first()->request, kept);
    QVERIFY(!back.first()->ok);
    QCOMPARE(back.first()->error.code(), Error::Cancelled);
    // The other request keeps waiting; a drop by id touches one request only.
    QCOMPARE(handler.waiting_count(), 1);
}

void TestUploadErrors::dropTag()
{
    // With the time fixed at 0 no wait can end, so whatever take_due returns must have been
    // dropped.
    delay_error_handler handler([] { return qint64(0); });
    handler.handle(request(1, 5), Error(Error::Timeout, QString()));
    handler.handle(request(1, 5), Error(Error::Timeout, QString()));
    handler.handle(request(1, 7), Error(Error::Timeout, QString()));
    QCOMPARE(handler.drop_tag(9), 0);
    // The return value is the number of requests dropped, and 0 for a tag that nothing waits
    // under. Dropped ones still have to be collected with take_due.
    QCOMPARE(handler.drop_tag(5), 2);
    QCOMPARE(handler.take_due().size(), 2);
    QCOMPARE(handler.waiting_count(), 1);
}

QTEST_GUILESS_MAIN(TestUploadErrors)
#include "tst_uploaderrors.moc"
