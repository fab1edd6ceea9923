/*
 * Checks a lazily filled folder tree with exclude check boxes, and its sorting proxy, against real
 * folders on disk. init() builds the folders under one root, names that root as the drive, and
 * loads a MountpointModel in which Pics is already excluded. A click in the tree stays pending
 * until commitExcludes() emits updatedExcludes(). Where the two models are connected, the
 * MountpointModel answers with excludesAdded(), and that echo clears the pending state. The drive
 * roots are static state shared by the models, so they are set before a model is built and emptied
 * in cleanup().
 */
#include "backup/mountpointmodel.h"
#include "hfilesystemitem.h"
#include "hfilesystemmodel.h"
#include "hfilesystemproxymodel.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The proxy's order, open for the strict-weak-order check.
class OpenProxy : public HFileSystemProxyModel
{
public:
    using HFileSystemProxyModel::lessThan;
};

class TestHFileSystemModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsLazilyFoldersFirst();
    void systemFoldersOnlyHideDirectlyInADrive();
    void pendingChangesUntilConfirmed();
    void belowAnExcludedFolderNothingToggles();
    void protectedFolderStaysExcluded();
    void sortIsAStrictWeakOrder_data();
    void sortIsAStrictWeakOrder();

private:
    void makeFile(const QString &relative, int size = 0);
    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    // Lives as long as the test object; the drive folder inside it is built and removed anew
    // around each test.
    QTemporaryDir m_dir;
    QString m_root;
    MountpointModel *m_folders = nullptr;
    HFileSystemModel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
};

