// The main window's pages over the models of a demo account that backs up
// and syncs, offscreen; under an X server each page is also photographed.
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

class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void statusPageShowsWorkAndProblems();
    void backupFolderPageActsOnTheSelectedFolder();
    void backupFolderPageSetsTheSchedule();
    void transfersPageListsUploadsAndDownloads();
    void settingsPageSetsBandwidthLimits();
    void resetAsksFirst();
    void bandwidthFieldShowsRates_data();
    void bandwidthFieldShowsRates();
    void screenshots();

private:
    void save(const QString &name);

    std::unique_ptr<DemoModels> m_demo;
    std::unique_ptr<HNetworkAccessManager> m_access;
    std::unique_ptr<hcGui> m_window;
};

void tst_MainWindow::init()
{
    m_demo = std::make_unique<DemoModels>();
    m_demo->fill();
    m_access = std::make_unique<HNetworkAccessManager>();
    m_window = std::make_unique<hcGui>(Hftp::make_stub(), m_access.get(), m_demo->models);
    m_window->resize(960, 640);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_MainWindow::cleanup()
{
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
    QVERIFY(page->uploadLabel()->text().startsWith(QLatin1String("Uploading 13 of 37 files")));
    QTRY_VERIFY_WITH_TIMEOUT(
        page->downloadLabel()->text().startsWith(QLatin1String("Downloading 4 of 5 files")), 5000);
    QVERIFY(page->backupProblemsButton()->isVisible());
    QVERIFY(page->syncProblemsButton()->isVisible());
    QSignalSpy problems(m_window.get(), &hcGui::showBackupProblems);
    page->backupProblemsButton()->click();
    QCOMPARE(problems.size(), 1);
    m_demo->errors.removeErrorUpload(7);
    QVERIFY(!page->backupProblemsButton()->isVisible());

    QSignalSpy pause(m_window.get(), &hcGui::pauseToggled);
    page->pauseButton()->click();
    QCOMPARE(pause.size(), 1);
    m_window->setPaused(true);
    QCOMPARE(page->stateLabel()->text(), QStringLiteral("Paused"));
    QCOMPARE(page->pauseButton()->text(), QStringLiteral("Resume"));
}

void tst_MainWindow::backupFolderPageActsOnTheSelectedFolder()
{
    m_window->showPage(hcGui::BackupFolders);
    BackupFoldersPage *page = m_window->backupFoldersPage();
    QTableView *table = page->table();
    QCOMPARE(table->model()->rowCount(), 3);
    QVERIFY(!page->removeButton()->isEnabled());
    QSignalSpy added(&m_demo->mountpoints, &MountpointModel::add);
    QSignalSpy removed(&m_demo->mountpoints, &MountpointModel::del);
    page->setFolderChooser([] { return QStringLiteral("/home/demo/Music"); });
    page->addButton()->click();
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("/home/demo/Music"));
    page->setFolderChooser([] { return QStringLiteral("/home/demo/Pictures"); });
    page->addButton()->click();
    QCOMPARE(added.size(), 1);

    table->selectRow(1);
    QVERIFY(page->removeButton()->isEnabled());
    bool asked = false;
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

    page->excludesButton()->click();
    HExcludeWidget *excludes = page->findChild<HExcludeWidget *>();
    QVERIFY(excludes);
    QCOMPARE(excludes->model()->currentPath(), QStringLiteral("/home/demo/Pictures"));
    excludes->close();
}

void tst_MainWindow::backupFolderPageSetsTheSchedule()
{
    m_window->showPage(hcGui::BackupFolders);
    BackupFoldersPage *page = m_window->backupFoldersPage();
    QSignalSpy sent(&m_demo->mountpoints, &MountpointModel::set_schedules);
    page->scheduleButton()->click();
    ScheduleDialog *dialog = page->findChild<ScheduleDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->table()->rowCount(), 0);
    HScheduler::HSchedulerPeriod weekend;
    weekend.start = { 6, 8, 30 };
    weekend.end = { 7, 20, 0 };
    dialog->addPeriod(weekend);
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
    settings->setUploadRate(0);
    QVERIFY(!page->uploadLimit()->isEnabled() || !page->uploadLimited()->isChecked());
    page->uploadLimited()->setChecked(true);
    QCOMPARE(settings->uploadRate(), qint64(512 * 1024));
    page->uploadLimit()->setFocus();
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

void tst_MainWindow::save(const QString &name)
{
    QTest::qWait(300);
    QVERIFY(m_window->grab().save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name));
}

void tst_MainWindow::screenshots()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("taken under xvfb-run (tst_mainwindow_xvfb)");
    QTRY_VERIFY_WITH_TIMEOUT(
        m_window->statusPage()->stateLabel()->text() == QLatin1String("Backing up..."), 5000);
    save(QStringLiteral("statuspage.png"));
    m_window->showPage(hcGui::BackupFolders);
    m_window->backupFoldersPage()->table()->selectRow(0);
    save(QStringLiteral("backupfolders.png"));
    m_window->showPage(hcGui::Transfers);
    save(QStringLiteral("transfers.png"));
    m_window->showPage(hcGui::Settings);
    save(QStringLiteral("settings.png"));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
