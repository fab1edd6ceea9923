#pragma once

#include "abstractmanager.h"
#include "error.h"
#include "frontend/uploadstub.h"

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

// Keeps every failed upload of a backup folder and brings the files back
// later by asking the scan engine, over the bus, to scan their folders
// again. Lives on the backup thread; its uploader front end hears of every
// finished upload.
//
// A record:  failed --> 0 recorded --fails again--> 1 --scan hands it over--> 2 --fails--> 1
//            any state --uploaded / removed / folder stopped--> gone
class UploadErrorManager : public AbstractManager
{
    Q_OBJECT

public:
    struct UploadError
    {
        Error error; // the first failure; a later one does not replace it
        int id = 0;
        int parent = 0;
        int mountpoint = 0;
        QString path;
        int attempts = 1;
        int state = 0; // 0 recorded, 1 failed again, 2 an upload is under way again
        qint64 time = 0; // ms since 1970 on the manager's clock
    };

    using force_retry_func = std::function<bool(Error::ErrorType)>;

    struct Timing
    {
        std::function<qint64()> clock; // ms since 1970; the system clock when empty
        int checkIntervalMs = 5000;
        int pushIntervalMs = 500;
        // A code is retried by time only this long after it was last seen,
        // and a folder only once it has been quiet this long.
        qint64 retryAfterMs = 600 * 1000;
        qint64 folderQuietMs = 30000;

        // The defaults, or HARVO_UPLOAD_RETRY_MS when set (end-to-end tests
        // shorten it): the retry delay, with the quiet time and the check
        // step no longer than it.
        static Timing fromEnvironment();
    };

    static constexpr qint64 PushSpacingMs = 1000;

    UploadErrorManager();
    explicit UploadErrorManager(const Timing &timing);
    ~UploadErrorManager() override;

    static void registerMetaTypes();
    // Retries the files refused because the account was full, on the
    // manager's thread; the engine parts call it when the account grew.
    static void retryCapacityErrorsOf(PublishSubscribe *manager);

    int recordCount(int mountpoint) const;
    bool hasFolder(int mountpoint) const { return m_folders.contains(mountpoint); }

signals:
    void addedError(UploadErrorManager::UploadError err);
    void updatedError(UploadErrorManager::UploadError err);
    void clearedError(int id);
    // An upload went through or no failed file is left (true), or one failed
    // because the service did not answer (false); only changes are told.
    void serviceReachable(bool reachable);

public slots:
    void start() override;
    void retry_requested(UploadErrorManager::force_retry_func func);
    void retryRequested(int mountpoint);
    void queue_error_push();
    void push_errors();
    void check_errors();

protected slots:
    void handleMessages() override;

private:
    struct MountpointErrors
    {
        int mountpoint = 0;
        qint64 since = 0;
        QHash<int, UploadError> errors;
    };

    void upload_finished(const hupl::uploadrequest_ptr &req, const Error &err);
    void add_error(int id, int parent, const Error &err, const QString &path, int mountpoint);
    void resolve_error(int id);
    void attempting_error(int id);
    void retry_errors(int mountpoint, const force_retry_func &func);
    bool retry_due(Error::ErrorType code, qint64 nowMs) const;
    void noteReachability(const Error &err);
    void nothingWaits();
    void folderStopped(int mountpoint);
    void folderRemoved(int mountpoint, const QString &path);
    qint64 now() const;

    QHash<int, MountpointErrors> m_folders;
    QHash<int, int> m_fileFolders;
    QHash<int, qint64> m_lastDetected; // error code -> ms since 1970
    QSet<int> m_ignored;
    Error m_lockError;
    QTimer m_check;
    QTimer m_push;
    qint64 m_lastPush = 0;
    Timing m_timing;
    hupl::uploadstub_ptr m_stub;
    bool m_reachable = true;
};

Q_DECLARE_METATYPE(UploadErrorManager::UploadError)
Q_DECLARE_METATYPE(UploadErrorManager::force_retry_func)
