#include "shellfolder.h"

#include <QDebug>
#include <QMutex>

namespace platform {

namespace {

QMutex &recordMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<QUuid> &record()
{
    static QList<QUuid> ids;
    return ids;
}

} // namespace

bool clear_shell_folder(const QUuid &classId)
{
    {
        QMutexLocker lock(&recordMutex());
        record().append(classId);
    }
    qDebug() << "Not windows 10. skipping delete";
    return false;
}

QList<QUuid> cleared_shell_folders()
{
    QMutexLocker lock(&recordMutex());
    return record();
}

} // namespace platform
