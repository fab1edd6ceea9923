#pragma once

#include <QStyledItemDelegate>

// Paints one sync problem as two lines: what is wrong, and the path.
class transformmodelwidgetdelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The texts a row gives for the delegate's own column numbers.
    static QString shortText(const QModelIndex &index);
    static QString longText(const QModelIndex &index);
    static QString path(const QModelIndex &index);
    static int id(const QModelIndex &index);
};
