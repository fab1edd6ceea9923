#include "filters/refusednames.h"

#include "filters/hpathblacklist.h"
#include "filters/pathnames.h"

#include <QMutex>
#include <QSet>

namespace HSync {

namespace {

QMutex reportedMutex;

QSet<QString> &reported()
{
    static QSet<QString> paths;
    return paths;
}

} // namespace

RefusedNames::RefusedNames(const HPathBlackList *blacklist, const QString &root)
    : m_blacklist(blacklist)
    , m_prefix(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'))
{
}

bool RefusedNames::refusedName(const QString &path, int slash) const
{
    const QString name = path.mid(slash + 1);
    if (name.isEmpty())
        return false;
    if (hasIllegalCharacter(name) || hasReservedName(name))
        return true;
    // The path patterns see the path from the root on, with its leading
    // "/": a root whose own folders end in a space is not a refused name.
    return m_blacklist && m_blacklist->isBlacklistedName(path.mid(m_prefix.size() - 1), name);
}

QString RefusedNames::refusedFolder(const QString &folder)
{
    const auto known = m_folders.constFind(folder);
    if (known != m_folders.constEnd())
        return known.value();
    const QString part = refusedPart(folder);
    m_folders.insert(folder, part);
    return part;
}

QString RefusedNames::refusedPart(const QString &path)
{
    if (path.size() <= m_prefix.size() || !path.startsWith(m_prefix, Qt::CaseInsensitive))
        return QString();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= m_prefix.size()) {
        const QString above = refusedFolder(path.left(slash));
        if (!above.isEmpty())
            return above;
    }
    return refusedName(path, slash) ? path : QString();
}

bool RefusedNames::insideRefusedFolder(const QString &path)
{
    if (path.size() <= m_prefix.size() || !path.startsWith(m_prefix, Qt::CaseInsensitive))
        return false;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= m_prefix.size() && !refusedFolder(path.left(slash)).isEmpty();
}

bool RefusedNames::refusesName(const QString &path) const
{
    if (path.size() <= m_prefix.size() || !path.startsWith(m_prefix, Qt::CaseInsensitive))
        return false;
    return refusedName(path, path.lastIndexOf(QLatin1Char('/')));
}

bool RefusedNames::firstReport(const QString &path)
{
    QMutexLocker lock(&reportedMutex);
    if (reported().contains(path))
        return false;
    reported().insert(path);
    return true;
}

} // namespace HSync
