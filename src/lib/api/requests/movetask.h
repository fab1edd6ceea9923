#pragma once

#include "networkrequest.h"

namespace Hftp {

// Moves or renames one file or folder of a backup folder ("mv" / "mvDir" with
// the target's remote path) and checks that the service put it there. Never
// retried: the caller decides.
//
//   created --start()--> waiting for token --> sent --reply--> place checked --> finished
class MoveTask : public NetworkRequest
{
    Q_OBJECT

public:
    MoveTask(const ServerPath &target, const QString &sourcePath, const QString &targetPath, bool folder,
        HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;

    const QString &sourcePath() const { return m_sourcePath; }
    const QString &targetPath() const { return m_targetPath; }
    const QString &sourceRemotePath() const { return m_sourceRemote; }
    const QString &targetRemotePath() const { return m_targetRemote; }
    bool isFolder() const { return m_folder; }

protected:
    void parseData(QByteArray data) override;
    bool retry() override;

private:
    QString m_targetPath;
    QString m_sourcePath;
    QString m_targetRemote;
    QString m_sourceRemote;
    bool m_folder;
    // Why the paths cannot be sent, when they cannot.
    Error m_pathError;
};

} // namespace Hftp
