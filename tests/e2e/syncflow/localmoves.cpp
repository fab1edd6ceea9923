#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// Service entries (revisions, live or deleted) at or below a folder. A file
// the service moved keeps its revisions under its new path only; one deleted
// and uploaded again leaves its history behind under the old one.
QStringList historyBelow(SyncHarness &sync, const QString &folder)
{
    QStringList left;
    for (const QString &line : sync.revisions()) {
        const QString path = line.section(QLatin1Char(' '), 1, 1);
        if (path == folder || path.startsWith(folder + QLatin1Char('/')))
            left << line;
    }
    return left;
}

bool renamed(SyncHarness &sync, const QString &from, const QString &to)
{
    return QFile::rename(sync.local(from), sync.local(to));
}

} // namespace

void deleteAfterMoves(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QList<QByteArray> versions { "the first version of A/a1\n", "the first version of A/a2\n",
        "the first version of B/b1\n", "the first version of C/c1\n", "the first version of C/c2\n" };

    // The files move into a folder made a moment before, then their old
    // folder goes, as fast as a shell runs `mkdir B2; mv A/a1 A/a2 B2/; rmdir A`.
    QVERIFY(QDir(sync.root).mkdir(QStringLiteral("B2")));
    QVERIFY(renamed(sync, QStringLiteral("A/a1"), QStringLiteral("B2/a1")));
    QVERIFY(renamed(sync, QStringLiteral("A/a2"), QStringLiteral("B2/a2")));
    QVERIFY(QDir(sync.root).rmdir(QStringLiteral("A")));
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    QCOMPARE(sync.held().keys(), QStringList({ "/B/b1", "/B/b2", "/B2/a1", "/B2/a2", "/C/c1", "/C/c2" }));
    QCOMPARE(sync.folder(), sync.held());
    QVERIFY2(!sync.heldTree().contains(QStringLiteral("D /A")), qPrintable(sync.report()));
    QVERIFY2(historyBelow(sync, QStringLiteral("/A")).isEmpty(),
        qPrintable(historyBelow(sync, QStringLiteral("/A")).join(QLatin1Char('\n'))));
    QCOMPARE(historyBelow(sync, QStringLiteral("/B2")).size(), 2);

    // An empty folder moves out of its parent, then the parent moves into it.
    QVERIFY(QDir(sync.root).mkdir(QStringLiteral("C/Empty")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.heldTree().contains(QStringLiteral("D /C/Empty")), qPrintable(sync.report()), 60000);
    sync.settle();
    QVERIFY(renamed(sync, QStringLiteral("C/Empty"), QStringLiteral("Empty")));
    QVERIFY(renamed(sync, QStringLiteral("C"), QStringLiteral("Empty/C")));
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held().contains(QStringLiteral("/Empty/C/c1"))
            && sync.held().contains(QStringLiteral("/Empty/C/c2")),
        qPrintable(sync.report()), 120000);
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    QCOMPARE(sync.held().keys(),
        QStringList({ "/B/b1", "/B/b2", "/B2/a1", "/B2/a2", "/Empty/C/c1", "/Empty/C/c2" }));
    QCOMPARE(sync.folder(), sync.held());
    QVERIFY2(historyBelow(sync, QStringLiteral("/C")).isEmpty(),
        qPrintable(historyBelow(sync, QStringLiteral("/C")).join(QLatin1Char('\n'))));
    QCOMPARE(historyBelow(sync, QStringLiteral("/Empty/C")).size(), 2);

    // A file moved out of a folder that is then removed with what is left.
    QVERIFY(renamed(sync, QStringLiteral("B/b1"), QStringLiteral("B2/b1")));
    QVERIFY(QDir(sync.local(QStringLiteral("B"))).removeRecursively());
    QTRY_VERIFY2_WITH_TIMEOUT(
        !sync.held().contains(QStringLiteral("/B/b2")), qPrintable(sync.report()), 120000);
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(historyBelow(sync, QStringLiteral("/B/b1")), QStringList());
    QCOMPARE(historyBelow(sync, QStringLiteral("/B2/b1")).size(), 1);

    // A folder renamed, and a new one made under its old name.
    QVERIFY(renamed(sync, QStringLiteral("B2"), QStringLiteral("Z")));
    QVERIFY(QDir(sync.root).mkdir(QStringLiteral("B2")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.held().contains(QStringLiteral("/Z/b1")) && sync.heldTree().contains(QStringLiteral("D /B2")),
        qPrintable(sync.report()), 120000);
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    QCOMPARE(sync.held().keys(), QStringList({ "/Empty/C/c1", "/Empty/C/c2", "/Z/a1", "/Z/a2", "/Z/b1" }));
    QCOMPARE(sync.folder(), sync.held());
    QVERIFY2(historyBelow(sync, QStringLiteral("/B2")).isEmpty(),
        qPrintable(historyBelow(sync, QStringLiteral("/B2")).join(QLatin1Char('\n'))));
    QCOMPARE(historyBelow(sync, QStringLiteral("/Z")).size(), 3);

    // A folder moves into a folder made a moment before, then its old parent goes.
    QVERIFY(QDir(sync.root).mkdir(QStringLiteral("N")));
    QVERIFY(renamed(sync, QStringLiteral("Empty/C"), QStringLiteral("N/C")));
    QVERIFY(QDir(sync.root).rmdir(QStringLiteral("Empty")));
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held().contains(QStringLiteral("/N/C/c1"))
            && !sync.heldTree().contains(QStringLiteral("D /Empty")),
        qPrintable(sync.report()), 120000);
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    QCOMPARE(sync.held().keys(), QStringList({ "/N/C/c1", "/N/C/c2", "/Z/a1", "/Z/a2", "/Z/b1" }));
    QCOMPARE(sync.folder(), sync.held());
    QVERIFY2(historyBelow(sync, QStringLiteral("/Empty")).isEmpty(),
        qPrintable(historyBelow(sync, QStringLiteral("/Empty")).join(QLatin1Char('\n'))));
    QCOMPARE(historyBelow(sync, QStringLiteral("/N/C")).size(), 2);
    QCOMPARE(sync.lost(versions), QStringList());
}

