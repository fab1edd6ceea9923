/*
 * Builds a small tree from an inline device listing before each test, changes it by merging parsed
 * listings or adding search results, then reads it back through display text, roles and the item
 * pointers behind the indexes. Free helpers write the XML and the search hits, and child() turns a
 * shown name back into an item. The expected row counts depend on the five top-level rows that the
 * init() listing yields. A model tester is attached to the source model and to the revision proxy,
 * so a change announced wrongly can fail a test whose own comparisons hold.
 */
#include "hcfolder.h"
#include "hcmodelfilterproxy.h"
#include "hcsettings.h"
#include "imageloader.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

// The restore tree as the window drives it: listings merged, searches added
// and removed, with the model checked by Qt's model tester throughout.
class TestTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void topLevelIsDevicesThenServiceAreas();
    void mergingTwiceAddsNothing();
    void trashShowsUnfinishedFiles();
    void revisionsAreMergedByNumber();
    void deletedFolderMarksItsSubfolders();
    void serverPaths();
    void searchRowPaging_data();
    void searchRowPaging();
    void removingSearchRowAndSearchingAgain();
    void searchRowNamedLikeADevice();
    void listingReadAsRows();

private:
    treeItem *child(const QModelIndex &parent, const QString &name) const;

    // The order matters: each later member watches an earlier one, and members are destroyed in
    // reverse, so the observers go first even without cleanup().
    std::unique_ptr<treeModel> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<hcModelFilterProxy> m_revisionProxy;
    std::unique_ptr<QAbstractItemModelTester> m_proxyTester;
};

namespace {

// Everything but name, number, state and extra is fixed: folder, hash and a size of 10. The extra
// bytes go after the current revision, where the tests put older revisions. The name is inserted
// unescaped, so it must hold no XML special characters.
QByteArray file(const QString &name, int number, const char *state, const QByteArray &extra = QByteArray())
{
    return "<file name=\"" + name.toUtf8() + "\"><abspath>/anna/PC/Docs</abspath><currentRevision><number>"
        + QByteArray::number(number) + "</number><state>" + state
        + "</state><mime>image/jpeg</mime><md5>0123456789abcdef0123456789abcdef</md5><size>10</size></"
          "currentRevision>"
        + extra + "</file>";
}

// The hash is the same for each number, so the number is all that tells two revisions apart when
// they are merged.
QByteArray revision(int number)
{
    return "<revision><number>" + QByteArray::number(number)
        + "</number><state>COMPLETED</state><md5>0123456789abcdef0123456789abcdef</md5></revision>";
}

HCFolder listing(const QByteArray &body)
{
    return HCFolder::fromXml(body);
}

// Names are numbered from zero, so results(3, "a") gives a0.jpg, a1.jpg and a2.jpg, all in one
// folder and without duplicates.
QList<HCFile> results(int count, const QString &prefix)
{
    QList<HCFile> files;
    for (int i = 0; i < count; ++i) {
        HCFile f;
        f.name = QStringLiteral("%1%2.jpg").arg(prefix).arg(i);
        f.path = QStringLiteral("/anna/PC/Docs");
        files.append(f);
    }
    return files;
}

} // namespace

void TestTreeModel::initTestCase()
{
    // Set before a model exists, since the server paths begin with the user name: serverPaths()
    // expects "anna/PC".
    HCSettings::instance()->setUname(QStringLiteral("anna"));
}

