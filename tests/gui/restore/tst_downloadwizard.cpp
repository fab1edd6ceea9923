/*
 * Drives the main window's restore wizard against a fake file service, from ticking rows in the
 * tree to a job database on disk. Before each test a small file tree is built, temporary folders
 * are made and a new window is opened on the restore page. The helpers then open the wizard, tick
 * paths and lead it to the summary page, where a test waits for the job and finishes or cancels. A
 * test that needs a slow, failing or odd change log sets a fixed route before ticking. The
 * service, the worker and the network manager last for the whole run.
 */
#include "../../models/restore/restoretestsupport.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "jobs/downloadjobdatabase.h"
#include "main/hcgui.h"
#include "restore/downloadselectionmodel.h"
#include "restore/downloadwizard.h"
#include "restore/restorepage.h"
#include "stub.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// The restore wizard over the fake service: what is ticked becomes one job of
// exactly those files, and a job that is thrown away or could not be looked up
// in full leaves nothing behind.
class TestDownloadWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void preparesTheTickedFiles_data();
    void preparesTheTickedFiles();
    void cancelLeavesNoJob_data();
    void cancelLeavesNoJob();
    void unreadFolderIsNotRestored();
    void namesThatCannotBeMadeAreReported();
    void summaryNamesTheChoice_data();
    void summaryNamesTheChoice();

private:
    DownloadWizard *openWizard();
    // Ticks the row reached through these names, listing folders on the way.
    bool tick(DownloadWizard *wizard, const QString &path);
    // To the summary page, restoring into the test's target folder.
    void prepare(DownloadWizard *wizard);
    QStringList jobFiles() const;

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model;
    // One handler serves the whole run; init hands it a new model each time, so no test sees
    // another's files.
    std::shared_ptr<FakeHfsHandler> m_handler = std::make_shared<FakeHfsHandler>(nullptr);
    std::unique_ptr<HNetworkAccessManager> m_access;
    // Holds m_access as a plain pointer, so the window has to go first: cleanup drops it after
    // each test, and the manager goes only after the last one.
    std::unique_ptr<hcGui> m_window;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QTemporaryDir> m_target;
};

void TestDownloadWizard::initTestCase()
{
    QVERIFY(restoretest::startService(m_service));
    m_service.addHandler(m_handler);
    // The worker runs before the first window is built and is stopped after the last one has gone.
    Hftp::start_worker();
    HCSettings::instance()->setUname(apitest::user());
    m_access = std::make_unique<HNetworkAccessManager>();
}

void TestDownloadWizard::cleanupTestCase()
{
    // Every window has been dropped by cleanup at this point, so nothing here uses the manager any
    // more when it goes, and the worker stops last.
    m_access.reset();
    Hftp::stop_worker();
}

void TestDownloadWizard::init()
{
    const QString user = apitest::user();
    const QString device = QStringLiteral("Laptop");
    const QString mountpoint = QStringLiteral("Pictures");
    m_model = std::make_shared<FakeHfsModel>();
    m_model->addUser(user, apitest::token());
    m_model->addDevice(user, device, QStringLiteral("LAPTOP"));
    m_model->addMountpoint(user, device, mountpoint);
    m_model->addFolder(user, device, mountpoint, QStringLiteral("/Holiday"));
    m_model->addFolder(user, device, mountpoint, QStringLiteral("/Work"));
    int n = 0;
    // Each file gets its own digit and number, so that no two look alike: beach.jpg gets
    // thirty-two 1s and 100, notes.txt thirty-two 2s and 200, plan.txt thirty-two 3s and 300.
    for (const char *path : { "/Holiday/beach.jpg", "/Holiday/notes.txt", "/Work/plan.txt" }) {
        ++n;
        m_model->addFile(
            user, device, mountpoint, QLatin1String(path), QString::number(n).repeated(32), 100 * n);
    }
    m_handler->setModel(m_model);
    // Fixed replies from the test before would otherwise still answer, such as the delayed or the
    // failing change log.
    m_service.clearRoutes();
    m_data = std::make_unique<QTemporaryDir>();
    m_target = std::make_unique<QTemporaryDir>();
    m_window = std::make_unique<hcGui>(Hftp::make_stub(), m_access.get());
    // Set before the page is shown, so that jobs are written into the temporary folder, which is
    // where jobFiles looks.
    m_window->restorePage()->setDataFolder(m_data->path());
    m_window->showRestore();
    // The page gets its model only after a while; the tests start from a page that has one.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->restorePage()->model(), 10000);
}

