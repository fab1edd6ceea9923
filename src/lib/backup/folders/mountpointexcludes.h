#pragma once

#include "scan/hexcluder.h"

#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// The exclude patterns of the backup engine by the folder id they were given
// for (-1: every folder), compiled into one excluder whatever their key, and
// the folders whose root a pattern covers.
class MountpointExcludes
{
public:
    // Made on the first start or the first pattern added; kept after.
    bool hasExcluder() const { return bool(m_excluder); }
    void makeExcluder();
    bool isExcluded(const QString &path) const { return m_excluder && m_excluder->isExcluded(path); }

    const HExcluder::HExcludes &patterns() const { return m_patterns; }
    // As the database files them.
    QMultiMap<int, QString> stored() const;
    // Compiled while there is an excluder, but not kept as a pattern.
    void compile(const QString &pattern);
    void add(int id, const QString &pattern);
    void remove(int id, const QString &pattern);
    // Keeps the stored patterns instead of those held, and compiles them.
    void replace(const QMultiMap<int, QString> &stored);
    // Back to the patterns before a removal of paths for id that was not stored.
    void restore(const HExcluder::HExcludes &before, int id, const QStringList &paths);

    void cover(int id) { m_covered.insert(id); }
    bool uncover(int id) { return m_covered.remove(id); }
    bool isCovered(int id) const { return m_covered.contains(id); }
    QSet<int> covered() const { return m_covered; }

private:
    HExcluder::HExcludes m_patterns;
    std::unique_ptr<HExcluder> m_excluder;
    QSet<int> m_covered;
};
