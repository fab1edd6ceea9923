/*
 * Plays a download host: publish() turns two files into an XML manifest for a channel and keeps
 * their bytes, and handle() serves manifests and files by path. One Ed25519 key made in the
 * constructor signs manifests at the moment they are served, so the signing switches also affect
 * channels published earlier. Channels, files, counters, refusals and switches are shared under
 * m_mutex, which handle() holds from the path match to its return; sign() relies on that and takes
 * no lock itself.
 */
#include "fakeupdatehandler.h"

#include <QCryptographicHash>
#include <QMutexLocker>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

// Size and MD5 come from content even when served is set, so a file with other served bytes
// contradicts its manifest entry.
QByteArray entryXml(const char *tag, const QString &version, const FakeUpdateHandler::File &file)
{
    return QByteArray("<") + tag + "><url>/files/" + version.toUtf8() + '/' + file.name.toUtf8()
        + "</url><size>" + QByteArray::number(file.content.size()) + "</size><md5>"
        + FakeUpdateHandler::md5Hex(file.content) + "</md5><name>" + file.name.toUtf8() + "</name></" + tag
        + ">";
}

EVP_PKEY *key(void *p)
{
    return static_cast<EVP_PKEY *>(p);
}

} // namespace

FakeUpdateHandler::FakeUpdateHandler(const QString &prefix)
    : m_prefix(prefix)
{
    EVP_PKEY *made = nullptr;
    // made stays null when a step fails, and EVP_PKEY_CTX_free() accepts a null context, so no
    // path needs its own cleanup.
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context && EVP_PKEY_keygen_init(context) == 1)
        EVP_PKEY_keygen(context, &made);
    EVP_PKEY_CTX_free(context);
    m_key = made;
}

FakeUpdateHandler::~FakeUpdateHandler()
{
    EVP_PKEY_free(key(m_key));
}

QByteArray FakeUpdateHandler::md5Hex(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

void FakeUpdateHandler::publish(const QString &brandChannel, const QString &version, const File &installer,
    const File &script, bool forced)
{
    const QByteArray manifest = "<update><version>" + version.toUtf8() + "</version><pc>"
        + entryXml("bin", version, installer) + entryXml("script", version, script) + "</pc></update>";
    QMutexLocker lock(&m_mutex);
    m_channels.insert(brandChannel, Channel { manifest, forced });
    // The key is the rest of the path that handle() sees after "/files/": version "1.2" and name
    // "a.exe" are found under "1.2/a.exe". Publishing the same pair again replaces the file.
    m_files.insert(version + QLatin1Char('/') + installer.name, installer);
    m_files.insert(version + QLatin1Char('/') + script.name, script);
}

void FakeUpdateHandler::publishRaw(const QString &brandChannel, const QByteArray &manifest, bool forced)
{
    QMutexLocker lock(&m_mutex);
    m_channels.insert(brandChannel, Channel { manifest, forced });
}

// Removes the manifest only; files published with it can still be fetched.
void FakeUpdateHandler::unpublish(const QString &brandChannel)
{
    QMutexLocker lock(&m_mutex);
    m_channels.remove(brandChannel);
}

void FakeUpdateHandler::setSigning(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_signing = on;
}

void FakeUpdateHandler::setBadSignature(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_badSignature = on;
}

QByteArray FakeUpdateHandler::publicKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (bio && PEM_write_bio_PUBKEY(bio, key(m_key)) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // BIO_get_mem_data() gives a pointer into the BIO's own buffer, so the bytes are copied
        // before BIO_free().
        pem = QByteArray(data, int(size));
    }
    BIO_free(bio);
    return pem;
}

QByteArray FakeUpdateHandler::sign(const QByteArray &body) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    QByteArray result;
    // Ed25519 hashes internally, so no digest is named and the body is signed in one call. The
    // signature is 64 bytes, 88 characters in Base64; a failed step leaves the result empty.
    if (context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key(m_key)) == 1
        && EVP_DigestSign(context, signature, &length,
               reinterpret_cast<const unsigned char *>(body.constData()), size_t(body.size()))
            == 1)
        result = QByteArray(reinterpret_cast<const char *>(signature), int(length));
    EVP_MD_CTX_free(context);
    return result.toBase64();
}

bool FakeUpdateHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    const QString updatePrefix = m_prefix + QStringLiteral("/update/");
    const QString filePrefix = m_prefix + QStringLiteral("/files/");
    const bool isManifest = request.path.startsWith(updatePrefix);
    const bool isFile = request.path.startsWith(filePrefix);
    if (!isManifest && !isFile)
        return false;
    QMutexLocker lock(&m_mutex);
    // Called with m_mutex held. It returns true because a refusal is still an answer; false is
    // kept for paths outside both prefixes.
    const auto refuse = [&](int status, const QString &why) {
        m_refusals.append(QStringLiteral("%1: %2").arg(request.path, why));
        *reply = FakeReply::withStatus(status, why.toUtf8());
        return true;
    };
    if (request.method != "GET")
        return refuse(405, QStringLiteral("not a GET"));
    if (request.header("User-Agent").isEmpty())
        return refuse(400, QStringLiteral("no User-Agent"));
    if (request.hasHeader("Authorization"))
        return refuse(400, QStringLiteral("the sign-in token reached the download host"));
    if (isManifest) {
        // Counts requests that passed the checks, also those for an unknown channel.
        ++m_manifestRequests;
        const auto found = m_channels.constFind(request.path.mid(updatePrefix.size()));
        if (found == m_channels.constEnd()) {
            *reply = FakeReply::withStatus(404);
            return true;
        }
        *reply = FakeReply::xml(found->manifest);
        if (found->forced)
            reply->header("x-forceupdate", "true");
        // The bad signature is a real one over the manifest plus a space: right in form, but it
        // fails to verify against the body sent.
        if (m_signing)
            reply->header(
                "x-update-signature", sign(m_badSignature ? found->manifest + ' ' : found->manifest));
        return true;
    }
    const QString key = request.path.mid(filePrefix.size());
    const QString name = key.section(QLatin1Char('/'), -1);
    // Counted by bare name and before the lookup: "1.2/a.exe" and "1.3/a.exe" share one counter,
    // and a 404 counts too.
    ++m_fileRequests[name];
    const auto found = m_files.constFind(key);
    if (found == m_files.constEnd() || found->missing) {
        *reply = FakeReply::withStatus(404);
        return true;
    }
    *reply
        = FakeReply::ok(found->served.isEmpty() ? found->content : found->served, "application/octet-stream");
    return true;
}

int FakeUpdateHandler::manifestRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_manifestRequests;
}

int FakeUpdateHandler::fileRequests(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return m_fileRequests.value(name);
}

QStringList FakeUpdateHandler::refusals() const
{
    QMutexLocker lock(&m_mutex);
    return m_refusals;
}