void folderMovedIntoNewFolder(SyncHarness &sync)
{
    // A known folder moves into a folder that has just appeared, a little
    // later each time: while the new folder is still being listed, the move
    // must not leave the folder on the service at its old place too. The
    // new folders are made here and by another device; the moved ones are
    // empty or hold a file.
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QList<int> localDelaysMs { 0, 500, 1000, 1500, 2000, 2500, 3000, 3500 };
    const QList<int> serviceDelaysMs { 0, 1000, 2000, 3000 };
    const int count = localDelaysMs.size() + serviceDelaysMs.size();
    QList<QByteArray> versions;
    const auto known = [](int i) { return QStringLiteral("K%1").arg(i); };
    const auto holdsFile = [](int i) { return i % 2 == 1; };
    for (int i = 0; i < count; ++i) {
        QVERIFY(QDir(sync.root).mkdir(known(i)));
        if (holdsFile(i)) {
            versions << QByteArray("the file in K") + QByteArray::number(i) + '\n';
            sync.write(known(i) + QStringLiteral("/k.txt"), versions.constLast());
        }
    }
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            const QStringList tree = sync.heldTree();
            for (int i = 0; i < count; ++i) {
                if (!tree.contains(QStringLiteral("D /") + known(i)))
                    return false;
            }
            return true;
        }(),
        qPrintable(sync.report()), 120000);
    sync.settle();

    QStringList targets;
    for (int i = 0; i < localDelaysMs.size(); ++i) {
        const QString made = QStringLiteral("N%1").arg(i);
        QVERIFY(QDir(sync.root).mkdir(made));
        versions << QByteArray("new here in ") + made.toUtf8() + '\n';
        sync.write(made + QStringLiteral("/n.txt"), versions.constLast());
        // The gap is the case itself, not a wait for anything: the folder
        // made just before is listed meanwhile, and either order must end
        // with the moved folder only at its new place.
        QTest::qWait(localDelaysMs.at(i));
        QVERIFY(renamed(sync, known(i), made + QLatin1Char('/') + known(i)));
        targets << made + QLatin1Char('/') + known(i);
    }
    for (int j = 0; j < serviceDelaysMs.size(); ++j) {
        const int i = localDelaysMs.size() + j;
        const QString made = QStringLiteral("S%1").arg(j);
        versions << QByteArray("made elsewhere in ") + made.toUtf8() + '\n';
        QVERIFY(sync.put(QLatin1Char('/') + made + QStringLiteral("/s.txt"), versions.constLast()));
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(sync.local(made + QStringLiteral("/s.txt"))).isFile(),
            qPrintable(sync.report()), 60000);
        // As above: the gap after the download made the folder is the case.
        QTest::qWait(serviceDelaysMs.at(j));
        QVERIFY(renamed(sync, known(i), made + QLatin1Char('/') + known(i)));
        targets << made + QLatin1Char('/') + known(i);
    }

    const auto apart = [&] {
        QStringList wrong;
        const QStringList tree = sync.heldTree();
        for (int i = 0; i < count; ++i) {
            if (tree.contains(QStringLiteral("D /") + known(i)))
                wrong << QStringLiteral("still at /") + known(i);
            if (!tree.contains(QStringLiteral("D /") + targets.at(i)))
                wrong << QStringLiteral("missing /") + targets.at(i);
        }
        return wrong;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(apart().isEmpty(),
        qPrintable(apart().join(QLatin1Char('\n')) + QLatin1Char('\n') + sync.report()), 120000);
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    QCOMPARE(apart(), QStringList());
    QCOMPARE(sync.folder(), sync.held());
    QCOMPARE(sync.lost(versions), QStringList());
}

} // namespace syncscenarios
