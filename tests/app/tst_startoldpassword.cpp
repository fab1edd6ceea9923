// A start on a computer that still keeps the password of the older sign-in:
// the user must sign in again before anything else runs, and a sign-in that
// fails stops the application with the password left in place.
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "shelltestsupport.h"

#include <QEventLoop>
#include <QtTest>

class tst_StartOldPassword : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void failedSignInStopsBeforeTheAccountIsRead();

private:
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_StartOldPassword::initTestCase()
{
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    qputenv("HARVO_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_service.baseUrl().port()));
    shelltest::seedSetUpComputer(QStringLiteral("alice"), QStringLiteral("PC1"));
    shelltest::seedSignIn();
    HCSettings::instance()->setPasswd(QStringLiteral("older-secret"));
}

void tst_StartOldPassword::failedSignInStopsBeforeTheAccountIsRead()
{
    // The fake serves no sign-in configuration, so the new sign-in fails.
    m_client = std::make_unique<HarvoClient>();
    QEventLoop loop;
    QTimer::singleShot(15000, &loop, [&loop] { loop.exit(99); });
    QTimer::singleShot(0, m_client.get(), [this] { m_client->start(); });
    QCOMPARE(loop.exec(), 0);
    for (const FakeRequest &request : m_service.requests())
        QVERIFY2(!request.path.startsWith(QLatin1String("/hfs/")), qPrintable(request.path));
    QVERIFY(HCSettings::instance()->startupMode() != StartupDone);
    QCOMPARE(HCSettings::instance()->passwd(), QStringLiteral("older-secret"));
}

QTEST_MAIN(tst_StartOldPassword)
#include "tst_startoldpassword.moc"
