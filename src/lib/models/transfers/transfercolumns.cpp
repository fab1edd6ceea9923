/*
 * Finds a list column's heading by its section number and translates it on each call, so the text
 * follows the translators installed at that moment.
 */
#include "transfercolumns.h"

#include <QCoreApplication>

QString transferColumnTitle(int section, const char *context)
{
    // The macro only marks these texts for extraction; the array itself stays untranslated.
    static const char *const titles[]
        = { QT_TRANSLATE_NOOP("UploadModel", "Filename"), QT_TRANSLATE_NOOP("UploadModel", "State"),
              QT_TRANSLATE_NOOP("UploadModel", "Progress"), QT_TRANSLATE_NOOP("UploadModel", "Speed"),
              QT_TRANSLATE_NOOP("UploadModel", "Completed"), QT_TRANSLATE_NOOP("UploadModel", "Size") };
    if (section < 0 || section >= int(sizeof(titles) / sizeof(titles[0])))
        return QString();
    return QCoreApplication::translate(context, titles[section]);
}
