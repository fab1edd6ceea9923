/*
 * Enciphers and deciphers one RSA block through OpenSSL, with keys read as PEM from the program's
 * embedded resources. Both encrypt and decrypt first make sure that their key is loaded, then
 * build a context, set PKCS#1 padding and run the operation once. Text ends at its first zero byte
 * in both directions. A failure at any step ends in an empty array, and the context is freed on
 * each path that made one.
 */
#include "rsacrypt.h"

#include <QFile>
#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <mutex>

#ifndef HARVO_KEY_PASSPHRASE_B64
#error "HARVO_KEY_PASSPHRASE_B64 must be defined by the build"
#endif

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares an external function,
// which has to be found in the global namespace.
static void initSecResources()
{
    Q_INIT_RESOURCE(sec);
}

namespace {

const char publicKeyPath[] = ":/sec/public.key";
const char privateKeyPath[] = ":/sec/private.key";

// Objects on several threads may need a key at once; call_once lets one of them register the
// resources while the others wait.
void ensureResources()
{
    static std::once_flag once;
    std::call_once(once, initSecResources);
}

// The resource's bytes, or a null array after the critical report.
QByteArray readKeyResource(const char *path, const char *which)
{
    ensureResources();
    QFile file(QString::fromLatin1(path));
    if (!file.exists()) {
        qCritical("Can not find RSA %s key resource", which);
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Can not open RSA %s key resource", which);
        return {};
    }
    QByteArray pem = file.readAll();
    file.close();
    const int zero = pem.indexOf('\0');
    if (zero >= 0)
        pem.truncate(zero);
    // Null is reserved for the failures already reported above. An empty resource becomes empty
    // but not null, so the caller goes on and reports a PEM that does not parse.
    if (pem.isNull())
        pem = QByteArray("");
    return pem;
}

// Disables implicit rejection where the library has it, so that a block made
// with another key reads as a failure and not as random bytes.
void explicitRejection(EVP_PKEY_CTX *ctx)
{
    // The result is dropped on purpose: a library that does not know this option refuses the name,
    // and deciphering must still go on.
    EVP_PKEY_CTX_ctrl_str(ctx, "rsa_pkcs1_implicit_rejection", "0");
}

} // namespace

RsaCrypt::~RsaCrypt()
{
    EVP_PKEY_free(m_public);
    EVP_PKEY_free(m_private);
}

// Repeated calls cost nothing once the key is held. After a failure the pointer is null again, so
// the next call tries from the start.
bool RsaCrypt::loadPublicKey()
{
    if (m_public)
        return true;
    const QByteArray pem = readKeyResource(publicKeyPath, "public");
    if (pem.isNull())
        return false;
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (bio)
        m_public = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A PEM can hold another kind of key, such as an elliptic curve one; it is refused because the
    // block size and padding used later assume RSA.
    if (!m_public || EVP_PKEY_get_base_id(m_public) != EVP_PKEY_RSA) {
        EVP_PKEY_free(m_public);
        m_public = nullptr;
        qCritical("Can not parse RSA public key PEM");
        return false;
    }
    return true;
}

bool RsaCrypt::loadPrivateKey()
{
    if (m_private)
        return true;
    const QByteArray pem = readKeyResource(privateKeyPath, "private");
    if (pem.isNull())
        return false;
    // Zero-terminated, as the default pass-phrase handling reads it.
    QByteArray phrase = QByteArray::fromBase64(QByteArrayLiteral(HARVO_KEY_PASSPHRASE_B64));
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (bio)
        m_private = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, phrase.data());
    BIO_free(bio);
    // Only the PEM read needs the decoded phrase, so it is overwritten before either way out.
    phrase.fill('\0');
    if (!m_private || EVP_PKEY_get_base_id(m_private) != EVP_PKEY_RSA) {
        EVP_PKEY_free(m_private);
        m_private = nullptr;
        qCritical("Can not parse RSA private key PEM");
        return false;
    }
    return true;
}

QByteArray RsaCrypt::encrypt(const QByteArray &text)
{
    if (!loadPublicKey()) {
        qCritical("Unable to load RSA public key");
        return {};
    }
    const int k = EVP_PKEY_get_size(m_public);
    QByteArray plain = text;
    const int zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    // With the program's 2048-bit key the block carries its own end mark.
    if (k == 256)
        plain.append('\0');
    const int len = plain.size();
    // PKCS#1 padding takes at least 11 bytes. With a 256-byte key 245 remain, and the end mark
    // uses one, so the longest text is 244 bytes.
    if (len > k - 11) {
        qCritical("Message too long %d %d", len, k);
        return {};
    }
    QByteArray block(k, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t outLen = static_cast<size_t>(k);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_public, nullptr);
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0
        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(block.data()), &outLen,
               reinterpret_cast<const unsigned char *>(plain.constData()), static_cast<size_t>(len))
            > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || outLen != static_cast<size_t>(k))
        return {};
    return block;
}

QByteArray RsaCrypt::decrypt(const QByteArray &block)
{
    if (!loadPrivateKey()) {
        qCritical("Unable to load RSA private key");
        return {};
    }
    const int k = EVP_PKEY_get_size(m_private);
    // An RSA block is exactly as long as the key, so any other length, empty input included, is
    // refused before OpenSSL sees it.
    if (block.size() != k)
        return {};
    QByteArray plain(k, '\0');
    size_t outLen = static_cast<size_t>(k);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_private, nullptr);
    bool ok
        = ctx && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    // The option belongs to a context already initialised for deciphering with its padding set, so
    // it comes after both and before the operation.
    if (ok) {
        explicitRejection(ctx);
        ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(plain.data()), &outLen,
                 reinterpret_cast<const unsigned char *>(block.constData()),
                 static_cast<size_t>(block.size()))
            > 0;
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return {};
    // outLen now holds the length of the recovered text. Cutting to it drops the unused zero
    // filling, and the search below then removes the end mark, if there is one.
    plain.truncate(static_cast<int>(qMin(outLen, static_cast<size_t>(k))));
    const int zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    return plain;
}
