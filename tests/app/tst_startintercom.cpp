// Once the application has started, the account's customer information
// decides whether the user's desktop attributes go to the customer-messaging
// hook: an account of this build's group gets its record, sent with the
// user's token.
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "faketelemetryhandler.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "shelltestsupport.h"
#include "whitelabel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Runs a real HarvoClient against a fake service and checks the attribute record that reaches the
// telemetry handler. initTestCase sets up the account, the routes and the customer reply, then
// starts the client. The test slot waits for the start to finish and reads what the handler kept.
// Qt Test runs the slots in declaration order, so each depends on the state the one before left in
// the members.
class tst_StartIntercom : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void attributesArePushedForTheBuildsGroup();
    void cleanupTestCase();

private:
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    // Shared with m_service, so the test reads records and refusals from the same object that
    // answers the requests.
    std::shared_ptr<FakeTelemetryHandler> m_telemetry = std::make_shared<FakeTelemetryHandler>(
        shelltest::token(), QByteArrayLiteral("Hb4tQxLm8ZsPe2WvKd7N"));
    std::unique_ptr<HarvoClient> m_client;
};

void tst_StartIntercom::initTestCase()
{
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(m_telemetry);
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    // Both codes come from the running build's own brand, so the customer matches whichever brand
    // is compiled in.
    const QJsonObject customer { { QStringLiteral("email"), QStringLiteral("alice@example.org") },
        { QStringLiteral("brand_code"), WhiteLabel::instance()->brandCode() },
        { QStringLiteral("customer_group_code"), WhiteLabel::instance()->brandCode() } };
    m_service.route("GET", "/account/v1/customer", FakeReply::json(QJsonDocument(customer).toJson()));
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
}

void tst_StartIntercom::attributesArePushedForTheBuildsGroup()
{
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
    // The record may arrive after StartupDone, hence a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(m_telemetry->attributes().size(), 1, 20000);
    QCOMPARE(m_telemetry->refusals(), QStringList());
    const QJsonObject record = m_telemetry->attributes().first();
    QCOMPARE(record.value(QStringLiteral("user_id")).toString(), QStringLiteral("alice"));
    // A missing object reads as an empty one, so the comparisons below fail instead of crashing.
    const QJsonObject custom = record.value(QStringLiteral("custom_attributes")).toObject();
    QCOMPARE(
        custom.value(QStringLiteral("desktop_version")).toString(), QString::fromLatin1(HarvoClientVersion));
    QCOMPARE(custom.value(QStringLiteral("desktop_update_channel")).toString(),
        HCSettings::instance()->updateChannel());
    // The value depends on the machine running the test, so only its presence is checked.
    QVERIFY(!custom.value(QStringLiteral("desktop_os")).toString().isEmpty());
}

void tst_StartIntercom::cleanupTestCase()
{
    m_client.reset();
}

QTEST_MAIN(tst_StartIntercom)
#include "tst_startintercom.moc"
