// The tray's secondary windows over the demo account's models, offscreen;
// under an X server each window is also photographed.
#include "blocks/blockerror.h"
#include "blocks/blockstate.h"
#include "blocktexts.h"
#include "db/block.h"
#include "demomodels.h"
#include "hfilesystemmodel.h"
#include "transformmodeliteminterface.h"
#include "tray/downloadqueuewidget.h"
#include "tray/errorstation.h"
#include "tray/hcsystemtray.h"
#include "tray/hexcludewidget.h"
#include "tray/startupwindow.h"
#include "tray/transformwidget.h"
#include "tray/uploaderrorwidget.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// Checks the tray's problem, exclude, queue and startup windows against the demo models, in both
// directions: a click must reach the model as a signal, and a change in the model must show in the
// window or the tray. init() makes new models and a directory tree before each test, since the
// tests remove rows and commit excludes. Windows and trays are locals of a test, so they are gone
// before cleanup() destroys the models they point to. The errorstation test stands apart: it
// replaces the prompt and the reset with lambdas to follow the order of the steps.
class tst_ProblemWindows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void excludeWindowCommitsOncePerPress();
    void excludeWindowCancelDropsTheChanges();
    void uploadErrorWindowRetriesEveryFolder();
    void syncProblemWindowShowsAndClosesDetails();
    void downloadQueueWindowAbortsAndClears();
    void startupWindowShowsThePatching();
    void trayOffersTheProblemWindows();
    void trayShowsTheSyncBlocks();
    void syncThatCannotStartIsASyncProblem();
    void errorStationResetsAfterEverythingStopped();

private:
    void photograph(QWidget *window, const QString &name);
    QString drivePath(const QString &relative) const { return m_drive + QLatin1Char('/') + relative; }

    std::unique_ptr<DemoModels> m_demo;
    QTemporaryDir m_dir;
    QString m_drive;
};

void tst_ProblemWindows::init()
{
    m_demo = std::make_unique<DemoModels>();
    // The tests rely on the rows filled in here: one upload error, two sync problems and three
    // restore jobs.
    m_demo->fill();
    m_drive = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/home");
    for (const char *folder : { "demo/Documents/Letters", "demo/Documents/Photos 2026", "demo/Pictures/2025",
             "demo/Music", "demo/.cache" })
        QDir().mkpath(drivePath(QString::fromLatin1(folder)));
    // The roots are set once the directories exist and before a test builds its window.
    HFileSystemModel::setDriveRoots({ m_drive });
}

void tst_ProblemWindows::cleanup()
{
    // The roots are static state and would otherwise carry over into the next test.
    HFileSystemModel::setDriveRoots({});
    m_demo.reset();
}

// Saves a picture of the window, and does nothing on platforms other than xcb. It shows the window
// only when it takes the picture, so a test that needs a visible window must call show() itself. A
// failed check in here returns from this helper alone; the calling test runs on, though it is
// marked as failed.
void tst_ProblemWindows::photograph(QWidget *window, const QString &name)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // An exposed window may not have finished painting, so some more time passes before the grab.
    QTest::qWait(300);
    // The picture goes beside the test program.
    QVERIFY(window->grab().save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name));
}

