#include "transfer/uploadbody.h"

namespace hupl {

uploadbody::uploadbody(const QString &path, qint64 declaredSize)
    : Hftp::UploadDevice(path, declaredSize)
{
}

bool uploadbody::seek(qint64 pos)
{
    if (m_started)
        return false;
    return Hftp::UploadDevice::seek(pos);
}

bool uploadbody::reset()
{
    if (m_started)
        return false;
    return Hftp::UploadDevice::reset();
}

qint64 uploadbody::readData(char *data, qint64 maxSize)
{
    const qint64 n = Hftp::UploadDevice::readData(data, maxSize);
    if (n > 0)
        m_started = true;
    return n;
}

} // namespace hupl
