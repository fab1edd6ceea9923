/*
 * Checks when a folder counts as detached from the device its row names, and when it is let go
 * again. verdicts() hands check() made-up device numbers for a real folder, so no mount is needed;
 * the other test detaches folders and asks takeReturned() which are back. Both build rows with
 * recordFolder(), on a database and root folder that init() makes anew for each test function and
 * data row.
 */
#include "scan/detachedfolders.h"
#include "scandbfixture.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

using Check = DetachedFolders::Check;

constexpr int Mp = 1;

qint64 deviceOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_dev) : -1;
}

} // namespace

class tst_DetachedFolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void verdicts_data();
    void verdicts();
    void returnedFoldersAreScannedAgain();

private:
    // A folder row for the folder "d" on disk (holding the file "kept"), with
    // one file row of the given name, or none for an empty name.
    Scan::Database::FoldersTableRecord recordFolder(
        const QString &name, qint64 device, const QString &mount, const QString &fileRow);

    // In order of dependence: the database lies in the fixture's folder, and m_detached is built
    // on the database. cleanup() releases them the other way round.
    std::unique_ptr<ScanDbFixture> m_fixture;
    std::unique_ptr<Scan::Database> m_db;
    std::unique_ptr<DetachedFolders> m_detached;
    QString m_root;
};

void tst_DetachedFolders::init()
{
    m_fixture = std::make_unique<ScanDbFixture>();
    bool ok = false;
    m_db = m_fixture->open(&ok);
    QVERIFY(ok);
    m_detached = std::make_unique<DetachedFolders>(*m_db);
    m_root = m_fixture->tree().mkdir(QStringLiteral("r"));
    QVERIFY(m_db->ensureRootFolder(m_root, Mp) != -1);
}

void tst_DetachedFolders::cleanup()
{
    m_detached.reset();
    m_db.reset();
    m_fixture.reset();
}

// Rereads the row at the end, so the caller gets the id and device as stored. The root folder must
// have its row already, since the parent id is looked up by m_root.
Scan::Database::FoldersTableRecord tst_DetachedFolders::recordFolder(
    const QString &name, qint64 device, const QString &mount, const QString &fileRow)
{
    const QString path = m_fixture->tree().mkdir(QStringLiteral("r/") + name);
    // The disk holds "kept" whatever fileRow says: a row named "kept" matches the folder, a row
    // named "other" matches nothing in it.
    m_fixture->tree().write(QStringLiteral("r/%1/kept").arg(name));
    Scan::Database::FoldersTableRecord folder;
    folder.path = path;
    folder.parent = m_db->folderIdByPath(m_root);
    folder.mountpoint = Mp;
    folder.checksum = QByteArray("");
    const int id = m_db->insertFolder(folder);
    if (device != 0)
        m_db->setFolderDevice(id, device, mount);
    if (!fileRow.isEmpty()) {
        Scan::Database::FilesTableRecord file;
        file.path = path + QLatin1Char('/') + fileRow;
        file.parent = id;
        file.mountpoint = Mp;
        m_db->insertFiles({ file });
    }
    return *m_db->folderById(id);
}

void tst_DetachedFolders::verdicts_data()
{
    // The three row columns go into the database; device and parentDevice are what check() is told
    // it finds now.
    QTest::addColumn<qint64>("rowDevice");
    QTest::addColumn<QString>("rowMount");
    QTest::addColumn<QString>("fileRow");
    QTest::addColumn<qint64>("device");
    QTest::addColumn<qint64>("parentDevice");
    QTest::addColumn<int>("verdict");

    const QString kept = QStringLiteral("kept");
    const QString other = QStringLiteral("other");
    const QString gone = QStringLiteral("/no/such/mount");
    // clang-format off
    QTest::newRow("never recorded") << qint64(0) << QString() << kept << qint64(6) << qint64(6) << int(Check::Record);
    QTest::newRow("same device") << qint64(5) << QString() << kept << qint64(5) << qint64(5) << int(Check::Same);
    // The number alone does not decide: here and in the next row 5 became 6, for the parent too,
    // and a recorded file that is still there makes the difference.
    QTest::newRow("new number, its files") << qint64(5) << QString() << kept << qint64(6) << qint64(6) << int(Check::Record);
    QTest::newRow("new number, none of its files") << qint64(5) << QString() << other << qint64(6) << qint64(6) << int(Check::Detached);
    QTest::newRow("new number, no rows") << qint64(5) << QString() << QString() << qint64(6) << qint64(6) << int(Check::Record);
    // The numbers agree and "kept" is on disk, yet the recorded mount path no longer exists, so
    // the folder is detached. Without file rows, as in the next case, it is recorded afresh.
    QTest::newRow("its mount went away") << qint64(5) << gone << kept << qint64(5) << qint64(5) << int(Check::Detached);
    QTest::newRow("its mount went away, no rows") << qint64(5) << gone << QString() << qint64(5) << qint64(5) << int(Check::Record);
    // The same file and the same change from 5 to 6 as in "new number, its files", but here the
    // parent is still on 5.
    QTest::newRow("mounted over") << qint64(5) << QString() << kept << qint64(6) << qint64(5) << int(Check::Detached);
    // clang-format on
}

