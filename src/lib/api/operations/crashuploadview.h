#pragma once

#include "crashuploadreport.h"
#include "error.h"

#include <QObject>
#include <QString>
#include <functional>

namespace HFTP {

// The crash upload window's controller as the crash-report task wires it:
// shows the report, lets the user send or abort it and follows the upload.
// The window subsystem implements it and installs a factory.
class CrashUploadView : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void do_upload(HFTP::CrashUploadReport report);
    void abort_please();
    void completed(Error error);

public slots:
    virtual void started_upload(int item, qlonglong size, QString name) = 0;
    virtual void progress_upload(int item, qlonglong sofar, qlonglong total) = 0;
    virtual void completed_upload(int item) = 0;
    virtual void report_finished(Error error) = 0;
    virtual void start() = 0;
};

// report, force flag; the view has no parent (it is moved into the window thread).
using CrashUploadViewFactory = std::function<CrashUploadView *(const CrashUploadReport &, bool)>;

void set_crash_upload_view_factory(CrashUploadViewFactory factory);
CrashUploadView *make_crash_upload_view(const CrashUploadReport &report, bool force);

} // namespace HFTP
