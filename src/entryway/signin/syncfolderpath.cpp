/*
 * Turns backslashes into slashes before testing the ending, so C:\me\Box with the name Box stays
 * C:/me/Box and gains no second Box.
 */
#include "syncfolderpath.h"

namespace entryway {

QString sync_folder_for_choice(const QString &chosen, const QString &syncFolderName)
{
    QString path = chosen;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/') + syncFolderName))
        path += QLatin1Char('/') + syncFolderName;
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

} // namespace entryway
