#include "filters/hignorelist.h"

#include <QtTest>

using HSync::HIgnoreList;

class tst_HIgnoreList : public QObject
{
    Q_OBJECT

private slots:
    void consumedOnce_data();
    void consumedOnce();
    void namesNeverShareAnEntry();
    void renamePairs();
    void newestReleasedUuid();
    void registrationsLapse();
};

void tst_HIgnoreList::consumedOnce_data()
{
    QTest::addColumn<int>("registered");
    QTest::addColumn<QString>("checkedPath");
    QTest::addColumn<int>("checked");
    QTest::addColumn<bool>("matches");

    const QString path = QStringLiteral("/home/u/Sync/a.txt");
    QTest::newRow("same path and kind")
        << int(HSync::BusyLocalWrite) << path << int(HSync::BusyLocalWrite) << true;
    QTest::newRow("other kind") << int(HSync::BusyLocalWrite) << path << int(HSync::BusyLocalDelete) << false;
    QTest::newRow("other case") << int(HSync::BusyUpload) << path.toUpper() << int(HSync::BusyUpload)
                                << false;
    QTest::newRow("prefix") << int(HSync::BusyLocalDelete) << path.left(path.size() - 1)
                            << int(HSync::BusyLocalDelete) << false;
}

void tst_HIgnoreList::consumedOnce()
{
    QFETCH(int, registered);
    QFETCH(QString, checkedPath);
    QFETCH(int, checked);
    QFETCH(bool, matches);
    HIgnoreList list;
    const QString path = QStringLiteral("/home/u/Sync/a.txt");
    list.addBusyPath(path, HSync::BusyType(registered));
    // Registering twice before the echo still silences one event.
    list.addBusyPath(path, HSync::BusyType(registered));
    QCOMPARE(list.checkShouldIgnoreAndRelease(checkedPath, HUuid(), HSync::BusyType(checked)), matches);
    QVERIFY(!list.checkShouldIgnoreAndRelease(checkedPath, HUuid(), HSync::BusyType(checked)));
    // What did not match is still there for its own echo.
    QCOMPARE(list.checkShouldIgnoreAndRelease(path, HUuid(), HSync::BusyType(registered)), !matches);
}

void tst_HIgnoreList::namesNeverShareAnEntry()
{
    HIgnoreList list;
    list.addBusyPath(QString::fromUtf8("/home/u/Sync/файл.txt"), HSync::BusyLocalWrite);
    QVERIFY(!list.checkShouldIgnoreAndRelease(
        QString::fromUtf8("/home/u/Sync/цанр.txt"), HUuid(), HSync::BusyLocalWrite));
    // A path ending in a digit next to the kind's number.
    list.addBusyPath(QStringLiteral("/home/u/Sync/a1"), HSync::BusyLocalWrite);
    QVERIFY(
        !list.checkShouldIgnoreAndRelease(QStringLiteral("/home/u/Sync/a"), HUuid(), HSync::BusyType(15)));
    QVERIFY(list.checkShouldIgnoreAndRelease(
        QString::fromUtf8("/home/u/Sync/файл.txt"), HUuid(), HSync::BusyLocalWrite));
}

void tst_HIgnoreList::renamePairs()
{
    HIgnoreList list;
    list.addBusyPaths(QStringLiteral("/a"), QStringLiteral("/b"));
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/b"), QStringLiteral("/a"), HUuid()));
    // The pair's halves joined differently are another pair.
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/a/"), QStringLiteral("b"), HUuid()));
    QVERIFY(!list.checkShouldIgnoreAndRelease(QStringLiteral("/a"), HUuid(), HSync::BusyLocalDelete));
    QVERIFY(list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/a"), QStringLiteral("/b"), HUuid()));
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/a"), QStringLiteral("/b"), HUuid()));
}

void tst_HIgnoreList::newestReleasedUuid()
{
    const HUuid older(QStringLiteral("{6f1c1e5a-0f0e-11ee-8000-000000000001}"));
    const HUuid newer(QStringLiteral("{7f1c1e5a-0f0e-11ee-8000-000000000001}"));
    QVERIFY(uuidTimeMs(newer) > uuidTimeMs(older));
    HIgnoreList list;
    for (const char *path : { "/1", "/2", "/3", "/4" })
        list.addBusyPath(QLatin1String(path), HSync::BusyUpload);
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/1"), older, HSync::BusyUpload));
    QCOMPARE(list.newestReleasedUuid(), older);
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/2"), newer, HSync::BusyUpload));
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/3"), older, HSync::BusyUpload));
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/4"), HUuid(), HSync::BusyUpload));
    QCOMPARE(list.newestReleasedUuid(), newer);
    // No match, no change.
    QVERIFY(!list.checkShouldIgnoreAndRelease(QStringLiteral("/5"), older, HSync::BusyUpload));
    QCOMPARE(list.newestReleasedUuid(), newer);
}

void tst_HIgnoreList::registrationsLapse()
{
    qint64 now = 1000;
    HIgnoreList list(5000, [&now] { return now; });
    list.addBusyPath(QStringLiteral("/a"), HSync::BusyLocalWrite);
    list.addBusyPaths(QStringLiteral("/x"), QStringLiteral("/y"));
    now += 3000;
    list.addBusyPath(QStringLiteral("/b"), HSync::BusyLocalWrite);
    now += 1999;
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/a"), HUuid(), HSync::BusyLocalWrite));
    now += 1;
    // The pair's echo never came; /b was registered later and stays.
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/x"), QStringLiteral("/y"), HUuid()));
    QCOMPARE(list.size(), 1);
    // Registering again renews the deadline.
    list.addBusyPath(QStringLiteral("/b"), HSync::BusyLocalWrite);
    now += 4000;
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/b"), HUuid(), HSync::BusyLocalWrite));
    QCOMPARE(list.size(), 0);
}

QTEST_GUILESS_MAIN(tst_HIgnoreList)
#include "tst_hignorelist.moc"
