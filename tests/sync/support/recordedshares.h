#pragma once

#include "context/shareregistrations.h"

#include <QStringList>

namespace synctest {

// The shares the events move and drop, as a manager would hold them.
class RecordedShares : public HSync::ShareRegistrations
{
public:
    bool isSharedFolder(const QString &path) const override { return shares.contains(path); }
    QList<HSync::SharedFolder> sharedFoldersBelow(const QString &path) const override
    {
        QList<HSync::SharedFolder> below;
        for (const QString &share : shares) {
            if (share.startsWith(path + QLatin1Char('/')))
                below.append(
                    HSync::SharedFolder(QStringLiteral("id"), share, remoteOf(share), QString(), {}));
        }
        return below;
    }
    bool moveSharedFolder(const QString &from, const QString &to) override
    {
        moves.append(from + QStringLiteral(" > ") + to);
        return true;
    }
    bool removeRemoteShare(const QString &remotePath) override
    {
        removed.append(remotePath);
        return true;
    }
    // Each share's remote path: its local path under "remote:".
    static QString remoteOf(const QString &local) { return QStringLiteral("remote:") + local; }

    QStringList shares;
    QStringList moves;
    QStringList removed;
};

} // namespace synctest
