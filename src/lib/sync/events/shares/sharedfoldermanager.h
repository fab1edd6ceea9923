#pragma once

#include "context/shareregistrations.h"
#include "eventapi/sharedfolders.h"
#include "eventapi/shareregistry.h"
#include "shares/sharedfolderregistry.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QTimer>

#include <memory>
#include <vector>

namespace HSync {

struct hsynccontext;

// The folder shares under the sync root for one session, kept alike in four
// places: the registry, the sync database (hct_shares), each folder's marker
// and its icon. Lives on the sync thread.
//
// Deletes of shared folders are held back, because a move shows up as a
// delete followed by an add of a folder whose marker names the share:
//
//   delete seen --held--> (add with marker: registration moves) --due--> no share: dropped
//                            \--due, share still there--> cleared, DelayedEvent(delete)
//
// Each table (held deletes, parent deletes, child deletes, marker clear
// retries) is idle with its timer stopped, or waiting with it running.
class SharedFolderManager : public SharedFolders, public ShareRegistry, public ShareRegistrations
{
    Q_OBJECT

public:
    // The waits and ticks; tests shorten them.
    struct Delays
    {
        int holdMs = 2000;
        int deleteTickMs = 1000;
        int parentTickMs = 250;
        int childTickMs = 1000;
        int clearTickMs = 500;
        int clearQuietMs = 1000;
    };

    explicit SharedFolderManager(std::shared_ptr<hsynccontext> context);
    SharedFolderManager(std::shared_ptr<hsynccontext> context, Delays delays);
    ~SharedFolderManager() override;

    // The session's manager, when it is this kind.
    static SharedFolderManager *of(const std::shared_ptr<hsynccontext> &context);
    // Makes the session's shared-folder manager from now on.
    static void installMaker();

    bool loadShares() override;
    bool setShares(const SharedFolderSet &newShares);
    bool addSharedFolder(const SharedFolder &share) override;
    bool updateSharedFolder(const SharedFolder &share) override;
    bool clearShare(const SharedFolder &share) override;
    bool removeShare(const QString &path);
    bool removeRemoteShare(const QString &path) override;
    bool beginMove(const QString &path, QString *oldPath) override;
    bool moveSharedFolder(const QString &oldLocal, const QString &newLocal) override;

    bool isSharedFolder(const QString &path) const override { return m_registry.isRegistered(path); }
    SharedFolder shareInfo(const QString &path) const override { return m_registry.find(path); }
    SharedFolder shareById(const QString &shareId) const override { return m_registry.byId(shareId); }
    QPair<QString, QString> sharePaths(const QString &path) const override;
    QPair<QString, QString> shareForPath(const QString &remotePath) const override;
    bool findShareAroundPath(const QString &path, QString *sharePath) const override;
    bool sharedFoldersBelow(const QString &path, QStringList *paths) const override;
    QList<SharedFolder> sharedFoldersBelow(const QString &localPath) const override;
    bool childOfDeletedShare(const QString &path) const override;
    SharedFolderSet shares() const { return m_registry.shares(); }

    // Markers.
    bool verifySharedFolderSettings(const SharedFolder &share);
    bool updateSharedFolderFileState(const SharedFolder &share);
    void clearSharedFolderMarkers(const QString &folder) override;

    // Held deletes and clear retries.
    void sharedFolderDeleted(std::shared_ptr<Event> event) override;
    void sharedParentDeleted(std::shared_ptr<Event> event, const QStringList &sharePaths) override;
    void sharedChildDeleted(const QString &path) override;
    bool parentMarkedForDeletion(const QString &path, QString *parent) const override;
    void clearPendingDelete(const QString &path) override;
    void restartClock() override { m_clock.restart(); }
    void scheduleClearRetry(const QString &folder);

    int heldDeleteCount() const { return int(m_deleteQueue.size()); }
    int parentDeleteCount() const { return m_parentDeletes.size(); }
    int clearRetryCount() const { return m_clearRetries.size(); }

private slots:
    void timeout_delayed_deletes();
    void timeout_delayed_parent_deletes();
    void timeout_delayed_subshare_deletes();
    void timeout_delayed_clear_dotfile();

private:
    struct DelayedDelete
    {
        std::shared_ptr<Event> event;
        qint64 queuedAt = 0;
    };
    struct ParentDelete
    {
        QElapsedTimer started;
        QString path;
        std::shared_ptr<Event> event;
        QStringList sharePaths;
    };
    struct SubShareDelete
    {
        QString path;
        QElapsedTimer started;
    };
    struct ClearRetry
    {
        QString path;
        int attempts = 0;
    };

    bool addShare(const SharedFolder &share);
    bool deleteShareAndDotfile(const SharedFolder &share);
    bool clearShareAt(const QString &path, const char *missing);
    bool insideRoot(const QString &localPath) const;
    static void startIdle(QTimer &timer);

    std::shared_ptr<hsynccontext> m_context;
    Delays m_delays;
    std::vector<DelayedDelete> m_deleteQueue;
    QHash<QString, ParentDelete> m_parentDeletes;
    SharedFolderRegistry m_registry;
    QTimer m_deleteTimer;
    QTimer m_parentDeleteTimer;
    QTimer m_clearMarkersTimer;
    QList<ClearRetry> m_clearRetries;
    QHash<QString, SubShareDelete> m_subShareDeletes;
    QTimer m_subShareDeleteTimer;
    QElapsedTimer m_clock;
    QElapsedTimer m_monotonic;
};

} // namespace HSync
