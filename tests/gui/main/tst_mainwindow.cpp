// The main window's pages over the models of a demo account that backs up
// and syncs, offscreen; under an X server each page is also photographed.
#include "blocks/blockstate.h"
#include "demomodels.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "main/backupfolderspage.h"
#include "main/bandwidthlineedit.h"
#include "main/hcgui.h"
#include "main/scheduledialog.h"
#include "main/settingspage.h"
#include "main/statuspage.h"
#include "main/transferspage.h"
#include "stub.h"
#include "tray/hcsystemtray.h"
#include "hfilesystemmodel.h"
#include "tray/hexcludewidget.h"
#include "whitelabel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

// QtTest runs init() and cleanup() around every test and every data row, so each starts with newly
// filled models and a new window. Some tests leave that window alone and build their own models,
// tray or page.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void statusPageShowsWorkAndProblems();
    void statusPageTellsTheTraysState_data();
    void statusPageTellsTheTraysState();
    void statusPageCountsWhatTheServiceHolds();
    void backupFolderPageActsOnTheSelectedFolder();
    void backupFolderPagePauseFollowsTheFolder();
    void backupFolderPageSetsTheSchedule();
    void transfersPageListsUploadsAndDownloads();
    void settingsPageSetsBandwidthLimits();
    void resetAsksFirst();
    void bandwidthFieldShowsRates_data();
    void bandwidthFieldShowsRates();
    void screenshots();

private:
    void save(const QString &name);

    // The window works on pointers to the two objects declared above it. Members are destroyed in
    // reverse order, so this order also holds when cleanup() has not run.
    std::unique_ptr<DemoModels> m_demo;
    std::unique_ptr<HNetworkAccessManager> m_access;
    std::unique_ptr<hcGui> m_window;
};

void tst_MainWindow::init()
{
    m_demo = std::make_unique<DemoModels>();
    // The models are full before the window exists, so its pages have to take up what is already
    // there and not just later changes.
    m_demo->fill();
    m_access = std::make_unique<HNetworkAccessManager>();
    m_window = std::make_unique<hcGui>(Hftp::make_stub(), m_access.get(), m_demo->models);
    m_window->resize(960, 640);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_MainWindow::cleanup()
{
    // The window goes first, since it still points to the access manager and the models.
    m_window.reset();
    m_access.reset();
    m_demo.reset();
}

void tst_MainWindow::statusPageShowsWorkAndProblems()
{
    StatusPage *page = m_window->statusPage();
    QCOMPARE(m_window->currentPage(), hcGui::Status);
    // The upload model pushes its totals on its timer.
    QTRY_COMPARE_WITH_TIMEOUT(page->stateLabel()->text(), QStringLiteral("Backing up..."), 5000);
    // The text names the file being worked on, one more than are done: 12 of 37 done reads as 13
    // of 37. The download text follows the same rule, with 3 of 5 done shown as 4 of 5.
    QVERIFY(page->uploadLabel()->text().startsWith(QLatin1String("Uploading 13 of 37 files")));
    QTRY_VERIFY_WITH_TIMEOUT(
        page->downloadLabel()->text().startsWith(QLatin1String("Downloading 4 of 5 files")), 5000);
    QVERIFY(page->backupProblemsButton()->isVisible());
    QVERIFY(page->syncProblemsButton()->isVisible());
    QSignalSpy problems(m_window.get(), &hcGui::showBackupProblems);
    page->backupProblemsButton()->click();
    QCOMPARE(problems.size(), 1);
    // Error 7 is the one upload error that fill() adds, so without it the button has nothing left
    // to show.
    m_demo->errors.removeErrorUpload(7);
    QVERIFY(!page->backupProblemsButton()->isVisible());

    // The click is checked for its signal alone. The texts are checked after setPaused(), through
    // which the window is told that the pause is in force.
    QSignalSpy pause(m_window.get(), &hcGui::pauseToggled);
    page->pauseButton()->click();
    QCOMPARE(pause.size(), 1);
    m_window->setPaused(true);
    QCOMPARE(page->stateLabel()->text(), QStringLiteral("Paused"));
    QCOMPARE(page->pauseButton()->text(), QStringLiteral("Resume"));
}

// The first column is a key that the test's branches read, the second the page's expected text. A
// new key needs its own branch, or it is treated as plain running with nothing to report, which is
// just what "up to date" relies on.
void tst_MainWindow::statusPageTellsTheTraysState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("before sign-in") << "starting"
                                    << "Starting...";
    QTest::newRow("connecting") << "connecting"
                                << "Connecting...";
    QTest::newRow("stopped for a new sign-in") << "reauthorize"
                                               << "There is a problem";
    QTest::newRow("stopped with a reason") << "update"
                                           << "Client requires update";
    QTest::newRow("patching") << "patching"
                              << "Patching client...";
    QTest::newRow("paused") << "paused"
                            << "Paused";
    QTest::newRow("schedule holds the backup") << "schedule"
                                               << "Scheduled for backup";
    QTest::newRow("sync problem") << "sync problem"
                                  << "Synchronization problem";
    QTest::newRow("sync retrying") << "sync retrying"
                                   << "3 files have not been properly uploaded. Retrying";
    QTest::newRow("backup problem") << "backup problem"
                                    << "1 file is not backed up yet and waits for a retry";
    QTest::newRow("uploads get no answer") << "unreachable"
                                           << "The service cannot be reached";
    QTest::newRow("no answer, a file waits") << "unreachable, waiting"
                                             << "The service cannot be reached. 1 file waits for a retry";
    QTest::newRow("uploading") << "uploading"
                               << "Backing up...";
    QTest::newRow("uploading, downloads idle") << "uploading, downloads idle"
                                               << "Backing up...";
    QTest::newRow("up to date") << "up to date"
                                << "Up to date";
}

