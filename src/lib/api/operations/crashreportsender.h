#pragma once

#include "crashuploadreport.h"
#include "error.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class HNetworkAccessManager;

namespace HFTP {

// The crash reporter as the crash-report task drives it: finds the recorded
// crashes, copies the logs into a report and uploads it. The maintenance
// subsystem implements it and installs a factory.
class CrashReportSender : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void setCollectExtra(bool collect) = 0;
    // The content kinds selected by the bits 1, 2, 4 and 8.
    virtual CrashUploadReport loadCache(int selection) = 0;
    // Copies the log files into the report and starts the upload.
    virtual void collectLogs(const CrashUploadReport &report) = 0;
    // Stops the uploads; finished(Error) follows.
    virtual void abort() = 0;
    virtual void setServer(int port, const QString &user, const QString &host) = 0;

signals:
    void completed(int item);
    void started(int item, qint64 size, QString name);
    void progress(int item, qint64 sofar, qint64 total);
    void finished(Error error);
};

// access manager, user name, data folder, user-agent text.
using CrashReportSenderFactory = std::function<std::unique_ptr<CrashReportSender>(
    HNetworkAccessManager *, const QString &, const QString &, const QString &)>;

// Replaces the process-wide factory; safe from any thread. Without one the
// crash-report task fails at start.
void set_crash_report_sender_factory(CrashReportSenderFactory factory);
std::unique_ptr<CrashReportSender> make_crash_report_sender(
    HNetworkAccessManager *access, const QString &user, const QString &dataFolder, const QString &userAgent);

} // namespace HFTP
