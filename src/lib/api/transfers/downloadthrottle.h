#pragma once

#include <QObject>

namespace Hftp {

// What the request base needs of a download rate controller: a per-request
// byte grant and the wake-up signals of its budget periods. The controller of
// the download queue implements it.
class DownloadThrottle : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DownloadThrottle() override;

    // The bytes request id may read now out of wanted; 0 or less means none.
    virtual qint64 grant(int requestId, qint64 wanted) = 0;
    // Records that request id is waiting for budget.
    virtual void registerStarved(int requestId) = 0;
    // Ends the accounting of request id.
    virtual void finishRequest(int requestId) = 0;
    // Bytes per second, 0 when not limited.
    virtual qint64 rate() const = 0;
    // Bytes read without a grant (what a finished reply still held), for
    // later periods to pay off.
    virtual void charge(qint64 bytes) { Q_UNUSED(bytes) }

signals:
    void starvedDownloadsGogo();
    void otherDownloadsGogo();
};

} // namespace Hftp
