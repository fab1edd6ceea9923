/*
 * Keeps the pattern map and the compiled excluder in step. A pattern reaches the excluder only
 * once one exists, while the map takes it either way.
 */
#include "mountpointexcludes.h"

void MountpointExcludes::makeExcluder()
{
    if (!m_excluder)
        m_excluder = std::make_unique<HExcluder>();
}

QMultiMap<int, QString> MountpointExcludes::stored() const
{
    QMultiMap<int, QString> result;
    for (auto it = m_patterns.cbegin(); it != m_patterns.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void MountpointExcludes::compile(const QString &pattern)
{
    if (m_excluder)
        m_excluder->add(pattern);
}

void MountpointExcludes::add(int id, const QString &pattern)
{
    compile(pattern);
    m_patterns.insert(id, pattern);
}

void MountpointExcludes::remove(int id, const QString &pattern)
{
    if (m_excluder)
        m_excluder->remove(pattern);
    m_patterns.remove(id, pattern);
}

void MountpointExcludes::replace(const QMultiMap<int, QString> &stored)
{
    // Only the map is emptied. What was compiled on its own before, as start does with the
    // database's directory, stays in the excluder.
    m_patterns.clear();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        m_patterns.insert(it.key(), it.value());
    for (const QString &pattern : qAsConst(m_patterns))
        compile(pattern);
}

void MountpointExcludes::restore(const HExcluder::HExcludes &before, int id, const QStringList &paths)
{
    m_patterns = before;
    for (const QString &path : paths) {
        // A path that was not held for id is skipped, so the excluder gains no pattern that the
        // map lacks.
        if (before.contains(id, path))
            compile(path);
    }
}
