// A check while the process's network access is switched off ends as a
// failed check (an empty channel), without a request and without hanging.
// A program of its own: the switch never turns back on.
#include "hnetworkaccessmanager.h"
#include "update/updatefixture.h"
#include "update/updateworker.h"

#include <QtTest>

class TestUpdateNetworkOff : public QObject
{
    Q_OBJECT

private slots:
    void checkEndsEmpty();
};

void TestUpdateNetworkOff::checkEndsEmpty()
{
    qRegisterMetaType<Hftp::Channel>("Hftp::Channel");
    UpdateFixture fx;
    QVERIFY(UpdateFixture::trustTestCa());
    QVERIFY(fx.reset());
    fx.publish(QStringLiteral("9.0.0.0"));
    HNetworkAccessManager::disable_network();
    UpdateWorker worker(QStringLiteral("marvola"), QStringLiteral("2018"), fx.folder, QByteArray("UA"),
        ClientVersion(1, 0, 0, 0), fx.config());
    QSignalSpy done(&worker, &UpdateWorker::done);
    worker.start_check();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QVERIFY(done.at(0).at(0).value<Hftp::Channel>().version.isEmpty());
    QCOMPARE(fx.service->requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestUpdateNetworkOff)
#include "tst_updatenetworkoff.moc"
