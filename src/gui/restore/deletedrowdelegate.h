#pragma once

#include <QStyledItemDelegate>

// Paints the rows of deleted folders and files of the restore tree grey and
// italic, so that they do not pass for live ones. The view shows the tree
// through a proxy.
class DeletedRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
