#pragma once

#include <QMetaType>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <memory>

class HExcluderPrivate;

// Decides whether a local path is excluded from backup. Patterns are compiled
// once when added; matching uses only substring and equality tests on path
// components. Not thread-safe: each owner keeps its own instance.
//
// A pattern beginning with "/" or with a drive ("C:/") and holding no "*" is
// absolute: it excludes that path and everything below it. Any other pattern
// is relative: its components must occur in order among the path's
// components. A few names (Thumbs.db, .DS_Store, *.crdownload) are always
// excluded.
class HExcluder
{
public:
    // Exclude lists in transit: backup-folder id to pattern texts.
    using HExcludes = QMultiHash<int, QString>;

    enum Match {
        NotExcluded = 0,
        AbsoluteExact = 1,
        // Below an absolute pattern, or a one-star suffix pattern ("*.tmp").
        BelowOrSuffix = 2,
        Relative = 3,
        BuiltInName = 4,
    };

    HExcluder();
    ~HExcluder();
    HExcluder(const HExcluder &) = delete;
    HExcluder &operator=(const HExcluder &) = delete;

    // An invalid pattern ("", "/", "docs/", "a//b") is ignored.
    void add(const QString &pattern);
    void remove(const QString &pattern);
    // With nameStart, the path is a folder's path, "/" and a name from
    // nameStart on: the folder part is looked at once for all the entries
    // of one folder asked about in a row.
    bool isExcluded(const QString &path, int nameStart = 0) const;
    int matchState(const QString &path) const;
    int matchState(const QString &path, int nameStart) const;
    // Empty when nothing matched or a built-in name did.
    QString matchingPattern(const QString &path) const;
    QStringList absolutePatterns() const;
    bool isEmpty() const;

    // Registers "HExcluder::HExcludes" for queued connections; harmless to repeat.
    static void registerMetaType();

private:
    std::unique_ptr<HExcluderPrivate> d;
};

Q_DECLARE_METATYPE(HExcluder::HExcludes)