void TestDownloadWizard::cleanup()
{
    // The window goes while its data folder, its target folder and the network manager still
    // exist; init replaces the two folders only afterwards.
    m_window.reset();
}

// Null when the page does not let a wizard be opened, which the callers check. The wizard is not
// the caller's to delete: it goes by itself after a cancel.
DownloadWizard *TestDownloadWizard::openWizard()
{
    QPushButton *button = m_window->restorePage()->wizardButton();
    if (!button->isEnabled())
        return nullptr;
    button->click();
    return m_window->restorePage()->downloadWizard();
}

// Walks the tree one name at a time and ticks only the last row: "Laptop/Pictures/Holiday" finds
// Laptop at the top, Pictures below it, then Holiday, which is the one ticked. False means that a
// name did not turn up within 10 s or that the model refused the tick.
bool TestDownloadWizard::tick(DownloadWizard *wizard, const QString &path)
{
    DownloadSelectionModel *model = wizard->selectionModel();
    // An invalid index stands for the root, so the first name is looked for among the top rows.
    QModelIndex at;
    for (const QString &name : path.split(QLatin1Char('/'))) {
        QModelIndex found;
        const bool listed = QTest::qWaitFor(
            [&] {
                // The rows are scanned afresh on every poll, because a folder's content arrives
                // while the event loop runs.
                for (int row = 0; row < model->rowCount(at); ++row) {
                    if (model->index(row, 0, at).data().toString() == name)
                        found = model->index(row, 0, at);
                }
                // Expanding makes the view ask the model for the folder's rows. It is done only
                // while the name is missing and the model still has rows to fetch.
                if (!found.isValid() && model->canFetchMore(at))
                    wizard->selectionTree()->expand(at);
                return found.isValid();
            },
            10000);
        if (!listed)
            return false;
        at = found;
    }
    return model->setData(at, int(Qt::Checked), Qt::CheckStateRole);
}

// Returns once the summary page is shown, not once the job is ready: the change logs may still be
// being read. Callers therefore wait for jobReady, or use the gap to cancel early.
void TestDownloadWizard::prepare(DownloadWizard *wizard)
{
    wizard->next();
    QCOMPARE(wizard->currentId(), int(DownloadWizard::TargetPageId));
    wizard->targetEdit()->setText(m_target->path());
    wizard->next();
    QCOMPARE(wizard->currentId(), int(DownloadWizard::SummaryPageId));
}

// A folder that does not exist gives an empty list too, so empty means that no job database is
// there, whether one was removed or never made.
QStringList TestDownloadWizard::jobFiles() const
{
    return QDir(m_data->path() + QStringLiteral("/db/jobs"))
        .entryList({ QStringLiteral("dljdb.*") }, QDir::Files);
}

void TestDownloadWizard::preparesTheTickedFiles_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("restored"); // the files' paths below the target
    // A file ticked before its folder comes once, with the folder.
    QTest::newRow("file, then its folder") << QStringList {
        QStringLiteral("Laptop/Pictures/Holiday/notes.txt"), QStringLiteral("Laptop/Pictures/Holiday")
    } << QStringList { QStringLiteral("Holiday/beach.jpg"), QStringLiteral("Holiday/notes.txt") };
    // A ticked folder keeps its own name below the target, so the files of both folders stay
    // apart.
    QTest::newRow("two folders") << QStringList { QStringLiteral("Laptop/Pictures/Holiday"),
        QStringLiteral("Laptop/Pictures/Work") }
                                 << QStringList { QStringLiteral("Holiday/beach.jpg"),
                                        QStringLiteral("Holiday/notes.txt"),
                                        QStringLiteral("Work/plan.txt") };
    // Files ticked one by one land directly in the target, without the folders they came from.
    QTest::newRow("files of two folders") << QStringList {
        QStringLiteral("Laptop/Pictures/Holiday/beach.jpg"), QStringLiteral("Laptop/Pictures/Work/plan.txt")
    } << QStringList { QStringLiteral("beach.jpg"), QStringLiteral("plan.txt") };
}

