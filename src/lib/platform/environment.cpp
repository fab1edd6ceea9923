#include "environment.h"

#include <QByteArray>

namespace platform {

QString environmentVariable(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QChar(0)))
        return QString();
    // UTF-8 both ways, whatever the process locale.
    return QString::fromUtf8(qgetenv(name.toUtf8().constData()));
}

} // namespace platform
