/*
 * Feeds pieces of data into one libcrypto MD5 context, which is reused after each reset.
 */
#include "md5digest.h"

#include <openssl/evp.h>

namespace Hftp {

Md5Digest::Md5Digest()
    : m_ctx(EVP_MD_CTX_new())
{
    reset();
}

Md5Digest::~Md5Digest()
{
    EVP_MD_CTX_free(m_ctx);
}

void Md5Digest::reset()
{
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
}

void Md5Digest::addData(const char *data, qint64 length)
{
    // A negative length cast to size_t would become a huge read.
    if (length > 0)
        EVP_DigestUpdate(m_ctx, data, size_t(length));
}

QByteArray Md5Digest::hex() const
{
    // Finalising ends a context, so a copy is finalised and m_ctx can take more data.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX_copy_ex(copy, m_ctx);
    EVP_DigestFinal_ex(copy, out, &length);
    EVP_MD_CTX_free(copy);
    return QByteArray(reinterpret_cast<const char *>(out), int(length)).toHex();
}

} // namespace Hftp
