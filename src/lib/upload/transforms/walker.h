#pragma once

#include "transforms/transform.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace transforms {

class index;

namespace filesystem {

// Visits every entry under a folder, correcting names that need it on the
// spot and descending into folders under their corrected names; the
// transforms that failed go to the registry.
class walker
{
public:
    using Log = std::function<void(const QString &, const QString &, const QString &)>;
    using Visitor = std::function<void(const QFileInfo &)>;

    walker(QString root, std::shared_ptr<index> registry, Log log = {});

    QList<transform_ptr> applyToTree(const Visitor &visit);

    const QString root;
    const std::shared_ptr<index> registry;

private:
    void note(const QString &a, const QString &b, const QString &c) const;

    Log m_log;
};

} // namespace filesystem
} // namespace transforms
