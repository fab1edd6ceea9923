/*
 * Checks the process-wide application state, which static setters and readers reach through one
 * registered hub object. The setters change the state at once but leave their signals to the event
 * loop, so the tests spin the loop before they count; a tray message posted in the hub's own
 * thread arrives directly. Most tests build a hub on the stack, sometimes over fake settings, and
 * its destruction clears the registration for the next test. The first two tests depend on running
 * early, because one needs an unused message counter and the other needs that no hub is
 * registered.
 */
#include "applicationstate.h"
#include "statesettings.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <vector>

using Harvo::AccountInfo;
using Harvo::ApplicationState;
using Harvo::TrayMessage;

namespace {

// Settings whose answers a test can change at will. Changing a field sends no signal, so a test
// that wants the hub to notice emits pausedChanged or setupComplete itself. The flags are atomic,
// so reading them from another thread is no data race.
class FakeSettings : public Harvo::StateSettings
{
public:
    std::atomic<bool> paused { false };
    std::atomic<bool> setupCompleted { false };
    std::atomic<bool> notify { true };
    QString name = QStringLiteral("stored-user");

    bool isPaused() const override { return paused; }
    bool isSetupCompleted() const override { return setupCompleted; }
    QString userName() const override { return name; }
    bool notifyOnCompletedTransfer() const override { return notify; }
};

// Records the names of the hub's signals in arrival order.
class Recorder : public QObject
{
public:
    // Starts at methodOffset(), which leaves out signals inherited from QObject such as
    // destroyed(), and attaches one spy to each signal the hub declares. Signals emitted before
    // this point are not recorded.
    explicit Recorder(ApplicationState *hub)
    {
        const QMetaObject *meta = hub->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            // The "2" is the prefix that the SIGNAL() macro puts before a signature; QSignalSpy
            // does not accept the text without it.
            spies.append(
                { m.name(), new QSignalSpy(hub, QByteArray("2" + m.methodSignature()).constData()) });
        }
    }
    // The spies are held by raw pointer because a QSignalSpy cannot be copied into the list, so
    // they have to be deleted here.
    ~Recorder() override
    {
        for (auto &s : spies)
            delete s.second;
    }
    int count(const QByteArray &name) const
    {
        for (const auto &s : spies)
            if (s.first == name)
                return s.second->count();
        // An unknown name gives -1 rather than 0, so a misspelled signal fails a check for "not
        // sent" instead of passing it.
        return -1;
    }
    QList<QPair<QByteArray, QSignalSpy *>> spies;
};

} // namespace

class TestApplicationState : public QObject
{
    Q_OBJECT

private slots:
    void trayMessageIdsCountFrom12345();
    void withoutHubReadersAnswerEmpty();
    void setterPostsOnlyOnChange_data();
    void setterPostsOnlyOnChange();
    void changesFromManyThreadsPostOnce();
    void pauseWhileConnectedDisconnectsFirst();
    void pausedAtConstructionWithoutSignal();
    void lockStateFollowsAccountRecord();
    void accountText_data();
    void accountText();
    void trayMessagesFollowTheSetting_data();
    void trayMessagesFollowTheSetting();
    void secondHubStaysUnused();
    void setupAndDeviceNameAreForwarded();
};

// The exact numbers hold only while nothing earlier in the process has drawn an id. Qt Test runs
// the slots in declaration order, which is why this one is declared first. A default-constructed
// message has no id.
void TestApplicationState::trayMessageIdsCountFrom12345()
{
    const TrayMessage first(QStringLiteral("a"), QStringLiteral("b"));
    const TrayMessage second(QStringLiteral("c"), QStringLiteral("d"), [] {});
    QCOMPARE(first.id, QStringLiteral("12345"));
    QCOMPARE(second.id, QStringLiteral("12346"));
    QVERIFY(TrayMessage().id.isEmpty());
}

// With no hub registered, the setters return false and the readers give cleared or empty values,
// so callers need no check of their own before the hub exists or after it is gone.
void TestApplicationState::withoutHubReadersAnswerEmpty()
{
    QVERIFY(!ApplicationState::instance());
    QVERIFY(!ApplicationState::setNetConnected(true));
    QVERIFY(!ApplicationState::setAccountLocked(true));
    QVERIFY(!ApplicationState::setSynching(true));
    QVERIFY(!ApplicationState::setAccountInfo(AccountInfo()));
    QVERIFY(!ApplicationState::isNetConnected());
    QVERIFY(!ApplicationState::isPaused());
    QVERIFY(!ApplicationState::isAccountLocked());
    QVERIFY(!ApplicationState::isSetupCompleted());
    QCOMPARE(ApplicationState::lockError().code(), Error::NoError);
    QVERIFY(ApplicationState::accountText(QStringLiteral("x")).isEmpty());
    QVERIFY(!ApplicationState::accountInfo().loaded);
    // There is no result to compare; the call only has to return normally without a receiver.
    ApplicationState::postTrayMessage(TrayMessage(QStringLiteral("t"), QStringLiteral("m")));
}

