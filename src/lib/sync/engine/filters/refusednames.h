#pragma once

#include <QHash>
#include <QString>

namespace HSync {

class HPathBlackList;

// The names this client never syncs, asked of every part of a path below a
// root: a name with a character Windows forbids, a reserved device name, or
// one the blacklist holds. A folder so named takes everything inside it
// along, so that nothing below it is fetched or taken for deleted. Only the
// patterns are asked, never the disk, so that the service's paths can be
// tested as well as local ones.
//
// Remembers the folders it has judged: one instance for one pass over a
// tree, on one thread.
class RefusedNames
{
public:
    // Parts at or above root are never tested; blacklist may be null (the
    // characters and reserved names are then tested alone).
    RefusedNames(const HPathBlackList *blacklist, const QString &root);

    // The path up to and including its first refused name below the root;
    // empty when no part is refused, or when the path is not below the root.
    QString refusedPart(const QString &path);
    bool refuses(const QString &path) { return !refusedPart(path).isEmpty(); }
    // Only a folder above the path is refused, the last name is not asked:
    // for a walk that has already asked the blacklist about every entry.
    bool insideRefusedFolder(const QString &path);
    // Only the last name is asked: for a walk that does not enter a folder
    // it refused.
    bool refusesName(const QString &path) const;

    // True the first time a path is offered in this process: a refused name
    // is reported once, not at every pass. Safe from any thread.
    static bool firstReport(const QString &path);

private:
    bool refusedName(const QString &path, int slash) const;
    // The refused part of the folder holding path, whose last "/" is at slash.
    QString refusedFolder(const QString &path, int slash);

    const HPathBlackList *m_blacklist;
    QString m_prefix; // the root with its "/"
    QHash<QString, QString> m_folders; // folder -> its refused part, or empty
    QString m_lastFolder; // the folder last asked for, null before the first
    QString m_lastPart;
};

} // namespace HSync
