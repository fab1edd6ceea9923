#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The test certificates made at build time (see gencerts.cmake).
class FakeCertificates
{
public:
    // What the fake presents to TLS clients.
    enum class Identity {
        Trusted, // localhost and 127.0.0.1, signed by the test CA
        WrongHost, // wrong.invalid, signed by the test CA
        UnknownCa, // localhost, signed by a CA nobody trusts
        UnknownCaWithRoot, // the same, with a copy of the test CA sent along
        Intermediate, // localhost behind an intermediate of the test CA
    };

    static QString directory();
    static QString caCertificatePath();
    static QString rogueCaCertificatePath();
    static QSslCertificate caCertificate();
    static QSslCertificate rogueCaCertificate();

    // Leaf first, then what the server sends along.
    static QList<QSslCertificate> chain(Identity identity);
    static QSslKey privateKey(Identity identity);
};
