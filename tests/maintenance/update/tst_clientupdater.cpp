// The updater's front end with its worker in its own thread: which channel
// versions count as newer, the hourly checks under a fake clock, bounded
// download retries and a single install.
#include "update/clientupdater.h"
#include "update/updatefixture.h"

#include <QtTest>

#include <atomic>

// Drives the updater as the application would, through forceCheck(), start(), stop() and
// install(), while its worker answers from another thread. Each test publishes a channel on the
// fake host, builds an updater and waits for one of two answers: the check callback, which tells
// what the check found, or the updateAvailiable signal, which follows once any download has ended.
// Time comes from m_now, so an hour passes when a test says so. The fixture's counters begin anew
// for each test, hence the absolute numbers.
class TestClientUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void versions_data();
    void versions();
    void onlyStrictlyNewerVersionsAreFetched_data();
    void onlyStrictlyNewerVersionsAreFetched();
    void startRightAfterACheckWaitsForTheRestOfTheHour();
    void checksHourlyUnderTheClock();
    void forcedCheckWhileOffLeavesTheTimerOff();
    void failedDownloadsAreRetriedABoundedNumberOfTimes();
    void installGoesAheadOnce();

private:
    // Filled by the check callback, one entry per answered check. The updater keeps a plain
    // pointer to it, so a test declares it before the updater and it is destroyed after.
    struct Checks
    {
        QList<QPair<bool, ClientVersion>> answers;
    };
    std::unique_ptr<ClientUpdater> makeUpdater(const QString &current, Checks *checks);

    UpdateFixture m_fx;
    // The fake clock, in seconds. Atomic, so that the updater may read it from either thread.
    std::atomic<qint64> m_now { 1000000 };
    ClientUpdater::Timing m_timing;
};

void TestClientUpdater::initTestCase()
{
    // Needed before a ClientVersion can cross threads in a queued signal or be read back from a
    // QSignalSpy.
    qRegisterMetaType<ClientVersion>("ClientVersion");
    QVERIFY(UpdateFixture::trustTestCa());
}

void TestClientUpdater::init()
{
    QVERIFY(m_fx.reset());
    m_now = 1000000;
    // Back to the defaults for each test, because checksHourlyUnderTheClock() changes msPerSecond.
    m_timing = ClientUpdater::Timing();
    m_timing.now = [this] { return m_now.load(); };
    m_timing.retryDelayMs = 10;
    m_timing.retryLimit = 2;
}

std::unique_ptr<ClientUpdater> TestClientUpdater::makeUpdater(const QString &current, Checks *checks)
{
    auto updater = std::make_unique<ClientUpdater>(ClientVersion::parse(current), QStringLiteral("MARVOLA"),
        QStringLiteral("2018"), m_fx.folder, QByteArray("Desktop_Harvo"), m_fx.config(), m_timing);
    updater->setCheckCallback([checks](bool newer, ClientVersion available) {
        checks->answers.append({ newer, available });
    });
    return updater;
}

// Exactly four non-negative numbers make a version; anything else gives the unset one, shown as
// "Unknown".
void TestClientUpdater::versions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("four parts") << "1.2.3.4"
                                << "1.2.3.4";
    QTest::newRow("three parts") << "1.2.3"
                                 << "Unknown";
    QTest::newRow("five parts") << "1.2.3.4.5"
                                << "Unknown";
    QTest::newRow("not a number") << "1.x.3.4"
                                  << "Unknown";
    // An integer conversion alone would accept "-2", so the sign has to be refused separately.
    QTest::newRow("negative") << "1.-2.3.4"
                              << "Unknown";
    QTest::newRow("empty part") << "1..3.4"
                                << "Unknown";
    QTest::newRow("empty") << ""
                           << "Unknown";
}

void TestClientUpdater::versions()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const ClientVersion version = ClientVersion::parse(text);
    QCOMPARE(version.toString(), shown);
    // Parsing a text leaves forced off; the flag comes with the published channel.
    QVERIFY(!version.forced);
    QCOMPARE(version.isSet(), shown != QLatin1String("Unknown"));
}

