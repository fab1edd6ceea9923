/*
 * Turns requests for events into lines of text that a test can compare. Each event method formats
 * its arguments and passes the line to made(), which stores it and lets the maker choose the event
 * to return. The maker sees nothing but that text, so arguments left out of a line cannot
 * influence its answer. Asking for a queue bypasses this path.
 */
#pragma once

#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"

#include <QStringList>
#include <functional>

namespace synctest {

// Records every event a component asks for, one line per call
// ("localMove /a >> /b"), and makes what the test's maker returns for it
// (nothing by default: the component then counts that step as failed).
class RecordingFactory : public HSync::SyncEventFactory
{
public:
    using Maker = std::function<HSync::SyncEvent *(const QString &call)>;

    QStringList calls;
    Maker maker;

    // Always null and not recorded, so code under test that needs a queue must get it elsewhere.
    std::shared_ptr<HSync::SyncEventQueue> makeQueue(std::shared_ptr<HSync::hsynccontext>, int) override
    {
        return nullptr;
    }
    // The flag prints as a number: a forced upload of /a is "upload /a 1", an unforced one "upload
    // /a 0".
    HSync::SyncEvent *upload(const QString &path, bool force) override
    {
        return made(QStringLiteral("upload %1 %2").arg(path).arg(force));
    }
    HSync::SyncEvent *localDelete(const QString &path) override
    {
        return made(QStringLiteral("localDelete %1").arg(path));
    }
    // A folder move ends in " dir", as in "localMove /a >> /b dir"; a file move has no suffix.
    HSync::SyncEvent *localMove(const QString &from, const QString &to, bool isDir) override
    {
        return made(
            QStringLiteral("localMove %1 >> %2%3").arg(from, to, isDir ? QStringLiteral(" dir") : QString()));
    }
    HSync::SyncEvent *localFolderAdded(const QString &path) override
    {
        return made(QStringLiteral("localFolderAdded %1").arg(path));
    }
    // The uuid is dropped from the line, as in the other methods that take one, so expected lines
    // need no ids.
    HSync::SyncEvent *restore(const HUuid &, const QString &remotePath) override
    {
        return made(QStringLiteral("restore %1").arg(remotePath));
    }
    HSync::SyncEvent *confirmState(const HUuid &) override { return made(QStringLiteral("confirmState")); }
    HSync::SyncEvent *confirmLocalState(const HUuid &) override
    {
        return made(QStringLiteral("confirmLocalState"));
    }
    HSync::SyncEvent *blockedUpload(const QStringList &paths) override
    {
        return made(QStringLiteral("blockedUpload %1").arg(paths.join(QLatin1Char(','))));
    }
    // Only the number of files is kept, unlike download(), which lists their remote paths.
    HSync::SyncEvent *blockedDownload(const QVector<SyncManagerMessage::SyncFile> &files) override
    {
        return made(QStringLiteral("blockedDownload %1").arg(files.size()));
    }
    HSync::SyncEvent *remoteMove(const QString &from, const QString &to) override
    {
        return made(QStringLiteral("remoteMove %1 >> %2").arg(from, to));
    }
    HSync::SyncEvent *remoteFolderAdded(const QString &remotePath, const HUuid &) override
    {
        return made(QStringLiteral("remoteFolderAdded %1").arg(remotePath));
    }
    HSync::SyncEvent *remoteDelete(const QString &remotePath, bool isDir) override
    {
        return made(
            QStringLiteral("remoteDelete %1%2").arg(remotePath, isDir ? QStringLiteral(" dir") : QString()));
    }
    // Paths keep the order of the request, as in "download /a,/b". An empty request still leaves a
    // line, "download " with its trailing space.
    HSync::SyncEvent *download(const QVector<SyncManagerMessage::SyncFile> &files) override
    {
        QStringList paths;
        for (const auto &file : files)
            paths.append(file.remotePath);
        return made(QStringLiteral("download %1").arg(paths.join(QLatin1Char(','))));
    }

private:
    // The line is stored before the maker runs, so the maker already finds it last in calls, and
    // any request it makes itself is listed after it. The factory keeps no pointer to the returned
    // event.
    HSync::SyncEvent *made(const QString &call)
    {
        calls.append(call);
        return maker ? maker(call) : nullptr;
    }
};

} // namespace synctest
