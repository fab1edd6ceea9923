/*
 * Paints from a copy of the option that is marked enabled and, unless the item sets its own
 * alignment, takes the column header's alignment, centred vertically.
 */
#include "plainrowdelegate.h"

void PlainRowDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    cell.state |= QStyle::State_Enabled;
    const QVariant alignment
        = index.model()->headerData(index.column(), Qt::Horizontal, Qt::TextAlignmentRole);
    if (alignment.isValid() && !index.data(Qt::TextAlignmentRole).isValid())
        cell.displayAlignment = Qt::Alignment(alignment.toInt()) | Qt::AlignVCenter;
    QStyledItemDelegate::paint(painter, cell, index);
}
