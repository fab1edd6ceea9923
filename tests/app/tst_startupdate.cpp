// The application's start with a newer version on its update channel: the
// updater fetches it over TLS, the start gate still opens, and the offer
// appears as the update-ready dialog, which "Not now" puts off.
#include "fakecertificates.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "fakeupdatehandler.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "maintenance/updatereadydialog.h"
#include "shelltestsupport.h"
#include "tlsconfig.h"

#include <QApplication>
#include <QPushButton>
#include <QtTest>

// Publishes a newer version on a fake update handler, starts a HarvoClient and checks that the
// offer is shown and can be declined without stopping the client. initTestCase must publish the
// update before it starts the client, so that the start finds it. The test slot waits for the
// dialog, confirms the download, waits for the start to complete and then presses the button. The
// cleanup slot stops the client and destroys it.
class tst_StartUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void newerVersionIsOfferedAndPutOff();
    void cleanupTestCase();

private:
    UpdateReadyDialog *dialog() const;

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::shared_ptr<FakeUpdateHandler> m_updates = std::make_shared<FakeUpdateHandler>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_StartUpdate::initTestCase()
{
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.addHandler(m_updates);
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    FakeUpdateHandler::File installer { QStringLiteral("setup.bin"), QByteArray(5000, 'i'), {}, false };
    FakeUpdateHandler::File script { QStringLiteral("update.bat"), QByteArray("#!/bin/sh\nexit 0\n"), {},
        false };
    // The version has to rank above the client's own, or no offer would appear.
    m_updates->publish(QStringLiteral("marvola/2018"), QStringLiteral("9.9.9.9"), installer, script);
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
}

UpdateReadyDialog *tst_StartUpdate::dialog() const
{
    // Looked up afresh on each call, so a closed dialog gives null instead of a stale pointer.
    return shelltest::shownWindow<UpdateReadyDialog>();
}

void tst_StartUpdate::newerVersionIsOfferedAndPutOff()
{
    QTRY_VERIFY_WITH_TIMEOUT(dialog() != nullptr, 20000);
    QVERIFY(UpdateReadyDialog::isDialogOpen());
    // Fetched by the time the dialog is up, and not more than once.
    QCOMPARE(m_updates->fileRequests(QStringLiteral("setup.bin")), 1);
    QCOMPARE(m_updates->refusals(), QStringList());
    // A newer version does not hold the start up.
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);

    // Found by object name, so renaming the button in the dialog would make this a null pointer
    // call.
    dialog()->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    // The dialog's own open flag and the search for a shown window are checked separately.
    QTRY_VERIFY(!UpdateReadyDialog::isDialogOpen());
    QVERIFY(dialog() == nullptr);
    // Still running: nothing was installed.
    QVERIFY(!m_client->isStopping());
}

void tst_StartUpdate::cleanupTestCase()
{
    // On failure QVERIFY leaves the slot before the reset, and the client is then destroyed with
    // the test object.
    if (m_client)
        QVERIFY(shelltest::stopClient(*m_client));
    m_client.reset();
}

QTEST_MAIN(tst_StartUpdate)
#include "tst_startupdate.moc"
