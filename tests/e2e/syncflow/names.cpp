#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

QByteArray firstVersion(const char *path)
{
    return QByteArray("the first version of ") + path + '\n';
}

QList<QByteArray> standardVersions()
{
    QList<QByteArray> versions;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        versions.append(firstVersion(name));
    return versions;
}

QString nfd(const QString &text)
{
    return text.normalized(QString::NormalizationForm_D);
}

} // namespace

// Another device puts files whose bytes this folder already holds, under
// names as long as the folder takes (counted in bytes, so also one of
// two-byte letters). The client copies them from the local file instead of
// fetching them; the copy's temporary name must fit as well. They arrive
// within a change's arrival time, not at some later confirmation.
void longNameLocalCopy(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QByteArray> added {
        { QStringLiteral("/A/") + QString(250, QLatin1Char('n')), firstVersion("A/a1") },
        { QStringLiteral("/B/") + QString(255, QLatin1Char('m')), firstVersion("B/b1") },
        { QStringLiteral("/C/") + QString(127, QChar(0xe9)), firstVersion("C/c1") },
    };
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        QVERIFY(sync.put(it.key(), it.value()));
    const auto arrived = [&] {
        const QMap<QString, QString> folder = sync.folder();
        for (auto it = added.cbegin(); it != added.cend(); ++it) {
            if (folder.value(it.key()) != md5(it.value()))
                return false;
        }
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(arrived(), qPrintable(sync.report()), 60000);
    sync.converge(60000);
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    QCOMPARE(sync.folder(), sync.held());
    QVERIFY2(!sync.home.log().contains("Could not open dest file for local copy"), qPrintable(sync.report()));
    const QStringList lost = sync.lost(standardVersions());
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(", ")));
}

// Another device puts a file whose name is decomposed (NFD), and a pair of
// files whose names differ only in their normalisation form. Each arrives
// under the composed name the normaliser gives it (the second of a pair
// under a conflict name), the service follows, and nothing is retried once
// it is settled.
void nfdNameFromService(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QString lone = QStringLiteral("/A/r\u00e9sum\u00e9.txt");
    const QByteArray loneBytes = "a name written decomposed by another device\n";
    const QString twin = QStringLiteral("/B/\u00e9.txt");
    const QByteArray composedBytes = "the composed twin\n";
    const QByteArray decomposedBytes = "the decomposed twin\n";
    QVERIFY(nfd(lone) != lone);
    QVERIFY(sync.put(nfd(lone), loneBytes));
    QVERIFY(sync.put(twin, composedBytes));
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.folder().value(twin) == md5(composedBytes), qPrintable(sync.report()), 60000);
    QVERIFY(sync.put(nfd(twin), decomposedBytes));

    const auto composed = [](const QMap<QString, QString> &tree) {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().normalized(QString::NormalizationForm_C) != it.key())
                return false;
        }
        return true;
    };
    // The decomposed twin lands beside the composed one, under a name of
    // its own in /B.
    const auto landed = [&] {
        const QMap<QString, QString> folder = sync.folder();
        if (folder.value(lone) != md5(loneBytes) || folder.value(twin) != md5(composedBytes))
            return false;
        for (auto it = folder.cbegin(); it != folder.cend(); ++it) {
            if (it.value() == md5(decomposedBytes))
                return it.key().startsWith(QLatin1String("/B/")) && it.key() != twin;
        }
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(landed() && sync.folder() == sync.held(), qPrintable(sync.report()), 60000);
    sync.settle();
    const QMap<QString, QString> folder = sync.folder();
    QCOMPARE(folder, sync.held());
    QVERIFY2(composed(folder), qPrintable(sync.report()));
    QVERIFY2(landed(), qPrintable(sync.report()));
    QList<QByteArray> versions = standardVersions();
    versions << loneBytes << composedBytes << decomposedBytes;
    const QStringList lost = sync.lost(versions);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(", ")));

    // Settled: no rename and no request is tried again.
    const QByteArray before = sync.home.log();
    sync.settle(12000, 60000);
    const QByteArray after = sync.home.log().mid(before.size());
    QVERIFY2(!after.contains("Unable to rename") && !after.contains("Failed to resolve remote path"),
        after.right(4000).constData());
}

// Names Windows reserves for devices follow one rule both ways: made here
// they are not sent up, made by another device they are not fetched, and
// neither side's copy is taken for deleted, also across a restart and the
// full confirmation it runs. The files beside them sync as usual.
void reservedNamesBothWays(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QStringList names { QStringLiteral("CON"), QStringLiteral("nul"), QStringLiteral("aux.txt") };
    const QByteArray localControl = "a file made here beside them\n";
    const QByteArray remoteControl = "a file of another device beside them\n";
    QMap<QString, QByteArray> local;
    QMap<QString, QByteArray> remote;
    for (const QString &name : names) {
        local.insert(QStringLiteral("/L/") + name, "made here as " + name.toUtf8() + '\n');
        remote.insert(QStringLiteral("/R/") + name, "made by another device as " + name.toUtf8() + '\n');
    }
    for (auto it = local.cbegin(); it != local.cend(); ++it)
        sync.write(it.key().mid(1), it.value());
    sync.write(QStringLiteral("L/keep.txt"), localControl);
    QVERIFY(sync.put(QStringLiteral("/R/keep.txt"), remoteControl));
    for (auto it = remote.cbegin(); it != remote.cend(); ++it)
        QVERIFY(sync.put(it.key(), it.value()));
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held().value(QStringLiteral("/L/keep.txt")) == md5(localControl)
            && sync.folder().value(QStringLiteral("/R/keep.txt")) == md5(remoteControl),
        qPrintable(sync.report()), 60000);

    QMap<QString, QString> expectedHere;
    QMap<QString, QString> expectedThere;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" }) {
        const QString path = QLatin1Char('/') + QLatin1String(name);
        expectedHere.insert(path, md5(firstVersion(name)));
        expectedThere.insert(path, md5(firstVersion(name)));
    }
    for (const QString &path : { QStringLiteral("/L/keep.txt"), QStringLiteral("/R/keep.txt") }) {
        const QString bytes = md5(path.startsWith(QLatin1String("/L/")) ? localControl : remoteControl);
        expectedHere.insert(path, bytes);
        expectedThere.insert(path, bytes);
    }
    for (auto it = local.cbegin(); it != local.cend(); ++it)
        expectedHere.insert(it.key(), md5(it.value()));
    for (auto it = remote.cbegin(); it != remote.cend(); ++it)
        expectedThere.insert(it.key(), md5(it.value()));

    QList<QByteArray> versions = standardVersions();
    versions << localControl << remoteControl << local.values() << remote.values();
    const auto check = [&](const char *when) {
        sync.settle();
        const QMap<QString, QString> folder = sync.folder();
        const QMap<QString, QString> held = sync.held();
        QVERIFY2(folder == expectedHere,
            qPrintable(QStringLiteral("%1: the folder is not as expected\n%2").arg(when, sync.report())));
        QVERIFY2(held == expectedThere,
            qPrintable(QStringLiteral("%1: the service is not as expected\n%2").arg(when, sync.report())));
        const QStringList lost = sync.lost(versions);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1: lost %2").arg(when, lost.join(", "))));
    };
    check("while running");
    if (QTest::currentTestFailed())
        return;
    sync.restartConfirmed();
    if (QTest::currentTestFailed())
        return;
    check("after a restart");
    if (QTest::currentTestFailed())
        return;
    sync.restartConfirmed();
    if (QTest::currentTestFailed())
        return;
    check("after a second restart");
}

} // namespace syncscenarios