void TestApplicationState::setterPostsOnlyOnChange_data()
{
    // Selects the setter in the test's lambda: 0 for the network, 1 for the account lock, anything
    // else for synching.
    QTest::addColumn<int>("which");
    QTest::addColumn<QByteArray>("on");
    QTest::addColumn<QByteArray>("off");
    QTest::newRow("network") << 0 << QByteArray("NetConnected") << QByteArray("NetDisconnected");
    QTest::newRow("account lock") << 1 << QByteArray("AccountLocked") << QByteArray("AccountUnlocked");
    QTest::newRow("synching") << 2 << QByteArray("StartedSynching") << QByteArray("StoppedSynching");
}

void TestApplicationState::setterPostsOnlyOnChange()
{
    QFETCH(int, which);
    QFETCH(QByteArray, on);
    QFETCH(QByteArray, off);
    // The returned bool tells that a hub took the call, not that the value changed, which is why
    // setting an already clear flag still gives true.
    auto set = [which](bool v) {
        switch (which) {
        case 0:
            return ApplicationState::setNetConnected(v);
        case 1:
            return ApplicationState::setAccountLocked(v);
        default:
            return ApplicationState::setSynching(v);
        }
    };
    ApplicationState hub;
    Recorder rec(&hub);
    QVERIFY(set(false)); // already clear
    QVERIFY(set(true));
    // Repeats the same value; if it posted again, the final count for this signal would be 2.
    QVERIFY(set(true));
    QCOMPARE(rec.count(on), 0); // queued, not direct
    QTRY_COMPARE(rec.count(on), 1);
    QVERIFY(set(false));
    QTRY_COMPARE(rec.count(off), 1);
    // QTRY_COMPARE stops as soon as the count fits, so the loop runs once more to let a surplus
    // signal show itself.
    QCoreApplication::processEvents();
    QCOMPARE(rec.count(on), 1);
    QCOMPARE(rec.count(off), 1);
}

// Six threads make 1200 calls with the same value, yet a single change may be reported. Comparing
// the old value and storing the new one must therefore be one step: otherwise two threads could
// both see "disconnected" and both post. The readers mixed in put the same state under concurrent
// reads.
void TestApplicationState::changesFromManyThreadsPostOnce()
{
    ApplicationState hub;
    Recorder rec(&hub);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back(QThread::create([] {
            for (int i = 0; i < 200; ++i) {
                ApplicationState::setNetConnected(true);
                ApplicationState::isNetConnected();
            }
        }));
        threads.back()->start();
    }
    // Blocking here keeps this thread's event loop idle, so the signal stays queued until
    // QTRY_COMPARE below runs the loop.
    for (auto &thread : threads)
        thread->wait();
    QVERIFY(ApplicationState::isNetConnected());
    QTRY_COMPARE(rec.count("NetConnected"), 1);
    QCoreApplication::processEvents();
    QCOMPARE(rec.count("NetConnected"), 1);
    QCOMPARE(rec.count("NetDisconnected"), 0);
}

void TestApplicationState::pauseWhileConnectedDisconnectsFirst()
{
    FakeSettings settings;
    ApplicationState hub(&settings);
    ApplicationState::setNetConnected(true);
    // Delivers the pending NetConnected before the lambdas are connected, so that order holds only
    // what pausing and resuming cause.
    QCoreApplication::processEvents();
    QList<QByteArray> order;
    connect(&hub, &ApplicationState::NetDisconnected, this, [&] { order << "NetDisconnected"; });
    connect(&hub, &ApplicationState::ApplicationPaused, this, [&] { order << "ApplicationPaused"; });
    connect(&hub, &ApplicationState::ApplicationResumed, this, [&] { order << "ApplicationResumed"; });
    connect(&hub, &ApplicationState::NetConnected, this, [&] { order << "NetConnected"; });

    // The hub takes the new state from the signal's argument: settings.paused itself remains false
    // here, and isPaused() still answers true straight away.
    emit settings.pausedChanged(true);
    QVERIFY(ApplicationState::isPaused());
    QVERIFY(!ApplicationState::isNetConnected());
    emit settings.pausedChanged(true); // no change
    emit settings.pausedChanged(false);
    // Three signals come from three emissions: the first pause gives NetDisconnected and then
    // ApplicationPaused, the repeated one gives nothing, and the resume gives ApplicationResumed.
    // Resuming does not bring the connection back, so NetConnected must stay out of the list.
    QTRY_COMPARE(order.size(), 3);
    QCoreApplication::processEvents();
    QCOMPARE(order, (QList<QByteArray> { "NetDisconnected", "ApplicationPaused", "ApplicationResumed" }));
    QVERIFY(!ApplicationState::isPaused());
    QVERIFY(!ApplicationState::isNetConnected());
}

