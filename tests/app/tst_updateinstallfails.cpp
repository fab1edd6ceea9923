// An update that cannot be installed: the installer fetched for the offer
// is replaced before the user takes it, so its check fails at install. The
// client keeps running, does not run the update script, and tells the user
// in the tray.
#include "fakecertificates.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "fakeupdatehandler.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "maintenance/updatereadydialog.h"
#include "shelltestsupport.h"
#include "tray/hcsystemtray.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

// One run from offer to failed install, with the client started in initTestCase. Whether the
// update script ran is read from a mark it would leave in a temporary folder.
class tst_UpdateInstallFails : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void failedInstallIsTold();
    void cleanupTestCase();

private:
    UpdateReadyDialog *dialog() const;

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::shared_ptr<FakeUpdateHandler> m_updates = std::make_shared<FakeUpdateHandler>();
    QTemporaryDir m_marks;
    std::unique_ptr<HarvoClient> m_client;
};

void tst_UpdateInstallFails::initTestCase()
{
    QVERIFY(m_marks.isValid());
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.addHandler(m_updates);
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    // 5000 bytes of 'i'. The test later writes 5000 bytes of another letter over them, so the size
    // stays right and only the content is wrong.
    FakeUpdateHandler::File installer { QStringLiteral("setup.bin"), QByteArray(5000, 'i'), {}, false };
    const QByteArray ran = m_marks.filePath(QStringLiteral("ran")).toUtf8();
    // A shell script in spite of its name: if it were run, it would create the file "ran", whose
    // absence the test checks at the end.
    FakeUpdateHandler::File script { QStringLiteral("update.bat"), "#!/bin/sh\ntouch '" + ran + "'\n", {},
        false };
    // Published before the client starts, so the offer is there when it first asks.
    m_updates->publish(QStringLiteral("marvola/2018"), QStringLiteral("9.9.9.9"), installer, script);
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
}

// Null as long as no such dialog is shown, which lets the test poll it.
UpdateReadyDialog *tst_UpdateInstallFails::dialog() const
{
    return shelltest::shownWindow<UpdateReadyDialog>();
}

void tst_UpdateInstallFails::failedInstallIsTold()
{
    QTRY_VERIFY_WITH_TIMEOUT(dialog() != nullptr, 30000);
    const QString fetched = HCSettings::instance()->tempDir() + QStringLiteral("/setup.bin");
    {
        // The inner block closes the file, and so writes out its buffer, before the button is
        // pressed. The swap has to sit between the offer and the click, as the check at install is
        // what should notice it.
        QFile file(fetched);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(fetched));
        file.write(QByteArray(5000, 'x'));
    }
    HCSystemTray *tray = tray_icon();
    QVERIFY(tray);
    // Created before the click, as a spy records only what is emitted after it was connected.
    QSignalSpy shown(tray, &HCSystemTray::messageShown);

    dialog()->findChild<QPushButton *>(QStringLiteral("updateButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
    // The user is told once, not once for each step that gives up.
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.first().at(0).toString(), QStringLiteral("An error occured"));
    QCOMPARE(shown.first().at(1).toString(),
        QStringLiteral("The update could not be applied properly : Update file %1 does not match its MD5\n"
                       "Please try downloading and installing the latest version manually")
            .arg(fetched));
    // The icon the install hid is back, and the client runs on without the script.
    QVERIFY(tray->icon()->isVisible());
    QVERIFY(!m_client->isStopping());
    QVERIFY(!QFile::exists(m_marks.filePath(QStringLiteral("ran"))));
}

void tst_UpdateInstallFails::cleanupTestCase()
{
    // This runs even when initTestCase failed, possibly before it made a client.
    if (m_client)
        QVERIFY(shelltest::stopClient(*m_client));
    m_client.reset();
}

QTEST_MAIN(tst_UpdateInstallFails)
#include "tst_updateinstallfails.moc"
