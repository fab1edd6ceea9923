#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace HSync {

// Paths kept by a key that compares as their rule does (case folded where
// case does not count), so that "is this path here", "is one here inside
// this folder" and "is one here above this path" take log time instead of
// a pass over every path. Each answer is checked again on the paths as
// added, with the caller's own rule, so it is the same as that pass.
class PathIndex
{
public:
    // Whether a folder holds a path, as insideLocal and insideRemote tell it.
    using Inside = bool (*)(const QString &folder, const QString &path);

    explicit PathIndex(Qt::CaseSensitivity sensitivity);

    void insert(const QString &path);
    // One of the paths added as exactly this one.
    void remove(const QString &path);
    void clear()
    {
        mPaths.clear();
        mKeys.clear();
    }
    bool isEmpty() const { return mPaths.isEmpty(); }

    // A path of this key (the same under the index's rule).
    bool contains(const QString &path) const { return mKeys.contains(key(path)); }
    bool containsExact(const QString &path) const;
    // The added paths of that key, each once per insert.
    QStringList matching(const QString &path) const { return mPaths.value(key(path)); }
    // The added paths that lie inside the folder.
    QStringList inside(const QString &folder, Inside rule) const;
    bool hasInside(const QString &folder, Inside rule) const;
    // The added paths of folders that hold the path.
    QStringList above(const QString &path, Inside rule) const;

private:
    QString key(const QString &path) const;
    // Walks the keys that start with the folder's key and a separator.
    bool forEachInside(
        const QString &folder, Inside rule, const std::function<bool(const QString &)> &take) const;

    Qt::CaseSensitivity mSensitivity;
    QMap<QString, QStringList> mPaths; // key -> the paths as added
    // The same keys for "is this path here": a hash answers it without the
    // map's string compares along a deep path, which a first sync asks per file.
    QSet<QString> mKeys;
};

} // namespace HSync
