/*
 * Verifies a detached signature over the raw manifest bytes with OpenSSL. Decoding, reading the
 * key, setting up the digest and verifying run in that order, and the first step that fails
 * returns false with its reason. On success the caller's problem text stays untouched.
 */
#include "manifestsignature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace manifestsignature {

namespace {

// Bounds what a hostile header can make us decode.
constexpr int MaxSignatureBytes = 1024;

void say(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
}

} // namespace

bool verify(const QByteArray &manifest, const QByteArray &signatureBase64, const QByteArray &publicKeyPem,
    QString *problem)
{
    // Whitespace around the text is tolerated, but a stray character inside makes the decoder
    // return nothing, so malformed and empty text end at the same check.
    const QByteArray signature = QByteArray::fromBase64(
        signatureBase64.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (signature.isEmpty() || signature.size() > MaxSignatureBytes) {
        say(problem, QStringLiteral("no readable signature"));
        return false;
    }
    // The BIO reads from publicKeyPem in place, so the array must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key) {
        say(problem, QStringLiteral("unreadable update key"));
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const int type = EVP_PKEY_get_base_id(key.get());
    // Edwards keys hash internally; the others sign a SHA-256 digest.
    const EVP_MD *digest = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) {
        say(problem, QStringLiteral("unusable update key"));
        return false;
    }
    // The one-shot call is needed because Ed25519 cannot take a message in pieces. A failure may
    // be 0 or negative, so only 1 counts as verified.
    const int result = EVP_DigestVerify(context.get(),
        reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
        reinterpret_cast<const unsigned char *>(manifest.constData()), size_t(manifest.size()));
    if (result != 1) {
        say(problem, QStringLiteral("signature does not verify"));
        return false;
    }
    return true;
}

} // namespace manifestsignature
