#include "copyfolder.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QObject>

namespace HVss {

namespace {

// The folders of finished copies that are still held, by their copy.
// Never destroyed: an upload may end during the process's exit.
struct Registry
{
    QMutex mutex;
    QHash<QString, std::weak_ptr<CopyFolder>> folders;
};

Registry &registry()
{
    static Registry *held = new Registry;
    return *held;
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
        Registry &held = registry();
        QMutexLocker lock(&held.mutex);
        const auto entry = held.folders.constFind(m_target);
        if (entry != held.folders.constEnd() && entry->expired())
            held.folders.erase(entry);
    }
    QDir(m_path).removeRecursively();
}

std::shared_ptr<CopyFolder> CopyFolder::create(const QString &folder, const QString &target)
{
    std::shared_ptr<CopyFolder> copy(new CopyFolder(folder, target));
    Registry &held = registry();
    QMutexLocker lock(&held.mutex);
    held.folders.insert(target, copy);
    return copy;
}

bool CopyFolder::keepFor(QObject *user, const QString &target)
{
    std::shared_ptr<CopyFolder> copy;
    {
        Registry &held = registry();
        QMutexLocker lock(&held.mutex);
        copy = held.folders.value(target).lock();
    }
    if (!copy)
        return false;
    // The connection owns the hold; it goes when user does.
    QObject::connect(user, &QObject::destroyed, [copy] { Q_UNUSED(copy); });
    return true;
}

} // namespace HVss
