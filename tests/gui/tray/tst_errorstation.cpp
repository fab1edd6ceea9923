// The error station tells the customer-messaging hook what became of each
// warning it shows, through the real attribute pusher and its worker thread.
#include "accountinfo.h"
#include "hcsettings.h"
#include "telemetry/attributepusher.h"
#include "telemetry/attributeworker.h"
#include "tray/errorstation.h"

#include <QtTest>

// Each data row plays one story on a new error station and compares the event names, in order,
// with those expected. The worker is shared by all rows and reports from its own thread, so
// results are waited for.
class tst_ErrorStation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void warningsReachTheHook_data();
    void warningsReachTheHook();

private:
    QStringList m_keys;
    QStringList m_users;
};

void tst_ErrorStation::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("ErrorStation");
    QCoreApplication::setApplicationVersion("3.2.90.974");
    HCSettings::instance()->setUname("alice");
    intercom::worker::Config config;
    config.baseUrl = QStringLiteral("https://127.0.0.1:9"); // a notify sends nothing
    // Answers at once with a token and an empty error.
    config.token = [](telemetry::TokenAnswer answer) { answer(QStringLiteral("tok"), QString()); };
    intercom::worker::start(config);
    // The worker comes up asynchronously, and connecting needs the object to exist.
    QTRY_VERIFY_WITH_TIMEOUT(intercom::worker::current(), 10000);
    // The worker emits in its own thread; the keys are kept in this one.
    connect(
        intercom::worker::current(), &intercom::worker::notified, this,
        [this](const QString &key, const intercom::data &data) {
            // Runs in this object's thread through the queued connection, so the lists need no
            // lock; they grow only while the event loop runs, as in the QTRY waits.
            m_keys.append(key);
            m_users.append(data.user_id);
        },
        Qt::QueuedConnection);
}

void tst_ErrorStation::cleanupTestCase()
{
    intercom::worker::shutdown();
}

void tst_ErrorStation::init()
{
    m_keys.clear();
    m_users.clear();
}

void tst_ErrorStation::warningsReachTheHook_data()
{
    QTest::addColumn<QString>("story");
    QTest::addColumn<QStringList>("keys");
    const QString presented = QStringLiteral("warningwidget.presented");
    const QString dismissed = QStringLiteral("warningwidget.dismissed");
    const QString resolved = QStringLiteral("warningwidget.resolved");
    QTest::newRow("account locked, then unlocked") << "lock" << QStringList { presented, resolved };
    // Each change of kind is presented anew, but only the end of the last lock is resolved.
    QTest::newRow("write lock becomes a read lock")
        << "lock-worse" << QStringList { presented, presented, resolved };
    QTest::newRow("device deleted, reset offer closed")
        << "deleted-close" << QStringList { presented, dismissed };
    QTest::newRow("device deleted, reset chosen") << "deleted-reset" << QStringList { presented, resolved };
}

void tst_ErrorStation::warningsReachTheHook()
{
    QFETCH(QString, story);
    QFETCH(QStringList, keys);

    errorstation station(QStringLiteral("/tmp"));
    std::function<void(bool)> answer;
    // Keeps the station's callback instead of asking anyone; the test answers later, as the user
    // would.
    station.setResetPrompt([&](std::function<void(bool)> fn) { answer = std::move(fn); });
    station.setResetAction([] {});
    const Harvo::AccountInfo info;
    if (story.startsWith(QLatin1String("lock"))) {
        if (story == QLatin1String("lock-worse"))
            station.report_lock_error(Error(Error::WritePaymentLock, QStringLiteral("write")), info);
        station.report_lock_error(Error(Error::ReadPaymentLock, QStringLiteral("read")), info);
        station.report_lock_error(Error(Error::ReadPaymentLock, QStringLiteral("read")), info); // still shown
        // An empty error means the lock is gone. Repeating it, like repeating the same lock, must
        // add no event, so plain "lock" yields two keys and "lock-worse" three.
        station.report_lock_error(Error(), info);
        station.report_lock_error(Error(), info);
    } else {
        station.device_deleted();
        station.device_deleted(); // one warning
        // Set only if the station really asked.
        QVERIFY(answer);
        // True chooses the reset and gives "resolved"; false closes the offer and gives
        // "dismissed".
        answer(story == QLatin1String("deleted-reset"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_keys.size(), keys.size(), 10000);
    // Nothing more trails in: a notify sent now is the next one heard.
    intercom::data marker;
    marker.user_id = QStringLiteral("marker");
    // The marker takes the same path as the events, so surplus ones would arrive before it. It is
    // also received before the row ends and cannot leak into the next.
    intercom::pusher::instance()->notify(QStringLiteral("marker"), marker);
    QTRY_COMPARE_WITH_TIMEOUT(m_keys.size(), keys.size() + 1, 10000);
    QCOMPARE(m_keys.mid(0, keys.size()), keys);
    // The account name from the settings has to accompany every event.
    for (const QString &user : m_users.mid(0, keys.size()))
        QCOMPARE(user, QStringLiteral("alice"));
}

QTEST_MAIN(tst_ErrorStation)
#include "tst_errorstation.moc"
