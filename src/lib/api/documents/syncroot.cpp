#include "syncroot.h"

namespace Hftp {

QString syncRootOf(const QString &userName)
{
    return QLatin1Char('/') + userName + QLatin1String("/Harvo/Sync");
}

void mapSyncRootToUser(QString &path, const QString &userName)
{
    // The first segment after a "/" (what section('/', 1, 1) gives), without
    // the list of every section: a share list maps one path per entry.
    const int start = path.indexOf(QLatin1Char('/')) + 1;
    const int end = start > 0 ? path.indexOf(QLatin1Char('/'), start) : -1;
    const QStringRef first = start > 0 ? path.midRef(start, end < 0 ? -1 : end - start) : QStringRef();
    if (first == userName)
        return;
    const QString from = syncRootOf(first.toString());
    // Mostly the root stands once, in front: the mapped path is built at its size.
    if (path.startsWith(from) && path.indexOf(from, from.size()) < 0) {
        path = syncRootOf(userName) + path.midRef(from.size());
        return;
    }
    path.replace(from, syncRootOf(userName), Qt::CaseSensitive);
}

} // namespace Hftp