void TestDownloadWizard::preparesTheTickedFiles()
{
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, restored);
    DownloadWizard *wizard = openWizard();
    QVERIFY(wizard);
    for (const QString &path : ticked)
        QVERIFY2(tick(wizard, path), qPrintable(path));
    // Set up before the wizard moves on, so that a job started too early would be counted as well.
    QSignalSpy started(m_window->restorePage(), &RestorePage::download_job_started);
    prepare(wizard);
    QTRY_VERIFY2_WITH_TIMEOUT(wizard->jobReady(), qPrintable(wizard->summaryLabel()->text()), 10000);
    QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled());
    wizard->button(QWizard::FinishButton)->click();
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);

    const DownloadJobDescription job = started.at(0).at(0).value<DownloadJobDescription>();
    QCOMPARE(job.path, m_target->path());
    // Catches a file counted twice: in the first row notes.txt is ticked itself and again through
    // Holiday, yet the total has to be 2.
    QCOMPARE(job.total.count, restored.size());
    // Opened under a name of its own, apart from the one the job uses.
    DownloadJobDatabase db(job.name + QStringLiteral(".check"), job.databasepath);
    QCOMPARE(db.open_database().code(), Error::NoError);
    QStringList paths;
    for (const DownloadJobDatabase::File &f : db.pendingFiles(1000, 1).files)
        paths.append(f.relativeuri);
    db.close(true);
    // The expected lists are in alphabetical order, and the order in which the database hands out
    // its files is not what is tested.
    paths.sort();
    QCOMPARE(paths, restored);
}

void TestDownloadWizard::cancelLeavesNoJob_data()
{
    QTest::addColumn<bool>("whileReading");
    QTest::newRow("while the change log is read") << true;
    QTest::newRow("once the job is known") << false;
}

void TestDownloadWizard::cancelLeavesNoJob()
{
    QFETCH(bool, whileReading);
    // Set before the wizard opens, so that the change log cannot be answered by the handler first.
    // The 3 s delay is well inside the 15 s allowed at the end for the reader to finish.
    if (whileReading) {
        // A slow answer, so the cancel comes first.
        m_service.route("GET",
            QStringLiteral("/hfs/%1/Laptop/Pictures/Holiday?mode=changelog").arg(apitest::user()),
            FakeReply::xml("<changelog><path>/x</path></changelog>").delayed(3000));
    }
    // Turns null when the wizard is deleted, which is the only sign of that the test can wait for.
    QPointer<DownloadWizard> wizard = openWizard();
    QVERIFY(wizard);
    QVERIFY(tick(wizard, QStringLiteral("Laptop/Pictures/Holiday")));
    QSignalSpy started(m_window->restorePage(), &RestorePage::download_job_started);
    prepare(wizard);
    if (whileReading) {
        // Confirms that the cancel really falls into the reading; otherwise this row would test
        // the same as the other one.
        QVERIFY(!wizard->jobReady());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(wizard->jobReady(), 10000);
        // The database has to be seen first: without this the check for an empty folder below
        // would pass even if no job had ever been written.
        QTRY_VERIFY_WITH_TIMEOUT(!jobFiles().isEmpty(), 10000);
    }
    wizard->button(QWizard::CancelButton)->click();
    // The job's database goes, and the wizard with it once the reader has ended.
    QTRY_VERIFY_WITH_TIMEOUT(jobFiles().isEmpty() && !wizard, 15000);
    // A cancelled job must not be handed on for download in either case.
    QCOMPARE(started.size(), 0);
}

void TestDownloadWizard::unreadFolderIsNotRestored()
{
    // Only the change log of Work fails. The folder listings and Holiday's change log still come
    // from the model, so both folders can be ticked.
    m_service.route("GET", QStringLiteral("/hfs/%1/Laptop/Pictures/Work?mode=changelog").arg(apitest::user()),
        FakeReply::xml("<error><code>500</code></error>", 500));
    DownloadWizard *wizard = openWizard();
    QVERIFY(wizard);
    QVERIFY(tick(wizard, QStringLiteral("Laptop/Pictures/Holiday")));
    QVERIFY(tick(wizard, QStringLiteral("Laptop/Pictures/Work")));
    prepare(wizard);
    QTRY_VERIFY_WITH_TIMEOUT(wizard->failureLabel()->isVisible(), 10000);
    // The message has to name the folder that failed, so the user knows which one to leave out or
    // try again.
    QVERIFY2(wizard->failureLabel()->text().contains(QStringLiteral("/Laptop/Pictures/Work")),
        qPrintable(wizard->failureLabel()->text()));
    // Holiday's files were found, but a job without Work's is not offered.
    QTRY_VERIFY_WITH_TIMEOUT(wizard->summaryLabel()->text().startsWith(QStringLiteral("2 files")), 10000);
    QVERIFY(!wizard->jobReady());
    QVERIFY(!wizard->button(QWizard::FinishButton)->isEnabled());
    wizard->button(QWizard::CancelButton)->click();
    QTRY_VERIFY_WITH_TIMEOUT(jobFiles().isEmpty(), 15000);
}

