#pragma once

#include "transformmodeliteminterface.h"
#include "transforms/transform.h"

// A local name the service cannot take, which sync renames or failed to rename.
class transformmodelitem : public transformmodeliteminterface
{
public:
    transformmodelitem(transforms::transform_ptr transform, const QString &brand);

    int id() const override;
    int type() const override { return TransformType; }

protected:
    QVariant display(int column) const override;

private:
    QString kindText() const;

    transforms::transform_ptr m_transform;
    QString m_brand;
};
