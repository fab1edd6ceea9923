/*
 * Checks a server's certificate chain and host name with OpenSSL against a configurable set of
 * trust anchors. Callers enter through verify_peer_chain, which first asks the shared verifier
 * whether this leaf already passed for the host and runs the full check only if not. Anchors,
 * remembered passes and the last error text share one mutex, and replacing the anchors forgets the
 * passes.
 */
#include "sslverify.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMutexLocker>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};
struct StoreFree
{
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct ContextFree
{
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};
struct StackFree
{
    // Frees the certificates in the stack as well as the stack itself.
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 advances the pointer it is given, so it gets this separate variable; der must stay
    // alive until parsing ends.
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

} // namespace

std::shared_ptr<sslverify> sslverify::instance()
{
    static const std::shared_ptr<sslverify> one = std::make_shared<sslverify>();
    return one;
}

void sslverify::set_trusted(const QList<QSslCertificate> &certificates)
{
    QMutexLocker lock(&m_mutex);
    m_trusted.assign(certificates.cbegin(), certificates.cend());
    // What passed against the old anchors proves nothing about the new ones.
    m_verified.clear();
}

QList<QSslCertificate> sslverify::trusted() const
{
    QMutexLocker lock(&m_mutex);
    QList<QSslCertificate> result;
    for (const QSslCertificate &certificate : m_trusted)
        result.append(certificate);
    return result;
}

bool sslverify::is_known(const QSslCertificate &leaf, const QString &host) const
{
    QMutexLocker lock(&m_mutex);
    // Expiry is checked again on every lookup, so a remembered pass ends when the leaf expires.
    if (leaf.isNull() || leaf.expiryDate() < QDateTime::currentDateTimeUtc())
        return false;
    for (const Passed &passed : m_verified) {
        if (passed.leaf == leaf && passed.host.compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString sslverify::last_error() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

bool sslverify::verify(const QList<QSslCertificate> &chain, const QString &host)
{
    // Held for the whole check, so set_trusted cannot swap the anchors between the verification
    // and the recording of its result.
    QMutexLocker lock(&m_mutex);
    if (chain.isEmpty()) {
        m_lastError = QStringLiteral("empty certificate chain");
        return false;
    }
    if (host.isEmpty()) {
        m_lastError = QStringLiteral("no host name to check");
        return false;
    }

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store) {
        m_lastError = QStringLiteral("unable to create x509_store");
        qWarning("unable to create x509_store");
        return false;
    }
    for (const QSslCertificate &certificate : m_trusted) {
        X509Ptr x509 = toX509(certificate);
        // The store takes its own reference, so x509 may drop its one at the end of each round.
        if (!x509 || X509_STORE_add_cert(store.get(), x509.get()) != 1) {
            m_lastError = QStringLiteral("unable to add certificate to x509_store");
            qWarning("unable to add certificate to store");
            return false;
        }
    }

    X509Ptr leaf = toX509(chain.first());
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    if (!leaf || !untrusted) {
        m_lastError = QStringLiteral("unable to read the certificate chain");
        return false;
    }
    // Starts at 1 because the leaf is handed to the context separately. These certificates only
    // help to build a path; being sent by the peer does not make them anchors.
    for (int i = 1; i < chain.size(); ++i) {
        X509Ptr intermediate = toX509(chain.at(i));
        if (!intermediate || !sk_X509_push(untrusted.get(), intermediate.get())) {
            m_lastError = QStringLiteral("unable to read the certificate chain");
            return false;
        }
        intermediate.release(); // now owned by the stack
    }

    // Declared after the store, leaf and stack it points to, so it is destroyed before them.
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        m_lastError = QStringLiteral("unable to initialize x509_store context");
        qWarning("unable to initialize store context");
        return false;
    }
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(context.get());
    const QByteArray hostBytes = host.toUtf8();
    const bool hostSet = QHostAddress(host).isNull()
        ? X509_VERIFY_PARAM_set1_host(param, hostBytes.constData(), hostBytes.size()) == 1
        : X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.constData()) == 1;
    if (!hostSet) {
        m_lastError = QStringLiteral("unable to set the host name to check");
        return false;
    }

    if (X509_verify_cert(context.get()) == 1) {
        m_lastError.clear();
        // Only successes are remembered; a failed chain is checked in full again next time.
        m_verified.push_back({ chain.first(), host });
        return true;
    }
    m_lastError = QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    return false;
}

bool verify_peer_chain(const QList<QSslCertificate> &chain, const QString &host)
{
    // Must come before chain.first(), which needs a non-empty list.
    if (chain.isEmpty())
        return false;
    const std::shared_ptr<sslverify> verifier = sslverify::instance();
    // A remembered pass skips verify, so last_error then keeps the text of an earlier check.
    return verifier->is_known(chain.first(), host) || verifier->verify(chain, host);
}