void TestTreeModel::init()
{
    // Three devices go in but only PC and Phone become rows of their own. The one of type harvo is
    // left out at the top level and turns up in the path of the Archive row instead.
    m_model = std::make_unique<treeModel>(nullptr,
        listing("<user><devices><device><name>PC</name><type>LAPTOP</type></device>"
                "<device><name>Harvo</name><type>harvo</type></device>"
                "<device><name>Phone</name><type>IPHONE</type></device></devices></user>"));
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The revision table's proxy follows every change too.
    m_revisionProxy = std::make_unique<hcModelFilterProxy>(hcModelFilterProxy::Revisions);
    m_revisionProxy->setSourceModel(m_model.get());
    m_proxyTester = std::make_unique<QAbstractItemModelTester>(
        m_revisionProxy.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestTreeModel::cleanup()
{
    // The watchers are released before what they watch. Resetting an empty pointer does nothing,
    // so this may run twice for one test, as it does when searchRowNamedLikeADevice() calls it and
    // leaves the proxy pair empty.
    m_proxyTester.reset();
    m_revisionProxy.reset();
    m_tester.reset();
    m_model.reset();
}

// Compares the display text of column 0, row by row, and returns the first match. An invalid
// parent searches the top level.
treeItem *TestTreeModel::child(const QModelIndex &parent, const QString &name) const
{
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (index.data().toString() == name)
            return m_model->itemFromIndex(index);
    }
    return nullptr;
}

void TestTreeModel::topLevelIsDevicesThenServiceAreas()
{
    QStringList names;
    for (int row = 0; row < m_model->rowCount(); ++row)
        names << m_model->index(row, 0).data().toString();
    // Two devices and three service areas make five rows, so the first search row lands at
    // position 5, as the search tests expect.
    QCOMPARE(names, QStringList({ "PC", "Phone", "Photos", "Archive", "Trash" }));
    QCOMPARE(m_model->columnCount(), 10);
    QCOMPARE(m_model->headerData(0, Qt::Vertical), QVariant());
    QCOMPARE(m_model->index(0, 0).data(treeModel::DeviceOrArchiveRole).toBool(), true);
}

void TestTreeModel::mergingTwiceAddsNothing()
{
    treeItem *pc = child(QModelIndex(), QStringLiteral("PC"));
    // The folder and the file are each doubled inside the listing, which is then merged twice.
    // Each is offered four times and has to show once, and the ".." row must not be repeated
    // either.
    const HCFolder folder
        = listing("<folder name=\"PC\"><folders><folder name=\"a\"/><folder name=\"a\"/></folders><files>"
            + file("x.jpg", 1, "COMPLETED") + file("x.jpg", 1, "COMPLETED") + "</files></folder>");
    m_model->mergeFolder(pc, m_model->indexOfItem(pc), folder);
    m_model->mergeFolder(pc, m_model->indexOfItem(pc), folder);
    QStringList names;
    for (int i = 0; i < pc->childCount(); ++i)
        names << pc->child(i)->name();
    QCOMPARE(names, QStringList({ "..", "a", "x.jpg" }));
}

void TestTreeModel::trashShowsUnfinishedFiles()
{
    const QByteArray body = "<folder><files>" + file("done.jpg", 1, "COMPLETED")
        + file("half.jpg", 1, "UPLOADING") + "</files></folder>";
    treeItem *pc = child(QModelIndex(), QStringLiteral("PC"));
    treeItem *trash = child(QModelIndex(), QStringLiteral("Trash"));
    // The index passed is invalid here, yet the rows still have to appear under the given item.
    m_model->mergeFolder(pc, QModelIndex(), listing(body));
    m_model->mergeFolder(trash, QModelIndex(), listing(body));
    QCOMPARE(pc->childCount(), 2); // ".." and done.jpg
    // The "..", done.jpg and half.jpg: the same body that gave the device two rows gives the trash
    // three.
    QCOMPARE(trash->childCount(), 3);
}

void TestTreeModel::revisionsAreMergedByNumber()
{
    treeItem *pc = child(QModelIndex(), QStringLiteral("PC"));
    m_model->mergeFolder(
        pc, QModelIndex(), listing("<folder><files>" + file("x.jpg", 3, "COMPLETED") + "</files></folder>"));
    treeItem *x = child(m_model->indexOfItem(pc), QStringLiteral("x.jpg"));
    // The folder listing already carries the current revision, so the item has its details, but
    // that does not count as having its revision list.
    QVERIFY(x && x->detailed() && !x->revisionsLoaded());
    // Number 3 comes both as the current revision and in the list, so four entries must become
    // three rows, and the second merge must add none.
    const HCFolder revisions
        = listing(file("x.jpg", 3, "COMPLETED", revision(3) + revision(2) + revision(1)));
    m_model->mergeFolder(x, QModelIndex(), revisions);
    m_model->mergeFolder(x, QModelIndex(), revisions);
    QCOMPARE(x->childCount(), 3);
    QVERIFY(x->revisionsLoaded());
    // Column 6 holds the revision number; the highest is expected on top.
    const QModelIndex first = m_model->index(0, 6, m_model->indexOfItem(x));
    QCOMPARE(first.data().toString(), QStringLiteral("3"));
    QVERIFY(m_model->flags(first.sibling(0, 3)) & Qt::ItemIsEditable);
    // Through the revision proxy: Name, Size, Modified and the buttons' column.
    const QModelIndex root = m_revisionProxy->mapFromSource(m_model->indexOfItem(x));
    // The proxy cuts the ten columns to four. Its indexes have to be made from the mapped root,
    // because an index belongs to one model only.
    QCOMPARE(m_revisionProxy->columnCount(root), 4);
    QCOMPARE(m_revisionProxy->rowCount(root), 3);
    QCOMPARE(m_revisionProxy->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Modified"));
    // Column 1 of the proxy is column 2 of the item, so column numbers cannot be carried from one
    // to the other.
    QCOMPARE(m_revisionProxy->index(0, 1, root).data().toString(), x->child(0)->data(2).toString());
    QCOMPARE(m_revisionProxy->index(0, 3, root).data(), QVariant());
    QCOMPARE(m_revisionProxy->index(0, 1, root).data(Qt::TextAlignmentRole).toInt(),
        int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(m_revisionProxy->index(0, 0, root).data(Qt::DecorationRole), QVariant());
}

void TestTreeModel::deletedFolderMarksItsSubfolders()
{
    treeItem *pc = child(QModelIndex(), QStringLiteral("PC"));
    m_model->mergeFolder(pc, QModelIndex(),
        listing("<folder><folders><folder name=\"gone\" deleted=\"1\"/></folders></folder>"));
    treeItem *gone = child(m_model->indexOfItem(pc), QStringLiteral("gone"));
    QVERIFY(gone->deleted());
    // The inner folder has no deleted attribute and comes in a later listing, so its mark can only
    // be taken from the parent.
    m_model->mergeFolder(
        gone, QModelIndex(), listing("<folder><folders><folder name=\"inner\"/></folders></folder>"));
    QVERIFY(child(m_model->indexOfItem(gone), QStringLiteral("inner"))->deleted());
}

void TestTreeModel::serverPaths()
{
    // The Archive row sits at the top level but its path runs through the Harvo device. Paths
    // carry no leading slash.
    QCOMPARE(
        child(QModelIndex(), QStringLiteral("Archive"))->remotePath(), QStringLiteral("anna/Harvo/archive"));
    QCOMPARE(child(QModelIndex(), QStringLiteral("PC"))->remotePath(), QStringLiteral("anna/PC"));
    HCFile found;
    found.name = QStringLiteral("N");
    found.path = QStringLiteral("/anna/PC/Docs");
    const int row = m_model->addSearchResults({ found }, QStringLiteral("N"));
    treeItem *result = m_model->itemFromIndex(m_model->index(0, 0, m_model->index(row, 0)));
    // The path is made from the hit's own folder and name, not from the search row above it:
    // "/anna/PC/Docs" and "N" give "anna/PC/Docs/N".
    QCOMPARE(result->remotePath(), QStringLiteral("anna/PC/Docs/N"));
    // The hit was given no revision, and column 6 then reads 0.
    QCOMPARE(result->data(6).toString(), QStringLiteral("0"));
    treeItem *pc = child(QModelIndex(), QStringLiteral("PC"));
    m_model->mergeFolder(
        pc, QModelIndex(), listing("<folder><files>" + file("x.jpg", 1, "COMPLETED") + "</files></folder>"));
    // The file was merged directly under PC, but its abspath names Docs. The abspath decides, not
    // the place in the tree.
    QCOMPARE(child(m_model->indexOfItem(pc), QStringLiteral("x.jpg"))->remotePath(),
        QStringLiteral("anna/PC/Docs/x.jpg"));
}

void TestTreeModel::searchRowPaging_data()
{
    QTest::addColumn<int>("results");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("asks");
    // With 100 results, reading row 91 asks for more and row 90 does not, which fixes the edge on
    // both sides. With 57 results even the last row asks for nothing.
    QTest::newRow("row 91 of 100") << 100 << 91 << true;
    QTest::newRow("row 90 of 100") << 100 << 90 << false;
    QTest::newRow("last of 57") << 57 << 56 << false;
}

void TestTreeModel::searchRowPaging()
{
    QFETCH(int, results);
    QFETCH(int, row);
    QFETCH(bool, asks);
    // The global qualifier is needed because the fetched variable of the same name hides the
    // function.
    const int position
        = m_model->addSearchResults(::results(results, QStringLiteral("r")), QStringLiteral("r"));
    const QModelIndex searchRow = m_model->index(position, 0);
    QSignalSpy more(m_model->itemFromIndex(searchRow), &treeItem::searchMorePlease);
    // Reading the decoration is what sets off the request; the value itself is not used. The event
    // loop then runs once, so that a request posted to it would be counted as well.
    m_model->index(row, 0, searchRow).data(Qt::DecorationRole);
    QCoreApplication::processEvents();
    QCOMPARE(more.count(), asks ? 1 : 0);
}

void TestTreeModel::removingSearchRowAndSearchingAgain()
{
    QSignalSpy removed(m_model.get(), &treeModel::removedSearch);
    int position = m_model->addSearchResults(results(3, QStringLiteral("a")), QStringLiteral("cat"));
    QCOMPARE(position, 5);
    QCOMPARE(m_model->index(position, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // Unchecking the row is how a search is removed through the model. The signal then carries the
    // bare search text, "cat", not the label of the row.
    QVERIFY(m_model->setData(m_model->index(position, 0), int(Qt::Unchecked), Qt::CheckStateRole));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("cat"));
    QCOMPARE(m_model->rowCount(), 5);
    position = m_model->addSearchResults(results(2, QStringLiteral("b")), QStringLiteral("cat"));
    // Only the two new hits may be there; five would mean that the three from the removed search
    // had survived.
    QCOMPARE(m_model->rowCount(m_model->index(position, 0)), 2);
    // A second text replaces the older row: one search row at a time.
    position = m_model->addSearchResults(results(1, QStringLiteral("c")), QStringLiteral("dog"));
    QCOMPARE(m_model->rowCount(), 6);
    QCOMPARE(m_model->itemFromIndex(m_model->index(5, 0))->searchText(), QStringLiteral("dog"));
    QCOMPARE(m_model->searchRowCount(), 1);
}

void TestTreeModel::searchRowNamedLikeADevice()
{
    // A device may carry any name, that of a search row too: the row is not
    // added beside it, and the model stays whole.
    cleanup();
    // The device name equals the label of a search for "cat", leading space included. No proxy is
    // built for this model.
    m_model = std::make_unique<treeModel>(nullptr,
        listing("<user><devices><device><name> Search : cat</name><type>LAPTOP</type></device>"
                "</devices></user>"));
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A refusal is reported as -1, and the four rows, one device and three service areas, stay as
    // they are. A search for another text still gets its row afterwards.
    QCOMPARE(m_model->addSearchResults(results(2, QStringLiteral("a")), QStringLiteral("cat")), -1);
    QCOMPARE(m_model->rowCount(), 4);
    QCOMPARE(m_model->searchRowCount(), 0);
    QVERIFY(m_model->addSearchResults(results(1, QStringLiteral("b")), QStringLiteral("dog")) >= 0);
    QCOMPARE(m_model->rowCount(), 5);
}

void TestTreeModel::listingReadAsRows()
{
    treeItem *pc = child(QModelIndex(), QStringLiteral("PC"));
    const QByteArray body = "<folder><folders><folder name=\"a\"/></folders><files>"
        + file("x.jpg", 1, "COMPLETED") + file("half.jpg", 1, "UPLOADING") + "</files></folder>";
    QString error;
    // A body that does not read leaves the node as it was.
    QVERIFY(!m_model->mergeListing(pc, QStringLiteral("anna/PC"), body.left(body.size() - 20), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(pc->childCount(), 0);
    QVERIFY(m_model->mergeListing(pc, QStringLiteral("anna/PC"), body, &error));
    // Merging the same body again must add nothing. The unfinished half.jpg is left out, as with
    // mergeFolder().
    QVERIFY(m_model->mergeListing(pc, QStringLiteral("anna/PC"), body, &error));
    QStringList names;
    for (int i = 0; i < pc->childCount(); ++i)
        names << pc->child(i)->name();
    QCOMPARE(names, QStringList({ "..", "a", "x.jpg" }));
    // A file's own listing brings its revisions the same way.
    treeItem *x = pc->child(2);
    // The listing raises the current revision from 1 to 2 and adds the older 1, which makes two
    // rows under the file.
    QVERIFY(m_model->mergeListing(x, x->remotePath(), file("x.jpg", 2, "COMPLETED", revision(1)), &error));
    QCOMPARE(x->childCount(), 2);
}

// The test class is declared in this source file, so its moc output has to be included after it
// for the slots to be found.
QTEST_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
