#pragma once

#include <QList>
#include <QString>

namespace platform {

// The ids of this process's threads that the system knows by this name (on
// Linux the first 15 bytes of what the thread was named).
QList<qint64> threadsNamed(const QString &name);

} // namespace platform
