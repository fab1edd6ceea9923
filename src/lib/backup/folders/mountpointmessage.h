/*
 * Carries one command together with its data: an id, one folder, a list of folders or a list of
 * exclude patterns. A receiver reads the command first, since an accessor for data that the
 * constructor did not set gives a default value.
 */
#pragma once

#include "messagecontent.h"
#include "mountpoint.h"

#include <QList>
#include <QStringList>

// What the backup-folder manager tells the other managers about backup
// folders, published on the bus as Message::MountpointMessage.
class MountpointMessage : public MessageContent
{
public:
    enum Command {
        Invalid = 0,
        CreateRemote = 1,
        Delete = 2,
        Start = 3,
        Stop = 4,
        StartAll = 5,
        Scan = 7,
        ExcludesAdded = 9,
        ExcludesRemoved = 10,
        Settled = 12,
        StopEngines = 14,
        ResumeEngines = 15,
    };

    // StartAll with the folders to start.
    explicit MountpointMessage(const QList<Mountpoint> &mountpoints);
    MountpointMessage(int command, int id);
    MountpointMessage(int command, int id, const QStringList &patterns, bool immediate);
    MountpointMessage(int command, const Mountpoint &mountpoint, bool shutdown);
    ~MountpointMessage() override;

    // Tests the command alone: a valid message may still have id -1, as one built from a folder
    // list does.
    bool isValid() const override { return command != Invalid; }

    Mountpoint mountpoint() const { return m_mountpoint; }
    QList<Mountpoint> mountpoints() const { return m_mountpoints; }
    // Holds the patterns given to the four-argument constructor, empty otherwise.
    QStringList excludes() const { return m_paths; }

    int command = Invalid;
    bool shutdown = false;
    int id = -1;
    bool immediate = false;

private:
    Mountpoint m_mountpoint;
    QList<Mountpoint> m_mountpoints;
    QStringList m_paths;
};
