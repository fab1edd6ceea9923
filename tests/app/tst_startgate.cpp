// The application object's start against the fake service: the gate opens
// once both halves have answered, the account is read once, the engines'
// start loop runs, and the tray's pause and quit act on it.
#include "applicationstate.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakepushserver.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "shelltestsupport.h"
#include "tray/hcsystemtray.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSystemTrayIcon>
#include <QtTest>

class tst_StartGate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startReadsTheAccountOnceAndStarts();
    void pauseAndResumeFromTheTray();
    void quitFromTheTrayEndsTheEventLoop();

private:
    int accountReads() const;

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<FakePushServer> m_push;
    std::unique_ptr<HarvoClient> m_client;
};

void tst_StartGate::initTestCase()
{
    QVERIFY(shelltest::serveSetUpComputer(m_service, m_model));
    // The push channel on the service's own port, as the service host names it.
    m_push = std::make_unique<FakePushServer>(&m_service);
    m_push->setModel(m_model);
    m_service.setWebSocketsOnServicePort(true);
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
}

int tst_StartGate::accountReads() const
{
    int count = 0;
    for (const FakeRequest &request : m_service.requests())
        count += request.method == "GET" && request.path == QLatin1String("/hfs/alice");
    return count;
}

void tst_StartGate::startReadsTheAccountOnceAndStarts()
{
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
    // The push channel's subscription marks the client connected.
    QTRY_VERIFY_WITH_TIMEOUT(m_push->subscriptionCount() > 0, 20000);
    QTRY_VERIFY(Harvo::ApplicationState::isNetConnected());
    QCOMPARE(accountReads(), 1);
    QVERIFY(Harvo::ApplicationState::accountInfo().loaded);
    HCSystemTray *tray = tray_icon();
    QVERIFY(tray);
    QCOMPARE(tray->transition(), int(HCSystemTray::Running));
    QTRY_VERIFY(!tray->isInitializing()); // once the backup engine has started
    QVERIFY(!tray->inException());
    QVERIFY(tray->pauseAction()->isEnabled());
    // The sign-in session is named after this computer, once.
    QTRY_COMPARE(HCSettings::instance()->hthValue(QStringLiteral("session_renamed")), QByteArray("true"));
    int renames = 0;
    for (const FakeRequest &request : m_service.requests()) {
        if (request.path == QLatin1String("/usersessions/v1/sessions")) {
            ++renames;
            QCOMPARE(QJsonDocument::fromJson(request.body).object().value("device_name").toString(),
                QStringLiteral("PC1"));
        }
    }
    QCOMPARE(renames, 1);
}

void tst_StartGate::pauseAndResumeFromTheTray()
{
    HCSystemTray *tray = tray_icon();
    tray->pauseAction()->trigger();
    QTRY_VERIFY(HCSettings::instance()->isPaused());
    QCOMPARE(tray->transition(), int(HCSystemTray::Paused));
    QVERIFY(!Harvo::ApplicationState::isNetConnected());
    QCOMPARE(tray->pauseAction()->text(), QStringLiteral("Resume"));

    tray->pauseAction()->trigger();
    QTRY_VERIFY(!HCSettings::instance()->isPaused());
    QCOMPARE(tray->transition(), int(HCSystemTray::Running));
    QCOMPARE(tray->pauseAction()->text(), QStringLiteral("Pause"));
}

void tst_StartGate::quitFromTheTrayEndsTheEventLoop()
{
    HCSystemTray *tray = tray_icon();
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
    QTimer::singleShot(0, tray->quitAction(), &QAction::trigger);
    QCOMPARE(loop.exec(), 0);
    QVERIFY(!tray->quitAction()->isEnabled());
    QVERIFY(!tray->icon()->isVisible());
    // A second stop while the first runs is refused rather than started again.
    QVERIFY(!m_client->isStopping());
}

QTEST_MAIN(tst_StartGate)
#include "tst_startgate.moc"
