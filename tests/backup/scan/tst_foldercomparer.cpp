/*
 * Checks how a folder's listing is weighed against its rows: which findings come out, which states
 * the rows get, and when the comparison is skipped. init() leaves a root /r with one subfolder
 * /r/a in the database. A test then seeds file rows, builds a listing by hand with entriesOf(),
 * and afterwards looks at the result, the rows and the m_state and m_counts it shares with the
 * comparer.
 */
#include "scan/foldercomparer.h"
#include "scan/scancounts.h"
#include "scan/sstate.h"
#include "scandbfixture.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

using Folder = Scan::Database::FoldersTableRecord;
using M = ScanManagerMessage;

constexpr int Mp = 1;
const QString Root = QStringLiteral("/r");
const QString Sub = QStringLiteral("/r/a");
const QString FilePath = QStringLiteral("/r/a/f");

// With the defaults an entry is a file of 10 bytes, the size seedFile() stores, so naming the path
// alone means an unchanged file.
struct Listed
{
    QString path;
    int type = FolderListing::File;
    qint64 size = 10;
};

// Entries as a listing of the folder gives them.
FolderEntries entriesOf(const QList<Listed> &listed)
{
    FolderEntries entries;
    entries.reserve(listed.size());
    // 90 and 100 are the times seedFile() gives its row, so an entry can differ from that row by
    // type and size but not by time.
    for (const Listed &item : listed)
        entries.add({ item.path, item.type, item.size, 90, 100 });
    entries.sortByPath();
    return entries;
}

// Makes findings comparable as one string. An action name is cut to what follows its last "::",
// which gives "Added /r/a/f" for instance; no findings give an empty string.
QString describe(const ScanMessageFindingList &findings)
{
    QStringList parts;
    for (const auto &f : *findings)
        parts << QStringLiteral("%1 %2").arg(
            ScanManagerMessage::actionName(f->action).section(QLatin1String("::"), -1), f->path);
    return parts.join(QLatin1String(", "));
}

} // namespace

class tst_FolderComparer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileDecisions_data();
    void fileDecisions();
    void unchangedFolderIsNotCompared();
    void rootNeverStoresItsDigest();
    void vanishedActiveFolderCancelsItsUploads();
    void excludedFilesAreRemovedOrCancelled();

private:
    // A subfolder /r/a with one file row in the given state (none for -1).
    int seedFile(int state);
    // Read anew at each call, so a digest or state stored since init() is seen. The row must
    // exist, as the result is dereferenced unchecked.
    Folder subfolder() { return *m_db->folderById(m_sub); }
    int fileState(int id) { return m_db->fileById(id)->state; }

    std::unique_ptr<ScanDbFixture> m_fixture;
    std::unique_ptr<Scan::Database> m_db;
    SState m_state;
    ScanCounts m_counts;
    QList<QList<int>> m_cancelled;
    std::unique_ptr<FolderComparer> m_comparer;
    int m_root = -1;
    int m_sub = -1;
};

void tst_FolderComparer::init()
{
    m_fixture = std::make_unique<ScanDbFixture>();
    bool ok = false;
    m_db = m_fixture->open(&ok);
    QVERIFY(ok);
    m_state = SState();
    m_counts = ScanCounts();
    m_cancelled.clear();
    // m_state and m_counts are reset before this, since the comparer works on these same objects
    // and tests read them after a call.
    m_comparer = std::make_unique<FolderComparer>(
        *m_db, m_state, m_counts, [this](int mountpoint, const QList<int> &files) {
            // A mismatch returns from the callback, not from the test function, and the files are
            // then not recorded. Otherwise each call adds one list, so m_cancelled also shows how
            // many calls were made.
            QCOMPARE(mountpoint, Mp);
            m_cancelled << files;
        });
    m_root = m_db->ensureRootFolder(Root, Mp);
    Folder sub;
    sub.path = Sub;
    sub.parent = m_root;
    sub.mountpoint = Mp;
    sub.checksum = QByteArray("");
    m_sub = m_db->insertFolder(sub);
    QVERIFY(m_root != -1 && m_sub != -1);
}

void tst_FolderComparer::cleanup()
{
    m_comparer.reset();
    m_db.reset();
    m_fixture.reset();
}

