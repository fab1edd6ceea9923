/*
 * Answers two questions about the machine, each from a replaceable function or, when none is set,
 * from the system. The mutex guards the two stored functions: readers copy one under the lock and
 * call the copy after releasing it, so a slow source holds up nobody and may itself call a setter.
 */
#include "computername.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>

#include <unistd.h>

namespace platform {

namespace {

QMutex sourceMutex;
ComputerNameSource nameSource;
VolumeSerialSource serialSource;

QString systemComputerName()
{
    // One byte is held back and stays zero, so a name cut off by gethostname() is still
    // terminated.
    char buffer[257] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) == 0 && buffer[0] != '\0')
        return QString::fromLocal8Bit(buffer);
    return QSysInfo::machineHostName();
}

std::optional<quint32> systemVolumeSerial()
{
    static const char *const files[] = { "/etc/machine-id", "/var/lib/dbus/machine-id" };
    for (const char *name : files) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray id = file.read(64).trimmed();
        if (id.size() < 8)
            continue;
        bool ok = false;
        // Eight hex digits fill 32 bits: an id starting with "0000002a" gives 42. Text that is not
        // hex moves on to the next file.
        const quint32 serial = id.left(8).toUInt(&ok, 16);
        if (ok)
            return serial;
    }
    return std::nullopt;
}

} // namespace

QString computerName()
{
    ComputerNameSource source;
    {
        QMutexLocker lock(&sourceMutex);
        source = nameSource;
    }
    return source ? source() : systemComputerName();
}

std::optional<quint32> volumeSerial(const QString &root)
{
    VolumeSerialSource source;
    {
        QMutexLocker lock(&sourceMutex);
        source = serialSource;
    }
    return source ? source(root) : systemVolumeSerial();
}

void setComputerNameSource(ComputerNameSource source)
{
    QMutexLocker lock(&sourceMutex);
    nameSource = std::move(source);
}

void setVolumeSerialSource(VolumeSerialSource source)
{
    QMutexLocker lock(&sourceMutex);
    serialSource = std::move(source);
}

} // namespace platform
