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

// One file or folder as the walk meets it, read from the folder listing and
// one status call for a file; nothing more is asked of the disk.
struct entry
{
    QString path; // absolute
    QString name; // the last component of path
    bool folder = false;
    // Files only: the size and the modification time in whole seconds since
    // 1970, as QFileInfo::lastModified gives it (milliseconds, truncated).
    qint64 size = 0;
    qint64 modified = 0;
};

// Visits every entry under a folder, correcting names that need it on the
// spot and descending into folders under their corrected names; the
// transforms that failed go to the registry. Files and folders only:
// symbolic links and special files are passed over, hidden entries are not.
class walker
{
public:
    using Log = std::function<void(const QString &, const QString &, const QString &)>;
    using Visitor = std::function<void(const QFileInfo &)>;
    using EntryVisitor = std::function<void(const entry &)>;

    walker(QString root, std::shared_ptr<index> registry, Log log = {});

    QList<transform_ptr> applyToTree(const Visitor &visit);
    // The same walk without a QFileInfo per entry, for walks of whole trees.
    QList<transform_ptr> walk(const EntryVisitor &visit);

    const QString root;
    const std::shared_ptr<index> registry;

private:
    void note(const QString &a, const QString &b, const QString &c) const;

    Log m_log;
};

} // namespace filesystem
} // namespace transforms
