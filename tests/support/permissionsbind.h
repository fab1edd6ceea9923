#pragma once

#include "fileaccessoverride.h"

#include <QString>

#include <unistd.h>

// Tests whose folders and files refuse the program by their permission bits
// run as a user does, also as root: the override of file permissions is
// dropped while the program's static objects are built, before any thread
// starts, so that every thread made later is without it too (capabilities are
// per thread). Include it in one source of the test.
namespace testpermissions {

struct PermissionsBind
{
    // Empty, or why permission bits do not bind this process.
    QString refusal;

    PermissionsBind()
    {
        if (::geteuid() == 0 && !dropFileAccessOverride())
            refusal = QStringLiteral("running as root, and the override of file permissions stays");
    }
};

inline PermissionsBind bind;

} // namespace testpermissions
