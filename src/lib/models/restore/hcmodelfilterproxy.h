#pragma once

#include <QSortFilterProxyModel>

// The proxy between the restore tree and a table. It neither sorts nor
// filters (rows keep the tree's order, so a row number means the same on
// both sides). Mode 3 is the revision table of the file details: source
// columns 0, 2, 3 and 5 as Name, Size, Modified and a column for buttons.
class hcModelFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Mode { Browser = 0, Revisions = 3 };

    explicit hcModelFilterProxy(int mode, QObject *parent = nullptr);

    int mode() const { return m_mode; }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;

private:
    int m_mode;
};
