#include "tlsconfig.h"

#include "logger.h"
#include "sslverify.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("TLSCFG"));
    return logger;
}

QMutex bundleMutex;
QList<QSslCertificate> &bundleList()
{
    static QList<QSslCertificate> list;
    return list;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log().warn(QStringLiteral("Unable to read certificates from %1: %2").arg(path, file.errorString()));
        return {};
    }
    return file.readAll();
}

} // namespace

const char *const TLSConfig::SystemBundlePath = "/etc/ssl/certs/ca-certificates.crt";
const char *const TLSConfig::ExtraCaVariable = "HARVO_EXTRA_CA_FILE";

TLSConfig::TLSConfig(const QByteArray &bundle, QObject *parent)
    : QObject(parent)
    , m_bundle(bundle)
{
}

QByteArray TLSConfig::program_bundle()
{
    QByteArray bundle = readFile(QString::fromLatin1(SystemBundlePath));
    const QString extra = qEnvironmentVariable(ExtraCaVariable);
    if (!extra.isEmpty()) {
        log().warn(QStringLiteral("Also trusting the certificates of %1").arg(extra));
        bundle.append('\n').append(readFile(extra));
    }
    return bundle;
}

bool TLSConfig::load()
{
    switch (m_state) {
    case Loaded:
        return true;
    case Failed:
        return false;
    case NotLoaded:
        break;
    }
    return read_bundle();
}

bool TLSConfig::read_bundle()
{
    OPENSSL_init_ssl(0, nullptr);
    log().info(QStringLiteral("Version : %1").arg(QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION))));

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (config.isNull()) {
        m_state = Failed;
        return false;
    }
    QList<QSslCertificate> certificates;
    const QList<QSslCertificate> parsed = QSslCertificate::fromData(m_bundle, QSsl::Pem);
    for (const QSslCertificate &certificate : parsed) {
        if (!certificate.isNull())
            certificates.append(certificate);
    }
    if (certificates.isEmpty()) {
        log().warn(QStringLiteral("Invalid certificate bundle"));
        return false;
    }
    config.setCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    add_trusted_certificates(certificates);
    m_state = Loaded;
    return true;
}

void add_trusted_certificates(QList<QSslCertificate> certificates)
{
    QMutexLocker lock(&bundleMutex);
    QList<QSslCertificate> &list = bundleList();
    list.append(certificates);
    sslverify::instance()->set_trusted(list);
}
