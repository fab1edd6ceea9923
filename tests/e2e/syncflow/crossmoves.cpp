#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// One change-arrival time, with room for a busy machine; a full state
// confirmation (minutes later) must not be what brings the sides together.
constexpr int ArrivalMs = 60000;

QByteArray firstVersion(const char *name)
{
    return QByteArray("the first version of ") + name + '\n';
}

QMap<QString, QString> standardTree()
{
    QMap<QString, QString> tree;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        tree.insert(QLatin1Char('/') + QLatin1String(name), md5(firstVersion(name)));
    return tree;
}

void expectBoth(SyncHarness &sync, const QMap<QString, QString> &expected)
{
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.folder() == expected && sync.held() == expected, qPrintable(sync.report()), ArrivalMs);
}

QStringList pathsHolding(const QMap<QString, QString> &files, const QString &md5)
{
    QStringList paths;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.value() == md5)
            paths << it.key();
    }
    return paths;
}

} // namespace

// The client moves a file into another folder while another device edits it
// under its old path. Whichever reaches the service first, the edit stays
// live on both sides and the sides agree: when the edit was stored first and
// came down before the move went up, the old path keeps it and the moved
// original goes up as a file of its own; when the move carried the edit off,
// the new path holds it. The gap decides the order.
void crossMoveAgainstRemoteEdit(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *file;
        const char *target;
        int delayMs; // between the local move and the other device's edit
    };
    const QVector<Case> cases { { "A/a1", "B/a1", 500 }, { "B/b2", "C/b2", 1000 }, { "C/c1", "A/c1", 1500 },
        { "A/a2", "B/a2", 2000 } };
    QMap<QString, QString> expected = standardTree();
    QList<QByteArray> versions;
    for (const Case &c : cases) {
        const QString from = QLatin1Char('/') + QLatin1String(c.file);
        const QString to = QLatin1Char('/') + QLatin1String(c.target);
        const QByteArray edit = QByteArray("edited on the tablet while the laptop moved it away, ")
            + QByteArray::number(c.delayMs) + " ms after\n";
        QVERIFY(QFile::rename(sync.local(QLatin1String(c.file)), sync.local(QLatin1String(c.target))));
        // The gap is the case itself, not a wait for anything.
        QTest::qWait(c.delayMs);
        QVERIFY(sync.put(from, edit));
        versions << edit << firstVersion(c.file);
        QMap<QString, QString> bothLive = expected;
        bothLive.insert(from, md5(edit));
        bothLive.insert(to, md5(firstVersion(c.file)));
        QMap<QString, QString> carried = expected;
        carried.remove(from);
        carried.insert(to, md5(edit));
        QTRY_VERIFY2_WITH_TIMEOUT(
            sync.folder() == sync.held() && (sync.held() == bothLive || sync.held() == carried),
            qPrintable(sync.report()), ArrivalMs);
        if (QTest::currentTestFailed())
            return;
        expected = sync.held();
    }
    sync.settle();
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    // The original may have become a revision below the edit, never lost.
    QStringList lost;
    for (int i = 0; i < versions.size(); i += 2)
        lost += sync.lost({ versions.at(i) }) + sync.lost({ versions.at(i + 1) }, true);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
}

// A file edited on both sides while the service refuses the upload of the
// local version a few times: the service's version is kept once, in one
// conflict copy, however often the client tries again; then the local
// version goes up under the name.
void conflictWhileUploadsRefused(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QByteArray first("the first version of C/n4m.txt\n");
    sync.write(QStringLiteral("C/n4m.txt"), first);
    QMap<QString, QString> expected = standardTree();
    expected.insert(QStringLiteral("/C/n4m.txt"), md5(first));
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    sync.stop();
    const QByteArray mine("C/n4m.txt as edited on this computer while the client was stopped\n");
    const QByteArray theirs("C/n4m.txt as another device saved it meanwhile\n");
    sync.write(QStringLiteral("C/n4m.txt"), mine);
    QVERIFY(sync.put(QStringLiteral("/C/n4m.txt"), theirs));
    // Only the local version's uploads: the copy's name does not hold the text.
    QVERIFY(sync.service.post(QStringLiteral("/_fake/fail?upload=n4m.txt&count=2")));
    sync.start();
    if (QTest::currentTestFailed())
        return;
    expected.insert(QStringLiteral("/C/n4m.txt"), md5(mine));
    expected.insert(QStringLiteral("/C/n4m(Conflicted).txt"), md5(theirs));
    // The client tries again 10 s, then 20 s after a failed confirmation.
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    expectBoth(sync, expected);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(
        pathsHolding(sync.held(), md5(theirs)), QStringList { QStringLiteral("/C/n4m(Conflicted).txt") });
    const QStringList lost = sync.lost({ mine, theirs }) + sync.lost({ first }, true);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
}

} // namespace syncscenarios
