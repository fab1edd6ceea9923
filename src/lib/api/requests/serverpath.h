#pragma once

#include <QMetaType>
#include <QString>

// The target of a service task: which device and backup folder a request works
// under, and the local folder that backup folder mirrors ("/" separators).
// Display name, device type and client id matter only to device creation.
class ServerPath
{
public:
    ServerPath() = default;
    ServerPath(const QString &deviceName, const QString &displayName, const QString &deviceType,
        const QString &clientId, const QString &backupFolderName, const QString &localRoot);
    // Normalises the three names to Unicode form C; the other fields stay empty.
    ServerPath(const QString &deviceName, const QString &backupFolderName, const QString &localRoot);

    const QString &deviceName() const { return m_deviceName; }
    const QString &displayName() const { return m_displayName; }
    const QString &deviceType() const { return m_deviceType; }
    const QString &clientId() const { return m_clientId; }
    const QString &backupFolderName() const { return m_backupFolderName; }
    const QString &localRoot() const { return m_localRoot; }

    // "/device" without a backup folder, else "/device/folder"; a whole-drive
    // folder ("C:/" mirroring "C:/") drops its trailing slash.
    QString remoteRoot() const;

    bool operator==(const ServerPath &other) const;
    bool operator!=(const ServerPath &other) const { return !(*this == other); }

private:
    QString m_deviceName;
    QString m_displayName;
    QString m_deviceType;
    QString m_clientId;
    QString m_backupFolderName;
    QString m_localRoot;
};

namespace Hftp {

// The remote path of a local file or folder of the target's backup folder; the
// local root itself maps to the remote root. Both sides are compared in form C.
QString encode_path_for_url(const QString &localPath, const ServerPath &target);

} // namespace Hftp

Q_DECLARE_METATYPE(ServerPath)
