#include "environment.h"

#include <QProcessEnvironment>

namespace platform {

QString environmentVariable(const QString &name)
{
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

} // namespace platform
