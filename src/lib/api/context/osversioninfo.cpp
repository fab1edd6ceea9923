/*
 * Fills the operating-system description from Qt's QSysInfo alone; fields it does not set keep the
 * struct's defaults.
 */
#include "osversioninfo.h"

#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

OsVersionInfo OsVersionInfo::current()
{
    OsVersionInfo info;
    // Kernel release such as "6.1.0-18-amd64": the three leading numbers.
    const QStringList parts = QSysInfo::kernelVersion().split(QRegularExpression(QStringLiteral("[^0-9]+")));
    // A missing part reads as 0: "6.1" gives 6, 1 and 0.
    info.major = parts.value(0).toInt();
    info.minor = parts.value(1).toInt();
    info.build = parts.value(2).toInt();
    info.productName = QSysInfo::prettyProductName();
    info.architectureName = QSysInfo::currentCpuArchitecture();
    return info;
}
