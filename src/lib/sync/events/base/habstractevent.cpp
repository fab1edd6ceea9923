#include "base/habstractevent.h"

#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "context/rootpaths.h"
#include "operations/cancellable.h"
#include "operations/stub.h"
#include "pathstate/hsyncpathwatcher.h"
#include "session/hsynccontext.h"

#include <QDebug>
#include <QMetaObject>

namespace HSync {

namespace {

struct Registry
{
    int live = 0;
    // Serials, not the live count: an event made after another died must not
    // take the number of one still alive.
    int nextNumber = 0;
    QHash<int, QString> names;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

HAbstractEvent::HAbstractEvent(const QString &registryName)
    : mContext(context_instance::get())
{
    if (mContext && mContext->api)
        mCancellable = std::make_shared<Hftp::cancellable>(mContext->api);
    Registry &reg = registry();
    mInstanceNumber = reg.nextNumber++;
    ++reg.live;
    reg.names.insert(mInstanceNumber, registryName);
}

HAbstractEvent::~HAbstractEvent()
{
    Registry &reg = registry();
    reg.names.remove(mInstanceNumber);
    --reg.live;
}

int HAbstractEvent::liveCount()
{
    return registry().live;
}

QHash<int, QString> HAbstractEvent::liveEvents()
{
    return registry().names;
}

bool HAbstractEvent::coversPath(const QString &) const
{
    return false;
}

bool HAbstractEvent::coversPathHook(const QString &) const
{
    return false;
}

bool HAbstractEvent::coversPathPair(const QString &, const QString &) const
{
    return false;
}

void HAbstractEvent::addActivity(const SyncActivity &activity)
{
    mActivities.append(activity);
}

void HAbstractEvent::addActivities(const QList<SyncActivity> &activities)
{
    mActivities.append(activities);
}

void HAbstractEvent::addWorkingFile(const QString &path)
{
    if (mWorkingFiles.contains(path)) {
        // Counting the folder twice would leave it "not updated" for good.
        qDebug().noquote() << "DOUBLE INSERT OF WORKING FFS " << path;
        return;
    }
    mWorkingFiles.insert(path);
    if (mContext && mContext->folder_cache)
        mContext->folder_cache->addWorkingFile(path);
    if (mContext && mContext->path_watcher)
        mContext->path_watcher->addWorkingFile(path);
}

void HAbstractEvent::removeWorkingFile(const QString &path)
{
    // The folder cache counts marks: releasing one this event never made
    // would leave its folder "not updated" after the next real mark.
    if (mWorkingFiles.remove(path) && mContext && mContext->folder_cache)
        mContext->folder_cache->clearWorkingFile(path);
    if (mContext && mContext->path_watcher)
        mContext->path_watcher->removeWorkingFile(path);
}

void HAbstractEvent::clearWorkingFiles()
{
    const QSet<QString> paths = mWorkingFiles;
    mWorkingFiles.clear();
    for (const QString &path : paths) {
        // The folder cache counted every mark, so it is told of every release.
        if (mContext && mContext->folder_cache)
            mContext->folder_cache->clearWorkingFile(path);
        if (mContext && mContext->path_watcher)
            mContext->path_watcher->removeWorkingFile(path);
    }
}

QString HAbstractEvent::remoteRoot() const
{
    return mContext && mContext->syncdata ? mContext->syncdata->remote : QString();
}

QString HAbstractEvent::localRoot() const
{
    return mContext && mContext->syncdata ? mContext->syncdata->local : QString();
}

QString HAbstractEvent::localPathFor(const QString &remotePath) const
{
    // A path the service names outside the sync root never becomes a local path.
    return rebaseBelow(remoteRoot(), localRoot(), remotePath);
}

QString HAbstractEvent::remotePathFor(const QString &localPath) const
{
    return rebaseBelow(localRoot(), remoteRoot(), localPath);
}

QString HAbstractEvent::remoteFolderPart(const QString &remotePath) const
{
    if (!mContext)
        return QString();
    const int k = remotePath.split(QLatin1Char('/')).last().size();
    const int n = remoteRoot().size();
    return remotePath.mid(n, remotePath.size() - k - n);
}

void HAbstractEvent::completeLater()
{
    QMetaObject::invokeMethod(this, &HAbstractEvent::eventCompleted, Qt::QueuedConnection);
}

bool HAbstractEvent::abortRequests()
{
    mAborted = true;
    if (mCancellable)
        mCancellable->cancel();
    return true;
}

} // namespace HSync
