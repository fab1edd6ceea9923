/*
 * Drives a crash report task from start() to its completed signal, with a scripted reporter and a
 * scripted upload window behind it. Two factories installed in initTestCase() build them and leave
 * raw pointers in globals, through which a test inspects what the task did. The window works in a
 * second thread, so its exchange with the task depends on running event loops. A script must be in
 * place before a task is constructed, because the reporter copies it on creation.
 */
#include "crashreportsender.h"
#include "crashuploadview.h"
#include "hcsettings.h"
#include "reportcrashtask.h"

#include <QThread>
#include <QtTest>

using namespace HFTP;

namespace {

// What the fake reporter reports and how its upload ends.
struct Script
{
    // The view factory reads userAborts; the sender uses the other three fields.
    bool hasCrash = false;
    int cached = 0;
    bool userAborts = false;
    Error uploadResult;
};

// Answers from its copy of the script and records each request, so the test can check what the
// task passed on.
class FakeSender : public CrashReportSender
{
    Q_OBJECT

public:
    explicit FakeSender(const Script &script)
        : m_script(script)
    {
    }
    void setCollectExtra(bool collect) override { collectExtra = collect; }
    CrashUploadReport loadCache(int selection) override
    {
        selections.append(selection);
        CrashUploadReport report;
        report.hasCrash = m_script.hasCrash;
        report.cachedRecords = m_script.cached;
        // A marker that must survive the whole trip: from here to the window, back through
        // do_upload and into collectLogs(), where it is recorded.
        report.payload = QStringLiteral("full report");
        return report;
    }
    void collectLogs(const CrashUploadReport &report) override
    {
        uploaded.append(report.payload.toString());
        // These three signals are emitted before collectLogs() returns, and the view counts one
        // event for each, hence the 3 expected in completesOnce().
        emit started(0, 10, QStringLiteral("minidump_1.dmp"));
        emit progress(0, 10, 10);
        emit completed(0);
        const Error result = m_script.uploadResult;
        // Finishes from the event loop, so the caller of collectLogs() has returned by then. With
        // this as context, the call is dropped if the sender is destroyed first.
        QTimer::singleShot(0, this, [this, result] { emit finished(result); });
    }
    void abort() override
    {
        // An abort also ends in a later finished signal; its text "aborted" is what the "user
        // aborts" row expects.
        ++aborts;
        QTimer::singleShot(
            0, this, [this] { emit finished(Error(Error::Cancelled, QStringLiteral("aborted"))); });
    }
    void setServer(int p, const QString &u, const QString &h) override
    {
        port = p;
        user = u;
        host = h;
    }

    bool collectExtra = false;
    QList<int> selections;
    QStringList uploaded;
    int aborts = 0;
    int port = 0;
    QString user;
    QString host;

private:
    Script m_script;
};

// The upload window: sends at once (or aborts), and completes itself when
// the reporter is done, as the real window does.
class FakeView : public CrashUploadView
{
    Q_OBJECT

public:
    FakeView(const CrashUploadReport &report, bool force, bool userAborts)
        : m_report(report)
        , m_userAborts(userAborts)
        , force(force)
    {
    }
    void started_upload(int, qlonglong, QString) override { ++events; }
    void progress_upload(int, qlonglong, qlonglong) override { ++events; }
    void completed_upload(int) override { ++events; }
    // Shows the outcome, then completes (the task learns of the end only here).
    void report_finished(Error error) override
    {
        // Recorded before completed is emitted, so the test can read it once the task has ended.
        finishedIn = QThread::currentThread();
        ++finishedSeen;
        // The prefix proves which way an error came: "offline" from the reporter turns into
        // "window: offline" if it passed through the window. Success goes on unchanged.
        emit completed(error.code() == Error::NoError
                ? error
                : Error(error.code(), QStringLiteral("window: ") + error.message()));
    }
    void start() override
    {
        startedIn = QThread::currentThread();
        // Exactly one of the two signals is sent, so an aborting window never asks for an upload.
        if (m_userAborts)
            emit abort_please();
        else
            emit do_upload(m_report);
    }

    // Atomic because the window's thread counts while the test thread reads.
    QAtomicInt events;
    QAtomicInt finishedSeen;
    QThread *startedIn = nullptr;
    QThread *finishedIn = nullptr;

private:
    CrashUploadReport m_report;
    bool m_userAborts;

public:
    bool force;
};

// For inspection only. The sender is owned by the unique_ptr its factory returns, so this pointer
// is good only as long as that owner keeps it.
FakeSender *g_sender = nullptr;
FakeView *g_view = nullptr;
Script g_script;

} // namespace

class TestReportCrashTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void completesOnce_data();
    void completesOnce();
    void withoutReporterItFails();

private:
    QThread m_windowThread;
};

void TestReportCrashTask::initTestCase()
{
    // A default QSettings takes its storage place from these two names, so they are set before the
    // settings are first touched here.
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("CrashReport");
    // completesOnce() expects this name to reach the sender through setServer().
    HCSettings::instance()->setUname(QStringLiteral("carol"));
    set_crash_report_sender_factory(
        [](HNetworkAccessManager *, const QString &, const QString &, const QString &) {
            auto sender = std::make_unique<FakeSender>(g_script);
            // Saved before the return hands ownership away.
            g_sender = sender.get();
            return sender;
        });
    set_crash_upload_view_factory([](const CrashUploadReport &report, bool force) {
        g_view = new FakeView(report, force, g_script.userAborts);
        return g_view;
    });
    // One thread serves all rows; its default event loop delivers the calls queued for the
    // windows.
    m_windowThread.start();
}

