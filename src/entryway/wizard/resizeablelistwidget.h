#pragma once

#include <QListWidget>

// A list whose size hint holds all its rows (all as high as the first).
class ResizeableListWidget : public QListWidget
{
public:
    using QListWidget::QListWidget;
    ~ResizeableListWidget() override;

    QSize sizeHint() const override;
};
