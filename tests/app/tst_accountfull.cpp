// Uploads refused because the account is full are told once, and again only
// a day later: a second error while the message stands shows nothing more,
// and once the daily repeat finds no such error left, the next one is told
// at once.
#include "abstractmanagerworker.h"
#include "applicationstate.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "shelltestsupport.h"
#include "uploaderrormodel.h"

#include <QtTest>

class tst_AccountFull : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void accountFullIsToldOncePerDay();
    void cleanupTestCase();

private:
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_AccountFull::initTestCase()
{
    qRegisterMetaType<Harvo::TrayMessage>();
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
}

void tst_AccountFull::accountFullIsToldOncePerDay()
{
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
    UploadErrorModel *errors = m_client->uploadErrorModel();
    QVERIFY(errors);
    QStringList told;
    connect(Harvo::ApplicationState::instance(), &Harvo::ApplicationState::NewTrayMessage, this,
        [&told](const Harvo::TrayMessage &message) {
            if (message.title == QStringLiteral("Your account is full"))
                told << message.message;
        });
    const auto refused = [](int id, Error::ErrorType code) {
        UploadErrorManager::UploadError error;
        error.error = Error(code, QStringLiteral("refused"));
        error.id = id;
        error.mountpoint = 1;
        error.path = QStringLiteral("/home/alice/file%1").arg(id);
        return error;
    };

    // Another kind of error tells nothing.
    errors->addErrorUpload(refused(1, Error::NotOpen));
    errors->addErrorUpload(refused(2, Error::CapacityError));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
    QCOMPARE(told.first(),
        QStringLiteral("1 files could not be uploaded.\n\nUpgrade your account to complete backup."));
    errors->addErrorUpload(refused(3, Error::CapacityError));
    QCOMPARE(errors->errorCount(Error::CapacityError), 2);
    // Tray messages arrive in order: once this one is there, a second
    // account-full message would have been too.
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(QStringLiteral("Your account is full"), QStringLiteral("marker")));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 10000);
    QCOMPARE(told.last(), QStringLiteral("marker"));

    // The daily repeat with no account-full error left resets the clock: the
    // next one is told at once.
    errors->removeErrorUpload(2);
    errors->removeErrorUpload(3);
    QCOMPARE(errors->errorCount(Error::CapacityError), 0);
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "show_capacity_error_dialog"));
    errors->addErrorUpload(refused(4, Error::CapacityError));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 3, 10000);
    QCOMPARE(told.last(),
        QStringLiteral("1 files could not be uploaded.\n\nUpgrade your account to complete backup."));
}

void tst_AccountFull::cleanupTestCase()
{
    m_client.reset();
    // No worker the client's managers started outlives it: one still running
    // as the statics are torn down crashes the exit.
    QVERIFY(AbstractManagerWorker::stopAll(0));
}

QTEST_MAIN(tst_AccountFull)
#include "tst_accountfull.moc"
