/*
 * Draws column 0 of the problem table as a bold short text above its path, and leaves the other
 * columns to the standard delegate. Painting and the static getters go through rowData(), which
 * reads the row object behind the index and not the model's own data().
 */
#include "transformmodelwidgetdelegate.h"

#include "transformmodeliteminterface.h"

#include <QApplication>
#include <QPainter>

namespace {

// The index must come straight from a model that keeps a transformmodeliteminterface in its
// internal pointer: the cast is unchecked, so a proxy model's index would be misread. A null
// pointer ends as an empty text or id 0.
QVariant rowData(const QModelIndex &index, int column)
{
    const auto *row = static_cast<const transformmodeliteminterface *>(index.internalPointer());
    return row ? row->data(column, Qt::DisplayRole) : QVariant();
}

} // namespace

QString transformmodelwidgetdelegate::shortText(const QModelIndex &index)
{
    return rowData(index, transformmodeliteminterface::ShortTextColumn).toString();
}

QString transformmodelwidgetdelegate::longText(const QModelIndex &index)
{
    return rowData(index, transformmodeliteminterface::LongTextColumn).toString();
}

QString transformmodelwidgetdelegate::path(const QModelIndex &index)
{
    return rowData(index, transformmodeliteminterface::PathColumn).toString();
}

int transformmodelwidgetdelegate::id(const QModelIndex &index)
{
    return rowData(index, transformmodeliteminterface::IdColumn).toInt();
}

void transformmodelwidgetdelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Cleared only after initStyleOption(), which fills the text in; the style then paints the
    // selection without writing under the two lines.
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter);
    painter->save();
    const QRect area = option.rect.adjusted(8, 4, -8, -4);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    const QFontMetrics boldMetrics(bold);
    painter->drawText(area.left(), area.top() + boldMetrics.ascent(),
        boldMetrics.elidedText(shortText(index), Qt::ElideRight, area.width()));
    painter->setFont(option.font);
    painter->setPen(option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                          : QColor(0x5a, 0x5a, 0x5a));
    const QFontMetrics metrics(option.font);
    // drawText() takes a baseline: with an area top of 4, a bold height of 15 and an ascent of 12
    // it is 4 + 15 + 12 + 2 = 33.
    painter->drawText(area.left(), area.top() + boldMetrics.height() + metrics.ascent() + 2,
        metrics.elidedText(path(index), Qt::ElideMiddle, area.width()));
    painter->restore();
}

QSize transformmodelwidgetdelegate::sizeHint(
    const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    const QFontMetrics metrics(option.font);
    // Two lines, both 4-pixel margins, the 2-pixel gap and 2 to spare: a line height of 15 gives
    // 42.
    return QSize(base.width(), metrics.height() * 2 + 12);
}
