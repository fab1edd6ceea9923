/*
 * Draws a progress bar in one column for active rows and leaves the other cells to
 * PlainRowDelegate.
 */
#include "transferprogressdelegate.h"

#include <QApplication>
#include <QStyleOptionProgressBar>

TransferProgressDelegate::TransferProgressDelegate(
    int column, Progress progress, Active active, QObject *parent)
    : PlainRowDelegate(parent)
    , m_column(column)
    , m_progress(std::move(progress))
    , m_active(std::move(active))
{
}

void TransferProgressDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != m_column || !m_active(index.row())) {
        PlainRowDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 3, -2, -3);
    bar.minimum = 0;
    bar.maximum = 1000;
    const double fraction = qBound(0.0, m_progress(index.row()), 1.0);
    // The bar counts in thousandths and the text in whole percent, both cut off: 0.4567 gives 456
    // and "45 %", and 0.999 still reads "99 %".
    bar.progress = int(fraction * 1000);
    bar.text = QStringLiteral("%1 %").arg(int(fraction * 100));
    bar.textVisible = true;
    // State_Enabled is added so that the bar is drawn as enabled whatever the state of the row.
    bar.state = option.state | QStyle::State_Enabled | QStyle::State_Horizontal;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}
