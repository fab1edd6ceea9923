// The crash report dialog and its container offscreen, and a crash of a
// child process reported through the task, the dialog and the reporter to
// the fake service.
#include "crash/reporter.h"
#include "fakecrashreporthandler.h"
#include "fakeservice.h"
#include "hcsettings.h"
#include "hnetworkaccessmanager.h"
#include "maintenance/crashuploadwidget.h"
#include "maintenance/crashwidgetcontainer.h"
#include "reportcrashtask.h"
#include "sizeutils.h"
#include "testtrust.h"
#include "whitelabel.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Crashreporter::CacheItem;
using Crashreporter::FullReport;

class tst_CrashDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void queryStageThenUpload();
    void progressUntilAllDone();
    void containerStopsForwardingAfterAnAbort();
    void closeBoxWhileUploadingCompletes();
    void aCrashedChildIsReported();

private:
    static FullReport reportOfLogs(int count, qint64 size);
    static QString text(QWidget *dialog, const char *name);
    static QPushButton *button(QWidget *dialog, const char *name);
    static void screenshot(QWidget *widget, const QString &name);
};

// Runs before any test builds a dialog or reaches HCSettings, so the names and version are already
// set when application code asks for them.
void tst_CrashDialog::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("CrashDialog");
    QCoreApplication::setApplicationVersion("3.2.90.974");
}

// Builds a report of valid log entries with distinct paths, so the dialog should count each one.
// The expected total is count times size: 3 entries of 1024 bytes make 3072.
FullReport tst_CrashDialog::reportOfLogs(int count, qint64 size)
{
    FullReport report;
    for (int i = 0; i < count; ++i) {
        CacheItem item;
        item.kind = Crashreporter::LogFile;
        item.path = QStringLiteral("/data/log/part%1.log").arg(i);
        item.size = size;
        item.valid = true;
        report.items.append(item);
    }
    return report;
}