// The change log lists two names that cannot be used as they are. "a:b.jpg", 5 bytes, stays in the
// job and the warning counts one character for it; "..", 7 bytes, is left out. The summary
// therefore says "1 files", and the warning says "1 files (7 Bytes)".
void TestDownloadWizard::namesThatCannotBeMadeAreReported()
{
    const QString folder = QStringLiteral("/%1/Laptop/Pictures/Holiday").arg(apitest::user());
    // The placeholders are filled in two steps: the call with two arguments sets the name and the
    // path together, then each single one fills the lowest number left, first the size and then
    // the MD5.
    const QString file
        = QStringLiteral(R"(<file name="%1"><path>%2</path><revision><number>1</number>)"
                         R"(<state>COMPLETED</state><size>%3</size><md5>%4</md5></revision></file>)");
    const QString log = QStringLiteral("<changelog><path>%1</path>").arg(folder)
        + file.arg(QStringLiteral("a:b.jpg"), folder).arg(5).arg(QString(32, QLatin1Char('a')))
        + file.arg(QStringLiteral(".."), folder).arg(7).arg(QString(32, QLatin1Char('b')))
        + QStringLiteral("</changelog>");
    m_service.route("GET", QStringLiteral("/hfs") + folder + QStringLiteral("?mode=changelog"),
        FakeReply::xml(log.toUtf8()));
    DownloadWizard *wizard = openWizard();
    QVERIFY(wizard);
    QVERIFY(tick(wizard, QStringLiteral("Laptop/Pictures/Holiday")));
    prepare(wizard);
    QTRY_VERIFY_WITH_TIMEOUT(wizard->jobReady(), 10000);
    QVERIFY2(wizard->summaryLabel()->text().startsWith(QStringLiteral("1 files")),
        qPrintable(wizard->summaryLabel()->text()));
    auto *warning = wizard->findChild<QLabel *>(QStringLiteral("warningLabel"));
    QVERIFY(warning && warning->isVisible());
    QVERIFY2(warning->text().contains(QStringLiteral("1 characters"))
            && warning->text().contains(QStringLiteral("1 files (7 Bytes)")),
        qPrintable(warning->text()));
    wizard->button(QWizard::CancelButton)->click();
    QTRY_VERIFY_WITH_TIMEOUT(jobFiles().isEmpty(), 15000);
}

void TestDownloadWizard::summaryNamesTheChoice_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<bool>("includeDeleted");
    QTest::addColumn<int>("files"); // in the job
    // Listed by path and not in the order of ticking: the third row ticks Work first, yet
    // Holiday/beach.jpg comes before it. Folders end with a slash, files do not.
    QTest::addColumn<QStringList>("sources"); // the summary's lines after "From:"

    const QString holiday = QStringLiteral("Laptop/Pictures/Holiday");
    // Stands only in rows with a ticked folder, since the choice about deleted files means nothing
    // for single files.
    const QString leftOut = QStringLiteral("Files deleted from these folders are left out.");
    QTest::newRow("folder") << QStringList { holiday } << false << 2
                            << QStringList { QStringLiteral("    Laptop/Pictures/Holiday/"), leftOut };
    // The test adds old.txt to Holiday and deletes it, so the folder's two live files become
    // three.
    QTest::newRow("folder with its deleted files")
        << QStringList { holiday } << true << 3
        << QStringList { QStringLiteral("    Laptop/Pictures/Holiday/"),
               QStringLiteral("Files deleted from these folders are restored too.") };
    // Once named after the folder of the file alone.
    QTest::newRow("folder and a file of another")
        << QStringList { QStringLiteral("Laptop/Pictures/Work"), holiday + QStringLiteral("/beach.jpg") }
        << false << 2
        << QStringList { QStringLiteral("    Laptop/Pictures/Holiday/beach.jpg"),
               QStringLiteral("    Laptop/Pictures/Work/"), leftOut };
    // No folder is ticked here, so there is no line about deleted files; the file's own line
    // carries the mark instead.
    QTest::newRow("deleted file") << QStringList {
        holiday + QStringLiteral("/old.txt")
    } << true << 1 << QStringList { QStringLiteral("    Laptop/Pictures/Holiday/old.txt (deleted)") };
}