void TestApplicationState::pausedAtConstructionWithoutSignal()
{
    FakeSettings settings;
    // Has to be set before the hub is built, since the hub reads the starting value in its
    // constructor and a later change of the field alone sends no signal.
    settings.paused = true;
    ApplicationState hub(&settings);
    Recorder rec(&hub);
    QVERIFY(ApplicationState::isPaused());
    // The recorder was attached after construction, so this run of the loop looks for a signal
    // that the constructor left in the queue.
    QCoreApplication::processEvents();
    QCOMPARE(rec.count("ApplicationPaused"), 0);
}

void TestApplicationState::lockStateFollowsAccountRecord()
{
    ApplicationState hub;
    QSignalSpy changed(&hub, &ApplicationState::AccountInfoChanged);
    // This setter announces a lock but does not decide what isAccountLocked() answers; that comes
    // from writeLocked in the account record, as the next check and the ones after
    // setAccountInfo() show.
    QVERIFY(ApplicationState::setAccountLocked(true));
    QVERIFY(!ApplicationState::isAccountLocked());

    AccountInfo info;
    info.writeLocked = true;
    info.lockError = Error(Error::WritePaymentLock, QString());
    info.usage = 42;
    QVERIFY(ApplicationState::setAccountInfo(info));
    QVERIFY(ApplicationState::isAccountLocked());
    QCOMPARE(ApplicationState::lockError().code(), Error::WritePaymentLock);
    // With a write-locked account, deviceState() reports the same error as lockError().
    QCOMPARE(ApplicationState::deviceState().code(), Error::WritePaymentLock);
    QCOMPARE(ApplicationState::accountInfo().usage, 42);
    // The readers above see the new record at once, while the signal, which carries its own copy
    // of the record, is awaited through the event loop.
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<AccountInfo>().usage, 42);
}

// The rows follow the order in which the text is chosen. A record that is not loaded or is stale
// hides the account line, a lock or a pause drops the capacity, and only an ordinary account with
// a positive capacity shows "of".
void TestApplicationState::accountText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("writeLocked");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<QString>("text");
    QTest::newRow("merged but not loaded")
        << "bob" << false << false << false << false << qint64(10) << qint64(1) << "Connecting to server...";
    // For a record that is not loaded, being paused wins over the connecting text.
    QTest::newRow("not loaded, paused")
        << "bob" << false << false << true << false << qint64(10) << qint64(1) << "Paused";
    QTest::newRow("stale") << "bob" << true << true << false << false << qint64(10) << qint64(1)
                           << "Connecting to server...";
    // 1000 is below 1024, so it stays in bytes; the capacity of 10 is left out because the account
    // is locked.
    QTest::newRow("write locked") << "bob" << true << false << false << true << qint64(10) << qint64(1000)
                                  << "Account: bob | 1000 Bytes used ( account locked )";
    // 2048 / 1024 gives "2.00 KB", and this form ends with a bar.
    QTest::newRow("with capacity") << "bob" << true << false << false << false << qint64(2048) << qint64(5)
                                   << "Account: bob | 5 Bytes of 2.00 KB used |";
    // 1048576 is 1024 * 1024, hence "1.00 MB"; a capacity of -1 means there is no upper figure to
    // show.
    QTest::newRow("unlimited") << "bob" << true << false << false << false << qint64(-1) << qint64(1048576)
                               << "Account: bob | 1.00 MB used";
    QTest::newRow("paused") << "bob" << true << false << true << false << qint64(2048) << qint64(5)
                            << "(Paused)Account: bob | 5 Bytes used";
    // Only the name is replaced by the one from the settings; the rest of the line is built as
    // usual.
    QTest::newRow("empty name takes the stored one") << "" << true << false << false << false << qint64(-1)
                                                     << qint64(0) << "Account: stored-user | 0 Bytes used";
}

void TestApplicationState::accountText()
{
    QFETCH(bool, loaded);
    QFETCH(bool, stale);
    QFETCH(bool, paused);
    QFETCH(bool, writeLocked);
    QFETCH(qint64, capacity);
    QFETCH(qint64, usage);
    FakeSettings settings;
    // Goes in before the hub is constructed, because that is when the hub picks up the paused
    // state.
    settings.paused = paused;
    ApplicationState hub(&settings);
    AccountInfo info;
    info.loaded = loaded;
    info.stale = stale;
    info.writeLocked = writeLocked;
    info.capacity = capacity;
    info.usage = usage;
    ApplicationState::setAccountInfo(info);
    QFETCH(QString, name);
    QFETCH(QString, text);
    // Fractions follow the user's locale.
    text.replace(QRegularExpression("(\\d)\\.(\\d)"),
        QStringLiteral("\\1%1\\2").arg(QLocale::system().decimalPoint()));
    QCOMPARE(ApplicationState::accountText(name), text);
}

