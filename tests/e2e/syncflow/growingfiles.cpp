#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// Local or service paths named as conflict copies.
QStringList conflictCopies(const QMap<QString, QString> &files)
{
    QStringList copies;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().contains(QLatin1String("Conflicted")))
            copies << it.key();
    }
    return copies;
}

// As a recorder writes: the file made at once, then a piece every pauseMs,
// each flushed to the disk, with an unthrottled client watching. On a
// loopback link every state in between would be checksummed and sent
// inside one pause. The pauses pace the writer, nothing waits on them.
void growWhileSyncing(SyncHarness &sync, int pieces, int piece, int pauseMs, int seed)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QString path = QStringLiteral("/Grow/recording.bin");
    const QByteArray all = pattern(qint64(pieces) * piece, seed);
    QDir().mkpath(sync.local(QStringLiteral("Grow")));
    QFile file(sync.local(path.mid(1)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int at = 0; at < all.size(); at += piece) {
        QCOMPARE(file.write(all.constData() + at, piece), qint64(piece));
        QVERIFY(file.flush());
        // The writer's pace is the case itself, not a wait for anything.
        QTest::qWait(pauseMs);
    }
    file.close();
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held().value(path) == md5(all) && sync.folder() == sync.held(),
        qPrintable(sync.report()), 120000);
    // Late echoes of anything that did go up have had their time.
    sync.settle();
    // Only the whole file is a complete revision: a shorter state stored as
    // one is a version the user never had.
    QStringList partial;
    for (const QString &line : sync.revisions()) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.value(1) == path && fields.value(5) != QLatin1String("incomplete")
            && fields.value(4) != md5(all))
            partial << line;
    }
    QVERIFY2(
        partial.isEmpty(), qPrintable(partial.join(QLatin1Char('\n')) + QLatin1Char('\n') + sync.report()));
    // Nothing of it was taken for another device's version: no conflict
    // copy on either side, nor one the service was ever asked to store.
    QVERIFY2(conflictCopies(sync.folder()).isEmpty() && conflictCopies(sync.held()).isEmpty(),
        qPrintable(sync.report()));
    const QStringList asked = sync.revisions().filter(QStringLiteral("Conflicted"));
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join(QLatin1Char('\n'))));
    QCOMPARE(sync.folder(), sync.held());
    QCOMPARE(sync.folder().value(path), md5(all));
}

} // namespace

void growingFileUnthrottled(SyncHarness &sync)
{
    // 24 MiB at 1 MiB every 0.3 s.
    growWhileSyncing(sync, 24, 1024 * 1024, 300, 21);
}

void growingFileSlowPace(SyncHarness &sync)
{
    // 6 MiB at 256 KiB every 0.8 s: pauses longer than the event pipeline's hold.
    growWhileSyncing(sync, 24, 256 * 1024, 800, 22);
}

} // namespace syncscenarios