// Gives the id of the new row, or -1 for a negative state or a failed update.
int tst_FolderComparer::seedFile(int state)
{
    if (state < 0)
        return -1;
    Scan::Database::FilesTableRecord row;
    row.path = FilePath;
    row.parent = m_sub;
    row.size = 10;
    row.created = 90;
    row.modified = 100;
    row.mountpoint = Mp;
    const int id = m_db->insertFiles({ row }).front();
    // The record is given no state, so the wanted one is set by plain SQL, which can reach any
    // state without going through the steps that lead to it.
    QSqlQuery query(m_db->database());
    if (!query.exec(QStringLiteral("UPDATE files SET state = %1 WHERE id = %2").arg(state).arg(id)))
        return -1;
    return id;
}

void tst_FolderComparer::fileDecisions_data()
{
    QTest::addColumn<int>("rowState"); // -1: no row
    QTest::addColumn<int>("listedType"); // -1: not listed
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<QString>("findings");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("rescanAfterRemoval");

    const int file = FolderListing::File;
    const int folder = FolderListing::Folder;
    const QString added = QStringLiteral("Added /r/a/f");
    // A folder in a file's place is added by the scan after the file's removal.
    // clang-format off
    QTest::newRow("new file") << -1 << file << qint64(10) << added << int(M::Added) << false;
    QTest::newRow("persisted, same") << int(M::Persisted) << file << qint64(10) << QString() << int(M::Persisted) << false;
    QTest::newRow("persisted, grown") << int(M::Persisted) << file << qint64(11) << QStringLiteral("Updated /r/a/f") << int(M::Updated) << false;
    // Nothing changed on disk, but a failed file is taken up again, unlike the persisted one of
    // the same size.
    QTest::newRow("failed, same") << int(M::PersistedError) << file << qint64(10) << QStringLiteral("Updated /r/a/f") << int(M::Updated) << false;
    // Already due for upload, so growing from 10 to 11 bytes brings no second finding.
    QTest::newRow("due, grown") << int(M::Added) << file << qint64(11) << QString() << int(M::Added) << false;
    QTest::newRow("persisted, gone") << int(M::Persisted) << -1 << qint64(0) << QStringLiteral("Removed /r/a/f") << int(M::Removed) << false;
    // A due file is cancelled where a persisted one is removed. In the next row the finding is
    // CancelUpload as well, but the file row gets CancelUpdate.
    QTest::newRow("added, gone") << int(M::Added) << -1 << qint64(0) << QStringLiteral("CancelUpload /r/a/f") << int(M::CancelUpload) << false;
    QTest::newRow("updated, gone") << int(M::Updated) << -1 << qint64(0) << QStringLiteral("CancelUpload /r/a/f") << int(M::CancelUpdate) << false;
    // The path is still listed, but as a folder: the file is removed first, and its parent is
    // noted for another scan after that.
    QTest::newRow("replaced by a folder") << int(M::Persisted) << folder << qint64(0) << QStringLiteral("Removed /r/a/f") << int(M::Removed) << true;
    // clang-format on
}

void tst_FolderComparer::fileDecisions()
{
    QFETCH(int, rowState);
    QFETCH(int, listedType);
    QFETCH(qint64, listedSize);
    QFETCH(QString, findings);
    QFETCH(int, stateAfter);
    QFETCH(bool, rescanAfterRemoval);

    const int row = seedFile(rowState);
    QList<Listed> listed;
    if (listedType != -1)
        listed << Listed { FilePath, listedType, listedSize };
    FolderEntries entries = entriesOf(listed);
    // init() stored an empty digest, so "digest" differs from it and the files are compared.
    const FolderComparison result
        = m_comparer->compare(subfolder(), false, QByteArray("digest"), entries, false, false);

    QVERIFY(result.valid);
    QCOMPARE(result.folder, m_sub);
    QCOMPARE(result.state, int(M::Updated));
    QCOMPARE(describe(result.findings), findings);
    // A new file has no id until compare() inserts its row.
    const int id = row != -1 ? row : m_db->fileByPath(FilePath, m_sub).id;
    QCOMPARE(fileState(id), stateAfter);
    QCOMPARE(result.digest, QByteArray("digest"));
    QCOMPARE(m_comparer->takeRescanAfterRemoval(id), rescanAfterRemoval ? m_sub : -1);
    // Taking the note clears it, so a second call gives -1 even where the first named the folder.
    QCOMPARE(m_comparer->takeRescanAfterRemoval(id), -1);
    // One written row is counted per finding, so "due, grown" counts none although the listed size
    // differs.
    QCOMPARE(m_comparer->rowsWritten(), qint64(result.findings->size()));
}