void TestClientUpdater::onlyStrictlyNewerVersionsAreFetched_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("newer");
    QTest::newRow("build later") << "1.2.3.4"
                                 << "1.2.3.5" << false << true;
    QTest::newRow("same") << "1.2.3.4"
                          << "1.2.3.4" << false << false;
    // The first differing field decides from the left: minor 3 beats 2, and patch 0 against 9 no
    // longer counts.
    QTest::newRow("minor later, patch lower") << "1.2.9.9"
                                              << "1.3.0.0" << false << true;
    // The same rule the other way round: major 1 loses to 2, however high the later fields are.
    QTest::newRow("older, one field higher") << "2.0.5.0"
                                             << "1.9.9.9" << false << false;
    // The forced flag is passed on but does not make an older version newer.
    QTest::newRow("older and forced") << "2.0.0.0"
                                      << "1.0.0.0" << true << false;
    // "1.2.4" does not parse, so the channel counts as unset and is not fetched, although it reads
    // like a later version.
    QTest::newRow("three parts") << "1.2.3.4"
                                 << "1.2.4" << false << false;
}

void TestClientUpdater::onlyStrictlyNewerVersionsAreFetched()
{
    QFETCH(QString, current);
    QFETCH(QString, channel);
    QFETCH(bool, forced);
    QFETCH(bool, newer);
    m_fx.publish(channel, forced);
    Checks checks;
    auto updater = makeUpdater(current, &checks);
    // Created before the check is started, since the spy only sees signals sent after it was
    // attached.
    QSignalSpy available(updater.get(), &ClientUpdater::updateAvailiable);
    updater->forceCheck();
    // For a newer version this signal waits for the download, so isDownloaded() and the file
    // requests are settled by the time they are read.
    QTRY_COMPARE_WITH_TIMEOUT(available.count(), 1, 10000);
    QCOMPARE(checks.answers.size(), 1);
    QCOMPARE(checks.answers.at(0).first, newer);
    QCOMPARE(checks.answers.at(0).second.forced, forced);
    QCOMPARE(available.at(0).at(0).toBool(), newer);
    const ClientVersion offered = available.at(0).at(1).value<ClientVersion>();
    // The expected text goes through parse() too, so the three-part row compares "Unknown" with
    // "Unknown".
    QCOMPARE(offered.toString(), ClientVersion::parse(channel).toString());
    QCOMPARE(updater->isDownloaded(), newer);
    QCOMPARE(m_fx.host->fileRequests(QStringLiteral("setup.bin")), newer ? 1 : 0);
    QVERIFY(!updater->isChecking());
}

void TestClientUpdater::startRightAfterACheckWaitsForTheRestOfTheHour()
{
    m_fx.publish(QStringLiteral("1.0.0.0"));
    Checks checks;
    auto updater = makeUpdater(QStringLiteral("2.0.0.0"), &checks);
    QSignalSpy available(updater.get(), &ClientUpdater::updateAvailiable);
    updater->forceCheck();
    QTRY_COMPARE_WITH_TIMEOUT(available.count(), 1, 10000);
    m_now += 100;
    updater->start();
    QVERIFY(!updater->isChecking());
    QVERIFY(updater->isTimerActive());
    // The check was made at 1000000 and it is now 1000100, which leaves 3500 s or 3500000 ms at
    // the default 1000 ms per second.
    QCOMPARE(updater->timerIntervalMs(), (3600 - 100) * 1000);
    QCOMPARE(m_fx.host->manifestRequests(), 1);
}

void TestClientUpdater::checksHourlyUnderTheClock()
{
    m_timing.msPerSecond = 1; // an hour of the timer lasts 3.6 s
    m_fx.publish(QStringLiteral("1.0.0.0"));
    Checks checks;
    auto updater = makeUpdater(QStringLiteral("2.0.0.0"), &checks);
    updater->start(); // never checked: due at once
    QTRY_COMPARE_WITH_TIMEOUT(checks.answers.size(), 1, 10000);
    QVERIFY(updater->isTimerActive());
    QCOMPARE(updater->timerIntervalMs(), 3600);
    // The timer runs in real time but the clock stands still by itself, so the hour is added now,
    // before the timer fires and the next check comes due.
    m_now += 3600;
    QTRY_COMPARE_WITH_TIMEOUT(checks.answers.size(), 2, 15000);
    QCOMPARE(m_fx.host->manifestRequests(), 2);
    updater->stop();
    QVERIFY(!updater->isTimerActive());
}