// Writes a file of the given size in bytes. Its folder must already exist, since opening a file
// creates no folders.
void TestHFileSystemModel::makeFile(const QString &relative, int size)
{
    QFile file(path(relative));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

void TestHFileSystemModel::init()
{
    // The temporary path may run through a symbolic link. The tests compare paths as strings, so
    // the root has to be in its resolved form.
    m_root = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/drive");
    QDir().mkpath(m_root + QStringLiteral("/Docs/Old/Deep"));
    QDir().mkpath(m_root + QStringLiteral("/Pics/2024"));
    // The same system name is made twice, directly in the drive and again inside Docs, since just
    // the first may be hidden.
    QDir().mkpath(m_root + QStringLiteral("/System Volume Information"));
    QDir().mkpath(m_root + QStringLiteral("/Docs/System Volume Information"));
    QDir().mkpath(m_root + QStringLiteral("/Data"));
    makeFile(QStringLiteral("a.txt"), 10);
    makeFile(QStringLiteral("Docs/z.txt"), 300);
    makeFile(QStringLiteral("Docs/b.txt"), 5);
    makeFile(QStringLiteral(".hidden"), 1);
    HFileSystemModel::setDriveRoots({ m_root });
    m_folders = new MountpointModel;
    HExcluder::HExcludes excludes;
    // Pics starts as a confirmed exclude, unlike the pending ones that the tests make by clicking.
    excludes.insert(1, path(QStringLiteral("Pics")));
    m_folders->excludeList(excludes, Error());
    // Docs is the folder to start from and Data the one that can't be unexcluded. The model works
    // with m_folders, so that object has to outlive it.
    m_model = new HFileSystemModel(path(QStringLiteral("Docs")), m_folders, path(QStringLiteral("Data")));
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestHFileSystemModel::cleanup()
{
    // Users go before what they use: the tester watches the model, and the model works with
    // m_folders.
    delete m_tester;
    delete m_model;
    delete m_folders;
    HFileSystemModel::setDriveRoots({});
    // Without this, files of one test would still be there when the next init() builds its tree.
    QDir(m_root).removeRecursively();
}

void TestHFileSystemModel::listsLazilyFoldersFirst()
{
    // One drive root gives one top row.
    QCOMPARE(m_model->rowCount(), 1);
    // Expanding lists the levels on the way and Docs itself, so its children can be read below
    // without a fetchMore().
    const QModelIndex docs = m_model->expandToPath(path(QStringLiteral("Docs")));
    QVERIFY(docs.isValid());
    QCOMPARE(m_model->pathAt(docs), path(QStringLiteral("Docs")));
    QCOMPARE(m_model->currentPath(), path(QStringLiteral("Docs")));
    QStringList names;
    for (int row = 0; row < m_model->rowCount(docs); ++row) {
        const QModelIndex child = m_model->index(row, 0, docs);
        names << QStringLiteral("%1%2").arg(
            m_model->isFolderAt(child) ? "d:" : "f:", m_model->data(child).toString());
    }
    // Old, the nested System Volume Information, b.txt and z.txt. Folders take rows 0 and 1 and
    // files rows 2 and 3; the order within each pair is left open.
    QCOMPARE(names.size(), 4);
    QVERIFY(names.indexOf(QStringLiteral("d:Old")) < 2);
    QVERIFY(names.indexOf(QStringLiteral("f:b.txt")) >= 2);
    // A folder is listed when a view opens it, once.
    const QModelIndex old = m_model->indexForPath(path(QStringLiteral("Docs/Old")));
    // True before the folder is listed, so that a view offers to open it.
    QVERIFY(m_model->hasChildren(old));
    m_model->fetchMore(old);
    // Deep is the one entry. The second fetchMore() below must not add it again.
    QCOMPARE(m_model->rowCount(old), 1);
    QVERIFY(!m_model->canFetchMore(old));
    m_model->fetchMore(old);
    QCOMPARE(m_model->rowCount(old), 1);
    QVERIFY(!m_model->indexForPath(QString()).isValid());
    QVERIFY(!m_model->expandToPath(path(QStringLiteral("missing/x"))).isValid());
    // Row 1 is a folder, and a folder shows no text in the size column.
    QCOMPARE(m_model->data(m_model->index(1, 1, docs)).toString(), QString());
}

void TestHFileSystemModel::systemFoldersOnlyHideDirectlyInADrive()
{
    const QModelIndex drive = m_model->index(0, 0);
    m_model->fetchMore(drive);
    QStringList top;
    for (int row = 0; row < m_model->rowCount(drive); ++row)
        top << m_model->data(m_model->index(row, 0, drive)).toString();
    QVERIFY(!top.contains(QStringLiteral("System Volume Information")));
    // A leading dot doesn't hide an entry from the tree; just the system names are left out.
    QVERIFY(top.contains(QStringLiteral(".hidden")));
    // One level further down the name no longer hides the folder.
    QVERIFY(m_model->expandToPath(path(QStringLiteral("Docs/System Volume Information"))).isValid());
    QVERIFY(HFileSystemItem::isHiddenSystemName(QStringLiteral("$RECYCLE.BIN")));
    QVERIFY(!HFileSystemItem::isHiddenSystemName(QStringLiteral("recovery")));
}

void TestHFileSystemModel::pendingChangesUntilConfirmed()
{
    // These two connections close the loop from commit to echo. Everything runs on one thread, so
    // the echo has arrived by the time commitExcludes() returns.
    connect(m_model, &HFileSystemModel::updatedExcludes, m_folders, &MountpointModel::updateExcludes);
    connect(m_folders, &MountpointModel::excludesAdded, m_model, &HFileSystemModel::excludesAdded);
    QSignalSpy commits(m_model, &HFileSystemModel::updatedExcludes);
    QSignalSpy changed(m_model, &HFileSystemModel::modelchanged);
    const QModelIndex old = m_model->expandToPath(path(QStringLiteral("Docs/Old")));
    QCOMPARE(m_model->data(old, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(m_model->setData(old, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(m_model->data(old, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(m_model->data(old, Qt::ToolTipRole).toString(),
        QStringLiteral("Exclude added. To confirm press 'Apply'"));
    const QModelIndex docs = m_model->indexForPath(path(QStringLiteral("Docs")));
    // A pending exclude already marks the folders above it as partly checked, before anything is
    // committed.
    QCOMPARE(m_model->data(docs, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    // A second click takes the pending change back.
    QVERIFY(m_model->setData(old, Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!m_model->hasUncommittedExcludes());
    QVERIFY(m_model->setData(old, Qt::Checked, Qt::CheckStateRole));
    // Three clicks, so three change signals: on, off and on again. None of them may send the
    // excludes out.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(commits.size(), 0);

    m_model->commitExcludes();
    QCOMPARE(commits.size(), 1);
    // The backup folder model echoed the path; the pending look is gone.
    QVERIFY(!m_model->hasUncommittedExcludes());
    QCOMPARE(m_model->data(old, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(m_model->data(old, Qt::ToolTipRole).toString(), QStringLiteral("Excluded by you"));
    QVERIFY(m_folders->currentExcludes().values().contains(path(QStringLiteral("Docs/Old"))));

    // A new pending exclude, so that there is something to cancel.
    m_model->setData(
        m_model->indexForPath(path(QStringLiteral("Docs/z.txt"))), Qt::Checked, Qt::CheckStateRole);
    m_model->cancelExcludes();
    QVERIFY(!m_model->hasUncommittedExcludes());
}

void TestHFileSystemModel::belowAnExcludedFolderNothingToggles()
{
    const QModelIndex drive = m_model->index(0, 0);
    m_model->fetchMore(drive);
    const QModelIndex pics = m_model->indexForPath(path(QStringLiteral("Pics")));
    QCOMPARE(m_model->data(pics, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(m_model->data(pics, Qt::ToolTipRole).toString(), QStringLiteral("Excluded by you"));
    // The drive isn't excluded itself; it is partly checked because Pics below it is.
    QCOMPARE(m_model->data(drive, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    const QModelIndex year = m_model->expandToPath(path(QStringLiteral("Pics/2024")));
    QVERIFY(year.isValid());
    QCOMPARE(m_model->data(year, Qt::ToolTipRole).toString(), QStringLiteral("A folder above is excluded"));
    // The exclude belongs to Pics, so its child refuses the click. To get 2024 back, Pics itself
    // has to be unchecked.
    QVERIFY(!m_model->setData(year, Qt::Unchecked, Qt::CheckStateRole));
    // Unexcluding the folder itself is a pending removal.
    QVERIFY(m_model->setData(pics, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(m_model->pendingRemovals(), QSet<QString> { path(QStringLiteral("Pics")) });
    // The box follows the pending state at once, although m_folders still holds the exclude.
    QCOMPARE(m_model->data(pics, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
}

void TestHFileSystemModel::protectedFolderStaysExcluded()
{
    const QModelIndex data = m_model->expandToPath(path(QStringLiteral("Data")));
    QVERIFY(data.isValid());
    // Data isn't in the exclude list that init() loads. It is checked because the constructor was
    // given it as the protected folder.
    QCOMPARE(m_model->data(data, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(m_model->data(data, Qt::ToolTipRole).toString(),
        QStringLiteral("The client application data folder. Cannot be unexcluded"));
    QVERIFY(!m_model->setData(data, Qt::Unchecked, Qt::CheckStateRole));
    // Other folders are free.
    QVERIFY(m_model->setData(
        m_model->indexForPath(path(QStringLiteral("Docs"))), Qt::Checked, Qt::CheckStateRole));
}

void TestHFileSystemModel::sortIsAStrictWeakOrder_data()
{
    // The sort order travels as an int because QFETCH needs the exact type the column was declared
    // with. The test turns it back into a Qt::SortOrder.
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::newRow("name ascending") << 0 << int(Qt::AscendingOrder);
    QTest::newRow("name descending") << 0 << int(Qt::DescendingOrder);
    QTest::newRow("size ascending") << 1 << int(Qt::AscendingOrder);
    QTest::newRow("type descending") << 2 << int(Qt::DescendingOrder);
}

void TestHFileSystemModel::sortIsAStrictWeakOrder()
{
    QFETCH(int, column);
    QFETCH(int, order);
    // Pics becomes a second drive, so that drives are compared with one another as well.
    HFileSystemModel::setDriveRoots({ m_root, path(QStringLiteral("Pics")) });
    HFileSystemModel model(m_root, m_folders);
    model.expandToPath(path(QStringLiteral("Docs")));
    model.fetchMore(model.index(0, 0));
    OpenProxy proxy;
    proxy.setSourceModel(&model);
    // Sorting comes before the checks so that lessThan() runs with the column and direction under
    // test.
    proxy.sort(column, Qt::SortOrder(order));
    // Every index of the tree listed so far, drives included.
    QModelIndexList all;
    // A lambda can't call itself by its own name, hence the std::function. It collects indexes in
    // the sorted column but descends through column 0, where this tree's children hang. It fetches
    // nothing, so unlisted folders end the walk.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, column, parent);
            all << index;
            walk(model.index(row, 0, parent));
        }
    };
    walk(QModelIndex());
    // Guards against a tree that was barely listed, for which the loops below would prove little.
    QVERIFY(all.size() > 8);
    // Checks the three rules a sort relies on: nothing is less than itself, no two entries are
    // each less than the other, and a < b with b < c gives a < c. A comparison that breaks them
    // leaves the result of a sort undefined.
    for (const QModelIndex &a : all) {
        QVERIFY(!proxy.lessThan(a, a));
        for (const QModelIndex &b : all) {
            QVERIFY2(!(proxy.lessThan(a, b) && proxy.lessThan(b, a)),
                qPrintable(model.pathAt(a) + QStringLiteral(" / ") + model.pathAt(b)));
            for (const QModelIndex &c : all) {
                if (proxy.lessThan(a, b) && proxy.lessThan(b, c))
                    QVERIFY(proxy.lessThan(a, c));
            }
        }
    }
    if (column == 0) {
        // Folders come before files in both directions.
        const QModelIndex docs = proxy.mapFromSource(model.indexForPath(path(QStringLiteral("Docs"))));
        // Once a file has been seen, no folder may follow it. This reads the rows as the proxy
        // shows them, so it covers the sorted result and not just lessThan().
        bool seenFile = false;
        for (int row = 0; row < proxy.rowCount(docs); ++row) {
            const bool folder = model.isFolderAt(proxy.mapToSource(proxy.index(row, 0, docs)));
            QVERIFY(!(folder && seenFile));
            seenFile = seenFile || !folder;
        }
    }
}

QTEST_MAIN(TestHFileSystemModel)
#include "tst_hfilesystemmodel.moc"
