/*
 * Reads files through UploadDevice under a RateController, first directly and then as the body of
 * a real POST to a local fake service. The device stops at its declared size or at the end of the
 * file, whichever comes first, and asks the limiter for its bytes. A refused read returns nothing
 * and marks the device as starved; the next tick wakes it with readyRead, after which the reader
 * tries again. The fake service is started once and shared, so its routes and recorded requests
 * are cleared before each test.
 */
#include "apitestsupport.h"
#include "hnetworkaccessmanager.h"
#include "ratecontroller.h"
#include "uploaddevice.h"

#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using Hftp::UploadDevice;

namespace {

// The letters alternate 13 apart and shift by one every 511 bytes: byte 0 is 'A', byte 1 is 'N',
// byte 511 is 'O'. The pattern repeats only after 511 * 26 = 13286 bytes, so a lost or doubled
// block shows up in a comparison.
QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('A' + (i * 13 + i / 511) % 26);
    return data;
}

} // namespace

class TestUploadDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void reads_data();
    void reads();
    void refusedReadWaitsForTheNextTick();
    void secondDeviceOnAPathKeepsReading();
    void neverWrites();
    void uploadsOverTheLimiter_data();
    void uploadsOverTheLimiter();

private:
    QString file(const QByteArray &data);

    FakeService m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUploadDevice::initTestCase()
{
    // Runs once, before any request is made, so the test certificate authority is already trusted
    // when the upload connects.
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
}

void TestUploadDevice::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_service.clearRoutes();
    m_service.clearRequests();
}

// Returns an empty path if the file can't be opened or is written short. The local QFile closes on
// return, which flushes the data before a device opens the path. A second call in the same test
// overwrites the first file.
QString TestUploadDevice::file(const QByteArray &data)
{
    const QString path = m_dir->filePath("upload.bin");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return QString();
    return path;
}

void TestUploadDevice::reads_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("declared");
    QTest::addColumn<int>("expected");
    QTest::newRow("declared size") << 5000 << 5000 << 5000;
    QTest::newRow("file longer than declared stops at the declared size") << 5000 << 3000 << 3000;
    QTest::newRow("file shorter than declared ends early") << 2000 << 3000 << 2000;
}

void TestUploadDevice::reads()
{
    QFETCH(int, fileSize);
    QFETCH(int, declared);
    QFETCH(int, expected);
    const QByteArray data = content(fileSize);
    RateController limiter(6, 0);
    UploadDevice device(file(data), declared, &limiter);
    QCOMPARE(device.size(), qint64(declared));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(device.isFileOpen());
    QByteArray got;
    while (!device.atEnd()) {
        const QByteArray piece = device.read(1024);
        // With rate 0 no read is refused, so an empty piece means the file has ended. Without this
        // exit, a file shorter than its declared size could keep the loop running.
        if (piece.isEmpty())
            break;
        got += piece;
    }
    QCOMPARE(got, data.left(expected));
    QCOMPARE(device.bytesRead(), qint64(expected));
    QCOMPARE(device.bytesAvailable(), qint64(0));
    QVERIFY(device.firstReadAtMs() > 0);
    QCOMPARE(device.firstReadResult(), qint64(1024));
    // Completion is stamped only when the declared size was reached: 2000 bytes out of a declared
    // 3000 leave it unset.
    QCOMPARE(device.completedAtMs() > 0, expected == declared);
    QVERIFY(device.reset());
    QCOMPARE(device.read(10), data.left(10));
}

void TestUploadDevice::refusedReadWaitsForTheNextTick()
{
    RateController limiter(6, 1000); // 200 bytes per tick
    UploadDevice device(file(content(1000)), 1000, &limiter);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QSignalSpy ready(&device, &QIODevice::readyRead);
    // The 200 bytes go as 150 and then 50; the third read finds nothing left and is refused, so
    // bytesRead() stays at 200.
    QCOMPARE(device.read(150).size(), 150);
    QCOMPARE(device.read(150).size(), 50);
    QCOMPARE(device.read(150).size(), 0);
    QCOMPARE(device.bytesRead(), qint64(200));
    QVERIFY(limiter.isStarved(device.deviceNumber()));

    limiter.tick();
    // The wake-up is delivered through the event loop, which this macro keeps running while it
    // waits.
    QTRY_COMPARE(ready.count(), 1);
    // Refused again in the new tick: the device still must be woken later.
    QCOMPARE(device.read(150).size(), 150);
    QCOMPARE(device.read(150).size(), 50);
    QCOMPARE(device.read(150).size(), 0);
    limiter.tick();
    QTRY_COMPARE(ready.count(), 2);
    limiter.tick();
    QCoreApplication::processEvents(); // the wake-ups of a tick are already posted
    QCOMPARE(ready.count(), 2); // nothing read or refused since: no wake-up
}

void TestUploadDevice::secondDeviceOnAPathKeepsReading()
{
    RateController limiter(6, 0);
    const QString path = file(content(100));
    auto first = std::make_unique<UploadDevice>(path, 100, &limiter);
    UploadDevice second(path, 100, &limiter);
    QVERIFY(second.open(QIODevice::ReadOnly));
    // This is the reset() of the unique_ptr, which destroys the first device, not the rewind of
    // UploadDevice. The path must stay guarded for the second device, which is still open.
    first.reset();
    QVERIFY(UploadDevice::isGuarded(path));
    QCOMPARE(second.read(100), content(100));
}

void TestUploadDevice::neverWrites()
{
    RateController limiter(6, 0);
    UploadDevice device(file("x"), 1, &limiter);
    // Opening for writing succeeds, but the write itself is rejected with -1.
    QVERIFY(device.open(QIODevice::ReadWrite));
    QCOMPARE(device.write("y"), qint64(-1));
    device.close();
    // close() alone takes the device off the limiter, while the object still exists.
    QVERIFY(!limiter.isRegistered(device.deviceNumber()));
}

void TestUploadDevice::uploadsOverTheLimiter_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::newRow("unlimited") << qint64(0);
    QTest::newRow("limited") << qint64(4000000);
}

void TestUploadDevice::uploadsOverTheLimiter()
{
    QFETCH(qint64, rate);
    const QByteArray data = content(300000);
    m_service.route("POST", "/upload", FakeReply::ok("done"));
    RateController limiter(6, rate, 10);
    UploadDevice device(file(data), data.size(), &limiter);
    QVERIFY(device.open(QIODevice::ReadOnly));
    int refused = 0;
    // Counts wake-ups, not refusals: readyRead is what the limiter triggers for a starved device
    // on the next tick. With rate 0 it must stay at zero.
    connect(&device, &QIODevice::readyRead, this, [&] { ++refused; });

    HNetworkAccessManager access;
    QNetworkRequest request(m_service.baseUrl().resolved(QUrl("/upload")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
    QNetworkReply *reply = access.post_device(request, &device);
    QVERIFY(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(m_service.lastRequest().body, data);
    // Equality also shows that no byte was read from the device twice.
    QCOMPARE(device.bytesRead(), qint64(data.size()));
    // Under the limit the upload went in many ticks, each woken by the limiter.
    QCOMPARE(refused > 0, rate != 0);
    reply->deleteLater();
}

QTEST_GUILESS_MAIN(TestUploadDevice)
#include "tst_uploaddevice.moc"
