#pragma once

#include "abstractmanager.h"
#include "scancounts.h"
#include "scanmanagermessage.h"

#include <QStringList>

class Mountpoint;
class ScanManagerWorker;

// The scan engine's member of the manager bus. Every result signal of the
// worker becomes one ScanManagerMessage (bus type 2); the messages of other
// managers that concern scanning become worker requests. The sync folder is
// never scanned here, only acknowledged. Lives on the backup thread.
class ScanManager : public AbstractManager
{
    Q_OBJECT

public:
    // Takes ownership of the worker.
    explicit ScanManager(ScanManagerWorker *worker, QObject *parent = nullptr);
    ~ScanManager() override;

    int syncFolderId() const { return m_syncFolder; }

protected slots:
    void handleMessages() override;

private slots:
    void scanning(int mountpointId, int type);
    void done(int mountpointId, int result, int type);
    void found(int mountpointId, ScanMessageFindingList findings);
    void available(int mountpointId);
    void unavailable(int mountpointId);
    void mountpointDeleted(int mountpointId);
    void cancelActions(int mountpointId, const QList<int> &toCancel);
    void mountpointStatus(int mountpointId, ScanCounts::Counts local, int reason);
    void ignoredRequest(int mountpointId, int folderId);
    void pathQueried(const QString &path, int state);

private:
    void handleMountpointMessage(const class MountpointMessage &message);
    // A removal on the service finished: the worker records it.
    void handleServerResult(const class NetworkManagerMessage &message);
    void handleWorkRequest(const MessageContent *content);
    void publishMessage(ScanManagerMessage *message);
    ScanManagerWorker *scanWorker() const;

    int m_syncFolder = -1;
};
