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
    const QStringRef name = path.midRef(slash + 1);
    if (name.isEmpty())
        return false;
    if (hasIllegalCharacter(name) || hasReservedName(name))
        return true;
    // The path patterns see the path from the root on, with its leading
    // "/": a root whose own folders end in a space is not a refused name.
    return m_blacklist && m_blacklist->isBlacklistedName(path.midRef(m_prefix.size() - 1), name);
}

QString RefusedNames::refusedFolder(const QString &path, int slash)
{
    // A pass meets the names of one folder one after another: the folder
    // just judged is compared in place rather than copied for a look-up.
    const QStringRef folder = path.leftRef(slash);
    if (!m_lastFolder.isNull() && folder == m_lastFolder)
        return m_lastPart;
    const QString key = folder.toString();
    auto known = m_folders.constFind(key);
    if (known == m_folders.constEnd())
        known = m_folders.insert(key, refusedPart(key));
    m_lastFolder = known.key();
    m_lastPart = known.value();
    return m_lastPart;
}

QString RefusedNames::refusedPart(const QString &path)
{
    if (path.size() <= m_prefix.size() || !path.startsWith(m_prefix, Qt::CaseInsensitive))
        return QString();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= m_prefix.size()) {
        const QString above = refusedFolder(path, slash);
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
    return slash >= m_prefix.size() && !refusedFolder(path, slash).isEmpty();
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