// The page says what the tray says, as the application feeds the tray.
void tst_MainWindow::statusPageTellsTheTraysState()
{
    QFETCH(QString, state);
    QFETCH(QString, text);
    // Left unfilled, so that the problem or folder of the current row is the only one the tray and
    // the page can report.
    DemoModels models;
    HCSystemTray tray;
    tray.setProblemModels(&models.errors, &models.problems);
    tray.setFolderModel(&models.mountpoints);
    StatusPage page(models.models);
    // The page follows the tray before anything is set, so each later change has to reach it while
    // it is already following.
    page.followTray(&tray);
    QCOMPARE(page.stateLabel()->text(), QStringLiteral("Starting..."));

    // Patching belongs to the startup phase, so endInitializing() is not called for it. The
    // "starting" row does nothing here and checks the untouched tray.
    if (state == QLatin1String("patching")) {
        tray.setStartupMode(1);
    } else if (state != QLatin1String("starting")) {
        tray.endInitializing(true);
        // Every key but "connecting" and "paused" puts the tray into Running; the branches below
        // then lay their problem or transfer over it.
        tray.setTransitionText(state == QLatin1String("connecting") ? HCSystemTray::Starting
                : state == QLatin1String("paused")                  ? HCSystemTray::Paused
                                                                    : HCSystemTray::Running);
    }
    if (state == QLatin1String("reauthorize")) {
        // Without a reason the text is the general "There is a problem"; with one, as in the next
        // branch, the reason itself is shown.
        tray.setException(true);
    } else if (state == QLatin1String("update")) {
        tray.setException(true, QStringLiteral("Client requires update"));
    } else if (state == QLatin1String("schedule")) {
        // The only folder waits for its schedule, so the wait becomes the overall state. In the
        // demo account a folder waits too, but the state there is "Backing up...".
        models.mountpoints.list({ DemoModels::folder(3, QStringLiteral("Projects"),
            QStringLiteral("/home/demo/Projects"), Mountpoint::ScheduleWaiting, Count(860, 214958080)) });
    } else if (state == QLatin1String("sync problem")) {
        models.problems.added_block(transforms::make_blockerror(
            HSync::Block(HSync::BlockedDeleteFile, QStringLiteral("/home/demo/Harvo/old/draft.docx"))));
        // The page is never shown in this test, so isVisible() would be false for all its
        // children. isVisibleTo() tells whether the button would show together with its page.
        QVERIFY(page.syncProblemsButton()->isVisibleTo(&page));
        QCOMPARE(
            page.syncProblemsButton()->text(), QStringLiteral("Synchronization problem. Show details..."));
    } else if (state == QLatin1String("sync retrying")) {
        // The 3 given here is the number of files in the expected text.
        tray.BlockStateUpdated(std::make_shared<HSync::BlockState>(0, 0, 3, 0, 0, 0, 0));
    } else if (state == QLatin1String("backup problem")) {
        UploadErrorManager::UploadError failure;
        failure.id = 7;
        failure.mountpoint = 1;
        failure.path = QStringLiteral("/home/demo/Documents/locked.pst");
        failure.error = Error(Error::PermissionDenied, QStringLiteral("in use"));
        models.errors.addErrorUpload(failure);
        QVERIFY(page.backupProblemsButton()->isVisibleTo(&page));
    } else if (state.startsWith(QLatin1String("unreachable"))) {
        if (state.endsWith(QLatin1String("waiting"))) {
            UploadErrorManager::UploadError failure;
            failure.id = 8;
            failure.mountpoint = 1;
            failure.path = QStringLiteral("/home/demo/Documents/report.odt");
            failure.error = Error(Error::Timeout, QString());
            models.errors.addErrorUpload(failure);
        }
        // Still uploading, at no speed: that is not "Backing up...".
        tray.uploadProgress(Count(0, 0), Count(1, 26), 0);
        // This comes after the upload progress, so the row shows that an unreachable service
        // outranks a transfer still under way. With an error added before it, the text also counts
        // the waiting file.
        models.errors.setServiceReachable(false);
        // The icon carries its colour as a property, which is compared with the tray's by name to
        // show that both agree.
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("statusIcon"))->property("colour").toString(),
            tray.stateColour().name());
        QVERIFY(tray.stateColour() != QColor(0x2e, 0x9e, 0x4f));
    } else if (state.startsWith(QLatin1String("uploading"))) {
        tray.uploadProgress(Count(112, 0), Count(404, 0), 0);
        // An empty download report after the upload must not push the upload out of the state.
        if (state.endsWith(QLatin1String("idle")))
            tray.downloadProgress(Count(), Count(), 0);
    }
    QCOMPARE(page.stateLabel()->text(), text);
    // While uploading, the two texts differ: the page's headline stays general, and the tray
    // counts the current file, so 112 of 404 done reads as 113. In all other rows they must be
    // equal.
    if (!state.startsWith(QLatin1String("uploading")))
        QCOMPARE(tray.statusText(), text);
    else
        QCOMPARE(tray.statusText(), QStringLiteral("Uploading 113 of 404 files"));
}

