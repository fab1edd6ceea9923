/*
 * Words a file count and its byte total as one translated phrase, with a separate text for exactly
 * one file.
 */
#include "counttext.h"

#include "sizeutils.h"

#include <QCoreApplication>

QString countText(const Count &count)
{
    const QString bytes = formatBytes(count.bytes);
    // This text has no %1, so the single arg() fills %2, the lowest marker present.
    if (count.count == 1)
        return QCoreApplication::translate("Count", "1 file ( %2 )").arg(bytes);
    return QCoreApplication::translate("Count", "%1 files ( %2 )").arg(count.count).arg(bytes);
}
