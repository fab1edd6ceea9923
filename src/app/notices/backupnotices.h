#pragma once

#include "count.h"

#include <QObject>
#include <QTimer>

#include <functional>

class UploadErrorModel;

// What the tray tells of backup's results: a backup or a run of uploads
// completed, files that wait for a retry (told once a burst of failures is
// in, and again only after none waited), and a full account (again each day
// while it stays full). Main thread only.
class BackupNotices : public QObject
{
    Q_OBJECT
public:
    // errors: the upload error list; openWindow: what a click on a notice does.
    BackupNotices(
        const UploadErrorModel *errors, std::function<void()> openWindow, QObject *parent = nullptr);

    // The error list now holds count errors.
    void errorsUpdated(int count);
    void showCapacityNotice();
    void backupFinished(Count count);
    void uploadsFinished(Count completed, Count errors);

private:
    void tellWaitingUploads();

    const UploadErrorModel *m_errors;
    std::function<void()> m_openWindow;
    // Repeats the account-full message once a day while the account is full.
    QTimer m_capacityTimer;
    // The tray said that files wait for a retry; cleared once none waits.
    bool m_retryTold = false;
};