// Only Documents has fresh files, so the sum is 1247 + 5310 + 860 = 7417.
void tst_MainWindow::statusPageCountsWhatTheServiceHolds()
{
    // 1284, 5310 and 860 files seen; 37 of the first are still on their way.
    QCOMPARE(m_window->statusPage()->folderLabel()->text(),
        QStringLiteral("3 backup folders, 7417 files backed up"));
}

void tst_MainWindow::backupFolderPageActsOnTheSelectedFolder()
{
    m_window->showPage(hcGui::BackupFolders);
    BackupFoldersPage *page = m_window->backupFoldersPage();
    QTableView *table = page->table();
    QCOMPARE(table->model()->rowCount(), 3);
    // Nothing is selected yet, so there is no folder to remove.
    QVERIFY(!page->removeButton()->isEnabled());
    QSignalSpy added(&m_demo->mountpoints, &MountpointModel::add);
    QSignalSpy removed(&m_demo->mountpoints, &MountpointModel::del);
    // The chooser stands in for the folder dialog, which would otherwise wait for a user.
    page->setFolderChooser([] { return QStringLiteral("/home/demo/Music"); });
    page->addButton()->click();
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("/home/demo/Music"));
    // Pictures is already a backup folder, so choosing it must not send a second add; the count
    // stays at 1.
    page->setFolderChooser([] { return QStringLiteral("/home/demo/Pictures"); });
    page->addButton()->click();
    QCOMPARE(added.size(), 1);

    // Row 1 is Pictures, the folder with id 2 that the removal below must carry.
    table->selectRow(1);
    QVERIFY(page->removeButton()->isEnabled());
    bool asked = false;
    // Answering no must leave the folder alone, and the question has to name the path it is about.
    // The callback refers to a local variable; the next setConfirm() replaces it before that
    // variable goes away.
    page->setConfirm([&](const QString &, const QString &text) {
        asked = text.contains(QLatin1String("/home/demo/Pictures"));
        return false;
    });
    page->removeButton()->click();
    QVERIFY(asked);
    QCOMPARE(removed.size(), 0);
    page->setConfirm([](const QString &, const QString &) { return true; });
    page->removeButton()->click();
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(0).value<Mountpoint>().id, 2);

    // The removal was only a request to the engine, and nobody answers it here. The row is
    // therefore still listed and selected, and the excludes open on Pictures.
    page->excludesButton()->click();
    HExcludeWidget *excludes = page->findChild<HExcludeWidget *>();
    QVERIFY(excludes);
    QCOMPARE(excludes->model()->currentPath(), QStringLiteral("/home/demo/Pictures"));
    excludes->close();
}

