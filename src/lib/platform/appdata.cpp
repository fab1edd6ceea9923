#include "appdata.h"

#include <QStandardPaths>

namespace platform {

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace platform
