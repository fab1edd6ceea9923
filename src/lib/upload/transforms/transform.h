#pragma once

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace transforms {

// What is wrong with a name, in the order paths are tested.
enum Kind : qint32 {
    NoAction = 0,
    RemoveWhiteSpace = 1,
    RemoveIllegalAscii = 2,
    NormalizeUnicodePath = 3,
    RemoveInvalidWindowsChars = 4,
};

QString kindName(qint32 kind);

// One rename of one path component; the parent keeps its uncorrected name.
struct fix
{
    QString from;
    QString to;
};
using fix_ptr = std::shared_ptr<fix>;

// The outcome of applying a transform: code 1 and the fix that failed.
struct transform_error
{
    qint32 code = 0;
    fix_ptr failed;
};
using transform_error_ptr = std::shared_ptr<transform_error>;

// The correction of one path that the service or Windows cannot take: its
// source, its target and the renames that carry it out, deepest first.
class transform : public std::enable_shared_from_this<transform>
{
public:
    transform(); // the empty transform
    transform(Kind kind, QString source, QString target);

    QList<fix_ptr> fixes() const { return m_fixes; }
    QString toString() const;

    // Run once, in order, when the registry finds the transform resolved.
    void add_callback(std::function<void()> callback);
    std::vector<std::function<void()>> callbacks() const;

    const qint32 id;
    bool isFolder = false;
    QString source;
    QString target;
    const Kind kind;

private:
    friend transform_error_ptr apply(const std::shared_ptr<transform> &t);
    friend class index;

    QList<fix_ptr> m_fixes;
    mutable QMutex m_lock;
    std::vector<std::function<void()>> m_callbacks;
};

using transform_ptr = std::shared_ptr<transform>;

// The transform a path needs, or the shared empty one (kind NoAction).
transform_ptr make_fix(const QString &path);
// Performs the remaining fixes; a taken target gets a conflict name, which
// the transform's target then names.
transform_error_ptr apply(const transform_ptr &t);
// The local sync root: its own characters never call for a transform.
void set_root_path(const QString &root);
qint32 next_id();

// The test and the correction of one kind on a text (root prefix stripped).
bool needs(Kind kind, const QString &text);
QString corrected(Kind kind, const QString &text);

} // namespace transforms

Q_DECLARE_METATYPE(transforms::transform_ptr)
