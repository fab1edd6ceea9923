/*
 * Holds one process-wide maker behind a mutex and lets make() build a manager with it.
 */
#include "eventapi/sharedfolders.h"

#include <QMutex>

namespace HSync {

namespace {
QMutex &makerLock()
{
    static QMutex lock;
    return lock;
}

SharedFolders::Maker &makerSlot()
{
    static SharedFolders::Maker maker;
    return maker;
}
} // namespace

SharedFolders::SharedFolders(QObject *parent)
    : QObject(parent)
{
}

SharedFolders::~SharedFolders() = default;

void SharedFolders::install(Maker maker)
{
    QMutexLocker guard(&makerLock());
    makerSlot() = std::move(maker);
}

std::shared_ptr<SharedFolders> SharedFolders::make(std::shared_ptr<hsynccontext> context)
{
    Maker maker;
    {
        // The maker is copied under the lock and run after it, so one that calls install() or
        // make() cannot deadlock.
        QMutexLocker guard(&makerLock());
        maker = makerSlot();
    }
    return maker ? maker(std::move(context)) : nullptr;
}

} // namespace HSync