// Turning notices off silences the TransferNotice kind only; a plain Notice still comes through.
// The thread row checks delivery, not filtering, so its setting stays on.
void TestApplicationState::trayMessagesFollowTheSetting_data()
{
    QTest::addColumn<bool>("notify");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("fromThread");
    QTest::addColumn<bool>("shown");
    QTest::newRow("transfer, notices on") << true << int(TrayMessage::TransferNotice) << false << true;
    QTest::newRow("transfer, notices off") << false << int(TrayMessage::TransferNotice) << false << false;
    QTest::newRow("other notice, notices off") << false << int(TrayMessage::Notice) << false << true;
    QTest::newRow("from another thread") << true << int(TrayMessage::TransferNotice) << true << true;
}

void TestApplicationState::trayMessagesFollowTheSetting()
{
    QFETCH(bool, notify);
    QFETCH(int, kind);
    QFETCH(bool, fromThread);
    QFETCH(bool, shown);
    FakeSettings settings;
    settings.notify = notify;
    ApplicationState hub(&settings);
    QList<TrayMessage> got;
    connect(&hub, &ApplicationState::NewTrayMessage, this, [&](const TrayMessage &m) { got.append(m); });
    bool clicked = false;
    // The action refers to a local flag, so running it from the received copy shows that the
    // callback travelled with the message.
    TrayMessage message(
        QStringLiteral("Download completed!"), QStringLiteral("3 files"), [&] { clicked = true; },
        TrayMessage::Kind(kind));
    message.thirdText = QStringLiteral("job");
    if (fromThread) {
        std::unique_ptr<QThread> thread(
            QThread::create([message] { ApplicationState::postTrayMessage(message); }));
        // The worker has finished before the loop of this thread runs again, so the message can
        // only arrive while QTRY_COMPARE spins that loop.
        thread->start();
        thread->wait();
        QTRY_COMPARE(got.size(), 1);
    } else {
        ApplicationState::postTrayMessage(message);
        QCOMPARE(got.size(), shown ? 1 : 0); // direct in the hub's thread
    }
    // Gives a late or second delivery the chance to appear before the final count.
    QCoreApplication::processEvents();
    QCOMPARE(got.size(), shown ? 1 : 0);
    if (shown) {
        QCOMPARE(got.at(0).id, message.id);
        QCOMPARE(got.at(0).thirdText, QStringLiteral("job"));
        got.at(0).action();
        QVERIFY(clicked);
    }
}

// The first hub stays registered while a second one lives and after it dies. The inner scope
// matters: the second destructor runs before the last check and must not clear a registration that
// belongs to the first.
void TestApplicationState::secondHubStaysUnused()
{
    ApplicationState first;
    {
        ApplicationState second;
        QCOMPARE(ApplicationState::instance(), &first);
        ApplicationState::setSynching(true);
    }
    QCOMPARE(ApplicationState::instance(), &first);
}

void TestApplicationState::setupAndDeviceNameAreForwarded()
{
    FakeSettings settings;
    ApplicationState hub(&settings);
    QSignalSpy setup(&hub, &ApplicationState::SetupCompleted);
    QVERIFY(!ApplicationState::isSetupCompleted());
    // Unlike the paused state, this answer is fetched from the settings on request, so a changed
    // field is seen without any signal.
    settings.setupCompleted = true;
    QVERIFY(ApplicationState::isSetupCompleted());
    emit settings.setupComplete();
    // Forwarding is direct here, so the count is right without running the event loop.
    QCOMPARE(setup.count(), 1);

    QString named;
    ApplicationState::setDeviceNameHandler([&](const QString &name) { named = name; });
    // The hub lives in this thread, so invokeMethod() runs the lambda immediately and the name can
    // be compared on the next line.
    QMetaObject::invokeMethod(
        &hub, [h = &hub, arg = QStringLiteral("new-pc")] { h->DeviceNameChanged(arg); });
    QCOMPARE(named, QStringLiteral("new-pc"));
    // The handler holds a reference to the local string and is stored beyond this function, so it
    // is removed before that string goes away.
    ApplicationState::setDeviceNameHandler({});
}

QTEST_GUILESS_MAIN(TestApplicationState)
#include "tst_applicationstate.moc"
