/*
 * Sends a path to the desktop's trash or to a replacement, which is copied under the mutex but
 * called outside it, so it may itself call setTrashFunction.
 */
#include "trash.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {
QMutex trashMutex;
TrashFunction replacement;
} // namespace

bool moveToTrash(const QString &path)
{
    TrashFunction function;
    {
        QMutexLocker lock(&trashMutex);
        function = replacement;
    }
    if (function)
        return function(path);
    return QFile::moveToTrash(path);
}

void setTrashFunction(TrashFunction function)
{
    QMutexLocker lock(&trashMutex);
    replacement = std::move(function);
}

} // namespace platform
