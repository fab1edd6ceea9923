/*
 * Multiplies the first row's height by the row count; an empty list keeps Qt's hint.
 */
#include "resizeablelistwidget.h"

ResizeableListWidget::~ResizeableListWidget() = default;

QSize ResizeableListWidget::sizeHint() const
{
    if (count() == 0)
        return QListWidget::sizeHint();
    return QSize(sizeHintForColumn(0), sizeHintForRow(0) * count());
}
