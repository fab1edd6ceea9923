#pragma once

#include "crashuploadreport.h"
#include "error.h"
#include "hftptask.h"

#include <QPointer>
#include <memory>

class QThread;

namespace HFTP {

class CrashReportSender;
class CrashUploadView;

// Sends the client's crash reports. With something to send it opens the
// crash upload window (in the window thread), wires the reporter, the window
// and itself together and completes once the report is over: succeeded and
// result true exactly when the upload went through. Completes exactly once.
//
//   created --start: nothing to send--> completed (result true)
//      |
//      +--start: report--> window open --window completed / reporter finished--> completed
//                             |  abort_please: reporter aborts, its finished(Error) completes
class ReportCrashTask : public HftpTask
{
    Q_OBJECT

public:
    ReportCrashTask(HNetworkAccessManager *access, const QString &dataFolder, QThread *windowThread,
        bool force, bool sendCachedItems, QObject *parent = nullptr);
    ~ReportCrashTask() override;

    void setCollectExtra(bool collect) { m_collectExtra = collect; }

    bool start() override;
    QString name() const override;

public slots:
    void abort_requested();
    void do_upload(HFTP::CrashUploadReport report);

private slots:
    void report_finished(Error err);

private:
    void wire(bool connectAll);

    std::unique_ptr<CrashReportSender> m_reporter;
    QThread *m_windowThread = nullptr;
    bool m_collectExtra = false;
    bool m_force = false;
    bool m_sendCachedItems = false;
    QPointer<CrashUploadView> m_view;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace HFTP
