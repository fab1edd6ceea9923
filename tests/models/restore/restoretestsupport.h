#pragma once

#include "../../api/apitestsupport.h"

#include <QBuffer>
#include <QImage>

// The fake service as the restore browser's tests use it: the test CA
// trusted, the scripted token source, the server roots on the service.
namespace restoretest {

inline bool startService(FakeService &service)
{
    if (!apitest::trustTestCa() || !service.start())
        return false;
    apitest::installTokenSource();
    apitest::pointRootsAt(service.baseUrl());
    Hftp::set_user_agent("Desktop_Harvo 1.0");
    Hftp::set_device_name("PC1");
    return true;
}

// The bytes of an image as the service's previews come: JPEG.
inline QByteArray jpegBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

} // namespace restoretest
