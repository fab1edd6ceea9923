/*
 * Lists a folder completely before visiting its entries, then descends into each subfolder; a
 * false from the visitor travels up through every level and ends the walk.
 */
#include "pipeline/treewalk.h"

#include <QDir>

bool visitTree(const QString &folder, const std::function<bool(const QFileInfo &)> &visitor)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!visitor(entry))
            return false;
        if (entry.isDir() && !visitTree(entry.absoluteFilePath(), visitor))
            return false;
    }
    return true;
}
