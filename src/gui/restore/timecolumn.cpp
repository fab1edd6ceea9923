#include "timecolumn.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QStyle>
#include <QWidget>

int timeColumnWidth(const QWidget *view, int minimum)
{
    // Month names and the half of the day change the width: measure them all.
    const QLocale locale = QLocale::system();
    const QFontMetrics metrics = view->fontMetrics();
    int widest = 0;
    for (int month = 1; month <= 12; ++month) {
        for (int hour : { 10, 22 }) {
            const QDateTime sample(QDate(2026, month, 28), QTime(hour, 58, 58));
            widest = qMax(widest, metrics.horizontalAdvance(locale.toString(sample, QLocale::ShortFormat)));
        }
    }
    // The cell's own margins, and a little air before the next column.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    return qMax(minimum, widest + margin + metrics.averageCharWidth() * 2);
}
