#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

constexpr int ConvergeMs = 60000;

QStringList conflictCopies(const QMap<QString, QString> &files, const QString &prefix)
{
    QStringList copies;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(prefix) && it.key().contains(QLatin1String("Conflicted")))
            copies << it.key();
    }
    return copies;
}

qint64 bytesArrived(SyncHarness &sync)
{
    for (const QString &line : sync.service.view(QStringLiteral("/_fake/uploadstats"))) {
        if (line.startsWith(QLatin1String("data-bytes-arrived ")))
            return line.section(QLatin1Char(' '), 1).toLongLong();
    }
    return -1;
}

// The number the service gave the version of path with these bytes; 0 when none.
int revisionOf(SyncHarness &sync, const QString &path, const QByteArray &bytes)
{
    for (const QString &line : sync.revisions()) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() >= 5 && parts.at(1) == path && parts.at(4) == md5(bytes))
            return parts.at(2).toInt();
    }
    return 0;
}

} // namespace

// Another device changes a file; once its bytes are on this disk the user
// edits it here. Our own write is recognised by what it left there, so the
// user's edit, however soon, goes up and stays on both sides.
void editAfterDownload(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *file;
        int delayMs; // between the download's bytes on disk and the user's save
        QByteArray theirs;
        QByteArray mine;
    };
    const QVector<Case> cases {
        // Same size as the downloaded version, two seconds later.
        { "A/a1", 2000, "the tablet's version of a1\n", "this computer's a1 edit\n" },
        { "B/b1", 10000, "the tablet's version of b1\n", "b1 as edited here ten seconds after it came\n" },
        { "C/c1", 30000, "the tablet's version of c1\n", "c1 edited here half a minute later\n" },
    };
    for (const Case &c : cases) {
        const QString path = QLatin1Char('/') + QLatin1String(c.file);
        QVERIFY(sync.put(path, c.theirs));
        QTRY_VERIFY2_WITH_TIMEOUT(
            sync.folder().value(path) == md5(c.theirs), qPrintable(sync.report()), ConvergeMs);
        // The gap is the case itself, not a wait for anything.
        QTest::qWait(c.delayMs);
        sync.write(QLatin1String(c.file), c.mine);
        QTRY_VERIFY2_WITH_TIMEOUT(sync.held().value(path) == md5(c.mine) && sync.folder() == sync.held(),
            qPrintable(QStringLiteral("%1 after %2 ms\n").arg(path).arg(c.delayMs) + sync.report()),
            ConvergeMs);
        QCOMPARE(sync.folder().value(path), md5(c.mine));
        // Nothing was in conflict: the user edited the version that had come.
        QVERIFY2(conflictCopies(sync.held(), path).isEmpty(), qPrintable(sync.report()));
    }
    sync.settle();
    sync.converge(ConvergeMs);
    QList<QByteArray> versions;
    for (const Case &c : cases)
        versions << c.theirs << c.mine;
    QVERIFY2(
        sync.lost(versions, true).isEmpty(), qPrintable(sync.lost(versions, true).join(QLatin1Char('\n'))));
}

// Another device saves a file while this computer's upload of its own
// version has run for longer than a fixed lapse would have held the
// upload's mark: both versions stay visible, neither replaces the other.
void remoteChangeDuringLongUpload(SyncHarness &sync)
{
    sync.setUp();
    if (QTest::currentTestFailed())
        return;
    // 24 MiB at 128 KiB/s: over three minutes on the wire.
    const qint64 rate = 128 * 1024;
    const QByteArray mine = pattern(24 * 1024 * 1024, 36);
    const QByteArray theirs("long.bin as another device saved it while this one still uploaded its own\n");
    {
        QSettings ini(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("network/uploadrate"), rate);
    }
    sync.write(QStringLiteral("A/a1"), "the first version of A/a1\n");
    sync.start();
    if (QTest::currentTestFailed())
        return;
    sync.waitForFirstConfirmation();
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    const qint64 before = bytesArrived(sync);
    sync.write(QStringLiteral("long.bin"), mine);
    QTRY_VERIFY_WITH_TIMEOUT(bytesArrived(sync) > before, 60000);
    QElapsedTimer underWay;
    underWay.start();
    // Past two minutes of transfer, the upload still running all along.
    while (underWay.elapsed() < 125000) {
        QVERIFY2(bytesArrived(sync) < before + mine.size(), "the upload ended before the case could happen");
        QTest::qWait(1000);
    }
    QVERIFY2(bytesArrived(sync) < before + mine.size(), "the upload ended before the case could happen");
    QVERIFY(sync.put(QStringLiteral("/long.bin"), theirs));
    // The rest of the transfer, about a minute; then what comes of the report.
    QTRY_VERIFY_WITH_TIMEOUT(bytesArrived(sync) >= before + mine.size(), 150000);
    QTRY_VERIFY2_WITH_TIMEOUT(
        !conflictCopies(sync.held(), QStringLiteral("/long")).isEmpty() && sync.folder() == sync.held(),
        qPrintable(sync.report()), ConvergeMs);
    sync.settle();
    const QMap<QString, QString> held = sync.held();
    QCOMPARE(held.value(QStringLiteral("/long.bin")), md5(mine));
    QCOMPARE(sync.folder().value(QStringLiteral("/long.bin")), md5(mine));
    const QStringList copies = conflictCopies(held, QStringLiteral("/long"));
    QVERIFY2(copies.size() == 1, qPrintable(sync.report()));
    QCOMPARE(held.value(copies.first()), md5(theirs));
    QCOMPARE(sync.folder().value(copies.first()), md5(theirs));
    QCOMPARE(sync.folder(), sync.held());
}

