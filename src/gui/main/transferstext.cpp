/*
 * Words the progress of a transfer for display.
 */
#include "transferstext.h"

#include "sizeutils.h"
#include "transferratemeter.h"

#include <QCoreApplication>

QString transferText(const QString &verb, const Count &done, const Count &total, qint64 rate, bool bits)
{
    if (total.count <= 0 || done.count >= total.count)
        return QString();
    // Counts the file under way: 2 done of 10 reads "3 of 10". The test above keeps this from
    // passing the total.
    return QCoreApplication::translate("hcGui", "%1 %2 of %3 files (%4 of %5, %6)")
        .arg(verb)
        .arg(done.count + 1)
        .arg(total.count)
        .arg(formatBytes(done.bytes), formatBytes(total.bytes), formatSpeed(rate, bits).trimmed());
}
