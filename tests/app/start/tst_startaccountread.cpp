// The start's read of the account: what each answer of the service means
// for the start. An answer that cannot be read never counts as a removed
// computer, and only a read lock holds the start.
#include "applicationstate.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "hcsettings.h"
#include "hnetworkaccessmanager.h"
#include "requestsettings.h"
#include "shelltestsupport.h"
#include "start/accountread.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// alice's record with her computer PC1 and the lock fields given.
QByteArray lockedRecord(const QByteArray &lockFields)
{
    // PC1 is in the list, so a row using this record for PC1 tests the lock alone and cannot end
    // as a removed computer.
    return "<?xml version=\"1.0\"?><user><username>alice</username><account-type>PERSONAL</account-type>"
           "<capacity>-1</capacity><usage>0</usage>"
        + lockFields
        + "<devices><device><name>PC1</name><type>LAPTOP</type><user>alice</user></device></devices></user>";
}

// Any error at all.
constexpr int AnyError = -1;

} // namespace

class tst_StartAccountRead : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();

private:
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<Harvo::ApplicationState> m_hub;
};

// The settings are seeded before anything reads them, and the service starts before its address is
// used, because the server root is built from baseUrl(). The model and the token source share
// shelltest::token(), so the reader's requests are accepted as alice's.
void tst_StartAccountRead::initTestCase()
{
    shelltest::seedSetUpComputer(QStringLiteral("alice"), QStringLiteral("PC1"));
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    shelltest::installToken();
    const QString base = m_service.baseUrl().toString(QUrl::StripTrailingSlash);
    Hftp::set_server_roots({ { "default", { { "default", base } } } });
    Hftp::set_user_agent("Desktop_Harvo 1.0 TestOS 1.2.3 x86_64");
    m_hub = std::make_unique<Harvo::ApplicationState>();
}

void tst_StartAccountRead::answers_data()
{
    QTest::addColumn<int>("status");
    // Empty: the account as the service keeps it.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("code");
    // The record became the account info.
    QTest::addColumn<bool>("taken");

    const QByteArray account;
    QTest::newRow("computer listed") << 200 << account << "PC1"
                                     << "read" << int(Error::NoError) << true;
    // The model holds "PC1"; computer names are compared without regard to case, so this must not
    // end as removed.
    QTest::newRow("listed in another case") << 200 << account << "pc1"
                                            << "read" << int(Error::NoError) << true;
    // The record itself is readable, but it is not taken as the account info when this computer is
    // missing from it.
    QTest::newRow("computer not listed") << 200 << account << "PC9"
                                         << "removed" << int(Error::NoError) << false;
    // A lock is not a failed read: the signal is still read and the record is taken, and only the
    // error code tells the start about the lock.
    QTest::newRow("read locked") << 200
                                 << lockedRecord("<read-locked>true</read-locked>"
                                                 "<locked-cause>PAYMENT_LOCK</locked-cause>")
                                 << "PC1"
                                 << "read" << int(Error::ReadPaymentLock) << true;
    // Backups cannot upload, but the start goes on.
    QTest::newRow("write locked") << 200
                                  << lockedRecord("<write-locked>true</write-locked>"
                                                  "<locked-cause>PAYMENT_LOCK</locked-cause>")
                                  << "PC1"
                                  << "read" << int(Error::NoError) << true;
    // The one answer here that ends in refused; the 500 below is reported through read with an
    // error, so a failing service does not look like a bad sign-in.
    QTest::newRow("sign-in refused") << 401 << QByteArray("<error>unauthorized</error>") << "PC1"
                                     << "refused" << AnyError << false;
    QTest::newRow("service fails") << 500 << QByteArray("<error>internal</error>") << "PC1"
                                   << "read" << AnyError << false;
    QTest::newRow("not a document") << 200 << QByteArray("not xml at all") << "PC1"
                                    << "read" << int(Error::XmlError) << false;
    // PC9 is not in this record either, so a reader that looked for the computer before checking
    // the record would wrongly report it as removed.
    QTest::newRow("record without a name")
        << 200 << QByteArray("<?xml version=\"1.0\"?><user></user>") << "PC9"
        << "read" << int(Error::XmlError) << false;
}

void tst_StartAccountRead::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, device);
    QFETCH(QString, outcome);
    QFETCH(int, code);
    QFETCH(bool, taken);

    // Drops the route of the row before. With an empty body no new route is set, so the request
    // reaches the handler with the model, and the row's status is not used.
    m_service.clearRoutes();
    if (!body.isEmpty())
        m_service.route("GET", QStringLiteral("/hfs/alice"), FakeReply::xml(body, status));
    HCSettings::instance()->setDevName(device);
    // The account info is shared by the whole program; without this reset, a row that expects
    // taken to be false would still see the record loaded by an earlier row.
    Harvo::ApplicationState::setAccountInfo(Harvo::AccountInfo());

    HNetworkAccessManager network;
    StartAccountRead reader(&network);
    // Each signal adds its name, so comparing the whole list also catches a second signal that
    // came along with the first.
    QStringList outcomes;
    Error error;
    connect(&reader, &StartAccountRead::read, this, [&](Error err) {
        outcomes << QStringLiteral("read");
        error = err;
    });
    connect(&reader, &StartAccountRead::refused, this, [&](Error err) {
        outcomes << QStringLiteral("refused");
        error = err;
    });
    // This signal brings no error, so error keeps its default, which is the NoError the "computer
    // not listed" row expects.
    connect(&reader, &StartAccountRead::deviceRemoved, this, [&] { outcomes << QStringLiteral("removed"); });
    reader.start();
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 10000);
    QCOMPARE(outcomes, QStringList { outcome });
    // For AnyError the row only requires that some error came, since its exact code is not the
    // point.
    if (code == AnyError)
        QVERIFY(error.code() != Error::NoError);
    else
        QCOMPARE(int(error.code()), code);
    QCOMPARE(Harvo::ApplicationState::accountInfo().loaded, taken);
}

QTEST_MAIN(tst_StartAccountRead)
#include "tst_startaccountread.moc"
