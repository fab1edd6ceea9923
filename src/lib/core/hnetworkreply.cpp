/*
 * Wraps one network reply for upload callers, passing its signals on and answering each query from
 * it. The reply is held in a QPointer, so queries made after something else destroyed it get
 * fallback values instead of touching freed memory. A TLS error sets a flag and aborts the
 * transfer, and the flag outlives the reply.
 */
#include "hnetworkreply.h"

#include "hnetworkaccessmanager.h"
#include "logger.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HNR"));
    return logger;
}

} // namespace

HNetworkReply::HNetworkReply(QNetworkRequest request, QNetworkReply *reply)
    : m_request(std::move(request))
    , m_reply(reply)
{
    // A null reply leaves nothing connected: finished() is not emitted, and error() gives
    // OperationCanceledError.
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, &HNetworkReply::finished);
    connect(reply, &QNetworkReply::uploadProgress, this,
        [this](qint64 sent, qint64 total) { emit uploadProgress(sent, total); });
    connect(reply, &QNetworkReply::sslErrors, this, &HNetworkReply::sslErrors);
}

HNetworkReply::~HNetworkReply()
{
    // Deferred, because this destructor may run inside a slot called by the reply's own signal.
    if (m_reply)
        m_reply->deleteLater();
    m_reply = nullptr;
}

void HNetworkReply::sslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        log().warn(QStringLiteral("tls error: [%1]").arg(error.errorString()));
    // Set before abort(), which emits finished() synchronously, so that its handlers already see
    // the TLS failure.
    m_tlsErrorsSeen = true;
    if (m_reply)
        m_reply->abort();
}

bool HNetworkReply::tls_errors_seen() const
{
    return m_tlsErrorsSeen
        || (m_reply && m_reply->property(HNetworkAccessManager::ChainRejectedProperty).isValid());
}

QNetworkReply::NetworkError HNetworkReply::error() const
{
    return m_reply ? m_reply->error() : QNetworkReply::OperationCanceledError;
}

QString HNetworkReply::errorString() const
{
    return m_reply ? m_reply->errorString() : QStringLiteral("The reply is gone");
}

int HNetworkReply::httpStatus() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray HNetworkReply::rawHeader(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

QByteArray HNetworkReply::readAll()
{
    return m_reply ? m_reply->readAll() : QByteArray();
}

bool HNetworkReply::isRunning() const
{
    return m_reply && m_reply->isRunning();
}

void HNetworkReply::abort()
{
    if (m_reply)
        m_reply->abort();
}
