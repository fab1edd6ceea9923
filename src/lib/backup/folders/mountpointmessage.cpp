/*
 * Fills one message per constructor: each sets the command and the data that goes with it, while
 * members absent from its initialiser list keep their in-class defaults, such as id -1 and
 * shutdown false.
 */
#include "mountpointmessage.h"

MountpointMessage::MountpointMessage(const QList<Mountpoint> &mountpoints)
    : command(StartAll)
    , m_mountpoints(mountpoints)
{
}

MountpointMessage::MountpointMessage(int command, int id)
    : command(command)
    , id(id)
{
}

MountpointMessage::MountpointMessage(int command, int id, const QStringList &patterns, bool immediate)
    : command(command)
    , id(id)
    , immediate(immediate)
    , m_paths(patterns)
{
}

MountpointMessage::MountpointMessage(int command, const Mountpoint &mountpoint, bool shutdown)
    : command(command)
    , shutdown(shutdown)
    , id(mountpoint.id)
    , m_mountpoint(mountpoint)
{
}

MountpointMessage::~MountpointMessage() = default;
