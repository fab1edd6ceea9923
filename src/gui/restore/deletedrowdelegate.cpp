/*
 * Restyles a cell once the base class has filled in its style option, by looking up the tree item
 * behind the proxy's index.
 */
#include "deletedrowdelegate.h"

#include "treeitem.h"
#include "treemodel.h"

#include <QAbstractProxyModel>

void DeletedRowDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // Fills font and palette from the model, so the changes below must follow it.
    QStyledItemDelegate::initStyleOption(option, index);
    const auto *proxy = qobject_cast<const QAbstractProxyModel *>(index.model());
    const auto *model = proxy ? qobject_cast<const treeModel *>(proxy->sourceModel()) : nullptr;
    const treeItem *item = model ? model->itemFromIndex(proxy->mapToSource(index)) : nullptr;
    if (!item || !item->deleted())
        return;
    option->font.setItalic(true);
    option->palette.setColor(QPalette::Text, QColor(0x80, 0x80, 0x80));
    option->palette.setColor(QPalette::HighlightedText, QColor(0xd0, 0xd0, 0xd0));
}
