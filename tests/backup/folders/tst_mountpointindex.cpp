/*
 * Checks how a MountpointIndex looks folders up, refuses overlapping paths and decides whether a
 * name is free, with nothing but memory behind it. QtTest runs init before each test function and
 * each data row, so the checks start from the same three folders and may remove some freely.
 * Functions ending in _data supply the rows that their namesakes fetch.
 */
#include "folders/mountpointindex.h"

#include <QtTest>

namespace {

std::unique_ptr<Mountpoint> folder(int id, const QString &name, const QString &path, int kind)
{
    auto mp = std::make_unique<Mountpoint>(name, path, kind);
    mp->id = id;
    return mp;
}

} // namespace

class tst_MountpointIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void removeFreesOnlyThatFolder();
    void conflicts_data();
    void conflicts();
    void freeNames_data();
    void freeNames();

private:
    MountpointIndex m_index;
};

void tst_MountpointIndex::init()
{
    // The index is a member of the test object and outlives a single test, so the previous folders
    // have to go first.
    m_index.clear();
    // Inserted as 3, 1, 2 so that id order and insertion order differ and a mix-up of the two
    // shows.
    m_index.insert(
        folder(3, QStringLiteral("Docs"), QStringLiteral("/home/u/docs"), Mountpoint::BackupFolder));
    m_index.insert(folder(1, QStringLiteral("Sync"), QStringLiteral("/data/Sync"), Mountpoint::SyncFolder));
    m_index.insert(
        folder(2, QStringLiteral("Music"), QStringLiteral("/home/u/music"), Mountpoint::BackupFolder));
}

void tst_MountpointIndex::removeFreesOnlyThatFolder()
{
    QVERIFY(!m_index.remove(99));
    QCOMPARE(m_index.all().size(), size_t(3));
    // Ids in order, folders in the order they came.
    QCOMPARE(m_index.ids().keys(), QList<int>({ 1, 2, 3 }));
    QCOMPARE(m_index.all().front()->name, QStringLiteral("Docs"));

    QVERIFY(m_index.remove(3));
    QVERIFY(!m_index.byId(3));
    QVERIFY(!m_index.hasPath(QStringLiteral("/home/u/docs")));
    QCOMPARE(m_index.byPath(QStringLiteral("/home/u/music"))->id, 2);
    QCOMPARE(m_index.copies().size(), 2);
    QCOMPARE(m_index.copies().front().name, QStringLiteral("Sync"));
    QVERIFY(!m_index.remove(3));
}

void tst_MountpointIndex::conflicts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("refused");

    QTest::newRow("inside a backup folder") << QStringLiteral("/home/u/docs/letters") << true;
    QTest::newRow("around backup folders") << QStringLiteral("/home/u") << true;
    QTest::newRow("inside the sync folder") << QStringLiteral("/data/Sync/photos") << true;
    QTest::newRow("around the sync folder") << QStringLiteral("/data") << false;
    // As text this begins with "/home/u/docs", so the row fails if paths are compared without
    // regard to the separator.
    QTest::newRow("same prefix, other folder") << QStringLiteral("/home/u/docsets") << false;
    QTest::newRow("elsewhere") << QStringLiteral("/srv/backup") << false;
    // The root itself is the caller's duplicate check.
    QTest::newRow("a root itself") << QStringLiteral("/home/u/docs") << false;
}

void tst_MountpointIndex::conflicts()
{
    QFETCH(QString, path);
    QFETCH(bool, refused);
    const Error err = m_index.conflictWith(path);
    // Two comparisons, because an error of some third kind would pass the first one in the rows
    // that expect no refusal.
    QCOMPARE(err.code() == Error::ConflictError, refused);
    QCOMPARE(err.code() == Error::NoError, !refused);
}

void tst_MountpointIndex::freeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("free");

    QTest::newRow("unused") << QStringLiteral("Photos") << QStringLiteral("Photos");
    // An empty result means the name is taken; upper and lower case count as equal.
    QTest::newRow("used, other case") << QStringLiteral("dOCS") << QString();
    QTest::newRow("the sync folder's name") << QStringLiteral("sync") << QStringLiteral("sync");
    QTest::newRow("trailing blanks dropped") << QStringLiteral("Photos  ") << QStringLiteral("Photos");
}

void tst_MountpointIndex::freeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, free);
    QCOMPARE(m_index.freeName(name), free);
}

QTEST_GUILESS_MAIN(tst_MountpointIndex)
#include "tst_mountpointindex.moc"
