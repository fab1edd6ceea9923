/*
 * Compares a read of the rows to compare that is given only a database path with the read made by
 * the HSyncDatabase that owns the file. Rows are stored through the owner, then the static
 * forEachFileToCompare passes them to a callback and returns an Outcome, with an optional error
 * text. The cases cover equal values, what a reader sees while the owner is writing, and files
 * that must be refused without calling the callback. A new fixture and database are made before
 * each case.
 */
#include "db/comparerowread.h"
#include "syncdbfixture.h"

#include <QtTest>

using HDao::CompareRowRead;

// The confirmation's rows read on a connection of their own: the same rows
// and values as the owner's read, and only what is committed.
class tst_CompareRowRead : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsWhatTheOwnersReadReads_data();
    void readsWhatTheOwnersReadReads();
    void seesOnlyCommittedRowsWithoutHoldingUpTheWriter();
    void refusesWhatItCannotReadAsALog_data();
    void refusesWhatItCannotReadAsALog();

private:
    void addFile(const QString &relative, FileState state, const QString &checksum, qint64 modified);
    static QStringList describe(const QList<HSyncFile> &rows);

    // Declared before the database, so that on destruction the database goes first even if
    // cleanup() did not run.
    std::unique_ptr<SyncDbFixture> m_fixture;
    std::unique_ptr<HDao::HSyncDatabase> m_db;
};

void tst_CompareRowRead::init()
{
    m_fixture = std::make_unique<SyncDbFixture>();
    bool ok = false;
    m_db = m_fixture->open(&ok);
    // A failure here makes Qt Test skip the test function, so the cases may use m_db without
    // checking it.
    QVERIFY(ok);
}

void tst_CompareRowRead::cleanup()
{
    m_db.reset();
    m_fixture.reset();
}

// The size is the length of the relative path in UTF-16 units, so "a.txt" gives 5 and "kept.txt"
// gives 8, and a size read from the wrong row shows up. A failing QVERIFY leaves only this helper,
// and the calling test goes on.
void tst_CompareRowRead::addFile(
    const QString &relative, FileState state, const QString &checksum, qint64 modified)
{
    HSyncFile file;
    file.setLocalPath(m_fixture->local(relative));
    file.setRemotePath(m_fixture->remote(relative));
    file.setLocalSize(relative.size());
    file.setModified(modified);
    file.setChecksum(checksum);
    file.setState(state);
    QVERIFY(m_db->insertFile(file));
}

// Turns each row into one line of text, so that a failed comparison prints readable values. A null
// and an empty checksum would print alike, hence the separate null flag.
QStringList tst_CompareRowRead::describe(const QList<HSyncFile> &rows)
{
    QStringList lines;
    for (const HSyncFile &row : rows)
        lines << QStringLiteral("%1|%2|%3|%4|%5|%6|null:%7")
                     .arg(row.localPath(), row.remotePath())
                     .arg(row.localSize())
                     .arg(row.modified())
                     .arg(row.checksum())
                     .arg(row.state())
                     .arg(row.checksum().isNull());
    // The two reads are not required to agree on order, only on content.
    lines.sort();
    return lines;
}

void tst_CompareRowRead::readsWhatTheOwnersReadReads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<qint64>("modified");

    QTest::newRow("plain") << QStringLiteral("a.txt") << QStringLiteral("c1") << qint64(1700000000);
    QTest::newRow("outside Latin-1") << QStringLiteral("Früh/日本語 ☃.txt") << QStringLiteral("c2")
                                     << qint64(1);
    // The emoji takes two UTF-16 units, so the stored size of this row is 6 + 2 + 4 = 12.
    QTest::newRow("outside the BMP") << QStringLiteral("emoji 😀.txt") << QStringLiteral("c3") << qint64(0);
    // A null checksum must come back null, not empty, and a negative time must keep its sign.
    QTest::newRow("no checksum") << QStringLiteral("b.txt") << QString() << qint64(-5);
    // 4102444800 is above 2147483647, so a time cut to 32 bits would not match.
    QTest::newRow("after 2038") << QStringLiteral("c.txt") << QStringLiteral("c4") << qint64(4102444800);
}

