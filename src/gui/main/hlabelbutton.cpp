/*
 * Turns mouse events on a label into signals, then hands each event to QLabel so that its own
 * handling, such as of links, still takes place.
 */
#include "hlabelbutton.h"

#include <QMouseEvent>

HLabelButton::HLabelButton(QWidget *parent)
    : QLabel(parent)
{
}

void HLabelButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)
        emit clicked();
    else if (event->button() == Qt::RightButton)
        emit customContextMenuRequested(event->globalPos());
    QLabel::mouseReleaseEvent(event);
}

// Qt delivers a release before and after this event, so a left double click emits clicked(),
// doubleClicked() and clicked() again.
void HLabelButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}
