// A client version the service has disabled: it stops, says so in the tray
// and in a box that offers the update, looks for the update again and
// again, and installs it when the user asks once it is there.
#include "applicationstate.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "fakeupdatehandler.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "main/updaterequiredbox.h"
#include "main/windowmanager.h"
#include "maintenance/updatereadydialog.h"
#include "shelltestsupport.h"
#include "stub.h"
#include "tray/hcsystemtray.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QtTest>

// The two tests are one sequence and can't be swapped or run apart: the first gets the client
// disabled while no update exists, the second publishes one and relies on the client still being
// disabled and still looking.
class tst_DisabledClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void disabledClientOffersTheUpdateAndLooksAgain();
    void updateNowInstallsTheFoundVersion();
    void cleanupTestCase();

private:
    // Null until the client has been disabled, so the tests check it before using it.
    UpdateRequiredBox *box() const { return m_client->windowManager()->updateRequiredBox(); }
    int messagesTitled(const QString &title, const QString &text) const;
    QString marker() const { return QDir::homePath() + QStringLiteral("/update-ran"); }

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::shared_ptr<FakeUpdateHandler> m_updates = std::make_shared<FakeUpdateHandler>();
    std::unique_ptr<HarvoClient> m_client;
    std::unique_ptr<QSignalSpy> m_messages;
    // A member, so that it outlives the slot that sends the request through it.
    std::shared_ptr<Hftp::stub> m_stub;
};

void tst_DisabledClient::initTestCase()
{
    // Lets the spy keep the message in a QVariant, from which messagesTitled() takes it out again.
    qRegisterMetaType<Harvo::TrayMessage>();
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.addHandler(m_updates);
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    // The service refuses this version from now on.
    m_service.route("GET", "/hfs/alice/PC1/probe", FakeReply::withStatus(482));
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    // Short enough for three reminders to fit into the 20 s waits below; set before start(), so it
    // holds from the first reminder on.
    m_client->setDisabledReminderInterval(300);
    m_client->start();
    QVERIFY(Harvo::ApplicationState::instance());
    // Attached before the wait for start-up, so messages sent while the client starts are recorded
    // as well.
    m_messages = std::make_unique<QSignalSpy>(
        Harvo::ApplicationState::instance(), &Harvo::ApplicationState::NewTrayMessage);
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
}

// Title and text must both match exactly. The reminder and the answer to a click share a title, so
// only the text keeps their counts apart.
int tst_DisabledClient::messagesTitled(const QString &title, const QString &text) const
{
    int count = 0;
    for (const QList<QVariant> &args : *m_messages) {
        const auto message = args.first().value<Harvo::TrayMessage>();
        if (message.title == title && message.message == text)
            ++count;
    }
    return count;
}

void tst_DisabledClient::disabledClientOffersTheUpdateAndLooksAgain()
{
    QVERIFY(!box());
    const int checksBefore = m_updates->manifestRequests();
    // Any request of the API worker that the service answers with 482.
    m_stub = Hftp::make_stub();
    // The path leaves out the /hfs that the route in initTestCase() carries. The reply handler
    // does nothing, as the effect is watched through isDisabled() instead.
    m_stub->get_and_process(QStringLiteral("/alice/PC1/probe"), [](QByteArray, Error) {});
    QTRY_VERIFY_WITH_TIMEOUT(m_client->isDisabled(), 20000);

    HCSystemTray *tray = tray_icon();
    // Checked without further waiting: once isDisabled() is true, the tray state and the box have
    // to be there already.
    QVERIFY(tray->inException());
    QCOMPARE(tray->statusText(), QStringLiteral("Client requires update"));
    QVERIFY(box());
    QTRY_VERIFY(box()->isVisible());
    QCOMPARE(box()->text(), QStringLiteral("Client requires update"));
    QCOMPARE(
        box()->informativeText(), QStringLiteral("This client version has been disabled. Please update."));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QTest::qWait(200);
        QVERIFY(box()->grab().save(
            QCoreApplication::applicationDirPath() + QStringLiteral("/updaterequired.png")));
    }

    // It reminds and looks for the update again, each time.
    const QString title = QStringLiteral("Client requires update");
    const QString text = QStringLiteral("This client version has been disabled. Please update.");
    // At least three, not exactly three, because the reminders go on while the test waits.
    QTRY_VERIFY_WITH_TIMEOUT(messagesTitled(title, text) >= 3, 20000);
    // Counted from before the client was disabled: with 2 looks by then, 5 are needed, which one
    // look at the moment of disabling could not reach.
    QTRY_VERIFY_WITH_TIMEOUT(m_updates->manifestRequests() >= checksBefore + 3, 20000);

    // Nothing to install yet: the user is told so, nothing runs.
    box()->updateButton()->click();
    // One click gives exactly one answer, however many reminders arrive meanwhile, as their text
    // differs.
    QTRY_COMPARE(messagesTitled(title,
                     QStringLiteral("No update is available yet. It is looked for again every few minutes.")),
        1);
    // Looked at only after the answer has arrived, when the click has been dealt with.
    QVERIFY(!QFile::exists(marker()));
    QVERIFY(!m_client->isStopping());
}

void tst_DisabledClient::updateNowInstallsTheFoundVersion()
{
    // Only filler bytes; what runs on the click is the script below, and the file it writes is the
    // one marker() names.
    FakeUpdateHandler::File installer { QStringLiteral("setup.bin"), QByteArray(5000, 'i'), {}, false };
    const QByteArray script = "#!/bin/sh\necho ran > \"$HOME/update-ran\"\n";
    FakeUpdateHandler::File update { QStringLiteral("update.bat"), script, {}, false };
    // Published only now, as the test before needs looks that find nothing.
    m_updates->publish(QStringLiteral("marvola/2018"), QStringLiteral("9.9.9.9"), installer, update);
    // The next look finds it and has it downloaded.
    QTRY_VERIFY_WITH_TIMEOUT(m_updates->fileRequests(QStringLiteral("setup.bin")) >= 1, 20000);
    // The dialog is waited for after the request for setup.bin: a request alone shows that the
    // download began, the dialog that the update can be installed.
    QTRY_VERIFY_WITH_TIMEOUT(UpdateReadyDialog::isDialogOpen(), 20000);
    QCOMPARE(m_updates->refusals(), QStringList());

    // The main window brings the closed box back.
    m_client->windowManager()->showMainWindow();
    QVERIFY(box());
    QTRY_VERIFY(box()->isVisible());
    // The same button that only brought a message in the test before; with the update downloaded,
    // it has to run it.
    box()->updateButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 20000);
}

void tst_DisabledClient::cleanupTestCase()
{
    // The stub and the spy were made while the client was running, so they are released before it
    // is destroyed.
    m_stub.reset();
    m_messages.reset();
    m_client.reset();
}

QTEST_MAIN(tst_DisabledClient)
#include "tst_disabledclient.moc"