void tst_MainWindow::backupFolderPagePauseFollowsTheFolder()
{
    m_window->showPage(hcGui::BackupFolders);
    BackupFoldersPage *page = m_window->backupFoldersPage();
    QTableView *table = page->table();
    table->selectRow(0);
    QCOMPARE(page->pauseButton()->text(), QStringLiteral("Pause folder"));
    QSignalSpy asked(&m_demo->mountpoints, &MountpointModel::suspend);
    // The click sends the request along with the folder; the button's text changes when updated()
    // brings the answer.
    page->pauseButton()->click();
    QCOMPARE(asked.size(), 1);
    // The engine's answer: the folder is suspended, its status left as it was.
    Mountpoint mp = asked.at(0).at(0).value<Mountpoint>();
    mp.suspended = true;
    m_demo->mountpoints.updated(mp);
    QCOMPARE(page->pauseButton()->text(), QStringLiteral("Resume folder"));
    // The status is still Uploading, yet the column reads "Stopped": the suspended flag goes
    // before the status.
    QCOMPARE(table->model()->index(0, 3).data().toString(), QStringLiteral("Stopped"));
    mp.suspended = false;
    m_demo->mountpoints.updated(mp);
    QCOMPARE(page->pauseButton()->text(), QStringLiteral("Pause folder"));
}

void tst_MainWindow::backupFolderPageSetsTheSchedule()
{
    m_window->showPage(hcGui::BackupFolders);
    BackupFoldersPage *page = m_window->backupFoldersPage();
    QSignalSpy sent(&m_demo->mountpoints, &MountpointModel::set_schedules);
    // The click returns while the dialog is still open, so the test can find it among the page's
    // children and work with it.
    page->scheduleButton()->click();
    ScheduleDialog *dialog = page->findChild<ScheduleDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->table()->rowCount(), 0);
    HScheduler::HSchedulerPeriod weekend;
    // The three numbers are day, hour and minute: from day 6 at 8:30 to day 7 at 20:00.
    weekend.start = { 6, 8, 30 };
    weekend.end = { 7, 20, 0 };
    dialog->addPeriod(weekend);
    // Accepting sends the whole list of periods in one signal.
    dialog->accept();
    QCOMPARE(sent.size(), 1);
    const auto periods = sent.at(0).at(0).value<QList<HScheduler::HSchedulerPeriod>>();
    QCOMPARE(periods.size(), 1);
    QCOMPARE(periods.at(0).start.day, 6);
    QCOMPARE(periods.at(0).start.minute, 30);
    QCOMPARE(periods.at(0).end.hour, 20);
}

