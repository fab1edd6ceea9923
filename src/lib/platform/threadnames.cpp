#include "threadnames.h"

#include <QDir>
#include <QFile>

namespace platform {

QList<qint64> threadsNamed(const QString &name)
{
    QList<qint64> found;
    const QString tasks = QStringLiteral("/proc/self/task");
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        QFile comm(tasks + QLatin1Char('/') + id + QStringLiteral("/comm"));
        // A thread that ended since the listing has no file left.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.read(64)).trimmed() == name)
            found << id.toLongLong();
    }
    return found;
}

} // namespace platform
