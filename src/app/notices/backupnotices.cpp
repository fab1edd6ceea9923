/*
 * Decides which results of backup reach the tray and how often. Finished runs are announced at
 * once, unless the error list still holds files after a backup. Waiting files and a full account
 * start from errorsUpdated, and both notices read their numbers from the error list at the moment
 * they are shown. The flag m_retryTold limits the first to once per spell of errors; a repeating
 * timer and a process-wide time stamp limit the second.
 */
#include "notices/backupnotices.h"

#include "applicationstate.h"
#include "error.h"
#include "logger.h"
#include "tray/notification.h"
#include "tray/notificationcenter.h"
#include "uploaderrormodel.h"

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>

namespace {

// 86,400,000 ms, which still fits the int that QTimer takes (at most 2,147,483,647).
constexpr int CapacityRepeatMs = 24 * 60 * 60 * 1000;
// The failures of one burst arrive one by one: told once they are in.
constexpr int BurstMs = 2000;

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

void tellCompleted(const Count &count)
{
    notifications::notificationcenter::instance()->post(
        notifications::notification::create(0, notifications::notification::BackupCompleted, count,
            [] { log().trace(QStringLiteral("Clicked on notification")); }));
}

} // namespace

BackupNotices::BackupNotices(
    const UploadErrorModel *errors, std::function<void()> openWindow, QObject *parent)
    : QObject(parent)
    , m_errors(errors)
    , m_openWindow(std::move(openWindow))
{
    m_capacityTimer.setInterval(CapacityRepeatMs);
    connect(&m_capacityTimer, &QTimer::timeout, this, &BackupNotices::showCapacityNotice);
}

void BackupNotices::backupFinished(Count count)
{
    // Not "completed" while files of it wait for a retry.
    if (m_errors && m_errors->rowCount() > 0) {
        tellWaitingUploads();
        return;
    }
    tellCompleted(count);
}

void BackupNotices::uploadsFinished(Count completed, Count errors)
{
    // Says nothing unless completed outnumbers errors: 5 and 5 stay silent, while 5 and 2 post the
    // completed count as it came, 5, not the difference.
    if (completed.count <= errors.count)
        return;
    tellCompleted(completed);
}

void BackupNotices::tellWaitingUploads()
{
    if (m_retryTold)
        return;
    // Set before the delay, not after it, so that further failures within the two seconds do not
    // start a second timer and a second notice.
    m_retryTold = true;
    QTimer::singleShot(BurstMs, this, [this] {
        // Counted again when the delay ends: if one failure started it and three more followed,
        // the notice says 4.
        const int count = m_errors ? m_errors->rowCount() : 0;
        if (count <= 0) {
            // The errors went away during the delay, so nothing was told; clearing the flag lets
            // the next failure start a new delay.
            m_retryTold = false;
            return;
        }
        Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(
            QCoreApplication::translate("hcGui", "Backup incomplete"),
            count == 1
                ? QCoreApplication::translate("hcGui", "1 file could not be backed up. It waits for a retry")
                : QCoreApplication::translate(
                    "hcGui", "%1 files could not be backed up. They wait for a retry")
                      .arg(count),
            [this] { m_openWindow(); }, Harvo::TrayMessage::Notice));
    });
}

void BackupNotices::errorsUpdated(int count)
{
    if (count <= 0)
        m_retryTold = false;
    else
        tellWaitingUploads();
    // A running timer means the full account is already being handled, so further updates leave
    // the repeat to it.
    if (count <= 0 || !m_errors || m_errors->errorCount(Error::CapacityError) == 0
        || m_capacityTimer.isActive())
        return;
    // Started before the call below, because showCapacityNotice stops the timer again if it finds
    // no capacity error left.
    m_capacityTimer.start();
    showCapacityNotice();
}

void BackupNotices::showCapacityNotice()
{
    // Once a day for the whole process, whichever object asks.
    static std::atomic<qint64> lastShown { 0 };
    const int full = m_errors ? m_errors->errorCount(Error::CapacityError) : 0;
    if (full == 0) {
        // Forgets the last notice, so an account found full again after this is told without
        // waiting out the rest of the day.
        lastShown = 0;
        m_capacityTimer.stop();
        return;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (lastShown.load() >= now - 86400)
        return;
    lastShown = now;
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(
        QCoreApplication::translate("hcGui", "Your account is full"),
        QCoreApplication::translate(
            "hcGui", "%1 files could not be uploaded.\n\nUpgrade your account to complete backup.")
            .arg(full),
        [this] { m_openWindow(); }, Harvo::TrayMessage::Notice));
}
