#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// Every file and folder below the sync folder, as "/path".
QStringList localEntries(const QString &root)
{
    QStringList entries;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next().mid(root.size()));
    return entries;
}

// The local entries whose names this client refuses.
QStringList refusedLocally(const QString &root, const QStringList &refused)
{
    QStringList found;
    for (const QString &entry : localEntries(root)) {
        for (const QString &name : refused) {
            if (entry == name || entry.startsWith(name + QLatin1Char('/')))
                found.append(entry);
        }
    }
    return found;
}

const char *const kStandardFiles[] = { "/A/a1", "/A/a2", "/B/b1", "/B/b2", "/C/c1", "/C/c2" };

QByteArray firstVersion(const char *path)
{
    return QByteArray("the first version of ") + (path + 1) + '\n';
}

} // namespace

// Another device puts files whose names this client refuses (temporary and
// lock files, system clutter, a folder named like a temporary file, a
// reserved device name). They are never fetched and never taken for
// deleted: the service keeps them, also across a restart and the full
// confirmation it runs, and nothing else is touched.
void refusedNames(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QByteArray> refused {
        { QStringLiteral("/H/x.tmp"), "a temporary file of another device\n" },
        { QStringLiteral("/Thumbs.db"), "thumbnails of another device\n" },
        { QStringLiteral("/~$doc.docx"), "an office lock file of another device\n" },
        { QStringLiteral("/tmpdir.tmp/inner.txt"), "a file in a folder named like a temporary file\n" },
        { QStringLiteral("/con.txt"), "a name Windows reserves for a device\n" },
    };
    const QByteArray control = "a file beside them that does sync\n";
    // The file that does sync goes first: the refused ones are the newest
    // changes, which the next start confirms in full.
    QVERIFY(sync.put(QStringLiteral("/H/keep.txt"), control));
    QVERIFY(sync.mkdir(QStringLiteral("/tmpdir.tmp")));
    for (auto it = refused.cbegin(); it != refused.cend(); ++it)
        QVERIFY(sync.put(it.key(), it.value()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.folder().value(QStringLiteral("/H/keep.txt")) == md5(control), qPrintable(sync.report()), 60000);

    QList<QByteArray> versions { control };
    for (const char *path : kStandardFiles)
        versions.append(firstVersion(path));
    versions.append(refused.values());
    const QStringList names { QStringLiteral("/H/x.tmp"), QStringLiteral("/Thumbs.db"),
        QStringLiteral("/~$doc.docx"), QStringLiteral("/tmpdir.tmp"), QStringLiteral("/con.txt") };
    const auto check = [&](const char *when) {
        sync.settle();
        const QMap<QString, QString> held = sync.held();
        const QMap<QString, QString> folder = sync.folder();
        for (auto it = refused.cbegin(); it != refused.cend(); ++it)
            QVERIFY2(held.value(it.key()) == md5(it.value()),
                qPrintable(QStringLiteral("%1: the service lost %2\n%3").arg(when, it.key(), sync.report())));
        const QStringList fetched = refusedLocally(sync.root, names);
        QVERIFY2(fetched.isEmpty(),
            qPrintable(QStringLiteral("%1: fetched %2\n%3").arg(when, fetched.join(' '), sync.report())));
        for (const char *path : kStandardFiles) {
            const QString name = QLatin1String(path);
            QVERIFY2(held.value(name) == md5(firstVersion(path)) && folder.value(name) == held.value(name),
                qPrintable(QStringLiteral("%1: %2 changed\n%3").arg(when, name, sync.report())));
        }
        QCOMPARE(folder.value(QStringLiteral("/H/keep.txt")), md5(control));
        QCOMPARE(held.value(QStringLiteral("/H/keep.txt")), md5(control));
        const QStringList lost = sync.lost(versions);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1: lost %2").arg(when, lost.join(", "))));
    };
    check("while running");
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(sync.home.log().contains("Filtered : Illegal file/path name"), qPrintable(sync.report()));
    sync.restartConfirmed();
    if (QTest::currentTestFailed())
        return;
    check("after a restart");
    if (QTest::currentTestFailed())
        return;
    // A second start confirms again, with nothing new to learn.
    sync.restartConfirmed();
    if (QTest::currentTestFailed())
        return;
    check("after a second restart");
}

// The service renames synced items to names this client refuses: a file to
// a name with a colon, a folder to one, a file to a temporary file's name.
// The local items stay where they are, as last synced: nothing is deleted
// here or on the service, nothing goes up again under the old names, also
// after a restart and its full confirmation.
void moveToRefusedName(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    // The move that does sync goes first: the refused ones are the newest
    // changes, which the next start confirms in full.
    QVERIFY(sync.move(QStringLiteral("/A/a2"), QStringLiteral("/A/a2b")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.folder().contains(QStringLiteral("/A/a2b")), qPrintable(sync.report()), 60000);
    struct Move
    {
        QString from;
        QString to;
        bool folder;
    };
    const QVector<Move> moves {
        { QStringLiteral("/C/c2"), QStringLiteral("/C/c2:x"), false },
        { QStringLiteral("/B"), QStringLiteral("/B:x"), true },
        { QStringLiteral("/C/c1"), QStringLiteral("/C/c1.tmp"), false },
    };
    for (const Move &move : moves)
        QVERIFY(sync.move(move.from, move.to, move.folder));

    QList<QByteArray> versions;
    for (const char *path : kStandardFiles)
        versions.append(firstVersion(path));
    // Kept here under the old names; on the service under the new ones. A
    // name with a colon may meanwhile have been corrected on the service at
    // the client's request (":" becomes "_"); the client then follows that
    // name, as with any rename.
    const QMap<QString, QString> renamed { { QStringLiteral("/C/c2"), QStringLiteral("/C/c2:x") },
        { QStringLiteral("/B/b1"), QStringLiteral("/B:x/b1") },
        { QStringLiteral("/B/b2"), QStringLiteral("/B:x/b2") },
        { QStringLiteral("/C/c1"), QStringLiteral("/C/c1.tmp") } };
    const auto check = [&](const char *when) {
        sync.settle();
        const QMap<QString, QString> held = sync.held();
        const QMap<QString, QString> folder = sync.folder();
        for (auto it = renamed.cbegin(); it != renamed.cend(); ++it) {
            const QString bytes = md5(firstVersion(qPrintable(it.key())));
            QString there = it.value();
            if (!held.contains(there) && there.contains(QLatin1Char(':')))
                there.replace(QLatin1Char(':'), QLatin1Char('_'));
            QVERIFY2(held.value(there) == bytes,
                qPrintable(
                    QStringLiteral("%1: the service lost %2\n%3").arg(when, it.value(), sync.report())));
            QVERIFY2(!held.contains(it.key()),
                qPrintable(QStringLiteral("%1: %2 went up again\n%3").arg(when, it.key(), sync.report())));
            const QString here = there == it.value() ? it.key() : there;
            QVERIFY2(folder.value(here) == bytes,
                qPrintable(QStringLiteral("%1: %2 is gone here\n%3").arg(when, here, sync.report())));
        }
        const QStringList fetched = refusedLocally(
            sync.root, { QStringLiteral("/C/c2:x"), QStringLiteral("/B:x"), QStringLiteral("/C/c1.tmp") });
        QVERIFY2(fetched.isEmpty(),
            qPrintable(QStringLiteral("%1: fetched %2\n%3").arg(when, fetched.join(' '), sync.report())));
        QCOMPARE(folder.value(QStringLiteral("/A/a1")), md5(firstVersion("/A/a1")));
        QCOMPARE(folder.value(QStringLiteral("/A/a2b")), md5(firstVersion("/A/a2")));
        QCOMPARE(held.value(QStringLiteral("/A/a2b")), md5(firstVersion("/A/a2")));
        const QStringList lost = sync.lost(versions);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1: lost %2").arg(when, lost.join(", "))));
    };
    check("while running");
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(sync.home.log().contains("a name this client refuses"), qPrintable(sync.report()));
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
