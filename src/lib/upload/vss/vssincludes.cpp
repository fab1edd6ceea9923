#include "vssincludes.h"

#include "constants.h"
#include "wholefile.h"

#include <QDebug>
#include <QFile>
#include <QReadWriteLock>

namespace HVss {

namespace {

// The list is a few words; anything bigger is not a list we wrote.
constexpr qint64 maxListSize = 64 * 1024;

QReadWriteLock includesLock;
QSet<QString> includes = shadowCopyExtensions;

} // namespace

void loadVssIncludes(const QString &path)
{
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Unable to read vss_includes file";
            return;
        }
        QSet<QString> entries;
        const QStringList parts = QString::fromUtf8(file.read(maxListSize)).split(QLatin1Char(','));
        for (const QString &part : parts) {
            if (!part.isEmpty())
                entries.insert(part);
        }
        QWriteLocker lock(&includesLock);
        includes = entries;
        return;
    }
    QByteArray text;
    {
        QReadLocker lock(&includesLock);
        for (const QString &entry : qAsConst(includes))
            text += entry.toLocal8Bit() + ',';
    }
    // Whole or not at all: an empty file would read as an empty list.
    if (!platform::writeWholeFile(path, text))
        qDebug() << "Unable to write vss_includes file";
}

bool isVssIncluded(const QString &extension)
{
    QReadLocker lock(&includesLock);
    return includes.contains(extension);
}

} // namespace HVss
