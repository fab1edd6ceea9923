#pragma once

#include "networkrequest.h"

#include <memory>

namespace Hftp {

// What the share creation and the end of a share have in common: they first
// get the service's older token, then POST a form to a web-REST action with
// that token as "authToken" (and the sign-in token as usual), and copy their
// outcome into the caller's record after every reply.
//
//   created --start()--> waiting for older token --gotToken--> waiting for
//   sign-in token --> sent --reply--> outcome recorded --> finished
//                 \--token failed or abort: outcome recorded, nothing sent --> finished
class ShareChangeRequest : public NetworkRequest
{
    Q_OBJECT

public:
    ~ShareChangeRequest() override;

    Error start() override;

public slots:
    void gotToken(QString token, Error err);
    // While the older token is awaited nothing has been sent: the task ends at once.
    void abort() override;

protected:
    ShareChangeRequest(
        HNetworkAccessManager *access, QObject *parent, const QString &logTag, const QString &tokenFailure);

    // Sends the action with the older token.
    virtual Error send(const QString &token) = 0;
    virtual void recordResult(const Error &error) = 0;
    void afterReply() override;

    Error postAction(const QString &action, const QString &token, const QByteArray &body);

private:
    struct Guard;
    std::shared_ptr<Guard> m_guard;
    QString m_logTag;
    QString m_tokenFailure;
    bool m_awaitingToken = false;
};

} // namespace Hftp
