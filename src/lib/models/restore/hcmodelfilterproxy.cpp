/*
 * Passes a model through unchanged, except in Revisions mode, where it narrows the columns and
 * supplies its own headers, alignment and blanks. The column filter works on source columns, while
 * headerData() and data() get the proxy's own numbers, so the two have to be changed together.
 */
#include "hcmodelfilterproxy.h"

hcModelFilterProxy::hcModelFilterProxy(int mode, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_mode(mode)
{
    setFilterRole(53);
    // The proxy does not filter or sort again by itself when the source data changes.
    setDynamicSortFilter(false);
}

bool hcModelFilterProxy::filterAcceptsRow(int, const QModelIndex &) const
{
    // This replaces the base class's pattern filter, so the filter role set above hides no rows.
    return true;
}

bool hcModelFilterProxy::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    if (m_mode != Revisions)
        return true;
    // Source columns 0, 2, 3 and 5 become proxy columns 0, 1, 2 and 3.
    return sourceColumn == 0 || sourceColumn == 2 || sourceColumn == 3 || sourceColumn == 5;
}

QVariant hcModelFilterProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (m_mode != Revisions || orientation != Qt::Horizontal)
        return QSortFilterProxyModel::headerData(section, orientation, role);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Size");
    case 2:
        return tr("Modified");
    default:
        return QString();
    }
}

QVariant hcModelFilterProxy::data(const QModelIndex &index, int role) const
{
    if (m_mode != Revisions)
        return QSortFilterProxyModel::data(index, role);
    switch (role) {
    case Qt::TextAlignmentRole:
        // Proxy column 1 is the size, source column 2, and is the one set to the right.
        return int((index.column() == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case Qt::DecorationRole:
        return QVariant();
    case Qt::DisplayRole:
        // Proxy column 3, source column 5, stays in the view but shows no text; its other roles,
        // apart from alignment and decoration, still come from the source.
        if (index.column() == 3)
            return QVariant();
        break;
    default:
        break;
    }
    return QSortFilterProxyModel::data(index, role);
}

Qt::ItemFlags hcModelFilterProxy::flags(const QModelIndex &index) const
{
    return QSortFilterProxyModel::flags(index);
}
