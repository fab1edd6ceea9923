// The wire form of upload reports and their batches.
#include "telemetry/uploadreport.h"

#include <QJsonArray>
#include <QtTest>

// Checks the JSON made from upload reports and the pause bookkeeping behind it. It works on plain
// report objects filled by hand, with no service, thread or clock, so the times are simply numbers
// chosen by the tests. toJson() is read back as an object for single reports, while a batch goes
// through its bytes and the parser.
class TestUploadReport : public QObject
{
    Q_OBJECT

private slots:
    void optionalKeys_data();
    void optionalKeys();
    void metrics();
    void longestPause();
    void batchIsOneArrayInOrder();
};

void TestUploadReport::optionalKeys_data()
{
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QStringList>("keys");
    // A report with nothing filled in still has its metrics and tags; the other keys are left out
    // rather than written empty. Both lists are alphabetical because keys() sorts.
    QTest::newRow("bare") << false << QStringList({ "metrics", "tags" });
    QTest::newRow("filled") << true
                            << QStringList({ "error", "metrics", "random_data", "tags", "uri", "xid" });
}

void TestUploadReport::optionalKeys()
{
    QFETCH(bool, filled);
    QFETCH(QStringList, keys);
    uplr::report r;
    if (filled) {
        r.xid = QStringLiteral("x-1");
        r.uri = QStringLiteral("https://upload.example/files/1");
        r.error = Error(Error::Timeout, QString());
        r.random_data.insert(QStringLiteral("note"), QStringLiteral("\"quoted\" ø"));
    }
    const QJsonObject object = r.toJson();
    QCOMPARE(object.keys(), keys);
    if (filled) {
        // The error travels as its message. Comparing with a freshly made error of the same code
        // keeps the test free of the wording.
        QCOMPARE(
            object.value(QStringLiteral("error")).toString(), Error(Error::Timeout, QString()).message());
        QCOMPARE(
            object.value(QStringLiteral("random_data")).toObject().value(QStringLiteral("note")).toString(),
            QStringLiteral("\"quoted\" ø"));
    }
}

void TestUploadReport::metrics()
{
    uplr::report r;
    r.start_time = 1700000000000;
    r.end_time = r.start_time + 2500;
    r.total_bytes = qint64(5) << 32; // above 32 bits
    r.transferred_bytes = 100;
    r.active_ticks = 7;
    r.idle_ticks = 3;
    r.request_idle_ticks = 2;
    QJsonObject m = r.toJson().value(QStringLiteral("metrics")).toObject();
    // tls_time is still unset here. The result must be 0, not the huge negative number that
    // subtracting start_time from 0 would give.
    QCOMPARE(m.value(QStringLiteral("tls_setup")).toDouble(), 0.0);
    QCOMPARE(qint64(m.value(QStringLiteral("total_bytes")).toDouble()), qint64(5) << 32);
    QCOMPARE(m.value(QStringLiteral("total_time")).toInt(), 2500);
    const QJsonObject transfer = m.value(QStringLiteral("transfer-ticks")).toObject();
    const QJsonObject request = m.value(QStringLiteral("request-ticks")).toObject();
    QCOMPARE(transfer.value(QStringLiteral("idle")).toInt(), 3);
    // The request's idle ticks include those of the transfer: 3 + 2 = 5.
    QCOMPARE(request.value(QStringLiteral("idle")).toInt(), 5);
    QCOMPARE(request.value(QStringLiteral("tick_len_ms")).toInt(), 50);

    // A point in time like start_time, not a duration; the report gives the difference, 120.
    r.tls_time = r.start_time + 120;
    m = r.toJson().value(QStringLiteral("metrics")).toObject();
    QCOMPARE(m.value(QStringLiteral("tls_setup")).toInt(), 120);
}

void TestUploadReport::longestPause()
{
    uplr::report r;
    // The arguments are progress, total and time. The first call only sets the starting point; 10
    // to 20 takes 1300 - 1000 = 300.
    r.add_tick(10, 100, 1000);
    r.add_tick(20, 100, 1300);
    r.add_tick(20, 100, 9000); // no rise: no tick
    r.add_tick(15, 100, 9000);
    // Measured from the last rise at 1300, this is a pause of 200, so 300 stays the longest. The
    // two calls at 9000 must leave no trace, neither in the time nor in the progress.
    r.add_tick(30, 100, 1500);
    QCOMPARE(r.longest_pause, qint64(300));
    QCOMPARE(r.last_progress, qint64(30));
}

void TestUploadReport::batchIsOneArrayInOrder()
{
    QList<std::shared_ptr<uplr::report>> batch;
    for (const char *xid : { "a", "b", "c" }) {
        auto r = std::make_shared<uplr::report>();
        r->xid = QString::fromLatin1(xid);
        batch.append(r);
    }
    const QJsonDocument document = QJsonDocument::fromJson(uplr::batchToJson(batch));
    QVERIFY(document.isArray());
    QCOMPARE(document.array().size(), 3);
    QCOMPARE(document.array().at(2).toObject().value(QStringLiteral("xid")).toString(), QStringLiteral("c"));
}

QTEST_GUILESS_MAIN(TestUploadReport)
#include "tst_uploadreport.moc"