// The service's report of a version comes again after a newer version is
// here, as reports that overtake each other do: the newer version stays,
// whether it came from the service or went up from this computer.
void lateReportOfOlderVersion(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *file;
        QByteArray older; // another device's
        QByteArray newer;
        bool newerFromHere; // the newer one is this computer's edit, else another device's
    };
    const QVector<Case> cases {
        { "A/a1", "a1 as the tablet saved it first\n", "a1 as the tablet saved it next\n", false },
        { "B/b1", "b1 as the tablet saved it\n", "b1 as edited here after it came\n", true },
    };
    for (const Case &c : cases) {
        const QString path = QLatin1Char('/') + QLatin1String(c.file);
        QVERIFY(sync.put(path, c.older));
        QTRY_VERIFY2_WITH_TIMEOUT(
            sync.folder().value(path) == md5(c.older), qPrintable(sync.report()), ConvergeMs);
        if (c.newerFromHere)
            sync.write(QLatin1String(c.file), c.newer);
        else
            QVERIFY(sync.put(path, c.newer));
        QTRY_VERIFY2_WITH_TIMEOUT(sync.held().value(path) == md5(c.newer) && sync.folder() == sync.held(),
            qPrintable(sync.report()), ConvergeMs);
        sync.settle();
        const int older = revisionOf(sync, path, c.older);
        QVERIFY2(
            older > 0 && older < revisionOf(sync, path, c.newer), qPrintable(sync.revisions().join('\n')));
        QVERIFY(sync.reportAgain(path, older));
        sync.settle();
        QVERIFY2(sync.folder().value(path) == md5(c.newer), qPrintable(QString(path + '\n') + sync.report()));
        QCOMPARE(sync.held().value(path), md5(c.newer));
        QVERIFY2(conflictCopies(sync.held(), path).isEmpty(), qPrintable(sync.report()));
        QCOMPARE(sync.folder(), sync.held());
    }
}

// A file is renamed or moved here and a late report of it under its old
// name (the same bytes) comes before that has gone up (the client holds a
// local change a moment before it acts on it): the old name never comes
// back, on either side.
void lateReportDuringLocalRename(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *from;
        const char *to;
    };
    const QVector<Case> cases { { "A/a1", "A/z1" }, { "B/b1", "C/b1" } };
    for (const Case &c : cases) {
        const QString from = QLatin1Char('/') + QLatin1String(c.from);
        const QString to = QLatin1Char('/') + QLatin1String(c.to);
        const QByteArray bytes = QByteArray("the first version of ") + c.from + '\n';
        const int revision = revisionOf(sync, from, bytes);
        QVERIFY(revision > 0);
        QVERIFY(QFile::rename(sync.local(QLatin1String(c.from)), sync.local(QLatin1String(c.to))));
        QVERIFY(sync.reportAgain(from, revision));
        QTRY_VERIFY2_WITH_TIMEOUT(sync.held().contains(to) && sync.folder() == sync.held(),
            qPrintable(QString(to + '\n') + sync.report()), ConvergeMs);
        sync.settle();
        QVERIFY2(!sync.held().contains(from) && !sync.folder().contains(from),
            qPrintable(QString(from + '\n') + sync.report()));
        QCOMPARE(sync.folder(), sync.held());
    }
}

} // namespace syncscenarios