void tst_MainWindow::transfersPageListsUploadsAndDownloads()
{
    m_window->showPage(hcGui::Transfers);
    TransfersPage *page = m_window->transfersPage();
    // The rows are the four files added to the uploads and the two downloads, 21 and 22. The
    // restore jobs have a model of their own and do not count here.
    QCOMPARE(page->uploads()->model()->rowCount(), 4);
    QCOMPARE(page->downloads()->model()->rowCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(page->uploadCounter()->text().startsWith(QLatin1String("Uploading")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(page->downloadCounter()->text().startsWith(QLatin1String("Downloading")), 5000);
}

void tst_MainWindow::settingsPageSetsBandwidthLimits()
{
    m_window->showPage(hcGui::Settings);
    SettingsPage *page = m_window->settingsPage();
    HCSettings *settings = HCSettings::instance();
    // The settings store is shared by the whole process, so the test begins with a known rate.
    // Zero stands for no limit.
    settings->setUploadRate(0);
    QVERIFY(!page->uploadLimit()->isEnabled() || !page->uploadLimited()->isChecked());
    page->uploadLimited()->setChecked(true);
    // Ticking the box while no rate is set puts in 512 KB/s, which is stored as 524288 bytes per
    // second.
    QCOMPARE(settings->uploadRate(), qint64(512 * 1024));
    page->uploadLimit()->setFocus();
    // With the old text selected, the typed digits replace it instead of being added to it. Return
    // then commits the value, and 256 is taken as KB/s and stored as 262144.
    page->uploadLimit()->selectAll();
    QTest::keyClicks(page->uploadLimit(), QStringLiteral("256"));
    QTest::keyClick(page->uploadLimit(), Qt::Key_Return);
    QCOMPARE(settings->uploadRate(), qint64(256 * 1024));
    page->uploadLimited()->setChecked(false);
    QCOMPARE(settings->uploadRate(), qint64(0));
}

void tst_MainWindow::resetAsksFirst()
{
    QString question;
    // The callback keeps the question and answers no, so the click goes no further than asking.
    m_window->setConfirm([&](const QString &, const QString &text) {
        question = text;
        return false;
    });
    m_window->settingsPage()->resetButton()->click();
    QVERIFY(question.startsWith(
        QStringLiteral("Do you really want to reset %1?").arg(WhiteLabel::instance()->productName())));
}

void tst_MainWindow::bandwidthFieldShowsRates_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<bool>("bits");
    QTest::addColumn<QString>("text");
    // Rates are given in bytes per second. 524288 / 1024 gives 512 KB/s; 1048576 * 8 is 8388608
    // bits, shown as 8.00 because a megabit counts as 1024 * 1024 bits here.
    QTest::newRow("kilobytes") << qint64(512 * 1024) << false << "512 KB/s";
    QTest::newRow("megabits") << qint64(1024 * 1024) << true << "8.00 Mbit/s";
}

void tst_MainWindow::bandwidthFieldShowsRates()
{
    QFETCH(qint64, rate);
    QFETCH(bool, bits);
    QFETCH(QString, text);
    BandwidthLineEdit edit;
    edit.setUseBits(bits);
    edit.setRate(rate);
    QCOMPARE(edit.text(), text);
}

// Writes the window's picture beside the test program after a short wait for painting. A failed
// check in this helper marks the test as failed but returns only from here, so the caller goes on
// to the next page.
void tst_MainWindow::save(const QString &name)
{
    QTest::qWait(300);
    QVERIFY(m_window->grab().save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name));
}

void tst_MainWindow::screenshots()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("taken under xvfb-run (tst_mainwindow_xvfb)");
    // The totals arrive on a timer, so a picture taken at once could still show the state before
    // them.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_window->statusPage()->stateLabel()->text() == QLatin1String("Backing up..."), 5000);
    save(QStringLiteral("statuspage.png"));
    {
        // A page following the tray while the schedule holds the only backup folder.
        DemoModels held;
        held.mountpoints.list({ DemoModels::folder(3, QStringLiteral("Projects"),
            QStringLiteral("/home/demo/Projects"), Mountpoint::ScheduleWaiting, Count(860, 214958080)) });
        // Tray and page are declared after the models they use, so at the end of the block they
        // are destroyed first.
        HCSystemTray tray;
        tray.setProblemModels(&held.errors, &held.problems);
        tray.setFolderModel(&held.mountpoints);
        tray.endInitializing(true);
        tray.setTransitionText(HCSystemTray::Running);
        StatusPage page(held.models);
        page.followTray(&tray);
        page.resize(800, 640);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(page.stateLabel()->text(), QStringLiteral("Scheduled for backup"));
        QTest::qWait(300);
        QVERIFY(page.grab().save(
            QCoreApplication::applicationDirPath() + QStringLiteral("/statuspage-held.png")));
    }
    m_window->showPage(hcGui::BackupFolders);
    // With a row selected, the picture shows the page with the buttons that need a folder enabled.
    m_window->backupFoldersPage()->table()->selectRow(0);
    save(QStringLiteral("backupfolders.png"));
    m_window->showPage(hcGui::Transfers);
    save(QStringLiteral("transfers.png"));
    m_window->showPage(hcGui::Settings);
    save(QStringLiteral("settings.png"));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
