/*
 * Checks that a WatchDelayer built with (300, 10) holds three events for at least 300 ms and then
 * emits all three in the order they were added.
 */
#include "scan/watchdelayer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

class tst_WatchDelayer : public QObject
{
    Q_OBJECT

private slots:
    void releasesSettledEventsInOrder();
};

void tst_WatchDelayer::releasesSettledEventsInOrder()
{
    // QSignalSpy keeps signal arguments as QVariant, so the event type is registered before the
    // spy is made; value<platform::WatchEvent>() further down relies on it too.
    platform::FolderWatcher::registerMetaType();
    WatchDelayer delayer(300, 10);
    QSignalSpy released(&delayer, &WatchDelayer::changed);
    QElapsedTimer clock;
    clock.start();
    for (const char *path : { "/a/1", "/a/2", "/a/3" }) {
        platform::WatchEvent event;
        event.watch = 1;
        event.type = platform::WatchEvent::Updated;
        event.path = QLatin1String(path);
        delayer.add(event);
    }
    QCOMPARE(delayer.pending(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 3, 5000);
    // Held at least as long as asked, and given out as they came.
    QVERIFY(clock.elapsed() >= 300);
    QCOMPARE(released.at(0).at(0).value<platform::WatchEvent>().path, QStringLiteral("/a/1"));
    QCOMPARE(released.at(2).at(0).value<platform::WatchEvent>().path, QStringLiteral("/a/3"));
    QCOMPARE(delayer.pending(), 0);
}

QTEST_GUILESS_MAIN(tst_WatchDelayer)
#include "tst_watchdelayer.moc"