// A missing label gives a marker such as "<no title_label>", so the comparison fails with a
// readable text instead of dereferencing a null pointer.
QString tst_CrashDialog::text(QWidget *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Gives null when no button has that name. Callers use the result directly, so the name must exist
// in the dialog.
QPushButton *tst_CrashDialog::button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

void tst_CrashDialog::screenshot(QWidget *widget, const QString &name)
{
    // A new text's size reaches the window over a few turns of the event loop.
    if (auto *title = widget->findChild<QLabel *>(QStringLiteral("title_label")))
        (void)QTest::qWaitFor(
            [title] { return title->height() >= title->heightForWidth(title->width()); }, 2000);
    // The result of saving is ignored: a picture that cannot be written does not fail the test.
    widget->grab().save(QStringLiteral(HARVO_SCREENSHOT_DIR "/%1.png").arg(name));
}

void tst_CrashDialog::queryStageThenUpload()
{
    // With true as first argument the dialog begins with the question. The same button then goes
    // through Send, Upload and Hide, and only its second click asks for the upload.
    CrashUploadWidget dialog(true, reportOfLogs(3, 1024), "Marvola Zoziz");
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Send application logs"));
    QCOMPARE(dialog.size(), QSize(500, 200));
    QCOMPARE(text(&dialog, "title_label"),
        QStringLiteral(
            "Marvola Zoziz has detected a crash. Do you want to send a crash report to the developers?"));
    QCOMPARE(button(&dialog, "dobutton")->text(), QStringLiteral("Send"));
    QVERIFY(!dialog.findChild<QWidget *>("progress_widget_inner")->isVisible());
    screenshot(&dialog, "crashdialog-query");

    QSignalSpy uploading(&dialog, &CrashUploadWidget::start_uploading);
    button(&dialog, "dobutton")->click();
    QCOMPARE(button(&dialog, "dobutton")->text(), QStringLiteral("Upload"));
    QCOMPARE(text(&dialog, "title_label"),
        QStringLiteral(
            "Send application logs and debug information to Marvola Zoziz\n\nPress 'Upload' to send"));
    QVERIFY(dialog.findChild<QWidget *>("progress_widget_inner")->isVisible());
    QVERIFY(!dialog.findChild<QWidget *>("progressBar")->isVisible());
    QCOMPARE(text(&dialog, "progresLabel"), QStringLiteral("3 files ( %1 )").arg(formatBytes(3072)));
    // Agreeing to the question must not send anything yet; the user first sees the number and size
    // of the files.
    QCOMPARE(uploading.size(), 0);

    button(&dialog, "dobutton")->click();
    QCOMPARE(uploading.size(), 1);
    // The signal has to carry the whole report, since its receiver uploads what it finds there.
    QCOMPARE(uploading.first().first().value<FullReport>().items.size(), 3);
    QCOMPARE(button(&dialog, "dobutton")->text(), QStringLiteral("Hide"));
    QCOMPARE(button(&dialog, "cancelbutton")->text(), QStringLiteral("Abort"));
    screenshot(&dialog, "crashdialog-uploading");

    // Hide while uploading only hides: nothing is reported.
    QSignalSpy closed(&dialog, &CrashUploadWidget::closed_by_user);
    button(&dialog, "dobutton")->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(closed.size(), 0);
    QCOMPARE(uploading.size(), 1);
}

void tst_CrashDialog::progressUntilAllDone()
{
    // Two files of 2048 bytes give 4096 in the label. The repeated entry must add neither to the
    // count nor to the size, or the label would say 3 files and 6144 bytes.
    FullReport report = reportOfLogs(2, 2048);
    report.items.append(report.items.first()); // one path twice is one file
    CrashUploadWidget dialog(false, report, "Marvola Zoziz");
    dialog.show();
    button(&dialog, "dobutton")->click();
    QCOMPARE(text(&dialog, "progresLabel"), QStringLiteral("2 files ( %1 )").arg(formatBytes(4096)));
    // Each upload is announced with an id, which later progress calls use in place of the path. Id
    // 0 belongs to no listed file, so its 300 bytes must not change the totals.
    dialog.file_started(0, 300, "session_data"); // not a listed file
    dialog.file_started(1, 2048, "/data/log/part0.log");
    dialog.file_started(2, 2048, "/data/log/part1.log");
    // The label shows what is left: 4096 less the 1024 bytes sent of the first file is 3072.
    dialog.file_progress(1, 1024, 2048);
    QCOMPARE(text(&dialog, "progresLabel"), QStringLiteral("2 files ( %1 )").arg(formatBytes(3072)));
    dialog.file_progress(1, 512, 2048); // never backwards
    QCOMPARE(text(&dialog, "progresLabel"), QStringLiteral("2 files ( %1 )").arg(formatBytes(3072)));
    // Completion counts the file as fully sent although its last progress was 1024, which leaves
    // one file and 2048 bytes.
    dialog.file_completed(1);
    QCOMPARE(text(&dialog, "progresLabel"), QStringLiteral("1 file ( %1 )").arg(formatBytes(2048)));
    QVERIFY(!dialog.isDone());
    dialog.file_completed(2);
    QCOMPARE(text(&dialog, "progresLabel"), QStringLiteral("All done"));
    // The session record may still be on its way: the run's result ends it.
    QVERIFY(!dialog.isDone());
    QVERIFY(!dialog.closeTimerActive());
    // Only this call makes the dialog done, changes its title and starts the close timer;
    // completing all listed files is not enough.
    dialog.report_finished(Error());
    QVERIFY(dialog.isDone());
    QCOMPARE(
        text(&dialog, "title_label"), QStringLiteral("The crash report has been sent to Marvola Zoziz."));
    QCOMPARE(button(&dialog, "dobutton")->text(), QStringLiteral("Close"));
    QVERIFY(!button(&dialog, "cancelbutton")->isEnabled());
    QVERIFY(dialog.closeTimerActive());
    screenshot(&dialog, "crashdialog-done");

    // It closes itself after five seconds unless the user does first.
    QSignalSpy closed(&dialog, &CrashUploadWidget::closed_by_user);
    // The limit of eight seconds leaves room for a slow machine beyond the five-second timer. A
    // close by the timer reports false.
    QVERIFY(closed.wait(8000));
    QCOMPARE(closed.first().first().toBool(), false);
    QVERIFY(!dialog.isVisible());
}

void tst_CrashDialog::containerStopsForwardingAfterAnAbort()
{
    CrashWidgetContainer container(reportOfLogs(1, 100), false);
    container.start();
    CrashUploadWidget *dialog = container.dialog();
    QVERIFY(dialog && dialog->isVisible());
    QSignalSpy upload(&container, &CrashWidgetContainer::do_upload);
    QSignalSpy abort(&container, &CrashWidgetContainer::abort_please);
    button(dialog, "dobutton")->click();
    QCOMPARE(upload.size(), 1);
    // The container sends the report on as an HFTP::CrashUploadReport, so it is converted back to
    // check that its item survived.
    QCOMPARE(
        FullReport::fromUploadReport(upload.first().first().value<HFTP::CrashUploadReport>()).items.size(),
        1);
    button(dialog, "cancelbutton")->click(); // "Abort"
    // The abort is delivered through the event loop, so it cannot have arrived right after the
    // click. The wait below runs the loop until it does.
    QCOMPARE(abort.size(), 0); // queued
    QVERIFY(abort.wait(2000));
    // These calls stand for results that arrive late, after the abort. The container must drop
    // them, because forwarding report_finished would make the dialog done.
    container.started_upload(1, 100, "/data/log/part0.log");
    container.completed_upload(1);
    container.report_finished(Error(Error::Cancelled, QString()));
    QVERIFY(!dialog->isDone());
}

void tst_CrashDialog::closeBoxWhileUploadingCompletes()
{
    CrashWidgetContainer container(reportOfLogs(1, 100), false);
    container.start();
    CrashUploadWidget *dialog = container.dialog();
    button(dialog, "dobutton")->click();
    QSignalSpy completed(&container, &CrashWidgetContainer::completed);
    dialog->close();
    // The signal is counted straight after close(), without running the event loop, so it has to
    // be sent from within the close. Closing the window is no error for the container's user.
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().first().value<Error>().code(), Error::NoError);
    QVERIFY(!dialog->isVisible());
    // Unlike an abort, closing lets the upload go on, so later results still reach the hidden
    // dialog. The dialog therefore has to outlive its own closing.
    container.started_upload(1, 100, "/data/log/part0.log");
    container.completed_upload(1);
    container.report_finished(Error());
    QVERIFY(dialog->isDone()); // still forwarded
}

