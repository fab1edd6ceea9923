#pragma once

#include <QStyledItemDelegate>

// Paints rows of lists whose items are neither selectable nor enabled (the
// transfer and problem lists) as ordinary text, each cell aligned as its header.
class PlainRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
