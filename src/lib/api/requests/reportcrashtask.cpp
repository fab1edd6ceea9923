/*
 * Looks for stored crash reports and, if there is something to send, lets a window drive the
 * upload. start() loads the cache and either completes at once or creates the window, which may
 * live on another thread. The window asks for the upload through do_upload(), hears the reporter's
 * signals and then signals completion, which report_finished() turns into the task's result. An
 * abort takes the window out of this loop, so the reporter's own end completes the task.
 */
#include "reportcrashtask.h"

#include "clientcontext.h"
#include "crashreportsender.h"
#include "crashuploadview.h"
#include "hcsettings.h"
#include "logger.h"
#include "whitelabel.h"

#include <QDebug>
#include <QThread>
#include <QUrl>

namespace HFTP {

namespace {

const hlog::Logger &crt()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("CRT"));
    return log;
}

} // namespace

ReportCrashTask::ReportCrashTask(HNetworkAccessManager *access, const QString &dataFolder,
    QThread *windowThread, bool force, bool sendCachedItems, QObject *parent)
    : HftpTask(access, parent)
    , m_windowThread(windowThread)
    , m_force(force)
    , m_sendCachedItems(sendCachedItems)
{
    // Both types are signal arguments that may cross to the window's thread, and queued delivery
    // needs them registered.
    Error::registerMetaType();
    CrashUploadReport::registerMetaType();
    const QString user = HCSettings::instance()->uname();
    m_reporter = make_crash_report_sender(
        access, user, dataFolder, QString::fromUtf8(clientcontext::current().userAgent()));
    if (m_reporter) {
        // The reports host may name a port of its own (a local service); else 443.
        const QUrl host(QStringLiteral("https://") + WhiteLabel::instance()->host(QStringLiteral("reports")));
        m_reporter->setServer(host.port(443), user, host.host());
    }
    qDebug() << Q_FUNC_INFO << dataFolder << windowThread << force << sendCachedItems;
}

ReportCrashTask::~ReportCrashTask()
{
    // This includes the links between reporter and window, since the window's deletion is deferred
    // and it may outlive this task.
    for (const auto &c : qAsConst(m_connections))
        disconnect(c);
    if (m_view)
        m_view->deleteLater();
}

QString ReportCrashTask::name() const
{
    return QStringLiteral("CrashReportTask");
}

bool ReportCrashTask::start()
{
    // Failures also return true: the outcome travels through setFailed() and postCompleted(), not
    // through the return value.
    if (!m_reporter) {
        setResult(false);
        setFailed(QStringLiteral("No crash reporter available"));
        postCompleted(name());
        return true;
    }
    m_reporter->setCollectExtra(m_collectExtra);
    const CrashUploadReport report = m_reporter->loadCache(15);
    // Cached records alone open a window only when sending them was asked for: with 3 records,
    // hasCrash false and m_sendCachedItems false, the task succeeds without one.
    if ((m_sendCachedItems && report.cachedRecords > 0) || report.hasCrash) {
        m_view = make_crash_upload_view(report, m_force);
        if (!m_view) {
            setResult(false);
            setFailed(QStringLiteral("No crash upload window available"));
            postCompleted(name());
            return true;
        }
        if (m_windowThread)
            m_view->moveToThread(m_windowThread);
        wire(true);
        // Queued, so the window starts from its own thread's event loop, after wire() has
        // connected everything.
        QMetaObject::invokeMethod(m_view.data(), &CrashUploadView::start, Qt::QueuedConnection);
        return true;
    }
    setSucceeded(true);
    crt().trace(QStringLiteral("No crashes. Defering complete"));
    postCompleted(name());
    return true;
}

void ReportCrashTask::wire(bool connectAll)
{
    CrashReportSender *reporter = m_reporter.get();
    if (!connectAll) {
        // After an abort the window is out of the loop: the reporter ends the task itself.
        m_connections.append(
            connect(reporter, &CrashReportSender::finished, this, &ReportCrashTask::report_finished));
        return;
    }
    // The window hears the end of the upload first and completes the task.
    CrashUploadView *view = m_view.data();
    m_connections.append(
        connect(reporter, &CrashReportSender::finished, view, &CrashUploadView::report_finished));
    m_connections.append(
        connect(reporter, &CrashReportSender::completed, view, &CrashUploadView::completed_upload));
    m_connections.append(
        connect(reporter, &CrashReportSender::started, view, &CrashUploadView::started_upload));
    m_connections.append(
        connect(reporter, &CrashReportSender::progress, view, &CrashUploadView::progress_upload));
    m_connections.append(connect(view, &CrashUploadView::completed, this, &ReportCrashTask::report_finished));
    m_connections.append(connect(view, &CrashUploadView::do_upload, this, &ReportCrashTask::do_upload));
    m_connections.append(
        connect(view, &CrashUploadView::abort_please, this, &ReportCrashTask::abort_requested));
}

void ReportCrashTask::do_upload(HFTP::CrashUploadReport report)
{
    crt().trace(QStringLiteral("Sending report"));
    // A queued request can arrive after completion was announced; it must not start another
    // upload.
    if (m_reporter && !completionAnnounced())
        m_reporter->collectLogs(report);
}

void ReportCrashTask::abort_requested()
{
    crt().trace(QStringLiteral("Abort received"));
    // The window's links go first, or its completed signal could still end the task.
    for (const auto &c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    if (!m_reporter)
        return;
    // Connected before abort(), so a finished signal emitted during that call isn't missed.
    wire(false);
    m_reporter->abort();
}

void ReportCrashTask::report_finished(Error err)
{
    crt().trace(QStringLiteral("Report over %1").arg(err.message()));
    if (completionAnnounced()) {
        // The window and the reporter may both report the end of one upload.
        postCompleted(name());
        return;
    }
    // Reached only while no completion is announced, so a later report leaves the stored outcome
    // alone.
    if (err.code() == Error::NoError) {
        setSucceeded(true);
    } else {
        setResult(false);
        setFailed(err.message());
    }
    postCompleted(name());
}

} // namespace HFTP