void tst_FolderComparer::unchangedFolderIsNotCompared()
{
    const int row = seedFile(M::Persisted);
    m_db->setFolderPersisted(m_sub, false);
    // The row has to hold the very digest compare() is given below; otherwise the folder would
    // count as changed.
    m_db->updateChecksum(QByteArray("same"), m_sub, M::Persisted);
    // Grown on disk, yet the digest says nothing changed: its files are not looked at.
    FolderEntries entries = entriesOf({ { FilePath, FolderListing::File, 25 } });
    const FolderComparison result
        = m_comparer->compare(subfolder(), false, QByteArray("same"), entries, false, true);
    QVERIFY(!result.valid);
    QVERIFY(result.findings->isEmpty());
    QCOMPARE(fileState(row), int(M::Persisted));
    // The totals come from the listing even when the comparison is skipped: 25 bytes, not the 10
    // in the row.
    QCOMPARE(m_counts.counts(Mp).files, qint64(1));
    QCOMPARE(m_counts.counts(Mp).bytes, qint64(25));

    // Forced, it is compared.
    FolderEntries again = entriesOf({ { FilePath, FolderListing::File, 25 } });
    const FolderComparison forced
        = m_comparer->compare(subfolder(), false, QByteArray("same"), again, true, false);
    QVERIFY(forced.valid);
    QCOMPARE(describe(forced.findings), QStringLiteral("Updated /r/a/f"));
}

void tst_FolderComparer::rootNeverStoresItsDigest()
{
    FolderEntries entries = entriesOf({ { QStringLiteral("/r/new") } });
    const Folder root = *m_db->folderById(m_root);
    const FolderComparison result = m_comparer->compare(root, true, QByteArray("d"), entries, false, true);
    QVERIFY(result.valid);
    // A digest was passed in, yet the result carries none, and its state is 0 where a subfolder
    // gets Updated.
    QCOMPARE(result.state, 0);
    QVERIFY(result.digest.isEmpty());
    // The subfolder is not listed any more: removed with what it holds.
    QCOMPARE(describe(result.findings), QStringLiteral("Removed /r/a, Added /r/new"));
    // The one change is the added file with its 10 bytes; the removed folder, which holds no files
    // here, adds to neither number.
    QCOMPARE(result.changed, qint64(1));
    QCOMPARE(result.bytes, qint64(10));
}

void tst_FolderComparer::vanishedActiveFolderCancelsItsUploads()
{
    const int row = seedFile(M::Added);
    // The parent is registered before the child, and the file is made active under /r/a. That
    // active file is what turns the removal seen in the previous test into a cancellation.
    m_state.registerFolder(m_root, -1);
    m_state.registerFolder(m_sub, m_root);
    m_state.addActiveFile(row, m_sub);
    FolderEntries entries = entriesOf({});
    const FolderComparison result
        = m_comparer->compare(*m_db->folderById(m_root), true, QByteArray(), entries, false, false);
    // Its removal waits for the upload; the upload is told to stop.
    QVERIFY(result.findings->isEmpty());
    QCOMPARE(m_cancelled, QList<QList<int>> { { row } });
}

void tst_FolderComparer::excludedFilesAreRemovedOrCancelled()
{
    // One file for each outcome: /r/a/f is persisted and gets removed, while /r/a/g stays as
    // inserted, still due, and gets cancelled.
    const int persisted = seedFile(M::Persisted);
    Scan::Database::FilesTableRecord due;
    due.path = QStringLiteral("/r/a/g");
    due.parent = m_sub;
    due.mountpoint = Mp;
    const int added = m_db->insertFiles({ due }).front();
    // The third entry has no row, so excluding it yields no finding.
    FolderEntries entries = entriesOf({ { FilePath }, { due.path }, { QStringLiteral("/r/a/norow") } });
    for (FolderEntries::Entry &entry : entries.entries())
        entry.excluded = true;
    const ScanMessageFindingList findings = m_comparer->handleExcluded(subfolder(), entries);
    QCOMPARE(describe(findings), QStringLiteral("Removed /r/a/f, CancelUpload /r/a/g"));
    QCOMPARE(fileState(persisted), int(M::Removed));
    QCOMPARE(fileState(added), int(M::CancelUpload));
    // Nothing in this test made the file active; handleExcluded() did so while cancelling it.
    QVERIFY(m_state.isFileActive(added));
}

QTEST_GUILESS_MAIN(tst_FolderComparer)
#include "tst_foldercomparer.moc"
