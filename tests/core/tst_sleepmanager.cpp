/*
 * Checks how sleepmanager passes requests to the platform's power object and brings power events
 * back to its listeners. A NullPower stands in for the system: it records the inhibit requests and
 * fires suspend and resume on demand. It has to be set before a manager is made, and so does the
 * enabled source, which a manager reads at construction. The remaining tests cover the event
 * names, the queued event slots and the shared instances.
 */
#include "hwindowseventcatcher.h"
#include "hwinpowermanager.h"
#include "nullpower.h"
#include "sleepmanager.h"

#include <QtTest>

#include <memory>

class TestSleepManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void asksOnlyOnChange();
    void disabledRefusesEverything();
    void powerEventsReachListeners();
    void otherEventNames_data();
    void otherEventNames();
    void otherEventsTravelQueued();
    void singletons();

private:
    // Registered by address, so cleanupTestCase takes it out again before this object is
    // destroyed.
    platform::NullPower m_power;
};

void TestSleepManager::initTestCase()
{
    platform::setPower(&m_power);
}

void TestSleepManager::cleanupTestCase()
{
    platform::setPower(nullptr);
    sleepmanager::setEnabledSource({});
}

void TestSleepManager::init()
{
    // Set anew before each test, because disabledRefusesEverything leaves a source that refers to
    // a local variable of its own.
    sleepmanager::setEnabledSource([] { return true; });
}

void TestSleepManager::asksOnlyOnChange()
{
    sleepmanager manager;
    QSignalSpy requests(&m_power, &platform::NullPower::sleepInhibitRequested);
    // The argument runs opposite to the request: false asks the power object to inhibit sleep,
    // true lets go again. A new manager starts in the state of true, so this first call changes
    // nothing.
    manager.setPreventSleep(true); // already allowed
    QCOMPARE(requests.count(), 0);
    manager.setPreventSleep(false);
    manager.setPreventSleep(false);
    // The repeated call finds the state unchanged, so two calls make one request.
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.at(0).at(0).toBool(), true);
    QVERIFY(m_power.inhibited());
    manager.setPreventSleep(true);
    QCOMPARE(requests.count(), 2);
    QCOMPARE(requests.at(1).at(0).toBool(), false);
    QVERIFY(!m_power.inhibited());
}

void TestSleepManager::disabledRefusesEverything()
{
    int asked = 0;
    sleepmanager::setEnabledSource([&asked] {
        ++asked;
        return false;
    });
    sleepmanager manager;
    QCOMPARE(asked, 1); // read once, at construction
    QVERIFY(!manager.isEnabled());
    QSignalSpy requests(&m_power, &platform::NullPower::sleepInhibitRequested);
    manager.setPreventSleep(false);
    // Alternating the value would cause a request each time in an enabled manager; here none may
    // get out, and the source is not asked again.
    manager.setPreventSleep(true);
    manager.setPreventSleep(false);
    QCOMPARE(requests.count(), 0);
    QCOMPARE(asked, 1);
}

void TestSleepManager::powerEventsReachListeners()
{
    sleepmanager manager;
    QSignalSpy suspended(&manager, &sleepmanager::windowsSuspended);
    QSignalSpy resumed(&manager, &sleepmanager::windowsResumed);
    m_power.fireSuspending();
    QTRY_COMPARE(suspended.count(), 1);
    // One wake-up may be reported twice; both reach the listeners.
    m_power.fireResumed();
    m_power.fireResumed();
    QTRY_COMPARE(resumed.count(), 2);
    QCOMPARE(suspended.count(), 1);
}

void TestSleepManager::otherEventNames_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0u << "PBT_APMQUERYSUSPEND";
    QTest::newRow("2") << 2u << "PBT_APMQUERYSUSPENDFAILED";
    QTest::newRow("4") << 4u << "PBT_APMSUSPEND";
    QTest::newRow("6") << 6u << "PBT_APMRESUMECRITICAL";
    QTest::newRow("7") << 7u << "PBT_APMRESUMESUSPEND";
    QTest::newRow("9") << 9u << "PBT_APMBATTERYLOW";
    QTest::newRow("10") << 10u << "PBT_APMPOWERSTATUSCHANGE";
    QTest::newRow("11") << 11u << "PBT_APMOEMEVENT";
    QTest::newRow("18") << 18u << "PBT_APMRESUMEAUTOMATIC";
    // A code without a name is put into the fallback text as a number. The large row shows it is
    // printed unsigned, not as -1.
    QTest::newRow("unknown") << 5u << "INVALID MESSAGE FROM POWER WATCHER 5";
    QTest::newRow("large") << 4294967295u << "INVALID MESSAGE FROM POWER WATCHER 4294967295";
}

void TestSleepManager::otherEventNames()
{
    QFETCH(uint, code);
    QFETCH(QString, name);
    QCOMPARE(HWinPowerManager::eventName(code), name);
}

void TestSleepManager::otherEventsTravelQueued()
{
    // The event code crosses threads under its registered name.
    HWinPowerManager *power = HWinPowerManager::instance();
    // A queued call copies its argument by type name, so without this registration the invocation
    // below would fail.
    QVERIFY(QMetaType::type("WPARAM") != QMetaType::UnknownType);
    QVERIFY(QMetaObject::invokeMethod(power, "windows_other", Qt::QueuedConnection, Q_ARG(WPARAM, 10)));
    QSignalSpy resumed(power, &HWinPowerManager::resumed);
    // Both calls are queued to the same object and run in that order, so once resumed arrives the
    // other event has been handled too.
    QVERIFY(QMetaObject::invokeMethod(power, "windows_resumed", Qt::QueuedConnection));
    QTRY_COMPARE(resumed.count(), 1);
}

void TestSleepManager::singletons()
{
    // Compares addresses: repeated calls must return the same object.
    QCOMPARE(HWinPowerManager::instance(), HWinPowerManager::instance());
    QCOMPARE(HWindowsEventCatcher::instance(), HWindowsEventCatcher::instance());
    QCOMPARE(sleepmanager::instance(), sleepmanager::instance());
}

QTEST_GUILESS_MAIN(TestSleepManager)
#include "tst_sleepmanager.moc"
