// The tray's state, its menu and its messages, offscreen.
#include "applicationstate.h"
#include "tray/errorstation.h"
#include "tray/hcsystemtray.h"
#include "tray/notificationcenter.h"
#include "tray/notificationtranslator.h"

#include <QAction>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

// Drives the tray and the classes that feed it without running any backup or sync engine. The tray
// tests each build their own HCSystemTray, put it in a state through its setters or actions, and
// read back its texts, its actions or the signals it emitted. The remaining tests follow a notice
// from the shared notification centre through its callback, check how a notice is worded, and
// check how errorstation turns lock errors into stop and start signals. The centre is reached
// through instance(), so its test has to start it before posting and stop it before returning.
class tst_HCSystemTray : public QObject
{
    Q_OBJECT
private slots:
    void transitionsSetActions_data();
    void transitionsSetActions();
    void exceptionTextWinsUntilCleared();
    void patchingIsShownWhileItRuns();
    void menuActionsEmit();
    void messageIsShownAndItsClickRuns();
    void onlyWebAddressesAreOpened_data();
    void onlyWebAddressesAreOpened();
    void centreFlushesInBatches();
    void shareNoticesNameThePersonAndTheFolder_data();
    void shareNoticesNameThePersonAndTheFolder();
    void stationStopsOnReadLockAndStartsWhenLifted();
};

// Each row gives a state as its plain number and what the tray must show in it. The pause action's
// label and its enabled flag are separate columns because they do not change together.
void tst_HCSystemTray::transitionsSetActions_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("pauseEnabled");
    QTest::addColumn<bool>("quitEnabled");
    QTest::addColumn<QString>("pauseText");
    QTest::addColumn<QString>("status");
    QTest::newRow("starting") << 0 << false << true << "Pause"
                              << "Connecting...";
    QTest::newRow("running") << 1 << true << true << "Pause"
                             << "Up to date";
    // The label already names the next step while the change is under way: state 2 shows "Resume"
    // but disabled, and state 3 enables it. Resuming mirrors this with a disabled "Pause".
    QTest::newRow("pausing") << 2 << false << true << "Resume"
                             << "Pausing...";
    QTest::newRow("paused") << 3 << true << true << "Resume"
                            << "Paused";
    QTest::newRow("resuming") << 4 << false << true << "Pause"
                              << "Resuming...";
    // Quitting is the one row in which the quit action is disabled too, so a second request cannot
    // come from the menu.
    QTest::newRow("stopping") << 6 << false << false << "Pause"
                              << "Quitting...";
    QTest::newRow("both enabled") << 7 << true << true << "Pause"
                                  << "Up to date";
}

void tst_HCSystemTray::transitionsSetActions()
{
    QFETCH(int, state);
    QFETCH(bool, pauseEnabled);
    QFETCH(bool, quitEnabled);
    QFETCH(QString, pauseText);
    QFETCH(QString, status);
    HCSystemTray tray;
    // A new tray reports that it is starting before any state has been given to it.
    QCOMPARE(tray.statusText(), QStringLiteral("Starting..."));
    tray.endInitializing(true);
    tray.setTransitionText(state);
    QCOMPARE(tray.pauseAction()->isEnabled(), pauseEnabled);
    QCOMPARE(tray.quitAction()->isEnabled(), quitEnabled);
    QCOMPARE(tray.pauseAction()->text(), pauseText);
    QCOMPARE(tray.statusText(), status);
    // Only the end of the tooltip is fixed, which leaves room for other text before the status.
    QVERIFY(tray.icon()->toolTip().endsWith(status));
    tray.setTransitionText(42); // not a state: ignored
    // The unknown number must leave the last accepted state in force, not reset it.
    QCOMPARE(tray.transition(), state);
}

// The exception text covers the state's text without replacing the state. Clearing it brings "Up
// to date" back with no second setTransitionText() call, so the tray has to keep the state while
// the exception is shown.
void tst_HCSystemTray::exceptionTextWinsUntilCleared()
{
    HCSystemTray tray;
    tray.endInitializing(true);
    tray.setTransitionText(HCSystemTray::Running);
    tray.setException(true, QStringLiteral("Client requires update"));
    QCOMPARE(tray.statusText(), QStringLiteral("Client requires update"));
    tray.setException(false);
    QCOMPARE(tray.statusText(), QStringLiteral("Up to date"));
}

void tst_HCSystemTray::patchingIsShownWhileItRuns()
{
    HCSystemTray tray;
    // endInitializing() is not called here: the startup mode alone changes the text, and mode 6
    // leads back to the one a new tray shows.
    tray.setStartupMode(1);
    QCOMPARE(tray.statusText(), QStringLiteral("Patching client..."));
    tray.setStartupMode(6);
    QCOMPARE(tray.statusText(), QStringLiteral("Starting..."));
}

// Triggering an action stands in for a click in the menu. Each trigger must come out of the tray
// as exactly one signal of its own, even though no state has been set.
void tst_HCSystemTray::menuActionsEmit()
{
    HCSystemTray tray;
    QSignalSpy paused(&tray, &HCSystemTray::paused);
    QSignalSpy quit(&tray, &HCSystemTray::quit);
    tray.pauseAction()->trigger();
    tray.quitAction()->trigger();
    QCOMPARE(paused.count(), 1);
    QCOMPARE(quit.count(), 1);
}

