// A start whose account no longer lists this computer: the engines stay
// stopped and the tray says why; an unreadable account document is not
// taken for a removed computer, nor is one that only reads as an account
// through its declarations taken for a good start.
#include "applicationstate.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "shelltestsupport.h"
#include "tray/hcsystemtray.h"

#include <QtTest>

class tst_StartDeviceRemoved : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void removedComputerStartsNothing();
    void brokenAccountDocumentIsRetriedNotRemoved_data();
    void brokenAccountDocumentIsRetriedNotRemoved();

private:
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_StartDeviceRemoved::initTestCase()
{
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("OTHER-PC"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    qputenv("HARVO_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_service.baseUrl().port()));
    shelltest::seedSetUpComputer(QStringLiteral("alice"), QStringLiteral("PC1"));
    shelltest::seedSignIn();
}

void tst_StartDeviceRemoved::removedComputerStartsNothing()
{
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    QTRY_VERIFY_WITH_TIMEOUT(tray_icon() && tray_icon()->inException(), 10000);
    QTest::qWait(200);
    QVERIFY(HCSettings::instance()->startupMode() != StartupDone);
    QVERIFY(!Harvo::ApplicationState::accountInfo().loaded);
}

void tst_StartDeviceRemoved::brokenAccountDocumentIsRetriedNotRemoved_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no account document") << QByteArray("<html>captive portal</html>");
    // Read with its declarations, this is alice with PC1: a good start.
    QTest::newRow("declarations") << QByteArray("<?xml version=\"1.0\"?>"
                                                "<!DOCTYPE user [<!ENTITY n \"alice\">]>"
                                                "<user><username>&n;</username><devices><device>"
                                                "<name>PC1</name></device></devices></user>");
}

void tst_StartDeviceRemoved::brokenAccountDocumentIsRetriedNotRemoved()
{
    QFETCH(QByteArray, body);
    // The same start path, driven again with a reply that is no readable account document.
    m_service.route("GET", "/hfs/alice", FakeReply::xml(body));
    tray_icon()->setException(false);
    const int before = m_service.requestCount();
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "initial_token_loaded", Q_ARG(bool, true)));
    QTRY_VERIFY(m_service.requestCount() > before);
    QTest::qWait(200);
    QVERIFY(!tray_icon()->inException());
    QVERIFY(!m_client->startedOk());
}

QTEST_MAIN(tst_StartDeviceRemoved)
#include "tst_startdeviceremoved.moc"
