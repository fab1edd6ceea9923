#pragma once

#include "abstractmanager.h"
#include "folders/mountpoint.h"
#include "folders/mountpointindex.h"
#include "shellpathstate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class HExcluder;
class MountpointMessage;
class ScanManagerMessage;

// The backup engine's end of the file manager's shell extension. It keeps a
// table of the started backup folders and their exclude patterns from the
// backup-folder manager's messages, and answers the extension's two kinds of
// request:
//
// - a path state (query): outside every folder None at once; an excluded path
//   Excluded at once; inside the sync folder through path_query, answered by
//   path_queried; inside a backup folder by a question on the bus (kind 0)
//   that the scan manager answers. Every question is answered exactly once by
//   pathState, with the path as it was asked; one that nobody answered within
//   the deadline, or that is still open when the manager stops, gets None.
// - a menu command: published on the bus (kind 2) for the managers that act
//   on it; sharing a file of the sync folder goes to share_file_path.
class ShellManager : public AbstractManager
{
    Q_OBJECT

public:
    static constexpr int DefaultAnswerDeadlineMs = 30000;

    // userName: the account's user name in lower case.
    ShellManager(const QString &deviceName, const QString &userName, QObject *parent = nullptr);
    ~ShellManager() override;

    // How long a question may wait for the scans or the sync engine.
    void setAnswerDeadline(int milliseconds) { m_deadline = milliseconds; }

    // The started folder the path lies in, or -1.
    int mountpointIdForPath(const QString &path) const;

public slots:
    void set_sync_mountpoint(QString path);
    // The sync engine's answer to path_query.
    void path_queried(QString path, shellext::net::PathState state);

    // What the extension asks.
    void query(QString path);
    void command(int command, QString path);
    void openApp();

signals:
    // A path of the sync folder whose state only the sync engine knows.
    void path_query(QString path);
    void share_file_path(QString path);
    void openAppRequested();
    // The answer to query, with the path as the extension gave it.
    void pathState(QString path, shellext::net::PathState state);

protected slots:
    void handleMessages() override;

protected:
    void onStop() override;
    void onTick() override;

private:
    // One question under way, by the clean path asked of the engine.
    struct Pending
    {
        QStringList asked;
        QElapsedTimer since;
    };

    void handleFolders(const MountpointMessage &message);
    void handleScanAnswer(const ScanManagerMessage &message);
    void addFolder(const Mountpoint &folder);
    void removeFolder(int id);
    bool isExcluded(int id, const QString &path) const;
    bool inSyncFolder(const QString &path, int id) const;
    // A clean absolute path, or empty for a text that names none.
    static QString localPath(const QString &text);
    void answer(const QString &asked, shellext::net::PathState state);
    // Adds the question; true when it is the first one for the path.
    bool wait(QHash<QString, Pending> &pending, const QString &path, const QString &asked);
    void answerPending(QHash<QString, Pending> &pending, const QString &path, shellext::net::PathState state);
    void publishShell(int kind, int command, const QString &path);
    // The item's path on the service for a path inside the folder.
    QString servicePath(const Mountpoint &folder, const QString &path) const;

    QString m_device;
    QString m_user;
    QString m_syncRoot;
    MountpointIndex m_folders;
    std::map<int, std::unique_ptr<HExcluder>> m_excludes;
    QHash<QString, Pending> m_syncQuestions;
    QHash<QString, Pending> m_backupQuestions;
    int m_deadline = DefaultAnswerDeadlineMs;
};
