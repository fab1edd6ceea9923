/*
 * Checks that get, post and download tasks all end with a connection error, and send nothing, once
 * network access has been switched off. initTestCase() starts a service that would answer and then
 * disables the network, so the refusal cannot be blamed on a missing server.
 */
#include "apitestsupport.h"
#include "downloadtask.h"
#include "gettask.h"
#include "hnetworkaccessmanager.h"
#include "posttask.h"
#include "taskfactory.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

// Switching network access off is one-way for the process, hence a test of its own.
class TestNetworkDisabled : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tasksEndWithAConnectionError_data();
    void tasksEndWithAConnectionError();

private:
    FakeService m_service;
    QTemporaryDir m_dir;
};

void TestNetworkDisabled::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    QVERIFY(m_dir.isValid());
    apitest::installTokenSource();
    apitest::pointRootsAt(m_service.baseUrl());
    // Answers any method below /hfs/, so that a request slipping through would be recorded and
    // would spoil the zero count.
    m_service.route("*", "/hfs/*", FakeReply::ok("reached"));
    HNetworkAccessManager::disable_network();
}

void TestNetworkDisabled::tasksEndWithAConnectionError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("get") << "get";
    QTest::newRow("post") << "post";
    QTest::newRow("download") << "download";
}

void TestNetworkDisabled::tasksEndWithAConnectionError()
{
    QFETCH(QString, kind);
    // Created after the switch, which shows that the setting reaches new access objects too.
    // Declared before the task, so it is destroyed after it.
    HNetworkAccessManager access;
    std::unique_ptr<NetworkRequest> task;
    if (kind == "get") {
        task.reset(start_task<GetTask>(QStringLiteral("/alice"), &access, QStringHash()));
    } else if (kind == "post") {
        task.reset(
            start_task<PostTask>(QStringLiteral("/alice/file"), &access, QStringHash { { "dl", "true" } }));
    } else {
        // The download gets a local target inside the temporary directory, which is removed
        // together with the test object.
        FileMetaData file;
        file.localPath = m_dir.filePath("a.bin");
        file.size = 5;
        file.revision = 1;
        task.reset(start_task<DownloadTask>(
            QStringLiteral("/alice/a.bin"), file, 0, ServerPath(), &access, nullptr, nullptr));
    }
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::ConnectionError);
    QCOMPARE(m_service.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkDisabled)
#include "tst_networkdisabled.moc"
