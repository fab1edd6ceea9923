// The harvo-fakeservice program pushes what its model receives: an upload by
// another device reaches a push connection as the service would send it.
#include "push/pushconnection.h"
#include "pushfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

class tst_FakeServicePush : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void anUploadIsPushed();

private:
    // A member rather than a local, so that cleanup() can still reach the process after a failed
    // check has left the test function early.
    QProcess m_program;
};

// Qt Test calls this after each test function, failed ones included. Waiting after the kill lets
// the process end before its QProcess object is destroyed.
void tst_FakeServicePush::cleanup()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.kill();
        m_program.waitForFinished(5000);
    }
}

void tst_FakeServicePush::anUploadIsPushed()
{
    // QSignalSpy stores signal arguments as QVariant, which needs this type to be known under the
    // name used in the signal.
    qRegisterMetaType<std::shared_ptr<HNote::HNotification>>("std::shared_ptr<HNote::HNotification>");
    // Built beside this test: build/tests/support/fakeservice.
    const QString program
        = QDir(QCoreApplication::applicationDirPath())
              .absoluteFilePath(QStringLiteral("../../support/fakeservice/harvo-fakeservice"));
    QVERIFY2(QFile::exists(program), qPrintable(program));
    m_program.start(program,
        { QStringLiteral("--http"), QStringLiteral("--user"), QStringLiteral("anna"),
            QStringLiteral("--token"), QStringLiteral("s3cret-token") });
    QVERIFY(m_program.waitForStarted(10000));
    QStringList lines;
    QElapsedTimer clock;
    clock.start();
    // Collects the program's first three lines, or gives up after 20 s. canReadLine() is true only
    // for a complete line, so half-written output waits for the next round of 200 ms.
    while (lines.size() < 3 && clock.elapsed() < 20000) {
        m_program.waitForReadyRead(200);
        while (m_program.canReadLine())
            lines << QString::fromUtf8(m_program.readLine()).trimmed();
    }
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('|'))));
    const QUrl base(lines.at(0));
    QVERIFY(lines.at(1).startsWith(QLatin1String("websocket ws://")));
    const QString websocket = lines.at(1).mid(10);

    // The script's default user and token are the same ones given to the program on its command
    // line; they have to match for the sign-in.
    auto tokens = std::make_shared<FixedTokenSource::Script>();
    HNote::connection push(
        QStringLiteral("Desktop_Harvo test"), websocket, true, HNote::pushtiming(), tokensFrom(tokens));
    QSignalSpy subscribed(&push, &HNote::connection::subscribed);
    QSignalSpy events(&push, &HNote::connection::new_event);
    QMetaObject::invokeMethod(&push, [c = &push] { c->start_if_not_started(); });
    // The subscription has to stand before the upload is made, so that its event has a receiver.
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 15000);

    // Another device stores an empty file through the upload interface.
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/files/v1/allocate"))));
    request.setRawHeader("Authorization", "Bearer s3cret-token");
    request.setRawHeader("X-ID", "123456789012");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-Hfs-DeviceName-Base64", QByteArray("OtherPC").toBase64());
    request.setRawHeader("User-Agent", "Desktop_Harvo other");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // A file of zero bytes needs no content request after this one: the answer is already 201, and
    // the push must follow from it alone.
    const QJsonObject body { { "bytes", 0 }, { "created", "2025-01-01T00:00:00+00:00" },
        { "md5", "d41d8cd98f00b204e9800998ecf8427e" }, { "modified", "2025-01-01T00:00:00+00:00" },
        { "path", "/hfs/OtherPC/Docs/empty.txt" } };
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    reply->deleteLater();

    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 15000);
    // First recorded signal, first argument of it.
    const auto n = events.at(0).at(0).value<std::shared_ptr<HNote::HNotification>>();
    QCOMPARE(n->subtype(), int(HNote::HNotification::Upload));
    // The upload named /hfs/OtherPC/Docs/empty.txt; in the notification the user's name stands in
    // place of the leading hfs.
    QCOMPARE(n->path(), QStringLiteral("/anna/OtherPC/Docs/empty.txt"));
    QCOMPARE(n->md5(), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(n->size(), qint64(0));
}

QTEST_GUILESS_MAIN(tst_FakeServicePush)
#include "tst_fakeservicepush.moc"