// The summary names what was chosen and which of it is deleted; the tree
// marks deleted rows and shows every time whole.
void TestDownloadWizard::summaryNamesTheChoice()
{
    QFETCH(QStringList, ticked);
    QFETCH(bool, includeDeleted);
    QFETCH(int, files);
    QFETCH(QStringList, sources);
    const QString user = apitest::user();
    const QString device = QStringLiteral("Laptop");
    const QString pictures = QStringLiteral("Pictures");
    m_model->addFile(
        user, device, pictures, QStringLiteral("/Holiday/old.txt"), QString(32, QLatin1Char('d')), 40);
    // Late in the evening of a month with a long name: the widest times.
    const QDateTime when(QDate(2026, 9, 28), QTime(22, 58, 58), Qt::UTC);
    for (const char *path : { "/Holiday/beach.jpg", "/Holiday/notes.txt", "/Holiday/old.txt" })
        m_model->setRevisionDates(
            user, device, pictures, QLatin1String(path), QStringLiteral("text/plain"), when, when, when);
    // Deleted only after its dates are set and before the wizard opens, so the tree lists it as
    // deleted from the start.
    QCOMPARE(
        m_model->deleteEntry(user, device, pictures, QStringLiteral("/Holiday/old.txt"), false).status, 200);
    DownloadWizard *wizard = openWizard();
    QVERIFY(wizard);
    wizard->show();
    // Has to come before the ticking: old.txt is listed only while deleted files are included, and
    // the last row would not find it otherwise.
    wizard->includeDeletedBox()->setChecked(includeDeleted);
    for (const QString &path : ticked)
        QVERIFY2(tick(wizard, path), qPrintable(path));

    // Deleted rows do not look like live ones; no time is cut off.
    QTreeView *tree = wizard->selectionTree();
    DownloadSelectionModel *model = wizard->selectionModel();
    // Read from the inside out: the first top row, its first child, and that one's first child.
    // The name is checked next because the path relies on Laptop, Pictures and Holiday each being
    // first.
    const QModelIndex folder = model->index(0, 0, model->index(0, 0, model->index(0, 0)));
    QCOMPARE(folder.data().toString(), QStringLiteral("Holiday"));
    // Ticking a folder does not list what is in it, so in some rows Holiday's files are fetched
    // only now.
    tree->expand(folder);
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(folder) >= 2, 10000);
    int times = 0;
    for (int row = 0; row < model->rowCount(folder); ++row) {
        const QModelIndex name = model->index(row, 0, folder);
        const bool deleted = name.data().toString() == QLatin1String("old.txt");
        QCOMPARE(name.data(Qt::FontRole).value<QFont>().italic(), deleted);
        // Live rows give no colour of their own and so keep the view's default; only the deleted
        // one sets its own.
        QCOMPARE(name.data(Qt::ForegroundRole).isValid(), deleted);
        const QString when = model->index(row, 2, folder).data().toString();
        QVERIFY2(!when.isEmpty(), qPrintable(name.data().toString()));
        // The text has to be narrower than its column by more than 4 pixels, or the view could
        // shorten it.
        QVERIFY2(tree->fontMetrics().horizontalAdvance(when) < tree->columnWidth(2) - 4, qPrintable(when));
        ++times;
    }
    // Shows that the loop really met every expected row, including the deleted one where it is
    // wanted.
    QCOMPARE(times, includeDeleted ? 3 : 2);
    // Pictures are taken on the X server only, and just for the rows that show something special.
    const bool photographed = QGuiApplication::platformName() == QLatin1String("xcb");
    if (photographed && QTest::currentDataTag() == QByteArray("folder with its deleted files"))
        QVERIFY(wizard->grab().save(
            QCoreApplication::applicationDirPath() + QStringLiteral("/restorewizard-deleted.png")));

    prepare(wizard);
    QTRY_VERIFY2_WITH_TIMEOUT(wizard->jobReady(), qPrintable(wizard->summaryLabel()->text()), 10000);
    // The first line gives the count and the target, the second is "From:", and the rest are the
    // sources.
    const QStringList lines = wizard->summaryLabel()->text().split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("%1 files (").arg(files))
            && lines.at(0).endsWith(
                QStringLiteral(" will be restored to %1.").arg(QDir::toNativeSeparators(m_target->path()))),
        qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("From:"));
    // All remaining lines are compared at once, so a surplus line fails just as a missing one
    // does.
    QCOMPARE(lines.mid(2), sources);
    if (photographed && QTest::currentDataTag() == QByteArray("folder and a file of another"))
        QVERIFY(wizard->grab().save(
            QCoreApplication::applicationDirPath() + QStringLiteral("/restorewizard-summary.png")));
    wizard->button(QWizard::CancelButton)->click();
    QTRY_VERIFY_WITH_TIMEOUT(jobFiles().isEmpty(), 15000);
}

QTEST_MAIN(TestDownloadWizard)
#include "tst_downloadwizard.moc"
