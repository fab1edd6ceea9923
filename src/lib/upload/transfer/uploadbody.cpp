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
    // Checked before the read that may carry the last bytes, so that they
    // never leave once the file moved on: without them the service commits
    // nothing. In between, once per stretch, so that a change ends the
    // request early without a file status per small read.
    if (m_sawChange)
        return -1;
    const bool last = pos() + maxSize >= size();
    if (m_unchanged && pos() < size() && (last || pos() - m_checkedAt >= CheckStretch)) {
        m_checkedAt = pos();
        if (!m_unchanged()) {
            m_sawChange = true;
            return -1;
        }
    }
    const qint64 n = Hftp::UploadDevice::readData(data, maxSize);
    if (n > 0)
        m_started = true;
    return n;
}

} // namespace hupl
