#pragma once

#include <QString>

// What the User-Agent says about the operating system. On Windows the
// numbers come from the version and system-information calls; on other
// systems productName and architectureName carry the system's own words.
struct OsVersionInfo
{
    int major = 0;
    int minor = 0;
    int build = 0;
    int productType = 1; // 1 = workstation, anything else a server
    int suiteMask = 0;
    int serverR2 = 0; // the SM_SERVERR2 system metric
    // The native processor architecture (9 = AMD64), also for a 32-bit process under WOW64.
    int processorArchitecture = 0;
    QString productName;
    QString architectureName;

    // The running system's values.
    static OsVersionInfo current();
};
