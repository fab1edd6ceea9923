#pragma once

#include <QVariant>

// One row of the sync-problem list: a name transform or a blocked operation.
class transformmodeliteminterface
{
public:
    enum Type { TransformType = 0, BlockType = 1 };
    // The columns the sync-problem window's delegate asks for.
    enum Column { PathColumn = 1, LongTextColumn = 999, IdColumn = 9999, ShortTextColumn = 234234 };

    virtual ~transformmodeliteminterface() = default;
    virtual int id() const = 0;
    virtual int type() const = 0;
    // Left and vertically centred text; the display role answers by column.
    QVariant data(int column, int role) const
    {
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return role == Qt::DisplayRole ? display(column) : QVariant();
    }

protected:
    virtual QVariant display(int column) const = 0;
};