void tst_CompareRowRead::readsWhatTheOwnersReadReads()
{
    QFETCH(QString, path);
    QFETCH(QString, checksum);
    QFETCH(qint64, modified);
    addFile(path, UpdatedFileState, checksum, modified);
    // Rows of other states are not compared.
    addFile(QStringLiteral("down.txt"), DownloadingFileState, QStringLiteral("d"), 2);
    addFile(QStringLiteral("kept.txt"), UpdatedFileState, QStringLiteral("k"), 3);

    QList<HSyncFile> owners;
    QVERIFY(m_db->forEachFileToCompare([&owners](const HSyncFile &row) { owners.append(row); }));
    QList<HSyncFile> own;
    QString error;
    QCOMPARE(CompareRowRead::forEachFileToCompare(
                 m_fixture->path(), [&own](const HSyncFile &row) { own.append(row); }, &error),
        CompareRowRead::Outcome::Read);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The test's own row and kept.txt. Without this count two empty reads would agree as well.
    QCOMPARE(owners.size(), 2);
    QCOMPARE(describe(own), describe(owners));
}

void tst_CompareRowRead::seesOnlyCommittedRowsWithoutHoldingUpTheWriter()
{
    addFile(QStringLiteral("committed.txt"), UpdatedFileState, QStringLiteral("c"), 1);
    QVERIFY(m_db->beginTransaction());
    addFile(QStringLiteral("pending.txt"), UpdatedFileState, QStringLiteral("p"), 2);
    QStringList seen;
    bool written = false;
    // When the first row arrives, the callback stores during.txt and commits it together with
    // pending.txt. The running statement keeps the snapshot it began with, so it still delivers
    // committed.txt alone. The read that follows finds all three.
    QCOMPARE(CompareRowRead::forEachFileToCompare(m_fixture->path(),
                 [&](const HSyncFile &row) {
                     seen << row.localPath();
                     // The owner writes and commits while the read is inside its statement.
                     if (!written) {
                         // Set before the write, so a second row would not start another one.
                         written = true;
                         addFile(QStringLiteral("during.txt"), UpdatedFileState, QStringLiteral("w"), 3);
                         QVERIFY(m_db->endTransaction(true));
                     }
                 }),
        CompareRowRead::Outcome::Read);
    // Shows that the commit really took place inside the read. If no row had come, the callback
    // would not have run.
    QVERIFY(written);
    QCOMPARE(seen, QStringList { m_fixture->local(QStringLiteral("committed.txt")) });
    int rows = 0;
    QCOMPARE(CompareRowRead::forEachFileToCompare(m_fixture->path(), [&rows](const HSyncFile &) { ++rows; }),
        CompareRowRead::Outcome::Read);
    QCOMPARE(rows, 3);
}

void tst_CompareRowRead::refusesWhatItCannotReadAsALog_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("missing file") << QStringLiteral("missing");
    QTest::newRow("rollback journal") << QStringLiteral("delete");
    QTest::newRow("not a database") << QStringLiteral("garbage");
}

void tst_CompareRowRead::refusesWhatItCannotReadAsALog()
{
    QFETCH(QString, what);
    addFile(QStringLiteral("a.txt"), UpdatedFileState, QStringLiteral("c"), 1);
    QString path = m_fixture->path();
    if (what == QLatin1String("missing")) {
        path += QStringLiteral(".absent");
    } else if (what == QLatin1String("delete")) {
        // SQLite cannot leave WAL mode while another connection has the file open, so the owner
        // closes first.
        m_db.reset();
        QVERIFY(m_fixture->exec({ QStringLiteral("PRAGMA journal_mode=DELETE") }));
    } else {
        path += QStringLiteral(".bad");
        QFile bad(path);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // Long enough for a database header, but without SQLite's signature. The file closes at
        // the end of this block, before the read opens it.
        bad.write(QByteArray(8192, 'x'));
    }
    int rows = 0;
    QString error;
    QCOMPARE(CompareRowRead::forEachFileToCompare(
                 path, [&rows](const HSyncFile &) { ++rows; }, &error),
        CompareRowRead::Outcome::Unavailable);
    QCOMPARE(rows, 0);
    QVERIFY(!error.isEmpty());
    // Never made by the read.
    if (what == QLatin1String("missing"))
        QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(tst_CompareRowRead)
#include "tst_comparerowread.moc"
