#include "session/hsynccontext.h"

#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "eventapi/shareregistry.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "filters/uploadedversions.h"
#include "hftpworker.h"
#include "pathstate/hsyncpathwatcher.h"
#include "stub.h"

#include <QDebug>

namespace HSync {

namespace {

// A holder of its own, so that replacing the slot never touches a context
// that others still use.
struct Holder
{
    std::shared_ptr<hsynccontext> context;
};

std::shared_ptr<Holder> &slot()
{
    static std::shared_ptr<Holder> holder;
    return holder;
}

} // namespace

hsynccontext::hsynccontext()
{
    qDebug() << Q_FUNC_INFO;
}

hsynccontext::hsynccontext(std::shared_ptr<HSync::syncdata> config)
    : syncdata(std::move(config))
    , api(Hftp::make_stub())
{
    qDebug() << Q_FUNC_INFO;
}

hsynccontext::~hsynccontext()
{
    qDebug() << Q_FUNC_INFO;
}

QString hsynccontext::localPathFor(const QString &remotePath) const
{
    return syncdata ? syncdata->localPathFor(remotePath) : QString();
}

QString hsynccontext::remotePathFor(const QString &localPath) const
{
    return syncdata ? syncdata->remotePathFor(localPath) : QString();
}

void hsynccontext::close()
{
    if (database)
        database->unload();
    database.reset();
    path_watcher.reset();
    blacklist.reset();
    ignore_list.reset();
    uploaded_versions.reset();
    folder_cache.reset();
    shared_folders.reset();
    share_registry.reset();
    manager = nullptr;
    // Only our own publication is withdrawn: closing an old session's
    // context must not unpublish the one that replaced it.
    if (context_instance::get().get() == this)
        context_instance::reset();
}

namespace context_instance {

std::shared_ptr<hsynccontext> get()
{
    const std::shared_ptr<Holder> holder = slot();
    return holder ? holder->context : nullptr;
}

void publish(const std::shared_ptr<hsynccontext> &context)
{
    auto holder = std::make_shared<Holder>();
    holder->context = context;
    slot() = holder;
}

void reset()
{
    slot().reset();
}

} // namespace context_instance

} // namespace HSync
