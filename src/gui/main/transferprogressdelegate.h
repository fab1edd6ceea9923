#pragma once

#include "plainrowdelegate.h"

#include <functional>

// Paints the progress column of a transfer list as a bar, asking the model
// for the row's fraction and whether it is active.
class TransferProgressDelegate : public PlainRowDelegate
{
public:
    using Progress = std::function<double(int row)>;
    using Active = std::function<bool(int row)>;

    TransferProgressDelegate(int column, Progress progress, Active active, QObject *parent = nullptr);

    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_column;
    Progress m_progress;
    Active m_active;
};
