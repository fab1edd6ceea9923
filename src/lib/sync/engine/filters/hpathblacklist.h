#pragma once

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace HSync {

// Files that are never synced: temporary and journal files, the engine's own
// files beside the user's, system clutter, desktop.ini, and system files.
// Patterns are wildcards ("*" also crosses "/") that must match the whole
// last name or the whole path, ignoring case. Fixed after construction, so
// any thread may ask.
class HPathBlackList : public QObject
{
    Q_OBJECT

public:
    explicit HPathBlackList(QObject *parent = nullptr);
    ~HPathBlackList() override;

    bool isBlacklisted(const QString &path) const;
    // The same answer for an entry just listed on disk, whose last name the
    // caller has at hand: a walk of a whole tree asks this of every entry.
    bool isBlacklistedEntry(const QString &path, const QString &name) const;
    // The patterns alone, without asking the disk: for the service's paths.
    bool isBlacklistedName(const QString &path, const QString &name) const { return matches(path, name); }
    // The same for parts of a longer string, without copying them.
    bool isBlacklistedName(const QStringRef &path, const QStringRef &name) const;
    bool isExplicitlyBlacklisted(const QString &path) const;

    // "*" any run of characters, "?" one character, everything else itself.
    static QRegularExpression wildcard(const QString &pattern);

private:
    bool matches(const QString &path, const QString &name) const;

    QSet<QString> m_explicit;
    // The name patterns, and the path patterns that can only match within
    // the last name ("*" and a literal tail without "/").
    QRegularExpression m_namePatterns;
    // The path patterns that look above the last name.
    QRegularExpression m_pathPatterns;
};

} // namespace HSync
