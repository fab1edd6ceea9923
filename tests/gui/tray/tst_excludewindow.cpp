// The exclusion window of a backup folder shows that folder's own tree and
// takes ticks only there: an exclude above the folder would stop it, and
// one beside it would change another folder's backup.
#include "backup/mountpointmodel.h"
#include "hfilesystemmodel.h"
#include "tray/hexcludewidget.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// Builds a small directory tree under a temporary drive and checks that an HExcludeWidget opened
// on one folder of it lists and ticks just that folder and what lies below it. init() and
// cleanup() run around each test row, so every row gets a fresh folder model and window over the
// same directories. The drive roots are set through a static call, so they are in place before the
// window is built and are emptied once it is gone. One test ticks a path inside and follows it to
// the commit signal; the other asks for paths outside and expects invalid indexes and nothing
// pending.
class tst_ExcludeWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showsOnlyTheFoldersOwnTree();
    void nothingOutsideTheFolderTakesATick_data();
    void nothingOutsideTheFolderTakesATick();

private:
    // An empty relative path gives the drive itself without a trailing slash, which the row for
    // the drive needs; "demo" gives the drive followed by "/demo".
    QString drivePath(const QString &relative) const
    {
        return relative.isEmpty() ? m_drive : m_drive + QLatin1Char('/') + relative;
    }

    QTemporaryDir m_dir;
    QString m_drive;
    // The window holds a raw pointer to this model, so the model is declared first: members are
    // destroyed in reverse order, and cleanup() keeps to the same order.
    std::unique_ptr<MountpointModel> m_folders;
    std::unique_ptr<HExcludeWidget> m_window;
};

void tst_ExcludeWindow::init()
{
    // The tests compare paths as plain strings, so symbolic links in the temporary directory's own
    // path are resolved here.
    m_drive = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/home");
    // mkpath() also succeeds on directories that exist, so running this again for each row over
    // the same m_dir does no harm.
    for (const char *folder :
        { "demo/Documents/Letters", "demo/Documents/Old/Deep", "demo/Documents2", "demo/Pictures/2025" })
        QVERIFY(QDir().mkpath(drivePath(QString::fromLatin1(folder))));
    HFileSystemModel::setDriveRoots({ m_drive });
    m_folders = std::make_unique<MountpointModel>();
    m_window = std::make_unique<HExcludeWidget>(drivePath(QStringLiteral("demo/Documents")), m_folders.get());
}

void tst_ExcludeWindow::cleanup()
{
    m_window.reset();
    m_folders.reset();
    HFileSystemModel::setDriveRoots({});
}

void tst_ExcludeWindow::showsOnlyTheFoldersOwnTree()
{
    HFileSystemModel *model = m_window->model();
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex top = model->index(0, 0);
    QCOMPARE(model->pathAt(top), drivePath(QStringLiteral("demo/Documents")));
    QVERIFY(!model->isDriveAt(top));
    QStringList names;
    for (int row = 0; row < model->rowCount(top); ++row)
        names << model->data(model->index(row, 0, top)).toString();
    // The order of the rows is not part of the check, only the set of names; Documents2 must not
    // be among them.
    names.sort();
    QCOMPARE(names, (QStringList { QStringLiteral("Letters"), QStringLiteral("Old") }));
    // The view starts at the folder, open.
    QCOMPARE(m_window->view()->model()->rowCount(), 1);
    QVERIFY(m_window->view()->isExpanded(m_window->view()->model()->index(0, 0)));

    // A tick inside goes to the backup folder model as before.
    QSignalSpy commits(model, &HFileSystemModel::updatedExcludes);
    const QModelIndex deep = model->expandToPath(drivePath(QStringLiteral("demo/Documents/Old/Deep")));
    QVERIFY(deep.isValid());
    QVERIFY(model->setData(deep, Qt::Checked, Qt::CheckStateRole));
    m_window->applyButton()->click();
    QCOMPARE(commits.size(), 1);
    // The whole committed list is compared, so a tick on Deep must not bring in its parent Old or
    // the folder itself.
    QCOMPARE(commits.at(0).at(0).value<HExcluder::HExcludes>().values(),
        QStringList { drivePath(QStringLiteral("demo/Documents/Old/Deep")) });
}

void tst_ExcludeWindow::nothingOutsideTheFolderTakesATick_data()
{
    QTest::addColumn<QString>("outside");
    QTest::newRow("the drive") << QString();
    QTest::newRow("the folder above") << "demo";
    QTest::newRow("a folder beside") << "demo/Pictures";
    QTest::newRow("below a folder beside") << "demo/Pictures/2025";
    // This path starts with the folder's path as a string, so a prefix test without the separator
    // would let it in.
    QTest::newRow("a name that only begins alike") << "demo/Documents2";
}

void tst_ExcludeWindow::nothingOutsideTheFolderTakesATick()
{
    QFETCH(QString, outside);
    HFileSystemModel *model = m_window->model();
    const QString path = drivePath(outside);
    // Each of the three ways to reach an index by path has to refuse, not just the one the view
    // happens to use.
    QVERIFY(!model->expandToPath(path).isValid());
    QVERIFY(!model->indexForPath(path).isValid());
    QVERIFY(!model->setCurrentPath(path).isValid());
    // Nothing listed anywhere in the tree lies outside the folder.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const QString listed = model->pathAt(index);
            // The slash at the end of the prefix keeps a listed Documents2 from passing as
            // something below Documents.
            QVERIFY2(listed == drivePath(QStringLiteral("demo/Documents"))
                    || listed.startsWith(drivePath(QStringLiteral("demo/Documents/"))),
                qPrintable(listed));
            walk(index);
        }
    };
    walk(QModelIndex());
    QVERIFY(!model->hasUncommittedExcludes());
    // The window is not shown in this test, so isVisible() would be false whatever the bar's
    // state; isVisibleTo() asks whether the bar would appear along with the window.
    QVERIFY(!m_window->applyBar()->isVisibleTo(m_window.get()));
}

QTEST_MAIN(tst_ExcludeWindow)
#include "tst_excludewindow.moc"
