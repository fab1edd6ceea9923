/*
 * Orders rows by asking the source model what each one is before comparing any text. Drives are
 * grouped in all columns and folders in the name column, while the size column compares byte
 * counts; the remaining cases go to the base class.
 */
#include "hfilesystemproxymodel.h"

#include "hfilesystemmodel.h"

HFileSystemProxyModel::~HFileSystemProxyModel() = default;

bool HFileSystemProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto *source = qobject_cast<const HFileSystemModel *>(sourceModel());
    if (!source)
        return QSortFilterProxyModel::lessThan(left, right);
    // The view sorts descending with lessThan(right, left); answering for the
    // order keeps drives and folders first in both directions.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    const bool leftDrive = source->isDriveAt(left);
    const bool rightDrive = source->isDriveAt(right);
    if (leftDrive != rightDrive)
        return ascending ? leftDrive : rightDrive;
    // Two drives compare by their text in whichever column is sorted.
    if (leftDrive)
        return QSortFilterProxyModel::lessThan(left, right);
    const bool leftFolder = source->isFolderAt(left);
    const bool rightFolder = source->isFolderAt(right);
    switch (left.column()) {
    case 0:
        if (leftFolder != rightFolder)
            return ascending ? leftFolder : rightFolder;
        return QSortFilterProxyModel::lessThan(left, right);
    case 1:
        if (!leftFolder && rightFolder)
            return false;
        // Two folders both count as 0, so neither is less than the other.
        return source->sizeAt(left) < source->sizeAt(right);
    default:
        return QSortFilterProxyModel::lessThan(left, right);
    }
}