void tst_ProblemWindows::excludeWindowCommitsOncePerPress()
{
    HExcludeWidget window(drivePath(QStringLiteral("demo/Documents")), &m_demo->mountpoints,
        drivePath(QStringLiteral("demo/.cache")));
    // A child of a hidden window reports isVisible() as false, so the checks on the apply bar mean
    // something only once the window is shown.
    window.show();
    HFileSystemModel *model = window.model();
    QVERIFY(!window.applyBar()->isVisible());
    QSignalSpy commits(model, &HFileSystemModel::updatedExcludes);
    // One spy listens on the window's file model and one on the folder model behind it, so a
    // commit that is sent twice or gets lost between the two shows up.
    QSignalSpy toManager(&m_demo->mountpoints, &MountpointModel::excludesAdded);
    const QModelIndex photos = model->indexForPath(drivePath(QStringLiteral("demo/Documents/Photos 2026")));
    QVERIFY(photos.isValid());
    // A tick by itself is only pending: it brings up the apply bar, and the commit waits for the
    // button.
    QVERIFY(model->setData(photos, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(window.applyBar()->isVisible());
    photograph(&window, QStringLiteral("excludewindow.png"));
    window.applyButton()->click();
    QCOMPARE(commits.size(), 1);
    QCOMPARE(toManager.size(), 1);
    // The second argument of excludesAdded holds the paths, here just the ticked one.
    QCOMPARE(toManager.at(0).at(1).toStringList(),
        QStringList { drivePath(QStringLiteral("demo/Documents/Photos 2026")) });
    // Counting the key and path together shows that the press stored the exclude once, not twice.
    QCOMPARE(m_demo->mountpoints.currentExcludes().count(
                 -1, drivePath(QStringLiteral("demo/Documents/Photos 2026"))),
        1);
    // The folder model's echo confirmed the path: nothing is pending.
    QVERIFY(!window.applyBar()->isVisible());
    // The index taken before the commit still works and is still ticked, so the echo did not undo
    // the user's choice.
    QCOMPARE(model->data(photos, Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

void tst_ProblemWindows::excludeWindowCancelDropsTheChanges()
{
    HExcludeWidget window(drivePath(QStringLiteral("demo")), &m_demo->mountpoints);
    window.show();
    HFileSystemModel *model = window.model();
    QSignalSpy commits(model, &HFileSystemModel::updatedExcludes);
    // The window is opened on "demo" this time, so Music lies inside the tree and can take a tick.
    QVERIFY(model->setData(
        model->indexForPath(drivePath(QStringLiteral("demo/Music"))), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(window.applyBar()->isVisible());
    window.cancelButton()->click();
    // Cancel has to clear the pending change and hide the bar without emitting a commit, which the
    // spy confirms below.
    QVERIFY(!model->hasUncommittedExcludes());
    QVERIFY(!window.applyBar()->isVisible());
    QCOMPARE(commits.size(), 0);
    // A double click on a folder makes it the current one.
    const QModelIndex music = window.view()->model()->index(0, 0);
    QVERIFY(music.isValid());
}

void tst_ProblemWindows::uploadErrorWindowRetriesEveryFolder()
{
    UploadErrorWidget window(&m_demo->errors);
    QSignalSpy retry(&m_demo->errors, &UploadErrorModel::retryPlease);
    QCOMPARE(window.table()->model()->rowCount(), 1);
    photograph(&window, QStringLiteral("uploaderrors.png"));
    window.retryButton()->click();
    QCOMPARE(retry.size(), 1);
    // A single signal with -1 stands for every folder, in place of one signal per folder id.
    QCOMPARE(retry.at(0).at(0).toInt(), -1);
    // Removing this entry empties the model. The open window must notice by itself and disable the
    // button, as there is nothing left to retry.
    m_demo->errors.removeErrorUpload(7);
    QVERIFY(!window.retryButton()->isEnabled());
}

void tst_ProblemWindows::syncProblemWindowShowsAndClosesDetails()
{
    TransformWidget window(&m_demo->problems);
    window.show();
    QCOMPARE(window.table()->model()->rowCount(), 2);
    // The details button is a widget laid over column 1 of its row, not model data, so it is
    // fetched from the view. The cast gives null if the row has no button.
    auto *details
        = qobject_cast<QPushButton *>(window.table()->indexWidget(window.table()->model()->index(1, 1)));
    QVERIFY(details);
    details->click();
    QVERIFY(window.details()->isVisible());
    QVERIFY(window.details()->text().contains(QLatin1String("Failed to delete file.")));
    photograph(&window, QStringLiteral("syncproblems.png"));
    const int shown = window.shownId();
    QVERIFY(shown > 0);
    // The block whose details are open is removed from the model. The window must close the
    // details and fall back to -1 as its shown id, so it does not keep describing a problem that
    // is gone.
    m_demo->problems.removed_block(shown);
    QCOMPARE(window.shownId(), -1);
    QVERIFY(!window.details()->isVisible());
    // A new row gets its button too.
    m_demo->problems.added_block(transforms::make_blockerror(
        HSync::Block(HSync::BlockedDownload, QStringLiteral("/home/demo/Harvo/x"))));
    // One row was left, so the new block brings the table back to two. A view does not make index
    // widgets for new rows by itself; the window has to add the button when the row arrives.
    QVERIFY(window.table()->indexWidget(window.table()->model()->index(1, 1)));
}

void tst_ProblemWindows::downloadQueueWindowAbortsAndClears()
{
    DownloadQueueWidget window(&m_demo->queues);
    QSignalSpy abort(&m_demo->queues, &DownloadQueueModel::abort_please);
    QAbstractItemModel *model = window.table()->model();
    QCOMPARE(model->rowCount(), 3);
    photograph(&window, QStringLiteral("restorejobs.png"));
    // Column 5 holds one widget per row with both buttons in it, which are told apart by their
    // object names. The rows are a running, a finished and a failed job, in that order.
    QWidget *running = window.table()->indexWidget(model->index(0, 5));
    QWidget *finished = window.table()->indexWidget(model->index(1, 5));
    QWidget *failed = window.table()->indexWidget(model->index(2, 5));
    QVERIFY(running && finished && failed);
    // Each row tells how its job stands or ended; an ended one is cleared, not aborted.
    const int status = DownloadQueueModel::StatusColumn;
    QCOMPARE(model->index(0, status).data().toString(), QStringLiteral("Restoring..."));
    QCOMPARE(model->index(1, status).data().toString(), QStringLiteral("Done: 6 files"));
    QCOMPARE(model->index(2, status).data().toString(),
        QStringLiteral("Done: 1 of 2 files; 1 file failed: The service did not answer"));
    QVERIFY(!running->findChild<QPushButton *>(QStringLiteral("clear"))->isEnabled());
    for (QWidget *ended : { finished, failed }) {
        QVERIFY(!ended->findChild<QPushButton *>(QStringLiteral("abort"))->isEnabled());
        QVERIFY(ended->findChild<QPushButton *>(QStringLiteral("clear"))->isEnabled());
    }
    running->findChild<QPushButton *>(QStringLiteral("abort"))->click();
    // Abort only asks: one signal with the job's id 1 goes out, and the row stays until the model
    // hears otherwise.
    QCOMPARE(abort.size(), 1);
    QCOMPARE(abort.at(0).at(0).toInt(), 1);
    // The last row is cleared first, so the other ended job keeps its row number while it waits
    // for its own click.
    failed->findChild<QPushButton *>(QStringLiteral("clear"))->click();
    finished->findChild<QPushButton *>(QStringLiteral("clear"))->click();
    // Of three rows the two cleared ones are gone, and the aborted job is the one that remains.
    QCOMPARE(model->rowCount(), 1);
}

// The startup window turns the mode number into a heading and an explanation; mode 1 is the one
// the tray also reports as patching.
void tst_ProblemWindows::startupWindowShowsThePatching()
{
    StartupWindow window;
    window.setStartupMode(1);
    QCOMPARE(window.title()->text(), QStringLiteral("Patching client"));
    QCOMPARE(window.text()->text(),
        QStringLiteral("This may take some time depending on the size of your backup"));
    photograph(&window, QStringLiteral("startupwindow.png"));
}

void tst_ProblemWindows::trayOffersTheProblemWindows()
{
    HCSystemTray tray;
    // Without models the tray has nothing to offer, so the action starts hidden.
    QVERIFY(!tray.backupProblemAction()->isVisible());
    // Both models already have rows at this point, so the tray must look at what they contain now
    // and not just wait for later changes.
    tray.setProblemModels(&m_demo->errors, &m_demo->problems);
    QVERIFY(tray.backupProblemAction()->isVisible());
    QVERIFY(tray.syncProblemAction()->isVisible());
    QCOMPARE(tray.backupProblemAction()->text(), QStringLiteral("Backup problem. Show details..."));
    QSignalSpy backup(&tray, &HCSystemTray::showBackupProblems);
    QSignalSpy sync(&tray, &HCSystemTray::showSyncProblems);
    tray.backupProblemAction()->trigger();
    tray.syncProblemAction()->trigger();
    QCOMPARE(backup.size(), 1);
    QCOMPARE(sync.size(), 1);
    m_demo->errors.removeErrorUpload(7);
    // The action follows the model directly; no call on the tray is needed to hide it.
    QVERIFY(!tray.backupProblemAction()->isVisible());
    // A name transform alone is no sync problem for the tray.
    m_demo->problems.forEachIndex(
        [&](const QModelIndex &index) {
            const auto *row = static_cast<transformmodeliteminterface *>(index.internalPointer());
            // Removing a row here would change the model while it is being walked, so the removal
            // is queued and runs later from the event loop. The lambda copies the id, because the
            // row itself may be gone by then.
            if (row->type() == transformmodeliteminterface::BlockType)
                QMetaObject::invokeMethod(
                    &m_demo->problems,
                    [problems = &m_demo->problems, id = row->id()] { problems->removed_block(id); },
                    Qt::QueuedConnection);
        },
        0);
    // The waiting macro runs the event loop, which delivers the queued removals; the action hides
    // once no block is left.
    QTRY_VERIFY(!tray.syncProblemAction()->isVisible());
}

void tst_ProblemWindows::trayShowsTheSyncBlocks()
{
    HCSystemTray tray;
    tray.setTransitionText(HCSystemTray::Running);
    tray.endInitializing(true);
    QCOMPARE(tray.statusText(), QStringLiteral("Up to date"));
    // The first number counts folders that could not be deleted and the third files that could not
    // be uploaded. With 2 and 3 given, the upload text wins and the deletions go unmentioned.
    tray.BlockStateUpdated(std::make_shared<HSync::BlockState>(2, 0, 3, 0, 0, 0, 0));
    QCOMPARE(tray.statusText(), QStringLiteral("3 files have not been properly uploaded. Retrying"));
    QVERIFY(tray.syncProblemAction()->isVisible());
    // With the uploads at 0 the same 2 folders now come through in the status.
    tray.BlockStateUpdated(std::make_shared<HSync::BlockState>(2, 0, 0, 0, 0, 0, 0));
    QCOMPARE(tray.statusText(), QStringLiteral("2 folders have not been properly deleted. Retrying"));
    tray.BlockStateUpdated(std::make_shared<HSync::BlockState>(0, 0, 0, 0, 0, 0, 0));
    QCOMPARE(tray.statusText(), QStringLiteral("Up to date"));
    // No problem models were given to this tray, so the block counts alone show and hide the
    // action.
    QVERIFY(!tray.syncProblemAction()->isVisible());
}

// A sync whose database will not open is a row of its own, with what to do,
// and the tray offers the window with it.
void tst_ProblemWindows::syncThatCannotStartIsASyncProblem()
{
    // An empty model of its own replaces the demo problems, so the action starts hidden and the
    // only row is the one added below.
    transformmodel problems;
    problems.setBrand(QStringLiteral("Harvo"));
    // The model gets its wording from two callbacks, a short text and a long one, both chosen by
    // the block's action number.
    problems.setTexts([](qint32 action) { return blocktexts::shortText(action, QStringLiteral("Harvo")); },
        [](qint32 action) {
            return blocktexts::longText(action, QStringLiteral("Harvo"),
                QStringLiteral("https://support.example"), QStringLiteral("https://upgrade.example"));
        });
    HCSystemTray tray;
    tray.setProblemModels(&m_demo->errors, &problems);
    QVERIFY(!tray.syncProblemAction()->isVisible());
    HSync::Block block(HSync::BlockSyncDatabase, QStringLiteral("/home/demo/.local/share/Harvo/db/dlsq.db"),
        QStringLiteral("The sync database cannot be opened: Invalid database"));
    block.valid = true;
    problems.added_block(transforms::make_blockerror(block));
    QVERIFY(tray.syncProblemAction()->isVisible());

    // The window is opened after the block was added, so this button has to come from the rows
    // present at the start, not from an insertion.
    TransformWidget window(&problems);
    window.show();
    QCOMPARE(window.table()->model()->rowCount(), 1);
    auto *details
        = qobject_cast<QPushButton *>(window.table()->indexWidget(window.table()->model()->index(0, 1)));
    QVERIFY(details);
    details->click();
    QVERIFY(window.details()->text().contains(
        QLatin1String("Sync has stopped because its database cannot be opened")));
    QVERIFY(window.details()->text().contains(QLatin1String("tries again by itself")));
    photograph(&window, QStringLiteral("syncdatabaseproblem.png"));
}

void tst_ProblemWindows::errorStationResetsAfterEverythingStopped()
{
    errorstation station(QStringLiteral("/tmp"));
    std::function<void(bool)> answer;
    // The replaced prompt asks nobody. It stores the callback it is given, so the test can reply
    // when it likes.
    station.setResetPrompt([&](std::function<void(bool)> fn) { answer = std::move(fn); });
    int resets = 0;
    station.setResetAction([&] { ++resets; });
    std::vector<errorstation::after_func> stops;
    // The signal carries a function to run after the stop. It is collected and not called, as if
    // the engines were still stopping.
    connect(&station, &errorstation::stop_everything, this,
        [&](errorstation::after_func after) { stops.push_back(after); });
    station.device_deleted();
    // A deleted device stops everything at once, before the question has been answered.
    QCOMPARE(stops.size(), size_t(1));
    QVERIFY(answer);
    answer(false);
    // A refusal asks for no further stop and resets nothing.
    QCOMPARE(stops.size(), size_t(1));
    answer(true);
    QCOMPARE(stops.size(), size_t(2));
    // Agreeing leads to a second stop, but the reset waits in that stop's after-function, so it
    // cannot run while the engines are still at work.
    QCOMPARE(resets, 0);
    // The application runs the after-function once the engines have stopped.
    stops.at(1)();
    QCOMPARE(resets, 1);
}

QTEST_MAIN(tst_ProblemWindows)
#include "tst_problemwindows.moc"