void tst_HCSystemTray::messageIsShownAndItsClickRuns()
{
    HCSystemTray tray;
    QSignalSpy shown(&tray, &HCSystemTray::messageShown);
    int clicks = 0;
    // The click action travels inside the message and counts its runs in a local variable.
    tray.showMessage(
        Harvo::TrayMessage(QStringLiteral("Title"), QStringLiteral("Text"), [&clicks] { ++clicks; }));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.first().at(0).toString(), QStringLiteral("Title"));
    // Nobody can click a message offscreen, so the icon's own signal is emitted by hand. The first
    // one runs the action; the second finds none left, and the count stays at 1.
    emit tray.icon()->messageClicked();
    emit tray.icon()->messageClicked(); // one click action per message
    QCOMPARE(clicks, 1);
}

void tst_HCSystemTray::onlyWebAddressesAreOpened_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://example.com/a?b=c" << true;
    QTest::newRow("http") << "http://example.com/" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
    QTest::newRow("empty") << "" << false;
}

// The tray's urlOpened signal tells whether an address was let through: one emission for http and
// https, none for another scheme or an empty string.
void tst_HCSystemTray::onlyWebAddressesAreOpened()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    HCSystemTray tray;
    QSignalSpy spy(&tray, &HCSystemTray::urlOpened);
    tray.openUrl(url);
    QCOMPARE(spy.count(), opened ? 1 : 0);
}

void tst_HCSystemTray::centreFlushesInBatches()
{
    auto centre = notifications::notificationcenter::instance();
    QStringList seen;
    // The callback joins title and message with a bar, so that one string comparison covers both
    // and the boundary between them.
    centre->start(
        [&seen](std::shared_ptr<notifications::notification> notice) {
            seen << NotificationTranslator::title(*notice) + QLatin1Char('|')
                    + NotificationTranslator::message(*notice);
        },
        20);
    centre->post(notifications::notification::create(
        0, notifications::notification::BackupCompleted, Count(3, 2048), {}));
    centre->post(notifications::notification::create(
        0, notifications::notification::BackupCompleted, Count(1, 10), {}));
    // Posting only queues. Nothing may reach the callback until the event loop runs, which the
    // next line lets happen.
    QCOMPARE(seen.size(), 0);
    // Two notices of the same kind stay two entries; they are not merged into one with a summed
    // count.
    QTRY_COMPARE(seen.size(), 2);
    // The first entry carries the count of 3, so the order of posting is kept. The check stops
    // after "3 file" and leaves the plural ending and the size open.
    QVERIFY(seen.first().startsWith(QStringLiteral("Backup completed|3 file")));
    QCOMPARE(centre->pending(), 0);
    // The callback refers to the local list, so the centre, which outlives this function, must
    // drop out of use before the list does.
    centre->stop();
}

void tst_HCSystemTray::shareNoticesNameThePersonAndTheFolder_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("member joined") << 2 << QStringLiteral("bob joined the shared folder Plans");
    QTest::newRow("member left") << 3 << QStringLiteral("bob left your shared folder Plans");
    // This message and two others below leave the person out, although each notice is built with
    // both a person and a folder.
    QTest::newRow("share ended") << 4 << QStringLiteral("The folder Plans is no longer shared");
    QTest::newRow("invitation sent") << 5
                                     << QStringLiteral("An invitation to the shared folder Plans was sent");
    QTest::newRow("shared with you") << 6
                                     << QStringLiteral(
                                            "bob shared the folder Plans with you. It is being downloaded");
    QTest::newRow("no longer shared")
        << 7
        << QStringLiteral("The folder Plans is no longer shared with you. Its copy on "
                          "this computer is being removed");
}

// Share kinds share numbers with the counted notices (2 is also "backup
// completed"): a share notice must never read as one.
void tst_HCSystemTray::shareNoticesNameThePersonAndTheFolder()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    // This constructor takes a person and a folder instead of a Count, and that must decide the
    // wording. Kind 2 built this way has to read "bob joined the shared folder Plans", not "Backup
    // completed".
    const notifications::notification notice(kind, QStringLiteral("bob"), QStringLiteral("Plans"), {});
    QCOMPARE(NotificationTranslator::title(notice), QStringLiteral("Shared folders"));
    QCOMPARE(NotificationTranslator::message(notice), message);
}

void tst_HCSystemTray::stationStopsOnReadLockAndStartsWhenLifted()
{
    errorstation station(QStringLiteral("/tmp"));
    QSignalSpy stop(&station, &errorstation::stop_everything);
    QSignalSpy start(&station, &errorstation::start_everything);
    const Harvo::AccountInfo info;
    station.report_lock_error(Error(Error::WritePaymentLock, QStringLiteral("write")), info);
    QCOMPARE(stop.count(), 0); // a write lock leaves reading alone
    station.report_lock_error(Error(Error::ReadPaymentLock, QStringLiteral("read")), info);
    // The same read lock reported twice must stop things once: the count goes 0 after the write
    // lock, 1 after the first read lock, and stays 1 here.
    station.report_lock_error(Error(Error::ReadPaymentLock, QStringLiteral("read")), info);
    QCOMPARE(stop.count(), 1);
    QCOMPARE(station.error().code(), Error::ReadPaymentLock);
    // A default-constructed Error means that there is no lock any more. It ends the stop with one
    // start signal and clears the stored error.
    station.report_lock_error(Error(), info);
    QCOMPARE(start.count(), 1);
    QCOMPARE(station.error().code(), Error::NoError);
}

QTEST_MAIN(tst_HCSystemTray)
#include "tst_hcsystemtray.moc"
