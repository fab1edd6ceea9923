// The main window's pause button while the engines stop or start: it says
// so and takes no click, so a second click cannot pause or resume again,
// and it offers the other action once the engines have settled.
#include "harvoclient.h"
#include "hcsettings.h"
#include "main/hcgui.h"
#include "main/statuspage.h"
#include "main/windowmanager.h"
#include "scriptedengine.h"
#include "shelltestsupport.h"
#include "tray/hcsystemtray.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Each test starts from the pause state the one before it left: running after initTestCase(), then
// paused, running, paused, and paused again at the end. Engine stops and starts are held open by
// the scripted engine, so the button can be examined in the middle of one.
class tst_PauseButton : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondClickWhilePausingIsIgnored();
    void secondClickWhileResumingIsIgnored();
    void windowOpenedWhilePausingShowsIt();
    void enginesThatSettleAtOnceLeaveNoPassingState();
    void cleanupTestCase();

private:
    // Needs an open window. It is looked up on each call because windowOpenedWhilePausingShowsIt()
    // closes the window and has another one made.
    QPushButton *button() const
    {
        return m_client->windowManager()->mainWindow()->statusPage()->pauseButton();
    }
    void shoot(const QString &name) const;

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::shared_ptr<shelltest::ScriptedEngine> m_engine = std::make_shared<shelltest::ScriptedEngine>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_PauseButton::initTestCase()
{
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->setBackupEngine(m_engine);
    m_client->start();
    // The tests begin with a running engine and a finished start-up, so both are awaited before
    // the button is first read.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->startedOk() && m_engine->running, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
    QVERIFY(!HCSettings::instance()->isPaused());
    m_client->windowManager()->showMainWindow();
    QTRY_VERIFY(m_client->windowManager()->mainWindow()->isVisible());
    QCOMPARE(button()->text(), QStringLiteral("Pause"));
    QVERIFY(button()->isEnabled());
}

void tst_PauseButton::shoot(const QString &name) const
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    hcGui *window = m_client->windowManager()->mainWindow();
    window->showPage(hcGui::Status);
    // grab() paints the widget itself; it only has to be on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->grab().save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name));
}

void tst_PauseButton::secondClickWhilePausingIsIgnored()
{
    QSignalSpy toggles(m_client->windowManager(), &WindowManager::pauseToggled);
    // The engine counts the stop but leaves it unfinished until completeStop(), which keeps the
    // client between running and paused.
    m_engine->stopCompletes = false;
    button()->click();
    QCOMPARE(m_engine->stops, 1);
    QCOMPARE(button()->text(), QStringLiteral("Pausing..."));
    QVERIFY(!button()->isEnabled());
    shoot(QStringLiteral("mainwindow-pausing.png"));

    // QAbstractButton::click() does nothing on a disabled button, so the toggle and stop counts
    // stay at 1 and the paused setting is still false.
    button()->click();
    QCOMPARE(toggles.count(), 1);
    QCOMPARE(m_engine->stops, 1);
    QVERIFY(!HCSettings::instance()->isPaused());

    m_engine->completeStop();
    QTRY_VERIFY(HCSettings::instance()->isPaused());
    QCOMPARE(button()->text(), QStringLiteral("Resume"));
    QVERIFY(button()->isEnabled());
}

void tst_PauseButton::secondClickWhileResumingIsIgnored()
{
    QVERIFY(HCSettings::instance()->isPaused());
    QSignalSpy toggles(m_client->windowManager(), &WindowManager::pauseToggled);
    // Earlier starts, such as the one at client start, are already counted, so the test compares
    // with this number plus one.
    const int starts = m_engine->starts;
    m_engine->startCompletes = false;
    button()->click();
    QCOMPARE(m_engine->starts, starts + 1);
    QCOMPARE(button()->text(), QStringLiteral("Resuming..."));
    QVERIFY(!button()->isEnabled());

    button()->click();
    QCOMPARE(toggles.count(), 1);
    QCOMPARE(m_engine->starts, starts + 1);

    m_engine->completeStart();
    QTRY_VERIFY(!HCSettings::instance()->isPaused());
    QCOMPARE(button()->text(), QStringLiteral("Pause"));
    QVERIFY(button()->isEnabled());
}

void tst_PauseButton::windowOpenedWhilePausingShowsIt()
{
    // Paused from the tray while no window is open.
    m_client->windowManager()->stop();
    QVERIFY(!m_client->windowManager()->mainWindow());
    const int stops = m_engine->stops;
    emit tray_icon()->paused();
    QCOMPARE(m_engine->stops, stops + 1);
    // This window is made after the stop began and saw no signal of it, so it has to take the
    // passing state from what the client holds when it opens.
    m_client->windowManager()->showMainWindow();
    QCOMPARE(button()->text(), QStringLiteral("Pausing..."));
    QVERIFY(!button()->isEnabled());

    m_engine->completeStop();
    QTRY_VERIFY(HCSettings::instance()->isPaused());
    QCOMPARE(button()->text(), QStringLiteral("Resume"));
    QVERIFY(button()->isEnabled());
}

void tst_PauseButton::enginesThatSettleAtOnceLeaveNoPassingState()
{
    QVERIFY(HCSettings::instance()->isPaused());
    // The earlier tests left both flags false. With them true a stop or start finishes within the
    // call, so the checks below do not wait: button and setting must have settled when click()
    // returns.
    m_engine->startCompletes = true;
    m_engine->stopCompletes = true;
    button()->click();
    QVERIFY(!HCSettings::instance()->isPaused());
    QCOMPARE(button()->text(), QStringLiteral("Pause"));
    QVERIFY(button()->isEnabled());
    button()->click();
    QVERIFY(HCSettings::instance()->isPaused());
    QCOMPARE(button()->text(), QStringLiteral("Resume"));
    QVERIFY(button()->isEnabled());
}

void tst_PauseButton::cleanupTestCase()
{
    // Set before anything else, so that the stop asked for by stopClient() can finish. A test that
    // failed halfway may have left a start or stop open, and that is completed first.
    m_engine->startCompletes = true;
    m_engine->stopCompletes = true;
    if (m_engine->pendingStart)
        m_engine->completeStart();
    if (m_engine->pendingStop)
        m_engine->completeStop();
    // Null when initTestCase() failed before it built the client.
    if (m_client)
        QVERIFY(shelltest::stopClient(*m_client));
    m_client.reset();
}

QTEST_MAIN(tst_PauseButton)
#include "tst_pausebutton.moc"
