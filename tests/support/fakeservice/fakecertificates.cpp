/*
 * Loads PEM files from a directory fixed at compile time and hands them out as Qt certificates and
 * keys. Each identity maps to one base file name, from which both the leaf certificate and its
 * private key are read. Nothing is cached: a call reads its files again.
 */
#include "fakecertificates.h"

#include <QFile>

namespace {

// A file that cannot be opened gives a warning and empty bytes, so callers end up with a null
// certificate or key rather than an error.
QByteArray readFile(const QString &name)
{
    QFile file(FakeCertificates::directory() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        qWarning("fake service: cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

QSslCertificate certificate(const QString &name)
{
    return QSslCertificate(readFile(name + QStringLiteral(".pem")), QSsl::Pem);
}

QString leafName(FakeCertificates::Identity identity)
{
    switch (identity) {
    case FakeCertificates::Identity::Trusted:
        return QStringLiteral("localhost");
    case FakeCertificates::Identity::WrongHost:
        return QStringLiteral("wronghost");
    case FakeCertificates::Identity::UnknownCa:
    case FakeCertificates::Identity::UnknownCaWithRoot:
        return QStringLiteral("rogue");
    case FakeCertificates::Identity::Intermediate:
        return QStringLiteral("behind-intermediate");
    }
    return {};
}

} // namespace

QString FakeCertificates::directory()
{
    return QStringLiteral(HARVO_FAKESERVICE_CERT_DIR);
}

QString FakeCertificates::caCertificatePath()
{
    return directory() + QStringLiteral("/ca.pem");
}

QString FakeCertificates::rogueCaCertificatePath()
{
    return directory() + QStringLiteral("/rogue-ca.pem");
}

QSslCertificate FakeCertificates::caCertificate()
{
    return certificate(QStringLiteral("ca"));
}

QSslCertificate FakeCertificates::rogueCaCertificate()
{
    return certificate(QStringLiteral("rogue-ca"));
}

QList<QSslCertificate> FakeCertificates::chain(Identity identity)
{
    // UnknownCaWithRoot yields rogue, rogue-ca and ca in that order; identities without a branch
    // below send the leaf alone.
    QList<QSslCertificate> result { certificate(leafName(identity)) };
    if (identity == Identity::UnknownCaWithRoot)
        result << rogueCaCertificate() << caCertificate();
    if (identity == Identity::Intermediate)
        result << certificate(QStringLiteral("intermediate"));
    return result;
}

QSslKey FakeCertificates::privateKey(Identity identity)
{
    return QSslKey(readFile(leafName(identity) + QStringLiteral(".key")), QSsl::Rsa, QSsl::Pem);
}