void tst_DetachedFolders::verdicts()
{
    QFETCH(qint64, rowDevice);
    QFETCH(QString, rowMount);
    QFETCH(QString, fileRow);
    QFETCH(qint64, device);
    QFETCH(qint64, parentDevice);
    QFETCH(int, verdict);

    const auto row = recordFolder(QStringLiteral("d"), rowDevice, rowMount, fileRow);
    const FolderListing listing = FolderListing::read(row.path, false);
    QCOMPARE(listing.error, 0);
    const Check check = m_detached->check(row, row.path, device, parentDevice, false, listing);
    QCOMPARE(int(check.verdict), verdict);
    QCOMPARE(check.device, device);
    QCOMPARE(check.reason.isEmpty(), verdict != Check::Detached);
}

void tst_DetachedFolders::returnedFoldersAreScannedAgain()
{
    const qint64 here = deviceOf(m_root);
    QVERIFY(here != -1);
    // Back on the device its row names; still elsewhere; of a backup folder not served.
    const auto back = recordFolder(QStringLiteral("back"), here, QString(), QStringLiteral("kept"));
    // here + 1 differs from the device the temp tree is on, so this folder does not pass as
    // returned.
    const auto away = recordFolder(QStringLiteral("away"), here + 1, QString(), QStringLiteral("other"));
    const auto root = *m_db->folderByPath(m_root);
    // The copy in root predates this change, so the row is read again for its detach() below.
    m_db->setFolderDevice(root.id, here, QString());
    m_detached->detach(Mp, back, back.path, false, QStringLiteral("test"));
    m_detached->detach(Mp, away, away.path, false, QStringLiteral("test"));
    QVERIFY(m_detached->holds(away.path));
    QVERIFY(m_detached->holds(away.path + QStringLiteral("/x/y")));
    // A hold reaches below a slash, so a sibling that merely begins with the same letters is not
    // covered. This is asked before the root is detached, because the sibling's path lies below
    // the root.
    QVERIFY(!m_detached->holds(away.path + QStringLiteral("x")));
    m_detached->detach(Mp, *m_db->folderById(root.id), m_root, true, QStringLiteral("test"));
    const auto unserved = recordFolder(QStringLiteral("unserved"), here, QString(), QStringLiteral("kept"));
    // Detached under backup folder 2, for which the callback below answers false.
    m_detached->detach(2, unserved, unserved.path, false, QStringLiteral("test"));

    const auto loaded = [](int mountpoint, QString *served) {
        *served = QStringLiteral("/served");
        return mountpoint == Mp;
    };
    QStringList paths;
    for (const DetachedFolders::Returned &folder : m_detached->takeReturned(false, loaded)) {
        QCOMPARE(folder.mountpoint, Mp);
        paths << (folder.root ? QStringLiteral("root ") : QString()) + folder.path;
    }
    paths.sort();
    // A root is scanned from where its backup folder is served.
    QCOMPARE(paths, (QStringList { back.path, QStringLiteral("root /served") }));
    // takeReturned() lets go of what it returns and also of the folder whose backup folder is not
    // served. The one on another device stays held until reattach() is given its row id.
    QVERIFY(!m_detached->holds(back.path));
    QVERIFY(!m_detached->holds(unserved.path));
    QVERIFY(m_detached->holds(away.path));
    QVERIFY(!m_detached->isEmpty());
    m_detached->reattach(away.id);
    QVERIFY(m_detached->isEmpty());
}

QTEST_GUILESS_MAIN(tst_DetachedFolders)
#include "tst_detachedfolders.moc"
