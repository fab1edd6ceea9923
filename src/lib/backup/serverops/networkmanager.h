#pragma once

#include "abstractmanager.h"
#include "accountdevice.h"
#include "networkmanagerworker.h"

#include <QPair>

class MountpointMessage;
class ScanManagerMessage;

// The server operations manager: turns the backup engine's bus messages into
// requests to the service (creating, restoring, deleting and activating backup
// folders, deleting what the scans found removed) for its worker, and
// publishes every outcome as a NetworkManagerMessage.
class NetworkManager : public AbstractManager
{
    Q_OBJECT

public:
    NetworkManager(const QPair<QString, QString> &credentials, const Harvo::AccountDevice &device,
        QObject *parent = nullptr);
    ~NetworkManager() override;

    NetworkManagerWorker *networkWorker() const;

private slots:
    void created(Mountpoint mountpoint, Error error);
    void removed(Mountpoint mountpoint, Error error);
    void removedEntry(
        int mountpoint, QString path, int id, int parentid, bool folder, bool sync, Error error);
    void failure(Error error);
    void available(int id);
    void unavailable(int id);
    void gotmaintanencetasks(std::vector<QString> tasks, Error err);
    void gotreuploadlist(std::vector<QString> checksums, Error err);

protected slots:
    void handleMessages() override;

private:
    void handleMountpointMessage(const MountpointMessage &message);
    void handleScanMessage(const ScanManagerMessage &message);
    void queueFolderRequest(int operation, const Mountpoint &mountpoint);
    void publishMessage(class NetworkManagerMessage *message);
    void publishFolder(int kind, const Mountpoint &mountpoint, const Error &error);

    Error m_lockError;
};
