// The tray's "About": the installed version, a fresh look for a newer one,
// and, once one is downloaded, the offer to update to it from the box.
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "fakeupdatehandler.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "main/aboutdialog.h"
#include "main/windowmanager.h"
#include "shelltestsupport.h"
#include "tray/hcsystemtray.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtTest>

// A single slot holds the whole story, because each check builds on the state the one before it
// left: box closed, box open without an offer, update downloaded, update run. Qt Test calls
// initTestCase() before it and cleanupTestCase() after it.
class tst_AboutBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void aboutShowsTheVersionAndOffersTheNewerOne();
    void cleanupTestCase();

private:
    // Asked anew on each use, since the window manager has no box to give until showAbout() has
    // been emitted. Needs m_client, so it can't be called before initTestCase() has made the
    // client.
    AboutDialog *about() const { return m_client->windowManager()->aboutDialog(); }

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::shared_ptr<FakeUpdateHandler> m_updates = std::make_shared<FakeUpdateHandler>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_AboutBox::initTestCase()
{
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.addHandler(m_updates);
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    // Start-up goes on after start() returns, so its end is waited for here; otherwise the box
    // would be opened over a half-started client.
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
}

void tst_AboutBox::aboutShowsTheVersionAndOffersTheNewerOne()
{
    // The running client may have looked for updates already, so only a growth of this count shows
    // that opening the box caused a look.
    const int checksBefore = m_updates->manifestRequests();
    FakeUpdateHandler::File installer { QStringLiteral("setup.bin"), QByteArray(5000, 'i'), {}, false };
    // Running the update leaves a file in $HOME. QDir::homePath() reads the same variable, which
    // is how the last step finds it.
    const QByteArray script = "#!/bin/sh\necho ran > \"$HOME/update-ran\"\n";
    FakeUpdateHandler::File update { QStringLiteral("update.bat"), script, {}, false };
    // Published before the box opens, so that the look started by opening it already finds
    // 9.9.9.9.
    m_updates->publish(QStringLiteral("marvola/2018"), QStringLiteral("9.9.9.9"), installer, update);

    QVERIFY(!about());
    emit tray_icon()->showAbout();
    QVERIFY(about());
    QTRY_VERIFY(about()->isVisible());
    QCOMPARE(about()->versionLabel()->text(), QStringLiteral("Version 3.2.90.974"));
    // The newer version is published by now but not downloaded, and the button must not show
    // before it is.
    QVERIFY(!about()->updateButton()->isVisible());
    // Opening it looks for a newer version at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_updates->manifestRequests() > checksBefore, 20000);

    // Once downloaded, the open box offers it.
    QTRY_VERIFY_WITH_TIMEOUT(about()->updateButton()->isVisible(), 20000);
    QCOMPARE(about()->availableLabel()->text(), QStringLiteral("Version 9.9.9.9 is available."));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Gives the window time to be painted before it is grabbed; other platforms skip the
        // picture.
        QTest::qWait(200);
        QVERIFY(
            about()->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/aboutbox.png")));
    }
    about()->updateButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir::homePath() + QStringLiteral("/update-ran")), 20000);
    QVERIFY(!tray_icon()->icon()->isVisible());
    QCOMPARE(m_updates->refusals(), QStringList());
}

void tst_AboutBox::cleanupTestCase()
{
    // Destroys the client while the fake service it talks to still exists.
    m_client.reset();
}

QTEST_MAIN(tst_AboutBox)
#include "tst_aboutbox.moc"
