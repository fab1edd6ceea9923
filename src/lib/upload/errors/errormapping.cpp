/*
 * Turns the end of a failed request into one Error by testing causes from the surest to the
 * vaguest. A user's abort and TLS failures come first, then connection errors, then HTTP statuses
 * with a fixed meaning. What is left is described from the service's JSON body, or from the status
 * and step when the body is no such document.
 */
#include "errors/errormapping.h"

#include "errors/uploaderror.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace hupl {

namespace {

Error lockError(int status, const QString &cause)
{
    static const char *const causes[] = { "PAYMENT_LOCK", "EXPIRE_LOCK", "BUSINESS_LOCK", "BREACH_LOCK" };
    // The index in causes is added to the base, so both groups of lock codes in Error must be
    // consecutive and in this order. Status 480 with EXPIRE_LOCK gives WritePaymentLock + 1.
    const int base = status == 480 ? Error::WritePaymentLock : Error::ReadPaymentLock;
    for (int i = 0; i < 4; ++i) {
        if (cause == QLatin1String(causes[i]))
            return Error(Error::ErrorType(base + i), QString());
    }
    // NoError means the cause is unknown, and the caller goes on to the general description.
    return Error(Error::NoError, QString());
}

// The service's own error body: a JSON object with at least one of its members.
bool isErrorDocument(const QByteArray &body)
{
    // A body that is not a JSON object parses to an empty object, so the answer is false.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const char *member : { "code", "x-id", "message", "cause" }) {
        if (object.contains(QLatin1String(member)))
            return true;
    }
    return false;
}

} // namespace

Error map_upload_error(const failed_reply &reply)
{
    // Tested first, so a cancelled request stays Cancelled whatever network error or status came
    // with it.
    if (reply.aborted)
        return Error(Error::Cancelled, QString());
    if (reply.tlsFailed)
        return Error(Error::SSLError, reply.networkText);
    switch (reply.network) {
    case QNetworkReply::ConnectionRefusedError:
        // UploadErrorManager counts HostNotFound as the service being away, so refused and reset
        // connections share that code.
        return Error(Error::HostNotFound, QStringLiteral("Connection refused"));
    case QNetworkReply::RemoteHostClosedError:
    // Closed mid-body: the body is never rewound, so Qt reports this instead.
    case QNetworkReply::ContentReSendError:
        return Error(Error::HostNotFound, QStringLiteral("Connection reset"));
    case QNetworkReply::HostNotFoundError:
        return Error(Error::HostNotFound, QStringLiteral("Host not found"));
    case QNetworkReply::SslHandshakeFailedError:
        return Error(Error::SSLError, reply.networkText);
    // Qt also reports HTTP error statuses as network errors, so the rest is decided by the status
    // below.
    default:
        break;
    }
    const auto body = uploaderror::from_json(reply.body);
    switch (reply.status) {
    case 401:
        return Error(Error::AuthenticationError, QString());
    case 409:
        return Error(Error::ConflictError, QStringLiteral("Constraint violation"));
    case 420:
        return Error(Error::DataChanged, QStringLiteral("Incomplete upload. Assume data changed"));
    case 460:
    case 507:
        return Error(Error::CapacityError, QString());
    case 480:
    case 481: {
        const Error lock = lockError(reply.status, body->cause);
        if (lock.code() != Error::NoError)
            return lock;
        // A lock status with an unknown cause is still reported, as an unknown error with the
        // body's details.
        break;
    }
    default:
        break;
    }
    if (isErrorDocument(reply.body))
        return Error(Error::UnkownError,
            QStringLiteral("code:%1 xid:%2 message:%3").arg(body->code).arg(body->x_id, body->message));
    // A proxy's page, a cut or garbled answer: what is known is the status and the step.
    const QString step = reply.step.isEmpty() ? QStringLiteral("upload") : reply.step;
    // A status of 0 means no HTTP answer came, which leaves only the network text.
    if (reply.status > 0)
        return Error(Error::UnkownError,
            QStringLiteral("The service answered HTTP %1 to the %2 request").arg(reply.status).arg(step));
    return Error(Error::UnkownError,
        QStringLiteral("The %1 request failed without an answer: %2")
            .arg(step, reply.networkText.isEmpty() ? QStringLiteral("no reply") : reply.networkText));
}

} // namespace hupl
