#pragma once

#include <QSortFilterProxyModel>

// Sorts the local folder tree for the view: drives first, then folders
// before files, in either direction; a strict weak order throughout.
class HFileSystemProxyModel : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    ~HFileSystemProxyModel() override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};
