#include "copyfolder.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QObject>

namespace HVss {

namespace {

// The folders of finished copies that are still held, by their copy.
QMutex registryMutex;
QHash<QString, std::weak_ptr<CopyFolder>> &registry()
{
    static QHash<QString, std::weak_ptr<CopyFolder>> folders;
    return folders;
}

} // namespace

CopyFolder::CopyFolder(const QString &folder, const QString &target)
    : m_path(folder)
    , m_target(target)
{
}

CopyFolder::~CopyFolder()
{
    {
        QMutexLocker lock(&registryMutex);
        const auto entry = registry().constFind(m_target);
        if (entry != registry().constEnd() && entry->expired())
            registry().erase(entry);
    }
    QDir(m_path).removeRecursively();
}

std::shared_ptr<CopyFolder> CopyFolder::create(const QString &folder, const QString &target)
{
    std::shared_ptr<CopyFolder> held(new CopyFolder(folder, target));
    QMutexLocker lock(&registryMutex);
    registry().insert(target, held);
    return held;
}

bool CopyFolder::keepFor(QObject *user, const QString &target)
{
    std::shared_ptr<CopyFolder> held;
    {
        QMutexLocker lock(&registryMutex);
        held = registry().value(target).lock();
    }
    if (!held)
        return false;
    // The connection owns the hold; it goes when user does.
    QObject::connect(user, &QObject::destroyed, [held] { Q_UNUSED(held); });
    return true;
}

} // namespace HVss
