#pragma once

#include "fakecertificates.h"
#include "tlsconfig.h"

#include <QFile>

namespace testsupport {

// Trusts the fake service's test CA as the program would through its
// local-use setting; once per process.
inline bool trustFakeServiceCa()
{
    QFile ca(FakeCertificates::caCertificatePath());
    if (!ca.open(QIODevice::ReadOnly))
        return false;
    static TLSConfig config(ca.readAll());
    return config.load();
}

} // namespace testsupport
