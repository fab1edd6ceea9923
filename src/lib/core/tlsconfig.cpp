/*
 * Collects PEM certificates and installs them as trust for the whole process. ensure_loaded()
 * builds the bundle and runs a temporary TLSConfig over it; read_bundle() parses it, sets Qt's
 * default configuration and passes the certificates to add_trusted_certificates(), which feeds
 * sslverify. An atomic flag, raised last, tells later callers that both are ready.
 */
#include "tlsconfig.h"

#include "logger.h"
#include "sslverify.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>

// The resource lives in this static library: name it, or the linker drops it.
static void initBundleResource()
{
    // Q_INIT_RESOURCE does not work inside a namespace, which is why this function stands outside
    // the unnamed one.
    Q_INIT_RESOURCE(rootbundle);
}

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

// Set by the first bundle that loads, whoever loads it.
std::atomic<bool> anyBundleLoaded { false };
// Separate from bundleMutex, which is taken further down the same call path: QMutex is not
// recursive, so sharing one would deadlock.
QMutex ensureMutex;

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

const char *const TLSConfig::BundleResource = ":/root_bundle";
const char *const TLSConfig::ExtraCaVariable = "HARVO_EXTRA_CA_FILE";

TLSConfig::TLSConfig(const QByteArray &bundle, QObject *parent)
    : QObject(parent)
    , m_bundle(bundle)
{
}

QByteArray TLSConfig::program_bundle()
{
    initBundleResource();
    QByteArray bundle = readFile(QString::fromLatin1(BundleResource));
    const QString extra = qEnvironmentVariable(ExtraCaVariable);
    if (!extra.isEmpty()) {
        log().warn(QStringLiteral("Also trusting the certificates of %1").arg(extra));
        // The line break keeps the first PEM block's end line apart from the next block's start
        // line. An unreadable extra file adds nothing more, and the compiled-in list still stands.
        bundle.append('\n').append(readFile(extra));
    }
    return bundle;
}

bool TLSConfig::ensure_loaded()
{
    if (anyBundleLoaded.load(std::memory_order_acquire))
        return true;
    QMutexLocker lock(&ensureMutex);
    // Another thread may have finished loading while this one waited for the lock; without a
    // second look the bundle would be loaded twice.
    if (anyBundleLoaded.load(std::memory_order_acquire))
        return true;
    const QByteArray bundle = program_bundle();
    if (bundle.isEmpty()) {
        log().error(QStringLiteral("Unable to read certificates"));
        // The flag stays false, so the next call tries again from the start.
        return false;
    }
    TLSConfig config(bundle);
    return config.load();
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
    // Callers should come through here: read_bundle() does not look at m_state, and each
    // successful run appends its certificates to the process-wide list again.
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
        // m_state is left at NotLoaded, unlike the failure above, so load() does not treat this
        // outcome as final.
        return false;
    }
    config.setCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    add_trusted_certificates(certificates);
    m_state = Loaded;
    // Must follow both trust updates: the release store pairs with the acquire loads in
    // ensure_loaded(), so a thread that sees true also sees the new trust.
    anyBundleLoaded.store(true, std::memory_order_release);
    return true;
}

void add_trusted_certificates(QList<QSslCertificate> certificates)
{
    QMutexLocker lock(&bundleMutex);
    QList<QSslCertificate> &list = bundleList();
    list.append(certificates);
    // Still under the lock, so that two callers cannot hand over their lists in the wrong order
    // and leave the shorter one in force.
    sslverify::instance()->set_trusted(list);
}
