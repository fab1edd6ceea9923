#include "filesystemwatcherdelayer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using platform::FilesystemWatcherDelayer;
using platform::WatchEvent;

namespace {

// A source that only emits what the test gives it.
class ScriptedWatcher : public platform::FolderWatcher
{
public:
    AddResult add(const QString &) override { return { 1, 0 }; }
    bool remove(const QString &) override { return true; }
    int watchedFolders() const override { return 0; }
    void send(const QString &path, int type = WatchEvent::Updated)
    {
        WatchEvent event;
        event.watch = 1;
        event.type = type;
        event.path = path;
        emit changed(event);
    }
};

} // namespace

class tst_FilesystemWatcherDelayer : public QObject
{
    Q_OBJECT

private slots:
    void holdsEachEventForTheDelay();
    void identicalEventsAllComeOutInOrder();
    void timerRunsOnlyWhileHolding();
    void defaultsAreTenSecondsAndOneSecondTicks();
};

// The delay is the subject: compressed to 400 ms with 20 ms ticks.
void tst_FilesystemWatcherDelayer::holdsEachEventForTheDelay()
{
    ScriptedWatcher source;
    FilesystemWatcherDelayer delayer(&source, { 400, 20 });
    QSignalSpy released(&delayer, &FilesystemWatcherDelayer::changed);
    QElapsedTimer clock;
    clock.start();
    source.send(QStringLiteral("/r/a"), WatchEvent::Added);
    QCOMPARE(delayer.pending(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 5000);
    QVERIFY(clock.elapsed() > 400);
    const WatchEvent out = released.at(0).at(0).value<WatchEvent>();
    QCOMPARE(out.path, QStringLiteral("/r/a"));
    QCOMPARE(out.type, int(WatchEvent::Added));
    QCOMPARE(out.watch, 1);
    // Once, and nothing held afterwards.
    QTest::qWait(100);
    QCOMPARE(released.size(), 1);
    QCOMPARE(delayer.pending(), 0);
}

// A later event, even an identical one, leaves on its own tick after the older ones.
void tst_FilesystemWatcherDelayer::identicalEventsAllComeOutInOrder()
{
    ScriptedWatcher source;
    // Long enough that the first copy is still held when the second comes,
    // however late this thread gets to send it.
    FilesystemWatcherDelayer delayer(&source, { 1000, 10 });
    QList<qint64> times;
    QStringList order;
    QElapsedTimer clock;
    clock.start();
    connect(&delayer, &FilesystemWatcherDelayer::changed, this, [&](const WatchEvent &e) {
        times << clock.elapsed();
        order << e.path;
    });
    source.send(QStringLiteral("/r/same"));
    QTRY_VERIFY(clock.elapsed() >= 150);
    QVERIFY(order.isEmpty());
    QCOMPARE(delayer.pending(), 1);
    source.send(QStringLiteral("/r/same"));
    source.send(QStringLiteral("/r/later"));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 5000);
    QCOMPARE(order, QStringList({ "/r/same", "/r/same", "/r/later" }));
    // The second copy was held its own full delay, not released with the first.
    QVERIFY2(times.at(1) - times.at(0) >= 100, qPrintable(QString::number(times.at(1) - times.at(0))));
}

void tst_FilesystemWatcherDelayer::timerRunsOnlyWhileHolding()
{
    ScriptedWatcher source;
    FilesystemWatcherDelayer delayer(&source, { 50, 10 });
    QSignalSpy released(&delayer, &FilesystemWatcherDelayer::changed);
    QVERIFY(!delayer.isHolding());
    source.send(QStringLiteral("/r/1"));
    QVERIFY(delayer.isHolding());
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 5000);
    QVERIFY(!delayer.isHolding());
    source.send(QStringLiteral("/r/2"));
    QVERIFY(delayer.isHolding());
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 2, 5000);
    QTRY_VERIFY(!delayer.isHolding());
}

void tst_FilesystemWatcherDelayer::defaultsAreTenSecondsAndOneSecondTicks()
{
    FilesystemWatcherDelayer::Timing timing;
    QCOMPARE(timing.delayMs, 10000);
    QCOMPARE(timing.checkMs, 1000);
    // Nothing comes out within the first second of the real delay.
    FilesystemWatcherDelayer delayer(nullptr);
    QSignalSpy released(&delayer, &FilesystemWatcherDelayer::changed);
    WatchEvent event;
    event.path = QStringLiteral("/r/x");
    delayer.changedInternal(event);
    QTest::qWait(1200);
    QCOMPARE(released.size(), 0);
    QCOMPARE(delayer.pending(), 1);
}

QTEST_GUILESS_MAIN(tst_FilesystemWatcherDelayer)
#include "tst_filesystemwatcherdelayer.moc"
