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
    bool isExplicitlyBlacklisted(const QString &path) const;

    // "*" any run of characters, "?" one character, everything else itself.
    static QRegularExpression wildcard(const QString &pattern);

private:
    QSet<QString> m_explicit;
    QList<QRegularExpression> m_namePatterns;
    QList<QRegularExpression> m_pathPatterns;
};

} // namespace HSync
