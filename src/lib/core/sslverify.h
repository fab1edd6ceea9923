#pragma once

#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <vector>

// The program's own check of a server's certificate chain, beside the one Qt
// makes. The chain is verified leaf first against the trusted certificates
// only; the other certificates the server sent are untrusted intermediates,
// and the leaf must name the host. Chains that passed are remembered so a
// session to a known server does not build an X509 store again.
class sslverify
{
public:
    // The one instance of the process.
    static std::shared_ptr<sslverify> instance();

    void set_trusted(const QList<QSslCertificate> &certificates);
    QList<QSslCertificate> trusted() const;

    // True when this leaf has passed for this host before and is still valid.
    bool is_known(const QSslCertificate &leaf, const QString &host) const;
    // One OpenSSL verification of the chain (leaf first) for the host.
    bool verify(const QList<QSslCertificate> &chain, const QString &host);
    QString last_error() const;

private:
    struct Passed
    {
        QSslCertificate leaf;
        QString host;
    };

    mutable QMutex m_mutex;
    std::vector<QSslCertificate> m_trusted;
    std::vector<Passed> m_verified;
    QString m_lastError;
};

// The check the network access layer runs for each encrypted session.
bool verify_peer_chain(const QList<QSslCertificate> &chain, const QString &host);