void TestReportCrashTask::init()
{
    // Without this reset, a row that expects no window would find the pointer left by the row
    // before.
    g_sender = nullptr;
    g_view = nullptr;
}

void TestReportCrashTask::cleanupTestCase()
{
    // The thread must have ended before its QThread member is destroyed, so quit() is followed by
    // wait().
    m_windowThread.quit();
    m_windowThread.wait();
}

void TestReportCrashTask::completesOnce_data()
{
    QTest::addColumn<bool>("hasCrash");
    QTest::addColumn<int>("cached");
    QTest::addColumn<bool>("sendCached");
    QTest::addColumn<bool>("userAborts");
    // Zero stands for a successful upload; another value is cast to an error type with the text
    // "offline".
    QTest::addColumn<int>("uploadCode");
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("nothing to send") << false << 0 << true << false << 0 << false << true << QString();
    // Two records are cached but sendCached is false and there is no crash, so the task succeeds
    // without opening a window.
    QTest::newRow("cached records not wanted")
        << false << 2 << false << false << 0 << false << true << QString();
    QTest::newRow("crash sent") << true << 0 << true << false << 0 << true << true << QString();
    QTest::newRow("cached records sent") << false << 2 << true << false << 0 << true << true << QString();
    QTest::newRow("upload failed") << true << 0 << true << false << int(Error::ConnectionError) << true
                                   << false << "window: offline";
    // The expected text has no "window: " prefix, since after an abort the reporter's own error
    // ends the task.
    QTest::newRow("user aborts") << true << 1 << true << true << 0 << true << false << "aborted";
}

void TestReportCrashTask::completesOnce()
{
    QFETCH(bool, hasCrash);
    QFETCH(int, cached);
    QFETCH(bool, sendCached);
    QFETCH(bool, userAborts);
    QFETCH(int, uploadCode);
    QFETCH(bool, window);
    QFETCH(bool, succeeded);
    QFETCH(QString, errorText);
    // Has to precede the task: the checks below find the sender already created and configured
    // right after construction.
    g_script = Script { hasCrash, cached, userAborts,
        uploadCode ? Error(Error::ErrorType(uploadCode), QStringLiteral("offline")) : Error() };

    ReportCrashTask task(nullptr, QStringLiteral("/data"), &m_windowThread, true, sendCached);
    task.setCollectExtra(true);
    QVERIFY(g_sender);
    QCOMPARE(g_sender->port, 443);
    QCOMPARE(g_sender->user, QStringLiteral("carol"));
    QVERIFY(!g_sender->host.isEmpty());

    // Attached before start() so that no emission is missed.
    QSignalSpy completed(&task, &HftpTask::completed);
    QVERIFY(task.start());
    // With a window the task must still be open here; without one it may already be complete.
    QVERIFY(!task.isCompleted() || !window);
    // wait() needs a new emission, so completed has to arrive after start() returned, even in rows
    // without a window.
    QVERIFY(completed.wait(5000));
    // Both the window and the reporter report the end; let every queued call arrive.
    QTest::qWait(50);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(task.succeeded(), succeeded);
    QCOMPARE(task.result().toBool(), succeeded);
    if (!succeeded)
        QCOMPARE(task.errorText(), errorText);
    QVERIFY(g_sender->collectExtra);
    // The cache is loaded once per task, with selection 15.
    QCOMPARE(g_sender->selections, QList<int>({ 15 }));
    QCOMPARE(g_view != nullptr, window);
    if (!window)
        return;
    QCOMPARE(g_view->startedIn, &m_windowThread);
    QVERIFY(g_view->force);
    QCOMPARE(g_sender->aborts, userAborts ? 1 : 0);
    // The report recorded by the sender must be the one it loaded, uploaded once, or not at all
    // after an abort.
    QCOMPARE(g_sender->uploaded, userAborts ? QStringList() : QStringList({ "full report" }));
    // After an abort the reporter ends the task; else the window does, in its thread.
    QCOMPARE(g_view->finishedSeen.loadAcquire(), userAborts ? 0 : 1);
    if (userAborts)
        return;
    QCOMPARE(g_view->finishedIn, &m_windowThread);
    QTRY_COMPARE(g_view->events.loadAcquire(), 3);
}

void TestReportCrashTask::withoutReporterItFails()
{
    // The factory stays removed for the rest of the run. QtTest runs the slots in declaration
    // order, so this one belongs last.
    set_crash_report_sender_factory(nullptr);
    ReportCrashTask task(nullptr, QStringLiteral("/data"), &m_windowThread, false, true);
    QSignalSpy completed(&task, &HftpTask::completed);
    // A lacking reporter does not make start() fail; the failure arrives through completed, with a
    // text and a false result.
    QVERIFY(task.start());
    QVERIFY(completed.wait(5000));
    QVERIFY(!task.succeeded());
    QVERIFY(!task.result().toBool());
    QCOMPARE(task.errorText(), QStringLiteral("No crash reporter available"));
}

QTEST_GUILESS_MAIN(TestReportCrashTask)
#include "tst_reportcrashtask.moc"
