#include "jobs/restorepath.h"

#include <QDir>
#include <QStringList>

namespace restorepath {

QString join(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return QString();
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
                return QString();
        }
    }
    const QString base = QDir::cleanPath(folder);
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + relative);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return joined.startsWith(prefix) ? joined : QString();
}

} // namespace restorepath
