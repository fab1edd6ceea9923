/*
 * Runs the same folder rename on two identical databases, once walking the tree and once with the
 * one-step way allowed, and requires the same outcome from both. Each data row describes a tree,
 * optional SQL that bends it out of shape, and the target. The test seeds one file from that,
 * copies it, renames in both and compares the return values, the ids announced as invalidated and
 * a text dump of all rows. The copy has to be taken after the seeding and the SQL but before
 * either rename, or the two runs would not start alike.
 */
#include "syncdbfixture.h"

#include <QSignalSpy>
#include <QSqlRecord>
#include <QtTest>

// A subtree rename leaves the same rows whether it moves the tree in one
// statement per table or walks it folder by folder.
class tst_SyncRenameWays : public QObject
{
    Q_OBJECT

private slots:
    void bothWaysLeaveTheSameRows_data();
    void bothWaysLeaveTheSameRows();

private:
    // Every row of both tables, each value with its storage class.
    static QStringList dump(const QString &path);
};

// Reads through its own connection rather than the database class under test. Sorting by hcc_id
// makes the result independent of the order in which rows were updated. Each value carries its
// type, so the number 5 (qlonglong:5) differs from the text 5 (QString:5), and NULL differs from
// an empty string (QString: with nothing after it).
QStringList tst_SyncRenameWays::dump(const QString &path)
{
    QStringList rows;
    {
        // The inner block makes the connection handle and the queries go out of scope before
        // removeDatabase; Qt warns about a connection still in use otherwise, and the fixed name
        // "dump" has to be free for the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dump"));
        db.setDatabaseName(path);
        if (!db.open())
            qWarning() << db.lastError().text();
        for (const char *table : { "hct_folders", "hct_files" }) {
            QSqlQuery query(db);
            // A table name cannot be a bound parameter, so it is put into the text; it comes only
            // from the two literals above.
            if (!query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY hcc_id").arg(QLatin1String(table))))
                qWarning() << query.lastError().text();
            while (query.next()) {
                const QSqlRecord record = query.record();
                QStringList values { QLatin1String(table) };
                for (int i = 0; i < record.count(); ++i) {
                    const QVariant value = record.value(i);
                    values << record.fieldName(i) + QLatin1Char('=')
                            + (value.isNull()
                                    ? QStringLiteral("NULL")
                                    : QLatin1String(value.typeName()) + QLatin1Char(':') + value.toString());
                }
                rows << values.join(QLatin1Char(' '));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("dump"));
    return rows;
}

void tst_SyncRenameWays::bothWaysLeaveTheSameRows_data()
{
    // Folders below the root, each under the folder of its parent path, then
    // files, each in the folder of its parent path or in the one after '@';
    // statements on the file; the first folder is renamed to the target.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("toRemote");
    // Expected return value of startRename, the same for both ways.
    QTest::addColumn<bool>("renamed");
    // Whether the run that may use the one-step way really does so. False covers both a fallback
    // to the walk and a rename that fails.
    QTest::addColumn<bool>("atOnce");

    // Keep, AB and A.txt lie outside the renamed A. The last two share its first letter, so
    // matching on "A" without the following slash would wrongly take them along.
    const QStringList plainFolders { QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A/B/C"),
        QStringLiteral("A/D"), QStringLiteral("Keep"), QStringLiteral("AB") };
    const QStringList plainFiles { QStringLiteral("A/1.txt"), QStringLiteral("A/B/2.txt"),
        QStringLiteral("A/B/C/3.txt"), QStringLiteral("A/B/C/4.txt"), QStringLiteral("Keep/5.txt"),
        QStringLiteral("AB/6.txt"), QStringLiteral("A.txt") };
    QTest::newRow("plain tree") << plainFolders << plainFiles << QStringList() << QStringLiteral("Z")
                                << QString() << true << true;
    // Z would map to /u/Harvo/Sync/Z, but the top is given another remote path. What the rows
    // below it get is not spelled out here, only that both ways agree.
    QTest::newRow("top's remote path not the mapped one")
        << plainFolders << plainFiles << QStringList() << QStringLiteral("Z")
        << QStringLiteral("/u/Harvo/Sync/Elsewhere") << true << true;
    // Both ways turn down this tree because of the backslash in a folder name, and the rows must
    // still match after the refusal.
    QTest::newRow("a name that is not plain")
        << (plainFolders + QStringList { QStringLiteral("A/B/back\\slash") })
        << (plainFiles + QStringList { QStringLiteral("A/B/back\\slash/7.txt") }) << QStringList()
        << QStringLiteral("Z") << QString() << false << false;
    // Z/B and Z/1.txt already occupy paths that A/B and A/1.txt are about to take, while Z/Old has
    // no counterpart in A. The rename still succeeds, but not in one step.
    QTest::newRow("a stale folder tree at the target")
        << (plainFolders
               + QStringList { QStringLiteral("Z"), QStringLiteral("Z/Old"), QStringLiteral("Z/B") })
        << (plainFiles + QStringList { QStringLiteral("Z/1.txt"), QStringLiteral("Z/Old/old.txt") })
        << QStringList() << QStringLiteral("Z") << QString() << true << false;
    // Nothing follows the '@', so the file hangs under the root, as no folder Z/B exists. Its path
    // is the one A/B/2.txt will get.
    QTest::newRow("a stale file row at the target")
        << plainFolders << (plainFiles + QStringList { QStringLiteral("Z/B/2.txt@") }) << QStringList()
        << QStringLiteral("Z") << QString() << true << false;
    // Linked to A/B by folder id but with a path outside A, so choosing rows by path and choosing
    // them by link would give different sets.
    QTest::newRow("a file whose path does not follow its folder")
        << plainFolders << (plainFiles + QStringList { QStringLiteral("Elsewhere/stray.txt@A/B") })
        << QStringList() << QStringLiteral("Z") << QString() << true << false;
    // The path does begin with A/D, but no folder A/D/E exists and the file is linked to A/D
    // itself, so the path is not simply the folder's path plus a file name.
    QTest::newRow("a file one level below its folder's path")
        << plainFolders << (plainFiles + QStringList { QStringLiteral("A/D/E/deeper.txt@A/D") })
        << QStringList() << QStringLiteral("Z") << QString() << true << false;
    // Only the path changes; hcc_parent still points to A/B, so the link says inside the tree and
    // the path says outside.
    QTest::newRow("a folder whose path does not follow its parent")
        << plainFolders << plainFiles
        << QStringList { QStringLiteral("UPDATE hct_folders SET hcc_localpath = '/home/u/Sync/Other/C' WHERE "
                                        "hcc_localpath = '/home/u/Sync/A/B/C'") }
        << QStringLiteral("Z") << QString() << true << false;
    // The walk reaches A/P/P1 before A/Q, a statement over the rows in id
    // order the other way round; a new remote path of one is the other's old.
    const QStringList crossed { QStringLiteral("A"), QStringLiteral("A/P"), QStringLiteral("A/Q"),
        QStringLiteral("A/P/P1") };
    // A/P/P1 is to become /u/Harvo/Sync/Z/P/P1 remotely, which A/Q still holds. Between folders
    // such a clash makes both ways fail.
    QTest::newRow("a remote path held by a folder of the tree")
        << crossed << QStringList { QStringLiteral("A/P/P1/y.txt") }
        << QStringList { QStringLiteral(
               "UPDATE hct_folders SET hcc_remotepath = '/u/Harvo/Sync/Z/P/P1' WHERE "
               "hcc_localpath = '/home/u/Sync/A/Q'") }
        << QStringLiteral("Z") << QString() << false << false;
    // The same clash between two files does not stop the rename; it only rules out the single
    // step.
    QTest::newRow("a remote path held by a file of the tree")
        << crossed << QStringList { QStringLiteral("A/Q/x.txt"), QStringLiteral("A/P/P1/y.txt") }
        << QStringList { QStringLiteral("UPDATE hct_files SET hcc_remotepath = '/u/Harvo/Sync/Z/P/P1/y.txt' "
                                        "WHERE hcc_localpath = '/home/u/Sync/A/Q/x.txt'") }
        << QStringLiteral("Z") << QString() << true << false;
    // A becomes a child of its own descendant A/B/C, so following parents from A leads back to A
    // and never to the root. Both ways must end and report failure.
    QTest::newRow("a parent link looping back")
        << plainFolders << plainFiles
        << QStringList { QStringLiteral(
               "UPDATE hct_folders SET hcc_parent = (SELECT hcc_id FROM hct_folders WHERE hcc_localpath = "
               "'/home/u/Sync/A/B/C') WHERE hcc_localpath = '/home/u/Sync/A'") }
        << QStringLiteral("Z") << QString() << false << false;
    QTest::newRow("top without a parent link")
        << plainFolders << plainFiles
        << QStringList { QStringLiteral(
               "UPDATE hct_folders SET hcc_parent = NULL WHERE hcc_localpath = '/home/u/Sync/A'") }
        << QStringLiteral("Z") << QString() << true << false;
    // The target lies below A/D, which itself moves along with A.
    QTest::newRow("into its own subtree") << plainFolders << plainFiles << QStringList()
                                          << QStringLiteral("A/D/A") << QString() << true << false;

    QStringList deepFolders { QStringLiteral("A") };
    QStringList deepFiles;
    // Gives 120 nested folders, from A down to d119, and one file in each except A. Depth alone
    // must not rule out the single step.
    for (int level = 1; level < 120; ++level) {
        deepFolders << deepFolders.last() + QStringLiteral("/d%1").arg(level);
        deepFiles << deepFolders.last() + QStringLiteral("/f.txt");
    }
    QTest::newRow("deep tree") << deepFolders << deepFiles << QStringList() << QStringLiteral("Z")
                               << QString() << true << true;

    // Beyond the BMP: one character to SQLite, two UTF-16 units to QString.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString top = QStringLiteral("A");
    // The last part of the target is four characters to SQLite but six units to QString, so a
    // length measured on one side and used on the other would cut the paths in the wrong place.
    // The two-byte letters count as one on both sides.
    QTest::newRow("names beyond the BMP")
        << QStringList { top, top + QLatin1Char('/') + clef + QStringLiteral("b"),
               top + QLatin1Char('/') + clef + QStringLiteral("b/") + QString::fromUtf8("\xC3\xBC") }
        << QStringList { top + QLatin1Char('/') + smile + QStringLiteral(".txt"),
               top + QLatin1Char('/') + clef + QStringLiteral("b/x") + clef,
               top + QLatin1Char('/') + clef + QStringLiteral("b/") + QString::fromUtf8("\xC3\xBC/") + smile }
        << QStringList() << QString::fromUtf8("Z\xC3\xA9") + smile + smile << QString() << true << true;
    // Here the old prefix holds the wide character: /home/u/Sync/ plus the name is 14 characters
    // to SQLite and 15 units to QString. Cutting by the larger number would swallow the slash in
    // front of "a".
    QTest::newRow("a folder beyond the BMP renamed to a plain name")
        << QStringList { smile, smile + QStringLiteral("/") + clef }
        << QStringList { smile + QStringLiteral("/a"),
               smile + QLatin1Char('/') + clef + QLatin1Char('/') + smile }
        << QStringList() << QStringLiteral("Z") << QString() << true << true;
}

void tst_SyncRenameWays::bothWaysLeaveTheSameRows()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QStringList, sql);
    QFETCH(QString, to);
    QFETCH(QString, toRemote);
    QFETCH(bool, renamed);
    QFETCH(bool, atOnce);

    SyncDbFixture fixture;
    const QString walkPath = fixture.path() + QStringLiteral(".walk");
    QString fromLocal;
    QString fromRemote;
    {
        bool ok = false;
        const auto db = fixture.open(&ok);
        QVERIFY(ok);
        // Maps relative paths to row ids, with the empty path standing for the root. The ids can
        // be read from the objects after insertFolder has run.
        QHash<QString, qint64> ids;
        SyncFolder root(
            QFileInfo(QStringLiteral("/home/u/Sync")), fixture.config(), fixture.remote(QString()));
        root.setState(SyncFolder::Updated);
        QVERIFY(db->insertFolder(root));
        ids.insert(QString(), root.id());
        for (const QString &relative : qAsConst(folders)) {
            SyncFolder folder(QFileInfo(fixture.local(relative)), fixture.config(), fixture.remote(relative));
            // "A/B/C" gives "A/B" and "A" gives the empty path, the root. A parent must come
            // before its children in the list, since an unknown path would give the id 0.
            folder.setParent(ids.value(relative.section(QLatin1Char('/'), 0, -2)));
            folder.setState(SyncFolder::Updated);
            QVERIFY2(db->insertFolder(folder), qPrintable(relative));
            ids.insert(relative, folder.id());
        }
        for (const QString &spec : qAsConst(files)) {
            // "Elsewhere/stray.txt@A/B" gives the path Elsewhere/stray.txt in folder A/B; without
            // an '@' the folder is the parent part of the path.
            const QString relative = spec.section(QLatin1Char('@'), 0, 0);
            const QString folder = spec.contains(QLatin1Char('@'))
                ? spec.section(QLatin1Char('@'), 1)
                : relative.section(QLatin1Char('/'), 0, -2);
            QVERIFY2(ids.contains(folder), qPrintable(spec));
            HSyncFile file;
            file.setLocalPath(fixture.local(relative));
            file.setRemotePath(fixture.remote(relative));
            file.setFolderId(ids.value(folder));
            // Holds the old relative path, so a row can still be recognised in the dump once its
            // paths have changed.
            file.setChecksum(relative);
            file.setState(UpdatedFileState);
            file.setRevision(2);
            QVERIFY2(db->insertFile(file), qPrintable(spec));
        }
        // Has to follow the inserts, because the statements find their rows by the paths stored
        // above.
        QVERIFY(fixture.exec(sql));
        fixture.closeSide();
        // The old paths are taken from the stored row, so the rename starts from exactly what the
        // database holds.
        const SyncFolder a = db->getFolderByLocalPath(fixture.local(folders.first()));
        QVERIFY(a.isValid());
        fromLocal = a.localPath();
        fromRemote = a.remotePath();
        QVERIFY(db->copyTo(walkPath));
    }
    // Shows that both files start out equal, so any later difference comes from the renames.
    QCOMPARE(dump(walkPath), dump(fixture.path()));

    const QString toLocal = fixture.local(to);
    if (toRemote.isEmpty())
        toRemote = fixture.remote(to);
    // Opens the file afresh, chooses the way before startRename and attaches the spy first so that
    // no signal is missed. The ids go into a set, which leaves their order and repeats out of the
    // comparison. If loading fails it returns before touching the out parameters.
    auto rename = [&](const QString &path, bool oneStep, QSet<qlonglong> *invalidated, bool *tookOneStep) {
        HDao::HSyncDatabase db(path, fixture.config());
        if (!db.load())
            return false;
        db.setRenameAtOnce(oneStep);
        QSignalSpy spy(&db, &HDao::HSyncDatabase::invalidatedCache);
        const bool done = db.startRename(fromLocal, toLocal, fromRemote, toRemote);
        for (const QList<QVariant> &args : qAsConst(spy))
            invalidated->insert(args.at(0).toLongLong());
        *tookOneStep = done && db.lastRenameWasAtOnce();
        return done;
    };
    QSet<qlonglong> invalidatedByWalk;
    QSet<qlonglong> invalidated;
    // Starts as true so that the check below fails if the walk never got as far as setting it,
    // even in rows where a false return is expected.
    bool walkTookOneStep = true;
    bool tookOneStep = false;
    QCOMPARE(rename(walkPath, false, &invalidatedByWalk, &walkTookOneStep), renamed);
    QVERIFY(!walkTookOneStep);
    QCOMPARE(rename(fixture.path(), true, &invalidated, &tookOneStep), renamed);
    // Equal rows alone would not tell a single step from a silent fallback to the walk.
    QCOMPARE(tookOneStep, atOnce);
    QCOMPARE(invalidated, invalidatedByWalk);

    const QStringList rows = dump(fixture.path());
    QCOMPARE(rows, dump(walkPath));
    // Two dumps would also be equal if neither run had moved anything, so a successful rename must
    // leave at least one row at or below the target.
    if (renamed)
        QVERIFY(rows.filter(QStringLiteral("hcc_localpath=QString:") + toLocal).size() > 0);
}

QTEST_GUILESS_MAIN(tst_SyncRenameWays)
#include "tst_syncrenameways.moc"