void tst_CrashDialog::aCrashedChildIsReported()
{
    QTemporaryDir data;
    QProcess child;
    child.start(QStringLiteral(HARVO_TESTCHILD), { "crash", data.path() + "/log" });
    QVERIFY(child.waitForFinished(20000));
    // Asks for a real crash: a child that merely exits with an error code would give NormalExit
    // and fail here.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QStringList dumps = QDir(data.path() + "/log").entryList({ "minidump_*.dmp" }, QDir::Files);
    QCOMPARE(dumps.size(), 1);
    QFile dumpFile(data.path() + "/log/" + dumps.first());
    QVERIFY(dumpFile.open(QIODevice::ReadOnly));
    // The dump is read into memory now so that the uploaded body can be compared with it byte for
    // byte later.
    const QByteArray dump = dumpFile.readAll();
    QVERIFY(dump.startsWith("signal 11"));

    // Trust in the fake service's certificate authority is set up before the first connection is
    // made to it.
    QVERIFY(testsupport::trustFakeServiceCa());
    FakeService service;
    QVERIFY(service.start());
    auto handler = std::make_shared<FakeCrashReportHandler>(WhiteLabel::instance()->crashLoggerApiKey());
    service.addHandler(handler);
    // The port is known only once the service has started, and the address must be set before the
    // task looks for the host.
    qputenv("HARVO_REPORTS_HOST", "localhost:" + QByteArray::number(service.port()));
    HCSettings::instance()->setUname("alice");
    // Both factories are installed before the task starts, so that it can create the reporter and
    // the dialog container through them.
    Crashreporter::Reporter::install_factory();
    CrashWidgetContainer::install_factory();

    // Declared before the task that holds its address, so it is destroyed after it.
    HNetworkAccessManager network;
    HFTP::ReportCrashTask task(&network, data.path(), QThread::currentThread(), true, true);
    task.setCollectExtra(true);
    // The spy is attached before start(), so an early completion would be recorded too.
    QSignalSpy done(&task, &HFTP::HftpTask::completed);
    QVERIFY(task.start());
    CrashUploadWidget *dialog = nullptr;
    // The pointer is assigned inside the polled condition, so it is set once the wait succeeds.
    // The active modal widget is tried first, then every visible top-level window, which finds the
    // dialog whether or not it is modal.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<CrashUploadWidget *>(QApplication::activeModalWidget()))
            ||
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    if ((dialog = qobject_cast<CrashUploadWidget *>(w)) && w->isVisible())
                        return true;
                }
                return false;
            }(),
        10000);
    // The dialog starts with the question here, so two clicks are needed before anything is sent.
    button(dialog, "dobutton")->click(); // Send
    button(dialog, "dobutton")->click(); // Upload
    QTRY_COMPARE_WITH_TIMEOUT(text(dialog, "progresLabel"), QStringLiteral("All done"), 20000);
    screenshot(dialog, "crashdialog-crashed-child");
    QCOMPARE(handler->upload("crash", dumps.first()).body, dump);
    QCOMPARE(handler->upload("crash", dumps.first()).user, QStringLiteral("alice"));
    // "All done" covers only the listed files; the session record may arrive later and therefore
    // gets a wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(!handler->upload("info", "sessiondata.xml").body.isEmpty(), 10000);
    // An upload the service refused would appear here, with the refusals joined as the failure
    // message.
    QVERIFY2(handler->refusals().isEmpty(), qPrintable(handler->refusals().join("; ")));
    button(dialog, "dobutton")->click(); // Close
    // Completion is awaited only after the dialog has been closed, and success is read from the
    // task once its signal has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
    QVERIFY(task.succeeded());
}

QTEST_MAIN(tst_CrashDialog)
#include "tst_crashdialog.moc"
