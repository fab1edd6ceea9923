/*
 * Turns the dialog's two ways of closing into the task's completed or abort_please signal and
 * feeds the upload's progress into the dialog. start() has to come first: without a dialog the
 * forwarding slots pass nothing on. m_aborted cuts the forwarding off after an abort, and m_result
 * holds the run's outcome for a later close.
 */
#include "crashwidgetcontainer.h"

#include "crashuploadwidget.h"
#include "logger.h"
#include "placeonscreen.h"
#include "whitelabel.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("CRWC"));
    return logger;
}

} // namespace

CrashWidgetContainer::CrashWidgetContainer(
    const Crashreporter::FullReport &report, bool showQueryStage, QObject *parent)
    : HFTP::CrashUploadView(parent)
    , m_report(report)
    , m_showQueryStage(showQueryStage)
{
    Crashreporter::FullReport::registerMetaType();
}

CrashWidgetContainer::~CrashWidgetContainer()
{
    // The dialog has no parent widget, so it is deleted here; the pointer is null if start() never
    // ran.
    delete m_dialog;
}

void CrashWidgetContainer::install_factory()
{
    HFTP::set_crash_upload_view_factory([](const HFTP::CrashUploadReport &report, bool force) {
        return new CrashWidgetContainer(Crashreporter::FullReport::fromUploadReport(report), force);
    });
}

void CrashWidgetContainer::start()
{
    // A second start() brings back the same dialog with its state and place kept.
    if (!m_dialog) {
        // The brand's own product name: partner editions show theirs.
        m_dialog = new CrashUploadWidget(m_showQueryStage, m_report, WhiteLabel::instance()->productName());
        connect(m_dialog, &CrashUploadWidget::closed_by_user, this, &CrashWidgetContainer::window_closed);
        connect(m_dialog, &CrashUploadWidget::start_uploading, this,
            [this](const Crashreporter::FullReport &report) { emit do_upload(report.toUploadReport()); });
        placeOnScreen(m_dialog);
    }
    m_dialog->show();
    log().trace(QStringLiteral("Showing chrash reporter"));
}

void CrashWidgetContainer::started_upload(int id, qlonglong size, QString path)
{
    if (m_dialog && !m_aborted)
        m_dialog->file_started(id, size, path);
}

void CrashWidgetContainer::progress_upload(int id, qlonglong completed, qlonglong total)
{
    if (m_dialog && !m_aborted)
        m_dialog->file_progress(id, completed, total);
}

void CrashWidgetContainer::completed_upload(int id)
{
    if (m_dialog && !m_aborted)
        m_dialog->file_completed(id);
}

void CrashWidgetContainer::report_finished(Error err)
{
    // Stored before the check, so window_closed finds it whether or not the dialog was told.
    m_result = err;
    if (m_dialog && !m_aborted)
        m_dialog->report_finished(err);
}

void CrashWidgetContainer::window_closed(bool abort)
{
    m_aborted = abort;
    if (abort) {
        log().trace(QStringLiteral("Window closed. Aborting"));
        // Queued, so abort_please goes out after the dialog's click handler has returned, and a
        // receiver can then delete this object and its dialog. The call is dropped if this object
        // is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { emit abort_please(); }, Qt::QueuedConnection);
        return;
    }
    log().trace(QStringLiteral("Window closed. Done"));
    // A report that did not go through is no success of the task either.
    emit completed(m_result);
}
