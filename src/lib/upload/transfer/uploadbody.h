#pragma once

#include "uploaddevice.h"

namespace hupl {

// The body of one data request. Once bytes went out it cannot be rewound:
// Qt would otherwise resend the whole body from the start after a reset,
// past what the service already holds; the transfer fails instead and the
// next attempt resumes where the service stopped.
class uploadbody : public Hftp::UploadDevice
{
    Q_OBJECT

public:
    uploadbody(const QString &path, qint64 declaredSize);

    bool seek(qint64 pos) override;
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    bool m_started = false;
};

} // namespace hupl
