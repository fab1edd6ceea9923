#pragma once

#include <QLabel>

// A label that acts as a button: clicked() on a left or middle button
// release, doubleClicked(), and customContextMenuRequested with the
// pointer's screen position on a right button release.
class HLabelButton : public QLabel
{
    Q_OBJECT

public:
    explicit HLabelButton(QWidget *parent = nullptr);

signals:
    void clicked();
    void doubleClicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
