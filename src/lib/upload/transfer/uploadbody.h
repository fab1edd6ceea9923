#pragma once

#include "uploaddevice.h"

#include <functional>

namespace hupl {

// The body of one data request. Once bytes went out it cannot be rewound:
// Qt would otherwise resend the whole body from the start after a reset,
// past what the service already holds; the transfer fails instead and the
// next attempt resumes where the service stopped.
//
// A file written to while it is sent must not reach the service whole: the
// service would keep what it received (a prefix of a growing file, say) as
// a revision. Each read first asks whether the file still is what was
// checksummed; once it is not, reads fail and the request ends unfinished.
class uploadbody : public Hftp::UploadDevice
{
    Q_OBJECT

public:
    uploadbody(const QString &path, qint64 declaredSize);

    // True while the file still is what the request describes.
    void setChangeCheck(std::function<bool()> unchanged) { m_unchanged = std::move(unchanged); }
    // The file changed while it was being read.
    bool sawChange() const { return m_sawChange; }

    bool seek(qint64 pos) override;
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    std::function<bool()> m_unchanged;
    bool m_started = false;
    bool m_sawChange = false;
    static constexpr qint64 CheckStretch = 4 * 1024 * 1024;
    qint64 m_checkedAt = 0;
};

} // namespace hupl
