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
    // Checked before every read, so that the last bytes never leave once
    // the file moved on: without them the service commits nothing.
    if (m_sawChange)
        return -1;
    if (m_unchanged && pos() < size() && !m_unchanged()) {
        m_sawChange = true;
        return -1;
    }
    const qint64 n = Hftp::UploadDevice::readData(data, maxSize);
    if (n > 0)
        m_started = true;
    return n;
}

} // namespace hupl
