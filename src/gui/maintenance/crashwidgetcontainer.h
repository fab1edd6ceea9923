#pragma once

#include "crash/fullreport.h"
#include "crashuploadview.h"
#include "crashuploadwidget.h"

#include <QPointer>

// Sits between the crash report task and the crash report dialog: opens the
// dialog, passes the reporter's per-file signals and the run's result on to
// it until the user aborts, and turns the dialog's outcome into the task's
// signals.
//
//   created --start--> dialog shown --closed(false)--> completed(the run's result, or no error before it)
//                                   --closed(true)---> abort_please (queued), forwarding stops
class CrashWidgetContainer : public HFTP::CrashUploadView
{
    Q_OBJECT

public:
    CrashWidgetContainer(
        const Crashreporter::FullReport &report, bool showQueryStage, QObject *parent = nullptr);
    ~CrashWidgetContainer() override;

    // Makes the crash report task open containers of this class.
    static void install_factory();

    CrashUploadWidget *dialog() const { return m_dialog; }

public slots:
    void started_upload(int id, qlonglong size, QString path) override;
    void progress_upload(int id, qlonglong completed, qlonglong total) override;
    void completed_upload(int id) override;
    void report_finished(Error err) override;
    void start() override;

private slots:
    void window_closed(bool abort);

private:
    Crashreporter::FullReport m_report;
    QPointer<CrashUploadWidget> m_dialog;
    bool m_aborted = false;
    Error m_result;
    bool m_showQueryStage = false;
};
