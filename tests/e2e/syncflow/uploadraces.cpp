#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// The standard tree, synced, by a client whose uploads are held to
// bytesPerSecond: transfers then take seconds, and what happens during one
// is not left to the machine's speed.
void standardTreeWithUploadRate(SyncHarness &sync, qint64 bytesPerSecond)
{
    sync.setUp();
    if (QTest::currentTestFailed())
        return;
    {
        QSettings ini(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("network/uploadrate"), bytesPerSecond);
    }
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        sync.write(QLatin1String(name), QByteArray("the first version of ") + name + '\n');
    sync.start();
    if (QTest::currentTestFailed())
        return;
    sync.waitForFirstConfirmation();
    sync.converge();
}

// The paths of the service's files named as conflict copies of one file.
QStringList conflictCopies(const QMap<QString, QString> &files, const QString &folder)
{
    QStringList copies;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(folder) && it.key().contains(QLatin1String("Conflicted")))
            copies << it.key();
    }
    return copies;
}

} // namespace

void growingFile(SyncHarness &sync)
{
    // Slow enough that every transfer of the file overlaps its writes.
    standardTreeWithUploadRate(sync, 4 * 1024 * 1024);
    if (QTest::currentTestFailed())
        return;
    // 24 MiB at 1 MiB every 0.3 s, as a recorder writes. Its checksum fits
    // in a pause, its transfer does not: the pauses pace the writer, nothing
    // waits on them.
    // Made before the file: an empty file that stays so while a slow build
    // makes its bytes is a version of its own, rightly sent.
    const QByteArray all = pattern(24 * 1024 * 1024, 5);
    QDir().mkpath(sync.local(QStringLiteral("Grow")));
    QFile file(sync.local(QStringLiteral("Grow/recording.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const int piece = 1024 * 1024;
    for (int at = 0; at < all.size(); at += piece) {
        QCOMPARE(file.write(all.constData() + at, piece), qint64(piece));
        QVERIFY(file.flush());
        QTest::qWait(300);
    }
    file.close();
    sync.converge();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sync.held().value(QStringLiteral("/Grow/recording.bin")), md5(all));
    // Every revision the service ever completed of it is the whole file.
    QStringList partial;
    for (const QString &line : sync.revisions()) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.value(1) == QLatin1String("/Grow/recording.bin")
            && fields.value(5) != QLatin1String("incomplete")
            && fields.value(3) != QString::number(all.size()))
            partial << line;
    }
    QVERIFY2(
        partial.isEmpty(), qPrintable(partial.join(QLatin1Char('\n')) + QLatin1Char('\n') + sync.report()));
    QVERIFY2(sync.lost({ all }).isEmpty(), qPrintable(sync.lost({ all }).join(QLatin1Char('\n'))));
}

void remoteChangeDuringUpload(SyncHarness &sync)
{
    // 64 MiB at 8 MiB/s: about eight seconds on the wire.
    standardTreeWithUploadRate(sync, 8 * 1024 * 1024);
    if (QTest::currentTestFailed())
        return;
    const QByteArray mine = pattern(64 * 1024 * 1024, 8);
    const QByteArray theirs("big.bin as another device saved it while this one uploaded its own\n");
    const auto arrived = [&sync] {
        for (const QString &line : sync.service.view(QStringLiteral("/_fake/uploadstats"))) {
            if (line.startsWith(QLatin1String("data-bytes-arrived ")))
                return line.section(QLatin1Char(' '), 1).toLongLong();
        }
        return qint64(-1);
    };
    const qint64 before = arrived();
    sync.write(QStringLiteral("big.bin"), mine);
    // Under way: part of its body is at the service, not all of it.
    QTRY_VERIFY_WITH_TIMEOUT(arrived() > before + 4 * 1024 * 1024, 60000);
    QVERIFY(arrived() < before + mine.size());
    QVERIFY(sync.put(QStringLiteral("/big.bin"), theirs));
    // Both sides equal without the copy is no end: that is the lost version.
    // (Each try asks the service, so the wait takes about twice its nominal time.)
    QTRY_VERIFY2_WITH_TIMEOUT(
        !conflictCopies(sync.held(), QStringLiteral("/big")).isEmpty() && sync.folder() == sync.held(),
        qPrintable(sync.report()), 60000);
    const QMap<QString, QString> held = sync.held();
    QCOMPARE(held.value(QStringLiteral("/big.bin")), md5(mine));
    // The service's version is visible beside it under the conflict name, not only a revision.
    const QStringList copies = conflictCopies(held, QStringLiteral("/big"));
    QVERIFY2(copies.size() == 1, qPrintable(sync.report()));
    QCOMPARE(held.value(copies.first()), md5(theirs));
    QCOMPARE(sync.folder().value(copies.first()), md5(theirs));
    QVERIFY2(sync.lost({ mine, theirs }).isEmpty(),
        qPrintable(sync.lost({ mine, theirs }).join(QLatin1Char('\n'))));
}

void conflictCopyFails(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    sync.stop();
    const QByteArray mine("A/a1 as edited on this computer while the client was stopped\n");
    const QByteArray theirs("A/a1 as another device saved it meanwhile\n");
    sync.write(QStringLiteral("A/a1"), mine);
    QVERIFY(sync.put(QStringLiteral("/A/a1"), theirs));
    // The service refuses the first copy of its version to the conflict name.
    QVERIFY(sync.service.post(QStringLiteral("/_fake/fail?upload=Conflicted&count=1")));
    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(
        !conflictCopies(sync.held(), QStringLiteral("/A/a1")).isEmpty() && sync.folder() == sync.held(),
        qPrintable(sync.report()), 60000);
    const QMap<QString, QString> held = sync.held();
    QCOMPARE(held.value(QStringLiteral("/A/a1")), md5(mine));
    const QStringList copies = conflictCopies(held, QStringLiteral("/A/a1"));
    QVERIFY2(copies.size() == 1, qPrintable(sync.report()));
    QCOMPARE(held.value(copies.first()), md5(theirs));
    QCOMPARE(sync.folder().value(copies.first()), md5(theirs));
    QVERIFY2(sync.lost({ mine, theirs }).isEmpty(),
        qPrintable(sync.lost({ mine, theirs }).join(QLatin1Char('\n'))));
}

} // namespace syncscenarios
