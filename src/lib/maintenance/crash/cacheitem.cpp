/*
 * Gives the word for a file kind and a one-line text of an item for log messages; a kind without a
 * word, such as SharedLogs, yields a null string.
 */
#include "cacheitem.h"

namespace Crashreporter {

QString kindName(int kind)
{
    switch (kind) {
    case CrashDump:
        return QStringLiteral("crash");
    case LogFile:
        return QStringLiteral("logfile");
    case Database:
        return QStringLiteral("database");
    default:
        return QString();
    }
}

QString CacheItem::describe() const
{
    return QStringLiteral("[%1] %2 @ %3 (%4 bytes, %5 attempts%6)")
        .arg(kindName(kind), path)
        .arg(time)
        .arg(size)
        .arg(attempts)
        .arg(known ? QStringLiteral(", known") : QString());
}

} // namespace Crashreporter
