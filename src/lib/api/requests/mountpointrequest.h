#pragma once

#include "hftpmountpoint.h"
#include "networkrequest.h"

namespace Hftp {

// What the create, delete and restore requests of a backup folder share: a
// form POST with an empty body to "/user/device/folder" with at most one query
// flag, a reply that describes the backup folder, and a check that the
// folder's deleted state is the one asked for.
//
//   created --start()--> waiting for token --> sent --reply--> record read,
//                                                              state checked --> finished
class MountpointRequest : public NetworkRequest
{
    Q_OBJECT

public:
    // The record of the last successful reply.
    Mountpoint result() const { return m_record; }

    Error start() override;

protected:
    // flag: the query item set to "true", empty for none. The task fails with
    // Incomplete and failText when the reply's deleted flag equals failWhenDeleted.
    MountpointRequest(const ServerPath &target, HNetworkAccessManager *access, QObject *parent,
        const QString &flag, bool failWhenDeleted, const QString &failText);

    // "/user/device/folder" for descriptions.
    QString describedPath() const;
    void parseData(QByteArray data) override;

private:
    QString m_flag;
    bool m_failWhenDeleted;
    QString m_failText;
    Mountpoint m_record;
};

} // namespace Hftp
