#pragma once

#include "config/syncpathmap.h"
#include "huuid.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace HSync {

// The configuration of the one sync pairing: which folder of the service is
// mirrored into which local folder, for which account, and where the
// engine's data and database live. A copy is kept in the sync root as the
// hidden state file ".harvoboxsyncstate".
//
// The settings store is the source of truth: the state file lies in a
// folder the user can copy to another machine or account, so loadMatching
// obeys it only when it names the folder it was read from and the account
// and remote root of the settings, and never takes the data folder or the
// database path from it.
class syncdata
{
public:
    // Larger state files are not read; the real one is a few hundred bytes.
    static constexpr qint64 MaxStateFileSize = 64 * 1024;

    syncdata() = default;
    syncdata(const QString &remote, const QString &local, const QString &username, const QString &appdata,
        const QString &databasepath);

    QString remote;
    QString local;
    QString username;
    QString appdata;
    QString databasepath;
    // Newest notification whose effect the local state holds; memory only.
    HUuid last_confirmed;
    // The state file was missing when sync started and was written anew from
    // the settings; until the root check has seen the synced files again,
    // the folder is in doubt. Memory only.
    bool state_file_lost = false;
    // The root passed the root check while in doubt (another drive, a folder
    // made anew, the state file gone): until a full confirmation has run to
    // its end, a known file holding other bytes than synced is a conflict,
    // never an upload over the service's version. The root check's record
    // keeps it across restarts.
    bool root_changed = false;

    QJsonObject toJsonObject() const;
    QByteArray toJson() const;
    // Never null; whatever is not a string member of a top-level object reads as empty.
    static std::shared_ptr<syncdata> fromJson(const QByteArray &bytes);

    // Written atomically: a crash or a full disk leaves the old file whole.
    bool save(const QString &path) const;
    // The file's record, absent when it is missing, unreadable, too large or
    // lacks the user name, remote root or local folder.
    static std::optional<std::shared_ptr<syncdata>> load(const QString &path);
    // The settings' record when the state file in its local folder belongs
    // to it (same local folder, user and remote root); absent otherwise.
    static std::optional<std::shared_ptr<syncdata>> loadMatching(const syncdata &settings);

    QString statePath() const;

    // The checked mapping between the two roots; null when refused.
    SyncPathMap pathMap() const { return SyncPathMap(remote, local); }
    QString localPathFor(const QString &remotePath) const;
    QString remotePathFor(const QString &localPath) const;
};

} // namespace HSync

Q_DECLARE_METATYPE(std::shared_ptr<HSync::syncdata>)