void TestClientUpdater::forcedCheckWhileOffLeavesTheTimerOff()
{
    m_fx.publish(QStringLiteral("1.0.0.0"));
    Checks checks;
    auto updater = makeUpdater(QStringLiteral("2.0.0.0"), &checks);
    updater->forceCheck();
    updater->forceCheck(); // one runs already: it answers for both
    QTRY_COMPARE_WITH_TIMEOUT(checks.answers.size(), 1, 10000);
    // start() was never called here, so answering a forced check must not set the hourly timer
    // going.
    QVERIFY(!updater->isTimerActive());
    QCOMPARE(m_fx.host->manifestRequests(), 1);
}

void TestClientUpdater::failedDownloadsAreRetriedABoundedNumberOfTimes()
{
    FakeUpdateHandler::File installer = UpdateFixture::file(
        QStringLiteral("setup.bin"), UpdateFixture::installerBytes(QStringLiteral("3.0.0.0")));
    // The manifest still names the installer, but a request for it fails. The check therefore
    // finds a newer version and the download cannot finish.
    installer.missing = true;
    m_fx.host->publish(QString::fromLatin1(UpdateFixture::Channel), QStringLiteral("3.0.0.0"), installer,
        UpdateFixture::file(
            QStringLiteral("update.bat"), UpdateFixture::scriptBytes(QStringLiteral("3.0.0.0"))));
    Checks checks;
    auto updater = makeUpdater(QStringLiteral("2.0.0.0"), &checks);
    QSignalSpy available(updater.get(), &ClientUpdater::updateAvailiable);
    updater->forceCheck();
    QTRY_COMPARE_WITH_TIMEOUT(available.count(), 1, 15000);
    // The two answers differ on purpose: the check did find something newer, while the signal,
    // sent after the last retry, offers nothing and carries an unset version.
    QCOMPARE(checks.answers.at(0).first, true);
    QCOMPARE(available.at(0).at(0).toBool(), false);
    QVERIFY(!available.at(0).at(1).value<ClientVersion>().isSet());
    // The first attempt and two retries, 3 requests in all.
    QCOMPARE(m_fx.host->fileRequests(QStringLiteral("setup.bin")), 1 + m_timing.retryLimit);
    // With nothing downloaded this must run nothing. The check behind it is the barrier: its
    // answer shows that the worker is past the install call.
    updater->install();
    updater->forceCheck();
    QTRY_COMPARE_WITH_TIMEOUT(checks.answers.size(), 2, 10000);
    QVERIFY(m_fx.launcher->launches().isEmpty());
}

void TestClientUpdater::installGoesAheadOnce()
{
    m_fx.publish(QStringLiteral("3.0.0.0"));
    Checks checks;
    auto updater = makeUpdater(QStringLiteral("2.0.0.0"), &checks);
    QSignalSpy available(updater.get(), &ClientUpdater::updateAvailiable);
    // This call is covered by the final count as well: had it run anything, there would be two
    // launches.
    updater->install(); // nothing downloaded yet
    updater->forceCheck();
    QTRY_COMPARE_WITH_TIMEOUT(available.count(), 1, 10000);
    QVERIFY(available.at(0).at(0).toBool());
    updater->install();
    updater->install();
    // Waits for the quit request, which stands for the install having gone through in the worker's
    // thread.
    QTRY_COMPARE_WITH_TIMEOUT(int(m_fx.quits), 1, 10000);
    // The worker takes its calls in order: once this check is answered, a
    // second install would have run already.
    updater->forceCheck();
    QTRY_COMPARE_WITH_TIMEOUT(checks.answers.size(), 2, 10000);
    QCOMPARE(m_fx.launcher->launches().size(), 1);
    QCOMPARE(int(m_fx.quits), 1);
}

QTEST_GUILESS_MAIN(TestClientUpdater)
#include "tst_clientupdater.moc"
